#include "constantsbackup.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

using OVD::Pixavon::FirmwareUpdate::ConstantsBackup;

namespace {

// A user other than this one, owning what a hostile user would plant.
constexpr uid_t kOtherUser = 65534;

const ConstantsBackup::Uuid kUuid{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};

ConstantsBackup::Copy sampleCopy()
{
    ConstantsBackup::Copy copy;
    copy.address = 0x01FF0000;
    copy.bytes.assign(4096, 0x5A);
    return copy;
}

class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value) : name(name), old(qgetenv(name)), had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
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

// Folders as this program makes them: mode 0700, each level.
bool makePrivate(const QString& base, const QStringList& levels)
{
    QString path = base;
    for (const QString& level : levels) {
        path += "/" + level;
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
            return false;
    }
    return true;
}

} // namespace

// The copy of a device's own data is written where only this user can steer it: a state folder
// set to another user's (as `sudo -E` leaves it for root), folders open to others or replaced by
// links, and files planted in the copy's place are refused or replaced, never written through,
// and a copy is read only when it is a regular file of this user, without blocking.
class tst_ConstantsBackup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("plants files of another user: needs root (CI runs as root)");
    }

    void plantedStateIsNotTrusted_data()
    {
        QTest::addColumn<QString>("plant");
        QTest::addColumn<bool>("saved");
        QTest::newRow("state folder of another user, link planted as the new copy") << "other-user-base" << false;
        QTest::newRow("copy folder open to others, owned by another user") << "open-folder" << false;
        QTest::newRow("copy folder open to others, own") << "own-open-folder" << false;
        QTest::newRow("copy folder is a link") << "folder-link" << false;
        QTest::newRow("stale link as the new copy in the own folder") << "own-temp-link" << true;
        QTest::newRow("stale file as the new copy in the own folder") << "own-temp-file" << true;
    }

    void plantedStateIsNotTrusted()
    {
        QFETCH(QString, plant);
        QFETCH(bool, saved);
        QTemporaryDir base;
        QTemporaryDir elsewhere;
        QVERIFY(QFile::setPermissions(base.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        ScopedEnv state("XDG_STATE_HOME", QFile::encodeName(base.path()));
        const QString folders = base.path() + "/orvandella-design/pixavon-setup";
        const QString constants = folders + "/constants";
        const QString name = QString::fromStdString(ConstantsBackup::pathFor(kUuid)).section('/', -1);
        QCOMPARE(QString::fromStdString(ConstantsBackup::pathFor(kUuid)), constants + "/" + name);
        // A file only root may write, which the planted links point at.
        const QString victim = elsewhere.filePath("root-only");
        {
            QFile file(victim);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("nineteen bytes here");
        }
        QVERIFY(makePrivate(base.path(), {"orvandella-design", "pixavon-setup"}));
        if (plant == "other-user-base") {
            QVERIFY(makePrivate(folders, {"constants"}));
            QVERIFY(QFile::link(victim, constants + "/" + name + ".new"));
            for (const QString& path : {base.path(), base.path() + "/orvandella-design", folders, constants})
                QCOMPARE(::lchown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser), 0);
        } else if (plant == "open-folder" || plant == "own-open-folder") {
            QVERIFY(makePrivate(folders, {"constants"}));
            QCOMPARE(::chmod(QFile::encodeName(constants).constData(), 0777), 0);
            if (plant == "open-folder")
                QCOMPARE(::chown(QFile::encodeName(constants).constData(), kOtherUser, kOtherUser), 0);
        } else if (plant == "folder-link") {
            QVERIFY(QFile::link(elsewhere.path(), constants));
        } else if (plant == "own-temp-link") {
            QVERIFY(makePrivate(folders, {"constants"}));
            QVERIFY(QFile::link(victim, constants + "/" + name + ".new"));
        } else if (plant == "own-temp-file") {
            QVERIFY(makePrivate(folders, {"constants"}));
            QFile file(constants + "/" + name + ".new");
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("left by a run that ended early");
        }

        QCOMPARE(ConstantsBackup::prepare(), saved);
        QCOMPARE(ConstantsBackup::save(kUuid, sampleCopy()), saved);
        QFile file(victim);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("nineteen bytes here"));
        QVERIFY(QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries) == QStringList{"root-only"});
        QCOMPARE(ConstantsBackup::exists(kUuid), saved);
        ConstantsBackup::Copy loaded;
        QCOMPARE(ConstantsBackup::load(kUuid, loaded), saved);
        if (saved) {
            QVERIFY(loaded.bytes == sampleCopy().bytes);
            struct stat info {};
            QCOMPARE(::lstat(QFile::encodeName(constants + "/" + name).constData(), &info), 0);
            QVERIFY(S_ISREG(info.st_mode));
            QCOMPARE(int(info.st_mode & 0777), 0600);
            QVERIFY(!QFileInfo::exists(constants + "/" + name + ".new"));
        }
    }

    // What stands in the copy's place is read only when it is this user's regular file: a FIFO
    // (which would block a plain open while the device lock is held), a link to a good copy, or
    // a good copy of another user is no copy.
    void plantedCopyIsNotRead_data()
    {
        QTest::addColumn<QString>("plant");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to a good copy") << "link";
        QTest::newRow("good copy of another user") << "other-owner";
    }

    void plantedCopyIsNotRead()
    {
        QFETCH(QString, plant);
        QTemporaryDir base;
        QTemporaryDir elsewhere;
        ScopedEnv state("XDG_STATE_HOME", QFile::encodeName(base.path()));
        QVERIFY(ConstantsBackup::save(kUuid, sampleCopy()));
        const QString path = QString::fromStdString(ConstantsBackup::pathFor(kUuid));
        if (plant == "fifo") {
            QVERIFY(QFile::remove(path));
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (plant == "link") {
            const QString good = elsewhere.filePath("good.bin");
            QVERIFY(QFile::rename(path, good));
            QVERIFY(QFile::link(good, path));
        } else {
            QCOMPARE(::chown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser), 0);
        }
        QVERIFY(!ConstantsBackup::exists(kUuid));
        ConstantsBackup::Copy loaded;
        bool done = false;
        std::thread reader([&] {
            QVERIFY(!ConstantsBackup::load(kUuid, loaded));
            done = true;
        });
        reader.join(); // a load that blocked would hang here; ctest's timeout names it
        QVERIFY(done);
    }
};

QTEST_GUILESS_MAIN(tst_ConstantsBackup)
#include "tst_constantsbackup.moc"
