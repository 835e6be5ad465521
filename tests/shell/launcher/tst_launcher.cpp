/*
 * Runs a launcher and a footer in a real window over one device list and checks what they show and
 * what their buttons send. Devices reach the list through the family's signals and both widgets
 * follow the list, while clicks on arrows and dots change the list's current device. Device fields
 * have to be set before the device is announced, selected or reported as changed, since that step
 * makes the widgets show them. initTestCase() sets the shared texts, colour and picture once;
 * init() and cleanup() build and destroy the window around each run.
 */
#include "appdefaults.h"
#include "colourpalette.h"
#include "devicelist.h"
#include "dotswidget.h"
#include "flatimagebutton.h"
#include "footerleftregion.h"
#include "launcherpushbutton.h"
#include "secretbutton.h"
#include "testdevice.h"
#include "testfamily.h"
#include "visibledeviceswidget.h"
#include "windowfooter.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QMainWindow>
#include <QSet>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>
#include <vector>

namespace {
// With SHOTS set to a path prefix (for example /tmp/shots/ui-), the window is saved as
// <prefix><name>.png, for a person to look at; without it nothing is saved.
void saveShot(QWidget* window, const char* name)
{
    // QVERIFY returns from this helper alone: a failed save marks the test as failed, but the
    // caller runs on. The folder in the prefix must exist already, since saving doesn't create it.
    const QString prefix = qEnvironmentVariable("SHOTS");
    if (!prefix.isEmpty())
        QVERIFY(window->grab().save(prefix + QLatin1String(name) + QStringLiteral(".png")));
}
} // namespace

// The launcher and the footer over a device list fed by a test family, shown in a host window.
class TestLauncher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void noDevice();
    void arrows_data();
    void arrows();
    void rightArrowWalksToTheEnd();
    void firmwareOnly_data();
    void firmwareOnly();
    void modelName_data();
    void modelName();
    void setupButton_data();
    void setupButton();
    void controlAppButton();
    void summaryWidgetFollowsTheCurrentDevice();
    void dots_data();
    void dots();
    void removingCurrentRepointsDot();
    void clickingDotSelects();
    void secretArea_data();
    void secretArea();
    void infoChangeRedraws();
    void keyboardReachesEveryButton();
    void sameNamesCarryTheSerial_data();
    void sameNamesCarryTheSerial();

private:
    void addDevices(int count, int current = 0);
    TestDevice* device(int i) { return devices.at(i).get(); }
    QList<FlatImageButton*> visibleDots() const;

    // Holds the no-device picture for the whole run and is deleted with the test object.
    QTemporaryDir dir;
    std::unique_ptr<QMainWindow> host;
    TestFamily* family = nullptr;
    DeviceList* list = nullptr;
    VisibleDevicesWidget* launcher = nullptr;
    WindowFooter* footer = nullptr;
    // Keeps withdrawn devices too, so indexes and pointers stay good until cleanup().
    std::vector<std::unique_ptr<TestDevice>> devices;
};

// Runs once, before the first init(), so the launcher finds these values when it is built; they
// stay set for the tests that follow.
void TestLauncher::initTestCase()
{
    // addApplicationFont() returns -1 when it can't load a face; a failure here makes Qt Test skip
    // the test functions.
    for (const char* face : {":/OpenSans-Light", ":/OpenSans-Regular", ":/OpenSans-Semibold"})
        QVERIFY(QFontDatabase::addApplicationFont(QString::fromLatin1(face)) >= 0);
    // A no-device picture, texts and accent colour, as a product's settings would give them.
    const QString picture = dir.filePath("nodevice.png");
    QVERIFY(TestDevice::picture(300, 150, Qt::darkCyan).save(picture));
    AppDefaults::s_noDevicePixmapPath = picture;
    AppDefaults::s_noDeviceHeaderString = QStringLiteral("No Gadget found");
    // The label is expected to show the accent colour in place of %1, which noDevice() looks for;
    // "add" is the link that the label reports when activated.
    AppDefaults::s_noDeviceString = QStringLiteral("Plug it in, or <a href=\"add\" style=\"color:%1\">add it</a>.");
    ColourPalette::kAccentColour = QColor(0x1f, 0xb8, 0xa6);
}

void TestLauncher::init()
{
    host = std::make_unique<QMainWindow>();
    family = new TestFamily(host.get(), QStringLiteral("Test"));
    list = new DeviceList(host.get());
    connect(family, SIGNAL(deviceArrived(VisibleDevice*)), list, SLOT(onDeviceAdded(VisibleDevice*)));
    connect(family, SIGNAL(deviceRemoved(VisibleDevice*)), list, SLOT(onDeviceRemoved(VisibleDevice*)));
    connect(family, SIGNAL(deviceInfoChanged(VisibleDevice*)), list, SLOT(onDeviceInfoChanged(VisibleDevice*)));
    auto* body = new QWidget(host.get());
    auto* layout = new QVBoxLayout(body);
    // Both widgets get the same list by reference, so a selection made through one reaches the
    // other.
    launcher = new VisibleDevicesWidget(*list, body);
    footer = new WindowFooter(*list, body, false);
    layout->addWidget(launcher, 1);
    layout->addWidget(footer);
    host->setCentralWidget(body);
    host->resize(780, 680);
    // isVisible() is true only when the parents are shown as well, so without this the visibility
    // checks in the tests would see false throughout.
    host->show();
    QVERIFY(QTest::qWaitForWindowExposed(host.get()));
}

void TestLauncher::cleanup()
{
    // The window goes while the devices still exist, since the list was given raw pointers to
    // them.
    host.reset();
    devices.clear();
}

void TestLauncher::addDevices(int count, int current)
{
    // "Device 0" to "Device 9" sort in creation order, so device(i) is also entry i of the list.
    // From eleven devices on this breaks, as "Device 10" sorts before "Device 2".
    for (int i = 0; i < count; ++i) {
        devices.push_back(std::make_unique<TestDevice>(family, QStringLiteral("Device %1").arg(i)));
        family->announce(devices.back().get());
    }
    // The first arrival is already current; this moves on to the one asked for. An empty list has
    // no index to select.
    if (count > 0)
        list->setCurrentDevice(current);
}

QList<FlatImageButton*> TestLauncher::visibleDots() const
{
    QList<FlatImageButton*> result;
    for (FlatImageButton* dot : footer->getDotsWidget()->getDots()) {
        // isVisibleTo() counts a dot as hidden when it or a parent below the host is hidden,
        // whatever the host's own state.
        if (dot->isVisibleTo(host.get()))
            result << dot;
    }
    return result;
}

void TestLauncher::noDevice()
{
    QCOMPARE(launcher->getPages()->currentIndex(), launcher->getNoDevicePage());
    QCOMPARE(launcher->getNameLabel()->text(), QStringLiteral("No Gadget found"));
    QVERIFY(launcher->getMessageLabel()->text().contains(ColourPalette::toHtmlQString(ColourPalette::kAccentColour)));
    QCOMPARE(launcher->getDeviceButton()->image().size(), QSize(300, 150));
    QVERIFY(!launcher->getDeviceButton()->isEnabled());
    // The box is wider without a device: 470 here, 400 in arrows().
    QCOMPARE(launcher->getDeviceBox()->width(), 470);
    QVERIFY(!launcher->getLeftArrow()->isVisible());
    QVERIFY(!launcher->getRightArrow()->isVisible());
    QVERIFY(visibleDots().isEmpty());
    QVERIFY(!footer->getDotsWidget()->isVisible());
    // No family is network-discoverable: no add-by-address button.
    QVERIFY(!footer->getLeftRegion()->addButton());

    QSignalSpy addByIp(launcher, &VisibleDevicesWidget::addByIpClicked);
    // Sending the label's signal by hand tests the path from link to addByIpClicked, not the mouse
    // handling inside the label.
    emit launcher->getMessageLabel()->linkActivated(QStringLiteral("add"));
    QCOMPARE(addByIp.count(), 1);
}

void TestLauncher::arrows_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("current");
    QTest::addColumn<bool>("left");
    QTest::addColumn<bool>("right");
    // An arrow shows when there is a device on its side of the current one: at index 1 of three
    // both do, at 0 only the right, at 2 only the left.
    QTest::newRow("one-device") << 1 << 0 << false << false;
    QTest::newRow("three-second-current") << 3 << 1 << true << true;
    QTest::newRow("three-first-current") << 3 << 0 << false << true;
    QTest::newRow("three-last-current") << 3 << 2 << true << false;
}

void TestLauncher::arrows()
{
    QFETCH(int, count);
    QFETCH(int, current);
    QFETCH(bool, left);
    QFETCH(bool, right);
    addDevices(count, current);
    QCOMPARE(launcher->getPages()->currentIndex(), launcher->getDevicePage());
    QCOMPARE(launcher->getNameLabel()->text(), device(current)->deviceName());
    QCOMPARE(launcher->getDeviceBox()->width(), 400);
    QVERIFY(launcher->getDeviceButton()->isEnabled());
    QCOMPARE(launcher->getLeftArrow()->isVisible(), left);
    QCOMPARE(launcher->getRightArrow()->isVisible(), right);
    if (left && right) {
        // Each arrow as far from its own edge.
        launcher->layout()->activate();
        // Read after activate(), which applies a pending layout at once instead of waiting for the
        // event loop.
        const QRect leftArrow = launcher->getLeftArrow()->geometry();
        const QRect rightArrow = launcher->getRightArrow()->geometry();
        // QRect::right() is left + width - 1, hence the - 1: in a launcher 780 wide, a right arrow
        // ending at x 769 leaves 10, so the left one must start at 10.
        QCOMPARE(launcher->width() - 1 - rightArrow.right(), leftArrow.left());
        QCOMPARE(rightArrow.top(), leftArrow.top());
    }
}

void TestLauncher::rightArrowWalksToTheEnd()
{
    // Starting in the middle gives both arrows; at the last device the right one hides and the
    // left one leads back to index 1.
    addDevices(3, 1);
    QTest::mouseClick(launcher->getRightArrow(), Qt::LeftButton);
    QCOMPARE(list->getCurrentDeviceIndex(), 2);
    QCOMPARE(launcher->getNameLabel()->text(), device(2)->deviceName());
    QVERIFY(!launcher->getRightArrow()->isVisible());
    QVERIFY(launcher->getLeftArrow()->isVisible());
    QTest::mouseClick(launcher->getLeftArrow(), Qt::LeftButton);
    QCOMPARE(list->getCurrentDeviceIndex(), 1);
}

void TestLauncher::firmwareOnly_data()
{
    QTest::addColumn<bool>("known");
    QTest::addColumn<bool>("available");
    // A text of two lines: the first is expected in the status label, the second in the line
    // below.
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("second"); // the line under the status; empty: hidden
    QTest::newRow("update-available") << true << true << QString() << "Installed: 1.0" << "Software update available."
                                      << "Available: 1.2";
    QTest::newRow("up-to-date") << true << false << QString() << "Installed: 1.0" << "Software is up to date." << QString();
    // Still being asked: neither line claims anything and no update is offered, even if the
    // device would say one is available.
    QTest::newRow("checking") << false << true << QString() << "Checking..." << "" << QString();
    // A damaged package is said instead, whatever the versions, and offers no update.
    QTest::newRow("package-damaged") << true << true << "The firmware package is damaged.\nPlease reinstall Pixavon Setup."
                                     << "Installed: 1.0" << "The firmware package is damaged."
                                     << "Please reinstall Pixavon Setup.";
}

void TestLauncher::firmwareOnly()
{
    QFETCH(bool, known);
    QFETCH(bool, available);
    QFETCH(QString, problem);
    QFETCH(QString, current);
    QFETCH(QString, status);
    QFETCH(QString, second);
    devices.push_back(std::make_unique<TestDevice>(family, QStringLiteral("Studio")));
    TestDevice* d = devices.back().get();
    d->firmwareOnly = true;
    d->stateKnown = known;
    d->updateAvailable = available;
    d->firmwareProblem = problem;
    d->serial = QStringLiteral("00000000010000000002");
    d->currentFirmware = QStringLiteral("Installed: 1.0");
    d->availableFirmware = QStringLiteral("Available: 1.2");
    family->announce(d);
    // From here available means that an update is offered: a package problem rules it out, and so
    // does a state not yet known, a few lines below. "checking" gives true && true, then true &&
    // false; of the four rows only "update-available" stays true.
    available = available && problem.isEmpty();

    QCOMPARE(launcher->getPages()->currentIndex(), launcher->getFirmwarePage());
    QCOMPARE(launcher->getCurrentFirmwareLabel()->text(), current);
    QCOMPARE(launcher->getFirmwareStatusLabel()->text(), status);
    available = available && known;
    QCOMPARE(launcher->getAvailableFirmwareLabel()->isVisible(), !second.isEmpty());
    QCOMPARE(launcher->getUpdateButton()->isVisible(), available);
    if (!second.isEmpty())
        QCOMPARE(launcher->getAvailableFirmwareLabel()->text(), second);
    // Two devices of one model are told apart by the serial number on the name.
    QCOMPARE(launcher->getNameLabel()->toolTip(), QStringLiteral("Serial number: 00000000010000000002"));
    if (!problem.isEmpty())
        saveShot(host.get(), "damaged-package");
    QVERIFY(!launcher->getDeviceButton()->isEnabled());
    // The whole button lies inside its page.
    QWidget* page = launcher->getPages()->currentWidget();
    // geometry() is in the coordinates of the button's parent, so comparing it with page->rect()
    // needs the page to be that parent.
    QVERIFY(page->rect().contains(launcher->getUpdateButton()->geometry()));

    QSignalSpy show(launcher, &VisibleDevicesWidget::requestShowDevice);
    QTest::mouseClick(launcher->getDeviceButton(), Qt::LeftButton);
    QCOMPARE(show.count(), 0);
    if (available) {
        QSignalSpy update(launcher, &VisibleDevicesWidget::requestFirmwareUpdate);
        QTest::mouseClick(launcher->getUpdateButton(), Qt::LeftButton);
        QCOMPARE(update.count(), 1);
        // The spy stores arguments as QVariant; the cast gives both sides of QCOMPARE the same
        // pointer type.
        QCOMPARE(update.at(0).at(0).value<VisibleDevice*>(), static_cast<VisibleDevice*>(d));
    }
}

void TestLauncher::modelName_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("icon");
    QTest::addColumn<bool>("elided");
    QTest::newRow("short") << "Pixavon One" << false << false;
    // Twelve times eight characters make 96, too wide for the label with or without an icon.
    QTest::newRow("long") << QString("Pixavon ").repeated(12) << false << true;
    QTest::newRow("short-with-icon") << "Pixavon One" << true << false;
    QTest::newRow("long-with-icon") << QString("Pixavon ").repeated(12) << true << true;
}

void TestLauncher::modelName()
{
    QFETCH(QString, model);
    QFETCH(bool, icon);
    QFETCH(bool, elided);
    devices.push_back(std::make_unique<TestDevice>(family, QStringLiteral("Desk")));
    TestDevice* d = devices.back().get();
    d->model = model;
    if (icon)
        d->connectionIcon = TestDevice::picture(24, 16, Qt::gray);
    family->announce(d);

    QLabel* label = launcher->getModelLabel();
    const int textWidth = label->fontMetrics().horizontalAdvance(model);
    // The line has 400 pixels: an icon of 24 and its gap of 10 take 34 and leave 390 - 24 = 366
    // for the name.
    const int allowance = icon ? 390 - 24 : 400;
    QCOMPARE(launcher->getConnectionIconLabel()->isVisible(), icon);
    if (icon)
        QCOMPARE(launcher->getConnectionIconLabel()->width(), 24 + 10);
    // A name that is too long fills the allowance and ends in an ellipsis, U+2026; a short one
    // makes the label just as wide as its text.
    if (elided) {
        QCOMPARE(label->width(), allowance);
        QVERIFY2(label->text().endsWith(QChar(0x2026)), qPrintable(label->text()));
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= allowance);
    } else {
        QCOMPARE(label->width(), textWidth);
        QCOMPARE(label->text(), model);
    }
}

void TestLauncher::setupButton_data()
{
    QTest::addColumn<bool>("showSetup");
    QTest::newRow("with-setup") << true;
    QTest::newRow("without-setup") << false;
}

void TestLauncher::setupButton()
{
    QFETCH(bool, showSetup);
    devices.push_back(std::make_unique<TestDevice>(family, QStringLiteral("Desk")));
    devices.back()->showSetup = showSetup;
    family->announce(devices.back().get());

    QCOMPARE(launcher->getSetupButton()->isVisible(), showSetup);
    QSignalSpy show(launcher, &VisibleDevicesWidget::requestShowDevice);
    QTest::mouseClick(launcher->getDeviceButton(), Qt::LeftButton);
    // Without showSetup the picture does nothing either. With it, picture and setup button send
    // the same signal, so the running count goes from 1 to 2.
    QCOMPARE(show.count(), showSetup ? 1 : 0);
    if (showSetup) {
        QTest::mouseClick(launcher->getSetupButton(), Qt::LeftButton);
        QCOMPARE(show.count(), 2);
    }
}

void TestLauncher::controlAppButton()
{
    addDevices(2);
    device(1)->controlApp = true;
    device(1)->controlIcon = TestDevice::picture(50, 40, Qt::red);
    // Device 0 is current, so the values just given to device 1 must not show until it is
    // selected.
    QVERIFY(!launcher->getControlAppButton()->isVisible());

    list->setCurrentDevice(1);
    FlatImageButton* button = launcher->getControlAppButton();
    QVERIFY(button->isVisible());
    QCOMPARE(button->size(), QSize(50, 40));
    QTRY_VERIFY(button->x() > launcher->getSetupButton()->x()); // after the setup button, once laid out
    QSignalSpy control(launcher, &VisibleDevicesWidget::requestShowControlApp);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(control.count(), 1);

    list->setCurrentDevice(0);
    QVERIFY(!launcher->getControlAppButton()->isVisible());
}

void TestLauncher::summaryWidgetFollowsTheCurrentDevice()
{
    addDevices(2);
    // Made without a parent; the launcher takes it as a child once device 1 is current.
    auto* summary = new QLabel(QStringLiteral("summary"));
    device(1)->summary = summary;
    list->setCurrentDevice(1);
    QCOMPARE(launcher->getSummaryWidget(), summary);
    QCOMPARE(summary->parentWidget(), launcher);
    QVERIFY(summary->isVisible());

    list->setCurrentDevice(0);
    QVERIFY(!launcher->getSummaryWidget());
    QVERIFY(!summary->isVisible());
    QCOMPARE(summary->parentWidget(), launcher); // stays a child of the launcher

    // A device that deletes the widget it handed over leaves nothing dangling.
    list->setCurrentDevice(1);
    delete summary;
    list->setCurrentDevice(0);
    QVERIFY(!launcher->getSummaryWidget());
}

void TestLauncher::dots_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("visible");
    QTest::newRow("no-device") << 0 << 0 << 0;
    // A single device still has a dot, but a hidden one: getDots() holds 1 while 0 are visible.
    QTest::newRow("one-device-no-dot") << 1 << 0 << 0;
    QTest::newRow("three-devices") << 3 << 1 << 3;
}

void TestLauncher::dots()
{
    QFETCH(int, count);
    QFETCH(int, current);
    QFETCH(int, visible);
    addDevices(count, current);
    QCOMPARE(footer->getDotsWidget()->getDots().size(), count);
    QCOMPARE(visibleDots().size(), visible);
    if (count > 0) {
        QCOMPARE(footer->getDotsWidget()->getCurrentDot(), footer->getDotsWidget()->getDots().at(current));
        // QImage compares pixels. The check works both ways: the current dot must carry this
        // picture, and another dot must not.
        const QImage on = footer->getDotsWidget()->getCurrentDot()->image().toImage();
        for (FlatImageButton* dot : footer->getDotsWidget()->getDots())
            QCOMPARE(dot->image().toImage() == on, dot == footer->getDotsWidget()->getCurrentDot());
    }
}

void TestLauncher::removingCurrentRepointsDot()
{
    addDevices(3, 2);
    // Removing the current device at index 2 makes index 0 current, so the first dot has to take
    // over.
    family->withdraw(device(2));
    DotsWidget* dots = footer->getDotsWidget();
    QCOMPARE(dots->getDots().size(), 2);
    QCOMPARE(dots->getCurrentDot(), dots->getDots().at(0));
    QCOMPARE(launcher->getNameLabel()->text(), device(0)->deviceName());
    family->withdraw(device(0));
    QCOMPARE(visibleDots().size(), 0); // one device left: no dot
}

void TestLauncher::clickingDotSelects()
{
    addDevices(3, 0);
    QTest::mouseClick(footer->getDotsWidget()->getDots().at(2), Qt::LeftButton);
    QCOMPARE(list->getCurrentDeviceIndex(), 2);
    QCOMPARE(footer->getDotsWidget()->getCurrentDot(), footer->getDotsWidget()->getDots().at(2));
    QCOMPARE(launcher->getNameLabel()->text(), device(2)->deviceName());
}

void TestLauncher::secretArea_data()
{
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("expected");
    QTest::newRow("shift-double-click") << Qt::KeyboardModifiers(Qt::ShiftModifier) << 1;
    QTest::newRow("plain-double-click") << Qt::KeyboardModifiers(Qt::NoModifier) << 0;
}

void TestLauncher::secretArea()
{
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, expected);
    SecretButton* secret = footer->getLeftRegion()->secretButton();
    // In the coordinates of the button's parent: x 0 to 19, y 44 to 63. The left region itself
    // starts at x 0 too, and the click at (10, 10), counted from the button's own corner, lands in
    // its middle.
    QCOMPARE(secret->geometry(), QRect(0, 44, 20, 20));
    QCOMPARE(footer->getLeftRegion()->pos().x(), 0);
    QSignalSpy egg(footer, &WindowFooter::easterEggClicked);
    QTest::mouseDClick(secret, Qt::LeftButton, modifiers, QPoint(10, 10));
    QCOMPARE(egg.count(), expected);
}

void TestLauncher::infoChangeRedraws()
{
    addDevices(1);
    device(0)->name = QStringLiteral("Renamed");
    family->changed(device(0));
    QCOMPARE(launcher->getNameLabel()->text(), QStringLiteral("Renamed"));
}

// Tab walks through the launcher's buttons and the footer's dots, and each shows where the
// keyboard is in the accent colour.
void TestLauncher::keyboardReachesEveryButton()
{
    // The middle of three gives both arrows; the firmware fields add the update button, so there
    // is a full set of stops to reach.
    addDevices(3, 1);
    device(1)->firmwareOnly = true;
    device(1)->updateAvailable = true;
    device(1)->currentFirmware = QStringLiteral("Version 1.1");
    device(1)->availableFirmware = QStringLiteral("Version 1.2");
    // Device 1 is already current, so its new fields show only after this signal.
    family->changed(device(1));
    QVERIFY(launcher->getUpdateButton()->isVisible());
    // Keyboard focus belongs to the active window, so Tab can't move it until the host is active.
    host->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(host.get()));

    QSet<QWidget*> reached;
    FlatImageButton* dot = nullptr;
    // Twelve presses leave room for more stops than the two arrows, the update button and the
    // three dots; widgets met a second time are passed over.
    for (int i = 0; i < 12; ++i) {
        QWidget* from = QApplication::focusWidget() ? QApplication::focusWidget() : host.get();
        QTest::keyClick(from, Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        if (!focused || reached.contains(focused))
            continue;
        reached.insert(focused);
        if (auto* button = qobject_cast<FlatImageButton*>(focused)) {
            QVERIFY2(button->showsFocusRing(), qPrintable(button->objectName()));
            if (button == launcher->getRightArrow())
                saveShot(host.get(), "focus-arrow");
            // Only the first dot reached gets a picture; one is enough for the check at the end.
            if (!dot && footer->getDotsWidget()->getDots().contains(button)) {
                dot = button;
                saveShot(host.get(), "focus-dot");
            }
        }
        if (focused == launcher->getUpdateButton())
            saveShot(host.get(), "focus-update-now");
    }
    QVERIFY(reached.contains(launcher->getLeftArrow()));
    QVERIFY(reached.contains(launcher->getRightArrow()));
    QVERIFY(reached.contains(launcher->getUpdateButton()));
    QVERIFY(dot);
}

void TestLauncher::sameNamesCarryTheSerial_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("serials");
    QTest::addColumn<QStringList>("shown"); // each device's heading, when it is current
    QTest::newRow("one device: the name alone") << QStringList{"Pixavon"} << QStringList{"PX0012345678"}
                                                << QStringList{"Pixavon"};
    QTest::newRow("two of a model: the serials' last four")
        << QStringList{"Pixavon", "Pixavon"} << QStringList{"PX0012345678", "PX0098764821"}
        << QStringList{"Pixavon (5678)", "Pixavon (4821)"};
    // Both end in 2345678, so seven characters don't tell them apart and eight do: 12345678 and
    // 92345678.
    QTest::newRow("last four alike: as many more as it takes")
        << QStringList{"Pixavon", "Pixavon"} << QStringList{"PX0012345678", "PX0092345678"}
        << QStringList{"Pixavon (12345678)", "Pixavon (92345678)"};
    QTest::newRow("different names: as they are") << QStringList{"Alpha", "Pixavon"}
                                                  << QStringList{"PX1", "PX2"} << QStringList{"Alpha", "Pixavon"};
    // An empty serial adds no brackets, and PX2, shorter than four characters, is shown whole.
    QTest::newRow("no serial: the name alone") << QStringList{"Pixavon", "Pixavon"} << QStringList{"", "PX2"}
                                               << QStringList{"Pixavon", "Pixavon (PX2)"};
}

// Two devices of one model are told apart by the end of their serial numbers; one device, or
// devices of different names, show their names unchanged.
void TestLauncher::sameNamesCarryTheSerial()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, serials);
    QFETCH(QStringList, shown);
    for (int i = 0; i < names.size(); ++i) {
        devices.push_back(std::make_unique<TestDevice>(family, names.at(i)));
        devices.back()->serial = serials.at(i);
        family->announce(devices.back().get());
    }
    // A second loop, because the first heading depends on a device that arrives later. Index i
    // fits row entry i only while a row lists its names in sorted order.
    for (int i = 0; i < names.size(); ++i) {
        list->setCurrentDevice(i);
        QCOMPARE(launcher->getNameLabel()->text(), shown.at(i));
        // Assistive tools read the accessible name, so it has to tell the devices apart just as
        // the heading does.
        QCOMPARE(launcher->getDeviceButton()->accessibleName(), shown.at(i));
    }
    if (names.size() == 2 && names.at(0) == names.at(1)) {
        // The second one gone, the first is alone again: its name alone.
        family->withdraw(device(1));
        list->setCurrentDevice(0);
        QCOMPARE(launcher->getNameLabel()->text(), names.at(0));
    }
}

QTEST_MAIN(TestLauncher)
#include "tst_launcher.moc"
