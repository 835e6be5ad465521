// The notifier stack over the simulated bus: arrivals and removals at run time as handles that
// follow a device by UUID, shared UUIDs, handles held by another thread, the boot-mode check.

#include "pixavonxmegausbnotifier.h"
#include "qtxmegausbnotifier.h"
#include "simbench.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

using namespace SimFixtures;
using OVD::USB::PixavonXmegaUSBNotifier;
using OVD::USB::QtXmegaUSBDevice;
using OVD::USB::QtXmegaUSBNotifier;
using Notifier = QtXmegaUSBNotifier<PixavonXmegaUSBDevice>;
using Handle = QtXmegaUSBDevice<PixavonXmegaUSBDevice>;

namespace {

// Keeps a copy of every handle it is given, in order of delivery, with one list per callback. A
// kept handle also keeps the notifier behind it alive, so the lists have to be cleared before a
// test can expect the notifier to go.
class Recorder : public Notifier::Delegate {
public:
    void onDeviceAdded(const Handle& handle) override { added.push_back(handle); }
    void onDeviceRebooted(const Handle& handle) override { rebooted.push_back(handle); }
    void onDeviceRemoved(const Handle& handle) override { removed.push_back(handle); }
    void clear()
    {
        added.clear();
        rebooted.clear();
        removed.clear();
    }
    std::vector<Handle> added, rebooted, removed;
};

// The product notifier, telling when it goes.
class TrackedNotifier : public PixavonXmegaUSBNotifier {
public:
    explicit TrackedNotifier(std::shared_ptr<std::atomic<bool>> flag) : deleted(std::move(flag)) {}
    ~TrackedNotifier() override { *deleted = true; }
    // Shared with the test, so that the flag can still be read after the notifier that sets it has
    // been destroyed.
    std::shared_ptr<std::atomic<bool>> deleted;
};

// The stack as the bridge builds it: a Qt notifier owning the product notifier.
struct Stack {
    // The order counts: startUSBNotifier() already reports the devices that are plugged in, so the
    // delegate and the choice of detecting unprogrammed devices have to be in place before it
    // runs.
    explicit Stack(bool checkBooted = false, bool unprogrammed = false)
    {
        usb = new TrackedNotifier(usbDeleted);
        if (unprogrammed)
            usb->detectUnprogrammedDevice();
        qt->setUSBNotifier(usb);
        qt->setDelegate(&recorder);
        qt->startUSBNotifier(checkBooted);
    }
    // The recorded handles go first, since each holds on to the notifier; release() then gives up
    // the stack's own reference. A handle that a test copied elsewhere outlives the stack and
    // keeps the product notifier alive until it is deleted.
    ~Stack()
    {
        recorder.clear();
        if (qt)
            qt->release();
    }
    Notifier* qt = new Notifier;
    TrackedNotifier* usb = nullptr;
    Recorder recorder;
    std::shared_ptr<std::atomic<bool>> usbDeleted = std::make_shared<std::atomic<bool>>(false);
};

// Of the UUID, only the first byte is changed from smallConfig(), so withUuid(1) and withUuid(2)
// are told apart while two calls with 7 give the same UUID. The defaults describe a device that
// starts in a valid application.
SimulatedPixavon::Config withUuid(uint8_t first, bool bootloader = false, bool appValid = true)
{
    SimulatedPixavon::Config config = smallConfig();
    config.uuid[0] = first;
    config.startInBootloader = bootloader;
    config.applicationValid = appValid;
    return config;
}

// The real clock, noting on which thread each wait ran.
class ThreadNotingClock : public OVD::USB::Clock {
public:
    Duration now() const override
    {
        return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
    }
    // The lock covers the note and not the sleep: held through the sleep, it would block taken()
    // and other threads' waits for the whole duration.
    void sleep(Duration duration) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            waits.emplace_back(std::this_thread::get_id(), duration);
        }
        std::this_thread::sleep_for(duration);
    }
    // Returns a copy made under the lock, because another thread may still append while the test
    // walks the list.
    std::vector<std::pair<std::thread::id, Duration>> taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return waits;
    }

private:
    std::mutex mutex;
    std::vector<std::pair<std::thread::id, Duration>> waits;
};

// The comparison adds 1 for a vendor request with code 18 and 0 for any other. The simulator's log
// carries on across an unplug, so a device rebooted once on each of two arrivals counts 2.
int reboots(const SimulatedPixavon& sim)
{
    int count = 0;
    for (const Request& r : vendorRequests(sim))
        count += r.code == 18;
    return count;
}

} // namespace

class tst_QtXmegaUSBNotifier : public QObject {
    Q_OBJECT

private slots:
    void arrivalAndRemovalAtRunTime();
    void twoDevicesWithOneUuid();
    void removalWhileAnotherThreadHoldsAHandle();
    void deviceWithoutUuidIsNotAnnounced();
    void checkBooted_data();
    void checkBooted();
    void eachArrivalMatchesItsOwnSpec();
    void busyDeviceIsRetriedOffTheDeliveryThread_data();
    void busyDeviceIsRetriedOffTheDeliveryThread();
};

// The first device stays plugged throughout, so the record count goes 1, 2, 1 as the second comes
// and goes. The list of additions only grows, to 3 at the end, because the return of a known UUID
// counts as an arrival.
void tst_QtXmegaUSBNotifier::arrivalAndRemovalAtRunTime()
{
    SimBench bench;
    auto first = bench.plug(withUuid(1));
    Stack stack;
    QCOMPARE(stack.recorder.added.size(), size_t(1)); // before the start returned

    auto second = bench.plug(withUuid(2));
    QCOMPARE(stack.recorder.added.size(), size_t(1)); // only through the event loop
    QTRY_COMPARE(stack.recorder.added.size(), size_t(2));
    QCOMPARE(stack.qt->recordCount(), 2);

    // A copy rather than a reference: the third arrival makes the vector grow, which could leave a
    // reference into it dangling.
    Handle handle = stack.recorder.added.back();
    QVERIFY(handle.uuid().bytes == second->uuid());
    PixavonXmegaUSBDevice* device = handle.currentDevice();
    QVERIFY(device);
    XmegaUSBDevice::UUID read;
    QVERIFY(device->getDeviceUUID(read));
    QVERIFY(read == handle.uuid());

    bench.bus->unplug(second);
    QTRY_COMPARE(stack.recorder.removed.size(), size_t(1));
    QVERIFY(stack.recorder.removed.front().uuid() == handle.uuid());
    QCOMPARE(stack.qt->recordCount(), 1);
    // The handle keeps the last object; its requests now fail at the platform level.
    QVERIFY(handle.currentDevice() == device);
    QVERIFY(!device->getDeviceUUID(read));

    // Plugged again: the same UUID, a new protocol object, and the old handle follows it.
    bench.bus->plug(second);
    QTRY_COMPARE(stack.recorder.added.size(), size_t(3));
    QVERIFY(handle.currentDevice() != device);
    QVERIFY(handle.currentDevice()->getDeviceUUID(read));
}

// The second arrival with UUID 7 is announced like the first but takes over its record: two
// additions, one record. From then on only the later device's removal empties the record and is
// reported.
void tst_QtXmegaUSBNotifier::twoDevicesWithOneUuid()
{
    SimBench bench;
    auto earlier = bench.plug(withUuid(7));
    Stack stack;
    auto later = bench.plug(withUuid(7));
    QTRY_COMPARE(stack.recorder.added.size(), size_t(2));
    QCOMPARE(stack.qt->recordCount(), 1);
    auto record = stack.qt->deviceInfoByUUID(stack.recorder.added.front().uuid());
    QVERIFY(record);
    PixavonXmegaUSBDevice* laterDevice = record->device;

    bench.bus->unplug(earlier);
    // There is nothing to poll for when the expected result is that nothing happens, so the event
    // loop gets a fixed 20 ms in which an unwanted report would show.
    QTest::qWait(20);
    QVERIFY2(stack.recorder.removed.empty(), "the replaced device's removal is not reported");
    QCOMPARE(stack.qt->recordCount(), 1);

    bench.bus->unplug(later);
    QTRY_COMPARE(stack.recorder.removed.size(), size_t(1));
    QCOMPARE(stack.qt->recordCount(), 0);
    QVERIFY(stack.recorder.removed.front().devicePtr() == laterDevice);
}

// A worker keeps using its handle while the device goes away and the owner lets go.
void tst_QtXmegaUSBNotifier::removalWhileAnotherThreadHoldsAHandle()
{
    SimBench bench;
    auto sim = bench.plug(withUuid(3));
    // On the heap, so that the test can let the owner go in mid-run while the worker carries on.
    // The flag is copied out below because the stack is gone by the time it is read.
    auto stack = std::make_unique<Stack>();
    QCOMPARE(stack->recorder.added.size(), size_t(1));
    std::shared_ptr<std::atomic<bool>> usbDeleted = stack->usbDeleted;

    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<int> uses{0};
    // Deleted by hand after the join, which fixes the moment at which the last reference goes.
    auto* workerHandle = new Handle(stack->recorder.added.front());
    std::thread worker([&] {
        while (!stop) {
            PixavonXmegaUSBDevice* device = nullptr;
            {
                // The handle's mutex covers only the refresh and the fetch of the pointer. The
                // request below runs without it and so may meet a device that has just been
                // unplugged; it then has to fail cleanly, which counts in failures.
                QMutexLocker locker(&workerHandle->mutex());
                workerHandle->updateDevicePtr();
                device = workerHandle->devicePtr();
            }
            XmegaUSBDevice::UUID uuid;
            if (!device || !device->getDeviceUUID(uuid))
                ++failures;
            ++uses;
        }
    });

    // More than ten rounds show that the worker is really using the device before it is unplugged.
    QTRY_VERIFY(uses > 10);
    bench.bus->unplug(sim);
    QTRY_COMPARE(stack->recorder.removed.size(), size_t(1));
    stack.reset(); // the owner's reference goes
    QTRY_VERIFY(failures > 0);
    QVERIFY2(!*usbDeleted, "the notifier lives while a handle exists");

    // The worker touches workerHandle in every round, so it has to be joined before the handle is
    // deleted.
    stop = true;
    worker.join();
    delete workerHandle;
    QVERIFY2(*usbDeleted, "the last handle takes the notifier with it");
}

void tst_QtXmegaUSBNotifier::deviceWithoutUuidIsNotAnnounced()
{
    SimBench bench;
    auto sim = bench.plug(withUuid(4));
    sim->setUuidReadFails(true);
    Stack stack;
    QVERIFY(stack.recorder.added.empty());
    QCOMPARE(stack.usb->devices().size(), size_t(1)); // kept until the platform removes it
    bench.bus->unplug(sim);
    QTRY_COMPARE(stack.usb->devices().size(), size_t(0));
    // A device that was never announced must not be reported as removed either.
    QVERIFY(stack.recorder.removed.empty());
}

void tst_QtXmegaUSBNotifier::checkBooted_data()
{
    QTest::addColumn<bool>("appValid");
    QTest::addColumn<int>("announced");
    QTest::addColumn<int>("rebootsAfterFirstPlug");

    QTest::newRow("bootloader with an application: rebooted, then announced") << true << 1 << 1;
    QTest::newRow("bootloader without an application: rebooted once, then dropped") << false << 0 << 1;
}

// The stack starts before the plug, so the device comes in as a run-time arrival with the boot
// check on. One reboot is allowed in both rows: it leads to the application when there is one, and
// otherwise the device comes back in its bootloader and must not be rebooted in a loop.
void tst_QtXmegaUSBNotifier::checkBooted()
{
    QFETCH(bool, appValid);
    QFETCH(int, announced);
    QFETCH(int, rebootsAfterFirstPlug);

    SimBench bench;
    Stack stack(true, true);
    auto sim = bench.plug(withUuid(5, true, appValid));
    QTRY_COMPARE(reboots(*sim), rebootsAfterFirstPlug);
    // Let the re-enumeration run its course.
    QTest::qWait(50);
    QCOMPARE(int(stack.recorder.added.size()), announced);
    // Compared a second time after the wait, because a reboot loop would have pushed the count
    // past 1 by now.
    QCOMPARE(reboots(*sim), rebootsAfterFirstPlug);
    QCOMPARE(sim->inBootloader(), !appValid);
    if (appValid)
        return;
    // Dropped and forgotten: the next arrival is rebooted again.
    bench.bus->unplug(sim);
    bench.bus->plug(sim);
    QTRY_COMPARE(reboots(*sim), 2);
    QVERIFY(stack.recorder.added.empty());
}

namespace {
// The specs are given plain functions, which have no object to count in, so the counters live
// here. Nothing resets them: the expected values of 1 hold for a single run of the test in a
// process.
std::atomic<int> s_applicationMade{0};
std::atomic<int> s_bootloaderMade{0};
XmegaUSBDevice* makeApplication(OVD::USB::IUSBDevice* usb, XmegaUSBDevice::Setup& setup)
{
    ++s_applicationMade;
    return PixavonXmegaUSBDevice::createInstance(usb, setup);
}
XmegaUSBDevice* makeBootloader(OVD::USB::IUSBDevice* usb, XmegaUSBDevice::Setup& setup)
{
    ++s_bootloaderMade;
    return PixavonXmegaUSBDevice::createInstance(usb, setup);
}
} // namespace

// All three devices are on the bus before the start, and two match a spec. The separate counters
// show that each went to the factory of its own product. The start gets false, so the device in
// its bootloader is announced as it is instead of being rebooted first.
void tst_QtXmegaUSBNotifier::eachArrivalMatchesItsOwnSpec()
{
    SimBench bench;
    bench.plug(withUuid(8));
    bench.plug(withUuid(9, true));
    SimulatedPixavon::Config stranger = withUuid(10);
    stranger.productId = 0x1234; // same vendor, a product nobody asked for
    bench.plug(stranger);

    Recorder recorder;
    auto* qt = new Notifier;
    auto* usb = new OVD::USB::XmegaUSBNotifierTemplate<PixavonXmegaUSBDevice>();
    usb->addSpec({0x2A7C, 0x5EE6, &makeApplication});
    usb->addSpec({0x2A7C, 0x5E86, &makeBootloader});
    qt->setUSBNotifier(usb);
    qt->setDelegate(&recorder);
    qt->startUSBNotifier(false);
    QCOMPARE(recorder.added.size(), size_t(2));
    QCOMPARE(int(s_applicationMade), 1);
    QCOMPARE(int(s_bootloaderMade), 1);
    recorder.clear();
    qt->release();
}

// Another program has the device open when it arrives: the notifier tries once, makes the
// further attempts (and the waits between them) on a thread of its own, and announces the device
// on the delivery thread once an attempt succeeds; one unplugged meanwhile is never announced.
void tst_QtXmegaUSBNotifier::busyDeviceIsRetriedOffTheDeliveryThread_data()
{
    QTest::addColumn<bool>("unplugged");
    QTest::newRow("freed in time") << false;
    QTest::newRow("unplugged while busy") << true;
}

void tst_QtXmegaUSBNotifier::busyDeviceIsRetriedOffTheDeliveryThread()
{
    QFETCH(bool, unplugged);
    // Declared ahead of the bench and the stack and therefore destroyed after them, so that
    // nothing they do while being torn down meets a clock that is already gone.
    ThreadNotingClock clock;
    OVD::USB::Clock::Override useClock(clock);
    SimBench bench;
    auto sim = bench.plug(withUuid(7));
    QVERIFY(bench.start());
    QCOMPARE(bench.arrived.size(), size_t(1));
    // The bench's own view of the bus plays the other program: while it has the device open, the
    // notifier's attempts to open it fail.
    IUSBDevice* other = bench.arrived.front();
    QCOMPARE(other->USBDeviceOpen(), OVD::USB::OVDUsb_Success);

    Stack stack;
    QVERIFY2(stack.recorder.added.empty(), "a device that could not be opened was announced");
    if (unplugged) {
        bench.bus->unplug(sim);
        QTest::qWait(1500); // longer than every retry takes
        QVERIFY(stack.recorder.added.empty());
        QVERIFY(stack.recorder.removed.empty());
    } else {
        QTest::qWait(100);
        other->USBDeviceClose(); // the other program lets go before the notifier's next attempt
        QTRY_COMPARE(stack.recorder.added.size(), size_t(1));
        QVERIFY(stack.recorder.added.front().uuid().bytes == sim->uuid());
    }
    const auto waits = clock.taken();
    QVERIFY2(!waits.empty(), "the retry did not wait before trying again");
    // The test's thread runs the event loop and so is the delivery thread; a wait noted on it
    // would have held up every other report meanwhile.
    for (const auto& wait : waits)
        QVERIFY2(wait.first != std::this_thread::get_id(), "a wait ran on the delivery thread");
}

QTEST_GUILESS_MAIN(tst_QtXmegaUSBNotifier)
#include "tst_qtxmegausbnotifier.moc"
