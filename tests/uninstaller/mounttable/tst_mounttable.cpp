#include "mounttable.h"

#include <QtTest>

namespace {
// Shaped as /proc/self/mountinfo: "/" (21), /usr on a partition (22), /opt (23), a bind mount of
// /srv/data inside the bundle (24, the same file system as "/"), a mount point with a space (25),
// a mount at /opt/old hidden under a later mount over /opt (26 under 27), and two mounts stacked
// on /mnt (28, then 29 on top of it).
const QByteArray kMountinfo =
    "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "22 21 8:2 / /usr rw,relatime shared:2 - ext4 /dev/sda2 rw\n"
    "23 21 8:3 / /opt rw,relatime shared:3 - ext4 /dev/sda3 rw\n"
    "24 23 8:1 /srv/data /opt/orvandella/pixavon-setup/Resources rw - ext4 /dev/sda1 rw\n"
    "25 21 0:40 / /media/usb\\040stick rw - vfat /dev/sdb1 rw\n"
    "26 23 0:41 / /opt/old rw - tmpfs tmpfs rw\n"
    "27 23 0:42 / /opt rw - tmpfs tmpfs rw\n"
    "28 21 0:43 / /mnt rw - tmpfs tmpfs rw\n"
    "29 28 0:44 / /mnt rw - tmpfs tmpfs rw\n"
    "garbage line\n";
} // namespace

class TestMountTable : public QObject
{
    Q_OBJECT

private slots:
    void mountOf_data();
    void mountOf();
    void ownProcess();
};

void TestMountTable::mountOf_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("mount");
    QTest::newRow("root") << "/" << 21;
    QTest::newRow("on root") << "/etc/passwd" << 21;
    QTest::newRow("usr") << "/usr" << 22;
    QTest::newRow("under usr") << "/usr/local/share/x" << 22;
    QTest::newRow("usr-like name") << "/usrx/a" << 21;
    QTest::newRow("over-mounted opt") << "/opt/orvandella/pixavon-setup/bin/SetupUtility" << 27;
    QTest::newRow("bind mount hidden with the opt it was on") << "/opt/orvandella/pixavon-setup/Resources/a" << 27;
    QTest::newRow("mount hidden under a later one") << "/opt/old/file" << 27;
    QTest::newRow("escaped space") << "/media/usb stick/file" << 25;
    QTest::newRow("stacked, the top one") << "/mnt/a" << 29;
}

void TestMountTable::mountOf()
{
    QFETCH(QString, path);
    QFETCH(int, mount);
    const MountTable table = MountTable::parse(kMountinfo);
    QVERIFY(table.isValid());
    QCOMPARE(table.mountOf(path), mount);
}

// This process's own table: a bind mount of the same file system would show as its own mount,
// and "/" is found.
void TestMountTable::ownProcess()
{
    const MountTable table = MountTable::current();
    QVERIFY(table.isValid());
    QVERIFY(table.mountOf(QStringLiteral("/")) >= 0);
    QCOMPARE(table.pointOf(table.mountOf(QStringLiteral("/proc/self"))), QStringLiteral("/proc"));
    // A bind mount inside the bundle, with /opt as it was (no mount 27).
    const MountTable bound = MountTable::parse(kMountinfo.left(kMountinfo.indexOf("25 21")));
    QCOMPARE(bound.mountOf(QStringLiteral("/opt/orvandella/pixavon-setup/Resources/settings.ini")), 24);
    QCOMPARE(bound.mountOf(QStringLiteral("/opt/orvandella/pixavon-setup/Resources")), 24);
    QCOMPARE(bound.mountOf(QStringLiteral("/opt/orvandella/pixavon-setup/ResourcesX")), 23);
    QCOMPARE(MountTable::parse("").mountOf(QStringLiteral("/")), -1);
}

QTEST_GUILESS_MAIN(TestMountTable)
#include "tst_mounttable.moc"
