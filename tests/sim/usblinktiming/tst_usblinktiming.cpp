// The full-speed link schedule of the simulator: control transfers take frames, bulk data moves
// at 19 packets per frame, and a transfer the host had queued follows the one before it.

#include "usblinktiming.h"

#include <QtTest>

using OVD::Sim::UsbLinkTiming;
using Duration = UsbLinkTiming::Duration;

namespace {

Duration us(int64_t microseconds) { return Duration(microseconds * 1000); }

UsbLinkTiming fullSpeed() { return UsbLinkTiming(us(1000), 19); }

} // namespace

class tst_UsbLinkTiming : public QObject {
    Q_OBJECT

private slots:
    void controlTransfersTakeFrames_data()
    {
        QTest::addColumn<QVector<int>>("startsUs");
        QTest::addColumn<QVector<int>>("endsUs");
        QTest::newRow("inside a frame: to its end") << QVector<int>{300} << QVector<int>{1000};
        QTest::newRow("on a boundary: the whole frame") << QVector<int>{2000} << QVector<int>{3000};
        QTest::newRow("back to back: one per frame") << QVector<int>{100, 1000, 2100} << QVector<int>{1000, 2000, 3000};
        QTest::newRow("two in one frame: the second waits") << QVector<int>{100, 400} << QVector<int>{1000, 2000};
    }

    void controlTransfersTakeFrames()
    {
        QFETCH(QVector<int>, startsUs);
        QFETCH(QVector<int>, endsUs);
        UsbLinkTiming link = fullSpeed();
        for (int i = 0; i < startsUs.size(); ++i)
            QCOMPARE(link.controlEnd(us(startsUs[i])).count(), us(endsUs[i]).count());
    }

    void bulkPackets_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<qint64>("ns");
        QTest::newRow("32 KiB: 512 packets") << 32768 << qint64(512) * 1000000 / 19;
        QTest::newRow("a short packet counts whole") << 100 << qint64(2) * 1000000 / 19;
        QTest::newRow("zero-length packet") << 0 << qint64(1000000 / 19);
        QTest::newRow("19 packets: one frame") << 19 * 64 << qint64(1000000);
    }

    void bulkPackets()
    {
        QFETCH(int, length);
        QFETCH(qint64, ns);
        QCOMPARE(fullSpeed().bulkTime(uint64_t(length), 64).count(), ns);
    }

    void queuedTransferFollowsAtOnce()
    {
        UsbLinkTiming link = fullSpeed();
        link.bulkEnded(us(5000));
        // Queued: it started when the one before ended, however late the host controller woke.
        QCOMPARE(link.bulkStart(us(5300), true).count(), us(5000).count());
        // Not queued (the host waited for the completion): it starts when it reaches the device.
        QCOMPARE(link.bulkStart(us(5300), false).count(), us(5300).count());
        // Queued long after the bus went idle: no earlier start.
        QCOMPARE(link.bulkStart(us(50000), true).count(), us(50000).count());
    }

    void inactiveLinkTakesNoTime()
    {
        UsbLinkTiming off;
        QVERIFY(!off.isActive());
        QCOMPARE(off.controlEnd(us(300)).count(), us(300).count());
        QCOMPARE(off.bulkTime(32768, 64).count(), qint64(0));
    }
};

QTEST_GUILESS_MAIN(tst_UsbLinkTiming)
#include "tst_usblinktiming.moc"
