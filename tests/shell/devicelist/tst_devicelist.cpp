/*
 * Checks how a device list orders, selects, steps through and drops devices, and which signals it
 * sends on the way. init() joins a fresh family and list; devices go in through arrive() or the
 * family's announce() and out through withdraw(). The list's four signals are written as text
 * lines into one shared log, so a single comparison covers both which signals came and their
 * order. order() reads the list's order back from its indexes.
 */
#include "devicelist.h"
#include "testdevice.h"
#include "testfamily.h"

#include <QMainWindow>
#include <QtTest>

#include <memory>
#include <vector>

// Drives the list the way the window wires it: family signals into the list's slots by name.
class TestDeviceList : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    // Qt Test calls the _data function to fill a table, then runs the test of the same name once
    // per row, with init() and cleanup() around each run.
    void arrivalOrder_data();
    void arrivalOrder();
    void deviceWithoutFamilyIsIgnored();
    void repeatedArrivalKeepsOneEntry();
    void removal_data();
    void removal();
    void stepping_data();
    void stepping();
    void setCurrentDeviceOutOfRangeIsIgnored();
    void infoChangeDoesNotReorder();
    void familyOfDevice();

private:
    // Devices from specs "u:name" (USB) or "n:name" (network), in arrival order.
    void arrive(const QStringList& specs);
    QStringList order() const;

    std::unique_ptr<QMainWindow> window;
    TestFamily* family = nullptr;
    DeviceList* list = nullptr;
    // Owned through pointers, so a device keeps its address when the vector grows and the raw
    // pointers handed out stay valid.
    std::vector<std::unique_ptr<TestDevice>> devices;
    QStringList events;
};

void TestDeviceList::init()
{
    window = std::make_unique<QMainWindow>();
    family = new TestFamily(window.get(), QStringLiteral("Test"));
    list = new DeviceList(window.get());
    // Connections by text are checked only at run time: a signature that doesn't match logs a
    // warning, and the slot is then not called.
    connect(family, SIGNAL(deviceArrived(VisibleDevice*)), list, SLOT(onDeviceAdded(VisibleDevice*)));
    connect(family, SIGNAL(deviceRemoved(VisibleDevice*)), list, SLOT(onDeviceRemoved(VisibleDevice*)));
    connect(family, SIGNAL(deviceInfoChanged(VisibleDevice*)), list, SLOT(onDeviceInfoChanged(VisibleDevice*)));
    // The name is read when the signal arrives, so a renamed device is logged under its new name.
    // Only the pointer what is captured, which suits string literals because they live as long as
    // the program.
    const auto record = [this](const char* what) {
        return [this, what](VisibleDevice* device) {
            events << QString::fromLatin1(what) + QLatin1Char(' ') +
                          (device ? device->deviceName() : QStringLiteral("null"));
        };
    };
    connect(list, &DeviceList::deviceListAdded, this, record("added"));
    connect(list, &DeviceList::deviceListRemoved, this, record("removed"));
    connect(list, &DeviceList::deviceListSelected, this, record("selected"));
    connect(list, &DeviceList::deviceListChanged, this, record("changed"));
}

void TestDeviceList::cleanup()
{
    // The window goes first, while the devices still exist; events is cleared last, which also
    // drops lines logged during the teardown.
    window.reset();
    devices.clear();
    events.clear();
}

void TestDeviceList::arrive(const QStringList& specs)
{
    for (const QString& spec : specs) {
        // "u:apple" gives a device named "apple" with the USB flag true; a spec without "u:" in
        // front gives false.
        devices.push_back(std::make_unique<TestDevice>(family, spec.mid(2), spec.startsWith(QLatin1String("u:"))));
        family->announce(devices.back().get());
    }
}

QStringList TestDeviceList::order() const
{
    QStringList names;
    for (const auto& device : devices) {
        const int index = list->indexOfDevice(device.get());
        if (index >= 0) {
            // Devices are visited by arrival, not position: if the first has index 3, the result
            // grows to four entries and 0 to 2 stay empty until their devices come up. A gap that
            // no device fills stays empty and fails the comparison.
            while (names.size() <= index)
                names << QString();
            names[index] = device->deviceName();
        }
    }
    return names;
}

void TestDeviceList::arrivalOrder_data()
{
    QTest::addColumn<QStringList>("arrivals");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("current");

    QTest::newRow("usb-before-network-each-by-name")
        << QStringList{"n:Beta", "u:b", "n:Alpha", "u:a"} << QStringList{"a", "b", "Alpha", "Beta"}
        << "Beta";
    // Names compare by character code: 'Z' is 0x5A and 'a' is 0x61, so Zed precedes apple.
    QTest::newRow("upper-case-sorts-first")
        << QStringList{"u:apple", "u:Zed"} << QStringList{"Zed", "apple"} << "apple";
    QTest::newRow("network-after-usb-whatever-the-name")
        << QStringList{"n:A", "u:z"} << QStringList{"z", "A"} << "A";
    QTest::newRow("equal-names-keep-arrival-order")
        << QStringList{"u:same", "u:other", "u:same"} << QStringList{"other", "same", "same"} << "same";
}

void TestDeviceList::arrivalOrder()
{
    QFETCH(QStringList, arrivals);
    QFETCH(QStringList, expected);
    QFETCH(QString, current);

    arrive(arrivals);
    QCOMPARE(order(), expected);
    QVERIFY(list->getCurrentDevice());
    QCOMPARE(list->getCurrentDevice()->deviceName(), current);
    // The first arrival is selected once, before its own "added"; later arrivals select nothing.
    QCOMPARE(events.count(QLatin1String("selected ") + current), 1);
    QCOMPARE(events.first(), QLatin1String("selected ") + current);
    QCOMPARE(events.size(), arrivals.size() + 1);

    // Equal names look alike in order(), so this row tells the two by pointer.
    if (QTest::currentDataTag() == QByteArray("equal-names-keep-arrival-order")) {
        QCOMPARE(list->indexOfDevice(devices[0].get()), 1);
        QCOMPARE(list->indexOfDevice(devices[2].get()), 2);
        QCOMPARE(list->getCurrentDevice(), devices[0].get());
    }
}

void TestDeviceList::deviceWithoutFamilyIsIgnored()
{
    // Announced by a real family, so only the device's own null family can make the list refuse
    // it.
    TestDevice orphan(nullptr, QStringLiteral("orphan"));
    family->announce(&orphan);
    QCOMPARE(list->numberOfDevice(), 0);
    QVERIFY(!list->getCurrentDevice());
    QVERIFY2(events.isEmpty(), qPrintable(events.join(QLatin1String(", "))));
}

void TestDeviceList::repeatedArrivalKeepsOneEntry()
{
    arrive({"u:once"});
    family->announce(devices[0].get());
    QCOMPARE(list->numberOfDevice(), 1);
    QCOMPARE(events, (QStringList{"selected once", "added once", "changed once"}));
    // One withdrawal must empty the list, which a second entry for the same device would prevent.
    family->withdraw(devices[0].get());
    QCOMPARE(list->numberOfDevice(), 0);
    QVERIFY(!list->getCurrentDevice());
}

void TestDeviceList::removal_data()
{
    QTest::addColumn<QStringList>("arrivals");
    QTest::addColumn<int>("selectBefore"); // index to select before the removal, -1: leave
    QTest::addColumn<QString>("removed");  // name of the device to remove; "stranger": unknown
    QTest::addColumn<QStringList>("expectedEvents");
    QTest::addColumn<int>("expectedIndex");

    // Removing current c at index 2 selects a at index 0, not the neighbour b, and the new
    // selection is announced before the removal.
    QTest::newRow("current-with-others-jumps-to-first")
        << QStringList{"u:a", "u:b", "u:c"} << 2 << "c" << QStringList{"selected a", "removed c"} << 0;
    QTest::newRow("current-first-moves-to-new-first")
        << QStringList{"u:a", "u:b"} << 0 << "a" << QStringList{"selected b", "removed a"} << 0;
    QTest::newRow("last-device")
        << QStringList{"u:a"} << -1 << "a" << QStringList{"selected null", "removed a"} << -1;
    // c stays current but slides from index 2 to 1; the device is the same, so no "selected"
    // comes.
    QTest::newRow("not-current")
        << QStringList{"u:a", "u:b", "u:c"} << 2 << "a" << QStringList{"removed a"} << 1;
    QTest::newRow("never-listed")
        << QStringList{"u:a"} << -1 << "stranger" << QStringList{"removed stranger"} << 0;
}

void TestDeviceList::removal()
{
    QFETCH(QStringList, arrivals);
    QFETCH(int, selectBefore);
    QFETCH(QString, removed);
    QFETCH(QStringList, expectedEvents);
    QFETCH(int, expectedIndex);

    arrive(arrivals);
    if (selectBefore >= 0)
        list->setCurrentDevice(selectBefore);
    // Has a family but is never announced; it stays the target when no device bears the name in
    // removed.
    TestDevice stranger(family, QStringLiteral("stranger"));
    TestDevice* target = &stranger;
    for (const auto& device : devices) {
        if (device->deviceName() == removed)
            target = device.get();
    }
    events.clear();
    family->withdraw(target);
    QCOMPARE(events, expectedEvents);
    QCOMPARE(list->getCurrentDeviceIndex(), expectedIndex);
    QCOMPARE(list->indexOfDevice(target), -1);
    QCOMPARE(list->getCurrentDevice() == nullptr, list->numberOfDevice() == 0);
}

void TestDeviceList::stepping_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<int>("expectedIndex");
    QTest::addColumn<QStringList>("expectedEvents");

    // Stepping doesn't wrap: at either end the index stays and no signal is sent.
    QTest::newRow("previous-on-first") << 0 << false << 0 << QStringList();
    QTest::newRow("next-on-last") << 2 << true << 2 << QStringList();
    QTest::newRow("next-from-middle") << 1 << true << 2 << QStringList{"selected c"};
    QTest::newRow("previous-from-middle") << 1 << false << 0 << QStringList{"selected a"};
}

void TestDeviceList::stepping()
{
    QFETCH(int, start);
    QFETCH(bool, forward);
    QFETCH(int, expectedIndex);
    QFETCH(QStringList, expectedEvents);

    arrive({"u:a", "u:b", "u:c"});
    list->setCurrentDevice(start);
    events.clear();
    if (forward)
        list->selectNextDevice();
    else
        list->selectPreviousDevice();
    QCOMPARE(list->getCurrentDeviceIndex(), expectedIndex);
    QCOMPARE(events, expectedEvents);
}

void TestDeviceList::setCurrentDeviceOutOfRangeIsIgnored()
{
    list->setCurrentDevice(0); // empty list
    arrive({"u:a", "u:b"});
    events.clear();
    list->setCurrentDevice(2);
    list->setCurrentDevice(-1);
    QVERIFY(events.isEmpty());
    QCOMPARE(list->getCurrentDeviceIndex(), 0);
}

void TestDeviceList::infoChangeDoesNotReorder()
{
    arrive({"u:a", "u:b"});
    // "z" would sort after "b", so finding it still at index 0 shows that a change doesn't sort
    // the list again.
    devices[0]->name = QStringLiteral("z");
    events.clear();
    family->changed(devices[0].get());
    QCOMPARE(events, QStringList{"changed z"});
    QCOMPARE(order(), (QStringList{"z", "b"}));
    // The window's own redraw request says the same.
    list->updateDeviceInfo(devices[1].get());
    QCOMPARE(events.last(), QStringLiteral("changed b"));
}

void TestDeviceList::familyOfDevice()
{
    arrive({"u:a"});
    QCOMPARE(list->getFamilyOfDevice(devices[0].get()), static_cast<Family*>(family));
    // Knows its own family, yet the lookup gives null because the device was never listed.
    TestDevice stranger(family, QStringLiteral("stranger"));
    QVERIFY(!list->getFamilyOfDevice(&stranger));
    QVERIFY(!list->getFamilyOfDevice(nullptr));
}

QTEST_MAIN(TestDeviceList)
#include "tst_devicelist.moc"
