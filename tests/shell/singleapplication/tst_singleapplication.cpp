#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Starts the probe program (a real SingleApplication) several times and watches what each copy
// does: the first runs, later copies of the same key knock and exit 0, other keys run beside it.
// Copies run by another user (as root: the probe started under setpriv) try to squat the
// channel. Every copy gets a private runtime folder of the test's unless a case says otherwise.
class TestSingleApplication : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void secondCopyKnocksAndExits_data();
    void secondCopyKnocksAndExits();
    void otherProductRunsBeside();
    void fatalSignalsExitWithTheirNumber_data();
    void fatalSignalsExitWithTheirNumber();
    void crashesStayCrashes_data();
    void crashesStayCrashes();
    void staleMarkerAfterKillIsTakenOver();
    void otherUserIsNeitherBlockedNorReached();
    void squattedRuntimeFolders_data();
    void squattedRuntimeFolders();

private:
    static QString probe() { return QString::fromLocal8Bit(qgetenv("INSTANCE_PROBE")); }
    static QString freshKey() { return QStringLiteral("3F9A61C20D7E4B58A6E1C94F02B7D835Test ") + QUuid::createUuid().toString(QUuid::Id128); }
    // Starts a copy and waits until it says it runs (or has exited).
    static bool startRunning(QProcess& process, const QStringList& arguments, const QString& program = QString(),
                             const QStringList& prefix = {});
    // A folder of its own for one case, reachable by the other user, and a copy of the probe
    // that the other user may run (the build tree may lie in a folder closed to it).
    bool otherUserReady(QString* why);
    QString sharedFolder(const QString& name, QFileDevice::Permissions permissions);
    QStringList asOtherUser() const;
    static QStringList socketsIn(const QString& folder);

    QTemporaryDir runtime;
    // Short: socket paths inside it must fit the socket address.
    QTemporaryDir shared{QDir::tempPath() + QStringLiteral("/sa-XXXXXX")};
    int cases = 0;
    QString sharedProbe;
    static constexpr uid_t kOtherUser = 65534; // nobody
};

void TestSingleApplication::initTestCase()
{
    QVERIFY(runtime.isValid() && shared.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    // Crashes are provoked on purpose: no core files.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
}

bool TestSingleApplication::startRunning(QProcess& process, const QStringList& arguments, const QString& program,
                                         const QStringList& prefix)
{
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program.isEmpty() ? probe() : program, prefix + arguments);
    if (!process.waitForStarted(5000))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 15000) {
        if (process.canReadLine() || process.waitForReadyRead(200)) {
            if (process.readLine().trimmed() == "running")
                return true;
        }
        if (process.state() == QProcess::NotRunning)
            return false;
    }
    return false;
}

bool TestSingleApplication::otherUserReady(QString* why)
{
    if (::geteuid() != 0) {
        *why = QStringLiteral("needs root to start a copy as another user");
        return false;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
        *why = QStringLiteral("setpriv is not installed");
        return false;
    }
    if (sharedProbe.isEmpty()) {
        QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7755));
        const QString copy = shared.filePath(QStringLiteral("instanceprobe"));
        if (!QFile::copy(probe(), copy) || !QFile::setPermissions(copy, QFileDevice::Permissions(0x7755))) {
            *why = QStringLiteral("cannot copy the probe");
            return false;
        }
        sharedProbe = copy;
    }
    return true;
}

QString TestSingleApplication::sharedFolder(const QString& name, QFileDevice::Permissions permissions)
{
    const QString path = shared.filePath(name);
    QDir().mkpath(path);
    QFile::setPermissions(path, permissions);
    return path;
}

QStringList TestSingleApplication::asOtherUser() const
{
    return {QStringLiteral("--reuid=%1").arg(kOtherUser), QStringLiteral("--regid=%1").arg(kOtherUser),
            QStringLiteral("--clear-groups"), QStringLiteral("--"), sharedProbe};
}

QStringList TestSingleApplication::socketsIn(const QString& folder)
{
    QStringList sockets;
    for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::System | QDir::Hidden)) {
        struct stat info {};
        if (::lstat(QFile::encodeName(entry.absoluteFilePath()).constData(), &info) == 0 && S_ISSOCK(info.st_mode))
            sockets << entry.fileName();
    }
    return sockets;
}

void TestSingleApplication::secondCopyKnocksAndExits_data()
{
    QTest::addColumn<QString>("key");
    const QString base = QStringLiteral("3F9A61C20D7E4B58A6E1C94F02B7D835");
    QTest::newRow("plain") << freshKey();
    QTest::newRow("slash-in-product") << base + QStringLiteral("Pix/avon Setup ") + QUuid::createUuid().toString(QUuid::Id128);
    QTest::newRow("long-product") << base + QString(200, QLatin1Char('P')) + QUuid::createUuid().toString(QUuid::Id128);
    QTest::newRow("non-latin-product") << base + QStringLiteral("Пиксавон セットアップ ") + QUuid::createUuid().toString(QUuid::Id128);
}

void TestSingleApplication::secondCopyKnocksAndExits()
{
    QFETCH(QString, key);
    QProcess first;
    QVERIFY(startRunning(first, {key}));

    QProcess second;
    second.start(probe(), {key});
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(!second.readAllStandardOutput().contains("running"), "the second copy must not run");

    // The first copy was knocked (and the probe then quits on its own).
    QVERIFY(first.waitForFinished(10000));
    QVERIFY(first.readAllStandardOutput().contains("knocked"));
}

void TestSingleApplication::otherProductRunsBeside()
{
    QProcess first, other;
    QVERIFY(startRunning(first, {freshKey()}));
    QVERIFY2(startRunning(other, {freshKey()}), "a copy under another key must run");
    first.terminate();
    other.terminate();
    first.waitForFinished();
    other.waitForFinished();
}

void TestSingleApplication::fatalSignalsExitWithTheirNumber_data()
{
    QTest::addColumn<int>("signal");
    // Outside a device write each ends the program at once, its marker and socket released.
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGXCPU})
        QTest::addRow("%s", strsignal(signal)) << signal;
}

void TestSingleApplication::fatalSignalsExitWithTheirNumber()
{
    QFETCH(int, signal);
    const QString key = freshKey();
    QTemporaryDir folder{QDir::tempPath() + QStringLiteral("/sa-XXXXXX")};
    QVERIFY(folder.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.path());
    QProcess first;
    first.setProcessEnvironment(env);
    QVERIFY(startRunning(first, {key}));
    QCOMPARE(socketsIn(folder.path()).size(), 1);
    ::kill(pid_t(first.processId()), signal);
    QVERIFY(first.waitForFinished(10000));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), signal);
    QVERIFY2(socketsIn(folder.path()).isEmpty(), "the socket was left behind");

    // The marker was released: the next copy runs instead of being redirected.
    QProcess next;
    next.setProcessEnvironment(env);
    QVERIFY2(startRunning(next, {key}), "the next start must not be redirected");
    next.terminate();
    next.waitForFinished();
}

// A crash releases the markers and then still ends as a crash: by the signal (so a core can be
// written), through a sanitizer's report, or through whatever handler was there before ours.
void TestSingleApplication::crashesStayCrashes_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("signal");     // sent from outside; 0: the probe faults by itself
    QTest::addColumn<bool>("sanitizer"); // the sanitizer's own handlers stay on
    QTest::addColumn<QString>("expect"); // "crash", "report" or "previous"

    QTest::newRow("fault-by-signal") << QStringList{"--fault"} << 0 << false << "crash";
    for (int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL})
        QTest::newRow(qPrintable(QStringLiteral("sent-%1").arg(QString::fromLatin1(sigabbrev_np(signal)))))
            << QStringList() << signal << false << "crash";
    QTest::newRow("previous-handler-runs")
        << QStringList{"--previous", QString::number(SIGBUS)} << int(SIGBUS) << false << "previous";
    if (qEnvironmentVariableIntValue("PIXAVON_ASAN"))
        QTest::newRow("fault-reported-by-sanitizer") << QStringList{"--fault"} << 0 << true << "report";
}

void TestSingleApplication::crashesStayCrashes()
{
    QFETCH(QStringList, options);
    QFETCH(int, signal);
    QFETCH(bool, sanitizer);
    QFETCH(QString, expect);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.path());
    if (!sanitizer) {
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   QStringLiteral("detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0"));
    }
    const QString key = freshKey();
    QProcess copy;
    copy.setProcessEnvironment(env);
    QVERIFY(startRunning(copy, options + QStringList{key}));
    QCOMPARE(socketsIn(folder.path()).size(), 1);
    if (signal)
        ::kill(pid_t(copy.processId()), signal);
    else
        copy.write("fault\n");
    QVERIFY(copy.waitForFinished(20000));
    const QByteArray errors = copy.readAllStandardError();

    if (expect == QLatin1String("crash")) {
        QVERIFY2(copy.exitStatus() == QProcess::CrashExit, qPrintable("ended normally with " + QString::number(copy.exitCode())));
        QCOMPARE(copy.exitCode(), signal ? signal : int(SIGSEGV));
    } else if (expect == QLatin1String("report")) {
        QVERIFY2(errors.contains("AddressSanitizer: SEGV"), errors.constData());
    } else {
        QVERIFY2(errors.contains(QByteArray("previous handler ") + QByteArray::number(signal)), errors.constData());
        QCOMPARE(copy.exitStatus(), QProcess::NormalExit);
        QCOMPARE(copy.exitCode(), 99);
    }
    QVERIFY2(socketsIn(folder.path()).isEmpty(), "the channel was not released");

    QProcess next;
    next.setProcessEnvironment(env);
    QVERIFY2(startRunning(next, {key}), "the next start must not be redirected");
    next.terminate();
    next.waitForFinished();
}

void TestSingleApplication::staleMarkerAfterKillIsTakenOver()
{
    const QString key = freshKey();
    QProcess crashed;
    QVERIFY(startRunning(crashed, {key}));
    crashed.kill(); // SIGKILL: nothing is released
    QVERIFY(crashed.waitForFinished(10000));

    QProcess heir;
    QVERIFY2(startRunning(heir, {key}), "a left-over marker must not block the next copy");
    QProcess later;
    later.start(probe(), {key});
    QVERIFY(later.waitForFinished(10000));
    QCOMPARE(later.exitCode(), 0);
    QVERIFY(heir.waitForFinished(10000));
    QVERIFY(heir.readAllStandardOutput().contains("knocked"));
}

void TestSingleApplication::otherUserIsNeitherBlockedNorReached()
{
    QString why;
    if (!otherUserReady(&why))
        QSKIP(qPrintable(why));
    const QString key = freshKey();
    QProcess mine;
    QVERIFY(startRunning(mine, {key}));
    QProcess theirs;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("TMPDIR"), sharedFolder(QStringLiteral("their-tmp"), QFileDevice::Permissions(0x7777)));
    theirs.setProcessEnvironment(env);
    QVERIFY2(startRunning(theirs, {key}, QStringLiteral("setpriv"), asOtherUser()),
             "another user's copy must run beside ours");
    QVERIFY(!mine.waitForReadyRead(300));
    QVERIFY2(!mine.readAllStandardOutput().contains("knocked"), "another user's copy must not reach ours");
    theirs.terminate();
    mine.terminate();
    theirs.waitForFinished();
    mine.waitForFinished();
}

// Another user prepares every place where our copy may look for its runtime folder, listening
// there under our channel's name. Our copy must never knock on it: it uses a folder of its own
// or, when there is none, runs without the check (and says so). With nothing squatted, the
// fallback folder is made private and serves the check.
void TestSingleApplication::squattedRuntimeFolders_data()
{
    QTest::addColumn<QString>("runtimeDir"); // XDG_RUNTIME_DIR: unset, missing, others, open
    QTest::addColumn<QString>("fallback");   // <tmp>/runtime-<uid>: free, theirs, link, open

    for (const char* xdg : {"unset", "missing", "others", "open"}) {
        QTest::newRow(qPrintable(QStringLiteral("xdg-%1/fallback-free").arg(QLatin1String(xdg)))) << xdg << "free";
        QTest::newRow(qPrintable(QStringLiteral("xdg-%1/fallback-theirs").arg(QLatin1String(xdg)))) << xdg << "theirs";
    }
    QTest::newRow("xdg-unset/fallback-link-to-theirs") << "unset" << "link";
    QTest::newRow("xdg-unset/fallback-ours-but-open") << "unset" << "open";
}

void TestSingleApplication::squattedRuntimeFolders()
{
    QFETCH(QString, runtimeDir);
    QFETCH(QString, fallback);
    QString why;
    if (!otherUserReady(&why))
        QSKIP(qPrintable(why));

    const QString base = sharedFolder(QString::number(++cases), QFileDevice::Permissions(0x7755));
    const QString tmp = base + QStringLiteral("/tmp");
    QDir().mkpath(tmp);
    QVERIFY(::chmod(QFile::encodeName(tmp).constData(), 01777) == 0);
    const QString fallbackPath = tmp + QStringLiteral("/runtime-") + QString::number(::geteuid());
    const QString key = freshKey();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmp);
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    QStringList squatted; // folders where the other user listens
    const QString xdgPath = base + QStringLiteral("/xdg");
    if (runtimeDir == QLatin1String("missing")) {
        // Under a missing folder too, so that nobody makes it on the way.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), base + QStringLiteral("/absent/xdg"));
    } else if (runtimeDir == QLatin1String("others")) {
        QVERIFY(QDir().mkpath(xdgPath));
        QVERIFY(::chown(QFile::encodeName(xdgPath).constData(), kOtherUser, kOtherUser) == 0);
        QVERIFY(::chmod(QFile::encodeName(xdgPath).constData(), 0700) == 0);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), xdgPath);
        squatted << xdgPath;
    } else if (runtimeDir == QLatin1String("open")) {
        QVERIFY(QDir().mkpath(xdgPath));
        QVERIFY(::chmod(QFile::encodeName(xdgPath).constData(), 0777) == 0);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), xdgPath);
        squatted << xdgPath;
    }
    if (fallback == QLatin1String("theirs")) {
        squatted << fallbackPath; // the squatter makes it, so it is theirs
    } else if (fallback == QLatin1String("link")) {
        squatted << tmp + QStringLiteral("/elsewhere");
        QVERIFY(QFile::link(tmp + QStringLiteral("/elsewhere"), fallbackPath));
    } else if (fallback == QLatin1String("open")) {
        QVERIFY(QDir().mkpath(fallbackPath));
        QVERIFY(::chmod(QFile::encodeName(fallbackPath).constData(), 0777) == 0);
        squatted << fallbackPath;
    }

    // Qt's own fallback, by user name, is squatted as well: a copy that took Qt's refusal of it
    // for a reason to use any folder of the right name would come to ours.
    if (fallback != QLatin1String("free"))
        squatted << tmp + QStringLiteral("/runtime-") + QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);

    QProcess squatter;
    if (!squatted.isEmpty()) {
        QProcessEnvironment theirs = env;
        theirs.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        squatter.setProcessEnvironment(theirs);
        QVERIFY2(startRunning(squatter, QStringList{"--squat", key} + squatted, QStringLiteral("setpriv"), asOtherUser()),
                 squatter.readAllStandardError().constData());
    }

    QProcess mine;
    mine.setProcessEnvironment(env);
    QVERIFY2(startRunning(mine, {key}), "our copy must run");
    if (squatter.state() == QProcess::Running) {
        QVERIFY(!squatter.waitForReadyRead(300));
        QVERIFY2(!squatter.readAllStandardOutput().contains("knocked"), "our copy knocked on the other user's channel");
    }

    const bool fallbackUsable = fallback == QLatin1String("free");
    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::SeparateChannels);
    second.start(probe(), {key});
    QVERIFY(second.waitForStarted(5000));
    if (fallbackUsable) {
        // The fallback was made private and the check works through it.
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(mine.waitForFinished(10000));
        QVERIFY(mine.readAllStandardOutput().contains("knocked"));
        struct stat info {};
        QVERIFY(::lstat(QFile::encodeName(fallbackPath).constData(), &info) == 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(int(info.st_mode & 0777), 0700);
        QCOMPARE(info.st_uid, ::geteuid());
    } else {
        // No folder of its own: every copy runs, none hands over, and each says why.
        QElapsedTimer timer;
        timer.start();
        while (!second.readAllStandardOutput().contains("running") && timer.elapsed() < 15000)
            QVERIFY2(second.waitForReadyRead(15000), "a later copy must run too");
        second.terminate();
        mine.terminate();
        second.waitForFinished();
        mine.waitForFinished();
        QVERIFY(mine.readAllStandardError().contains("without the single-instance check"));
        QVERIFY2(!squatter.readAllStandardOutput().contains("knocked"), "a later copy knocked on the other user's channel");
    }
    // Closing its input lets the squatter remove its markers; a signal would leave them.
    squatter.closeWriteChannel();
    if (!squatter.waitForFinished(10000)) {
        squatter.kill();
        squatter.waitForFinished();
    }
}

QTEST_GUILESS_MAIN(TestSingleApplication)
#include "tst_singleapplication.moc"
