// The per-device update lock: exclusion within a process and across processes, the lock going
// with a process that is killed, the holder's description, and a lock folder that is not safe.

#include "devicelock.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using OVD::Pixavon::FirmwareUpdate::DeviceLock;

namespace {

// A key that acquire() accepts. The folder rows of refusesWhatIsNotSafe pair it with a bad folder,
// so that only the folder can cause the failure.
const std::string kSerial = "3c9a510788122e915d6b0ac4731fe2aa";

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // The old value and whether it was set are read in the initialiser list, before the body
    // changes the variable. The name is kept as a pointer, so it must outlive the object; callers
    // pass string literals.
    ScopedEnv(const char* name, const QByteArray& value) : name(name), old(qgetenv(name)), had(qEnvironmentVariableIsSet(name))
    {
        // A null value means unset, which differs from set but empty; withoutRuntimeFolder relies
        // on it.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv()
    {
        // A variable that did not exist is removed again rather than left behind as an empty one.
        if (had)
            qputenv(name, old);
        else
            qunsetenv(name);
    }

private:
    const char* name;
    QByteArray old;
    bool had;
};

} // namespace

class tst_DeviceLock : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> fresh;
    QString runtimePath() const { return fresh->path(); }

private slots:
    // Qt Test calls this before every test row. Assigning the new folder deletes the previous one,
    // whose locks are gone by then because each case keeps its locks as locals.
    void init()
    {
        // A runtime folder of its own for every case.
        fresh = std::make_unique<QTemporaryDir>();
        QVERIFY(fresh->isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(fresh->path()));
    }

    void excludesWithinProcess()
    {
        DeviceLock first, second, elsewhere;
        // All three objects live in one process, so a lock owned by the process as a whole, like a
        // POSIX record lock, would wrongly let the second one in.
        QCOMPARE(first.acquire(kSerial, "pixavonctl"), DeviceLock::Result::Acquired);
        QVERIFY(first.isHeld());
        QCOMPARE(second.acquire(kSerial, "Pixavon Setup"), DeviceLock::Result::Busy);
        QVERIFY(!second.isHeld());
        QCOMPARE(QString::fromStdString(second.holderText()),
                 QStringLiteral("pixavonctl (process %1)").arg(QCoreApplication::applicationPid()));
        // Another device is another lock.
        QCOMPARE(elsewhere.acquire("00" + kSerial.substr(2), "pixavonctl"), DeviceLock::Result::Acquired);

        first.release();
        // After the roles swap, the text read by the loser must name the new holder and not the
        // description left by the first one.
        QCOMPARE(second.acquire(kSerial, "Pixavon Setup"), DeviceLock::Result::Acquired);
        QCOMPARE(first.acquire(kSerial, "pixavonctl"), DeviceLock::Result::Busy);
        QCOMPARE(QString::fromStdString(first.holderText()),
                 QStringLiteral("Pixavon Setup (process %1)").arg(QCoreApplication::applicationPid()));
    }

    void lockFileIsPrivate()
    {
        DeviceLock lock;
        QCOMPARE(lock.acquire(kSerial, "pixavonctl"), DeviceLock::Result::Acquired);
        const QString path = QString::fromStdString(DeviceLock::lockPath(kSerial));
        QCOMPARE(QFileInfo(path).absolutePath(), QDir(runtimePath()).filePath("pixavon-setup"));
        struct stat file {}, folder {};
        QCOMPARE(stat(QFile::encodeName(path).constData(), &file), 0);
        QCOMPARE(stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folder), 0);
        // The mask drops the file type bits, leaving the permissions to compare.
        QCOMPARE(file.st_mode & 0777, mode_t(0600));
        QCOMPARE(folder.st_mode & 0777, mode_t(0700));
    }

    void anotherProcessHoldsIt_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("holder ends normally") << false;
        QTest::newRow("holder is killed") << true;
    }

    void anotherProcessHoldsIt()
    {
        // util-linux's flock(1) takes the same kind of lock on the same file and holds it itself
        // (-o: its command does not inherit it; the command ends when its input closes).
        QFETCH(bool, killed);
        // The runtime folder is new and flock(1) creates the lock file but not its folder, so
        // lockPath() itself must have made the folder.
        const QString path = QString::fromStdString(DeviceLock::lockPath(kSerial));
        QVERIFY(!path.isEmpty());
        QProcess holder;
        holder.start("flock", {"-n", "-o", path, "-c", "echo locked; read line"});
        QVERIFY2(holder.waitForStarted(), "flock(1) is needed for this test");
        // "locked" is printed only once flock(1) has the lock, so waiting for it rules out a race
        // with acquire() below.
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));

        DeviceLock lock;
        QCOMPARE(lock.acquire(kSerial, "pixavonctl"), DeviceLock::Result::Busy);
        // flock(1) writes no description: the generic one stands in.
        QCOMPARE(QString::fromStdString(lock.holderText()), QStringLiteral("another program"));

        if (killed)
            holder.kill();
        else
            holder.terminate();
        // The kernel drops the lock when the holder's descriptor closes at exit, so the exit must
        // be awaited. The same DeviceLock is then used again: a Busy result must leave it usable.
        QVERIFY(holder.waitForFinished(10000));
        QCOMPARE(lock.acquire(kSerial, "pixavonctl"), DeviceLock::Result::Acquired);
    }

    void refusesWhatIsNotSafe_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("setup");
        // The two key rows leave the folder alone, so only the key can be refused.
        QTest::newRow("empty key") << QString() << QString();
        QTest::newRow("key with a slash") << QStringLiteral("../etc") << QString();
        QTest::newRow("folder open to others") << QString::fromStdString(kSerial) << QStringLiteral("open");
        QTest::newRow("folder is a link") << QString::fromStdString(kSerial) << QStringLiteral("link");
        QTest::newRow("folder is a file") << QString::fromStdString(kSerial) << QStringLiteral("file");
    }

    void refusesWhatIsNotSafe()
    {
        QFETCH(QString, key);
        QFETCH(QString, setup);
        const QString folder = QDir(runtimePath()).filePath("pixavon-setup");
        QTemporaryDir elsewhere;
        if (setup == QLatin1String("open")) {
            QVERIFY(QDir().mkpath(folder));
            // This is mode 0705: others may read and enter but not write, and even that must be
            // refused.
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadOther | QFile::ExeOther));
        } else if (setup == QLatin1String("link")) {
            // The target is a private folder of this user, so the link itself has to be the reason
            // for refusal.
            QVERIFY(QFile::link(elsewhere.path(), folder));
        } else if (setup == QLatin1String("file")) {
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        DeviceLock lock;
        QCOMPARE(lock.acquire(key.toStdString(), "pixavonctl"), DeviceLock::Result::Failed);
        QVERIFY(!lock.isHeld());
        QVERIFY(!lock.errorText().empty());
        // Nothing may have been created through the link before the refusal.
        if (setup == QLatin1String("link"))
            QVERIFY(QDir(elsewhere.path()).isEmpty());
    }

    void withoutRuntimeFolder()
    {
        // No XDG_RUNTIME_DIR: a private folder of this user under the temporary folder.
        QTemporaryDir temporary;
        ScopedEnv noRuntime("XDG_RUNTIME_DIR", QByteArray());
        ScopedEnv tmp("TMPDIR", QFile::encodeName(temporary.path()));
        DeviceLock lock;
        QCOMPARE(lock.acquire(kSerial, "pixavonctl"), DeviceLock::Result::Acquired);
        // For user id 1000 this ends in pixavon-setup-1000/pixavon-setup; the id keeps users who
        // share a temporary folder apart.
        const QString expected = QDir(temporary.path()).filePath(QStringLiteral("pixavon-setup-%1/pixavon-setup").arg(geteuid()));
        QCOMPARE(QString::fromStdString(DeviceLock::lockFolder()), expected);
    }
};

QTEST_GUILESS_MAIN(tst_DeviceLock)
#include "tst_devicelock.moc"
