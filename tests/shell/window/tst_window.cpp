#include "aboutbox.h"
#include "appdefaults.h"
#include "bonjourinfo.h"
#include "colourpalette.h"
#include "dotswidget.h"
#include "flatimagebutton.h"
#include "footerleftregion.h"
#include "viewselectionbar.h"
#include "launcherpushbutton.h"
#include "secretbutton.h"
#include "testdevice.h"
#include "testfamily.h"
#include "vidaduredozowindow.h"
#include "visibledeviceswidget.h"
#include "windowfooter.h"
#include "windowheader.h"

#include <QElapsedTimer>
#include <QFontInfo>
#include <QScopeGuard>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The real window with test families. User settings go to a folder of the test's own.
class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void firstRunSizeAndMinimum();
    void fontsRegisteredAndTitles();
    void startupOrder();
    void postShowStartupRunsOnce();
    void requestsReachTheDevicesFamily();
    void closeVetoed_data();
    void closeVetoed();
    void closeAcceptedStoresGeometry();
    void firstClaimingFamilyTakesNetworkDevice();
    void noDiscoveryWithoutNetworkFamily();
    void listViewOfferedByAFamily();
    void destroyCalledInOrder();
    void aboutBoxFromTheMenu();
    void buildDetailsFromTheSecretArea();
    void keyboardAlone();
    void noDevicePageWaitsForTheFirstAnnouncements_data();
    void noDevicePageWaitsForTheFirstAnnouncements();

private:
    std::unique_ptr<VidadUredozoWindow> startedWindow(int families);
    QSettings userSettings() const
    {
        return QSettings(QStringLiteral("Orvandella Design"), AppDefaults::settingsProductKey());
    }

    QTemporaryDir config;
};

void TestWindow::initTestCase()
{
    QVERIFY(config.isValid());
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
}

void TestWindow::init()
{
    QSettings settings(QStringLiteral("Orvandella Design"), AppDefaults::settingsProductKey());
    settings.clear();
    settings.sync();
}

std::unique_ptr<VidadUredozoWindow> TestWindow::startedWindow(int families)
{
    auto window = std::make_unique<VidadUredozoWindow>();
    for (int i = 0; i < families; ++i)
        window->addFamily(new TestFamily(window.get(), QStringLiteral("F%1").arg(i)));
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    if (!QTest::qWaitFor([&] { return window->isStarted(); }, 5000))
        return nullptr;
    return window;
}

void TestWindow::firstRunSizeAndMinimum()
{
    // 780 x 680 where the screen has room; the offscreen screen of the tests is 800 x 600, so the
    // height is what the screen has (the desktop tests run the program on larger screens).
    VidadUredozoWindow window;
    const QSize room = QGuiApplication::primaryScreen()->availableGeometry().size();
    const QSize expected = QSize(780, 680).boundedTo(room);
    QCOMPARE(window.size(), expected);
    QCOMPARE(window.minimumSize(), expected);
    window.resize(500, 400);
    QCOMPARE(window.size(), expected);
}

void TestWindow::fontsRegisteredAndTitles()
{
    VidadUredozoWindow window;
    QCOMPARE(window.windowTitle(), AppDefaults::windowTitle());
    QCOMPARE(QFontInfo(QFont(QStringLiteral("OVD Open Sans Light"))).family(), QStringLiteral("OVD Open Sans Light"));
    QCOMPARE(window.getHeader()->getTitle(), AppDefaults::headerTitle());
    QCOMPARE(window.getHeader()->height(), 76);
    // The title's baseline lies 48 pixels from the header's top.
    const QFontMetrics metrics(window.getHeader()->font());
    QCOMPARE(window.getHeader()->getTitleRect().bottom() + 1 - metrics.descent(), 48);
    QCOMPARE(window.getHeader()->getTitleRect().x(), 29);
    const QList<QAction*> menus = window.menuBar()->actions();
    QCOMPARE(menus.size(), 1);
    // Alt+H opens the menu, A then picks its first item; the texts read as written.
    QCOMPARE(menus.at(0)->text(), QStringLiteral("&Help"));
    QCOMPARE(menus.at(0)->menu()->actions().at(0)->text(), "&" + AppDefaults::aboutMenuText());
}

void TestWindow::startupOrder()
{
    auto window = std::make_unique<VidadUredozoWindow>();
    auto* family = new TestFamily(window.get(), QStringLiteral("F"));
    window->addFamily(family);
    // At addition the family gets the accent colour, and nothing is started yet.
    QCOMPARE(family->calls, QStringList{"accent " + ColourPalette::kAccentColour.name()});
    QVERIFY(!window->getFooter());

    // Started once the window has been painted, not before.
    bool exposedAtInit = false;
    connect(family, &TestFamily::initialised, this, [&] { exposedAtInit = window->windowHandle()->isExposed(); });
    window->show();
    QVERIFY(!window->isStarted());
    QTRY_VERIFY(window->isStarted());
    QVERIFY2(exposedAtInit, "the family started before the window was on screen");
    QCOMPARE(family->calls.last(), QStringLiteral("init"));
    QCOMPARE(family->windowId, static_cast<unsigned long long>(window->winId()));
    QVERIFY(window->getFooter());

    // Devices announced after init reach the list and the launcher, and the selection reaches
    // the family.
    TestDevice device(family, QStringLiteral("Kitchen"));
    family->announce(&device);
    QCOMPARE(window->getDeviceList().getCurrentDevice(), static_cast<VisibleDevice*>(&device));
    QCOMPARE(family->selected(), static_cast<VisibleDevice*>(&device));
    family->withdraw(&device);
    QVERIFY(!family->selected());
}

void TestWindow::postShowStartupRunsOnce()
{
    auto window = startedWindow(1);
    QVERIFY(window);
    auto* family = static_cast<TestFamily*>(window->getFamilies().first());
    WindowFooter* footer = window->getFooter();
    QVERIFY(QMetaObject::invokeMethod(window.get(), "postShowStartup"));
    QCOMPARE(family->calls.count("init"), 1);
    QCOMPARE(window->getFooter(), footer);
    QCOMPARE(window->findChildren<WindowFooter*>().size(), 1);
    // Connected once: one arrival, one entry, one selection.
    TestDevice device(family, QStringLiteral("Once"));
    QSignalSpy selected(&window->getDeviceList(), &DeviceList::deviceListSelected);
    family->announce(&device);
    QCOMPARE(selected.count(), 1);
    family->withdraw(&device);
}

void TestWindow::requestsReachTheDevicesFamily()
{
    auto window = startedWindow(2);
    QVERIFY(window);
    auto* first = static_cast<TestFamily*>(window->getFamilies().at(0));
    auto* second = static_cast<TestFamily*>(window->getFamilies().at(1));
    TestDevice device(second, QStringLiteral("Studio"));
    device.firmwareOnly = true;
    device.updateAvailable = true;
    second->announce(&device);

    QTest::mouseClick(window->getLauncher()->getUpdateButton(), Qt::LeftButton);
    QCOMPARE(second->calls.last(), QStringLiteral("update Studio"));
    QVERIFY(!first->calls.contains("update Studio"));

    // A device the list does not know, or none at all, goes nowhere.
    TestDevice stranger(second, QStringLiteral("Stranger"));
    const int before = second->calls.size();
    QVERIFY(QMetaObject::invokeMethod(window.get(), "updateFirmware", Q_ARG(VisibleDevice*, &stranger)));
    QVERIFY(QMetaObject::invokeMethod(window.get(), "showDevice", Q_ARG(VisibleDevice*, nullptr)));
    QCOMPARE(second->calls.size(), before);
    second->withdraw(&device);
}

void TestWindow::closeVetoed_data()
{
    QTest::addColumn<int>("refusing");
    QTest::newRow("first-refuses") << 0;
    QTest::newRow("second-refuses") << 1;
}

void TestWindow::closeVetoed()
{
    QFETCH(int, refusing);
    auto window = startedWindow(3);
    QVERIFY(window);
    const QList<Family*> families = window->getFamilies();
    static_cast<TestFamily*>(families.at(refusing))->allowClose = false;

    QVERIFY(!window->close());
    QVERIFY(window->isVisible());
    for (int i = 0; i < families.size(); ++i) {
        const bool asked = static_cast<TestFamily*>(families.at(i))->calls.contains("okToClose");
        QVERIFY2(asked == (i <= refusing), qPrintable(QStringLiteral("family %1").arg(i)));
    }
    QVERIFY(!userSettings().contains("geometry"));
}

void TestWindow::closeAcceptedStoresGeometry()
{
    QSize wanted;
    {
        auto window = startedWindow(1);
        QVERIFY(window);
        // Wider than at first; as high as the offscreen screen lets it be.
        wanted = QSize(790, window->minimumHeight());
        window->resize(wanted);
        QTRY_COMPARE(window->size(), wanted);
        QVERIFY(window->close());
        QVERIFY(userSettings().contains("geometry"));
    }
    VidadUredozoWindow again;
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QCOMPARE(again.width(), wanted.width());
    // Before it is shown the window knows no frame and lets itself be the screen's height; shown,
    // it takes the frame off again.
    QTRY_COMPARE(again.height(), wanted.height());
}

void TestWindow::firstClaimingFamilyTakesNetworkDevice()
{
    auto window = startedWindow(3);
    QVERIFY(window);
    const QList<Family*> families = window->getFamilies();
    static_cast<TestFamily*>(families.at(1))->claimsBonjour = true;
    static_cast<TestFamily*>(families.at(2))->claimsBonjour = true;
    const BonjourInfo info(BonjourDevice("cam", "_orvandella._tcp.", "local."), QString());
    QVERIFY(QMetaObject::invokeMethod(window.get(), "onBonjourDeviceAdded", Q_ARG(BonjourInfo, info)));
    QVERIFY(QMetaObject::invokeMethod(window.get(), "newDeviceAddedByIP", Q_ARG(BonjourInfo, info)));
    QCOMPARE(static_cast<TestFamily*>(families.at(0))->calls.count("bonjourArrival"), 2);
    QCOMPARE(static_cast<TestFamily*>(families.at(1))->calls.count("bonjourArrival"), 2);
    QCOMPARE(static_cast<TestFamily*>(families.at(2))->calls.count("bonjourArrival"), 0);
}

void TestWindow::noDiscoveryWithoutNetworkFamily()
{
    auto window = startedWindow(2);
    QVERIFY(window);
    QVERIFY(!AppDefaults::bonjourRequired());
    QVERIFY(!window->getDiscovery());
    QVERIFY(!window->getFooter()->getLeftRegion()->addButton());
}

void TestWindow::listViewOfferedByAFamily()
{
    auto window = std::make_unique<VidadUredozoWindow>();
    auto* plain = new TestFamily(window.get(), QStringLiteral("Plain"));
    auto* listing = new TestFamily(window.get(), QStringLiteral("Listing"));
    listing->offersListView = true;
    window->addFamily(plain);
    window->addFamily(listing);
    QVERIFY(AppDefaults::s_allowListView);
    window->show();
    QTRY_VERIFY(window->isStarted());
    AppDefaults::s_allowListView = false; // process-wide: leave it as other cases expect it

    // Asked once at addition (to learn it exists) and once for the view that is shown.
    QCOMPARE(listing->listViewsMade, 2);
    QCOMPARE(window->getStack()->count(), 2);
    QVERIFY(!window->getListViewWidget()); // made only once
    auto* view = qobject_cast<TestListView*>(window->getStack()->widget(1));
    QVERIFY(view);

    TestDevice device(listing, QStringLiteral("Listed"));
    listing->announce(&device);
    ViewSelectionBar* bar = window->getFooter()->getViewBar();
    QVERIFY(bar);
    QTRY_VERIFY(bar->isVisible()); // the footer joined the shown window's layout: shown next
    QTest::mouseClick(bar->list(), Qt::LeftButton);
    QCOMPARE(window->getStack()->currentWidget(), view);
    QVERIFY(!window->getFooter()->getDotsWidget()->isVisible());
    view->pick(&device);
    QCOMPARE(listing->calls.last(), QStringLiteral("show Listed"));
    QTest::mouseClick(bar->gallery(), Qt::LeftButton);
    QCOMPARE(window->getStack()->currentWidget(), static_cast<QWidget*>(window->getLauncher()));
    QVERIFY(window->getFooter()->getDotsWidget()->isVisible());

    // The last device gone: back to the launcher, the switch hidden.
    QTest::mouseClick(bar->list(), Qt::LeftButton);
    listing->withdraw(&device);
    QCOMPARE(window->getStack()->currentWidget(), static_cast<QWidget*>(window->getLauncher()));
    QVERIFY(!bar->isVisible());
}

void TestWindow::destroyCalledInOrder()
{
    QStringList log;
    auto window = startedWindow(2);
    QVERIFY(window);
    for (Family* family : window->getFamilies()) {
        auto* test = static_cast<TestFamily*>(family);
        test->sharedLog = &log;
        const QString name = test->name;
        connect(family, &QObject::destroyed, this, [&log, name] { log << "deleted " + name; });
    }
    window.reset();
    // Every family is told first, in order, while all of them still exist; then they go with
    // the window.
    QCOMPARE(log, (QStringList{"destroy F0", "destroy F1", "deleted F0", "deleted F1"}));
}

void TestWindow::aboutBoxFromTheMenu()
{
    auto window = startedWindow(0);
    QVERIFY(window);
    QString seenTitle, seenVersion, seenYear;
    QPoint seenCentre;
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<AboutBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seenCentre = box->geometry().center();
        seenTitle = box->getTitle();
        seenVersion = box->versionText();
        seenYear = box->getYear();
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    });
    window->menuBar()->actions().at(0)->menu()->actions().at(0)->trigger();
    QCOMPARE(seenTitle, AppDefaults::aboutTitle());
    QCOMPARE(seenVersion, "Version " + AppDefaults::aboutRelease());
    QCOMPARE(seenYear, AppDefaults::aboutYear());
    // Centred on the window's contents (not on its frame, title bar included).
    QVERIFY2((seenCentre - window->geometry().center()).manhattanLength() <= 1,
             qPrintable(QStringLiteral("box centre %1,%2").arg(seenCentre.x()).arg(seenCentre.y())));
    QVERIFY(!QApplication::activeModalWidget());
}

void TestWindow::buildDetailsFromTheSecretArea()
{
    auto window = startedWindow(2);
    QVERIFY(window);
    static_cast<TestFamily*>(window->getFamilies().at(0))->buildInfo = QStringLiteral("** F0 block\n");
    QStringList tabs;
    QTimer::singleShot(0, this, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (auto* tabWidget = dialog->findChild<QTabWidget*>()) {
            for (int i = 0; i < tabWidget->count(); ++i)
                tabs << tabWidget->tabText(i);
        }
        dialog->reject();
    });
    QTest::mouseDClick(window->getFooter()->getLeftRegion()->secretButton(), Qt::LeftButton,
                       Qt::ShiftModifier, QPoint(5, 5));
    QCOMPARE(tabs, (QStringList{"F0", "F1"}));
}

namespace {
// A key as the user types it: to whatever has the keyboard now.
void type(QWidget* window, Qt::Key key)
{
    QWidget* target = QApplication::activePopupWidget();
    if (!target)
        target = QApplication::activeModalWidget();
    if (!target)
        target = QApplication::focusWidget();
    QTest::keyClick(target ? target : window, key);
    QCoreApplication::processEvents();
}

// What has the keyboard, by the launcher's and footer's names for it.
QString focusName(VidadUredozoWindow* window)
{
    QWidget* focus = QApplication::focusWidget();
    VisibleDevicesWidget* launcher = window->getLauncher();
    const QList<FlatImageButton*> dots = window->getFooter()->getDotsWidget()->getDots();
    if (focus == launcher->getLeftArrow())
        return QStringLiteral("left");
    if (focus == launcher->getRightArrow())
        return QStringLiteral("right");
    if (focus == launcher->getUpdateButton())
        return QStringLiteral("update");
    if (focus == launcher->getDeviceButton())
        return QStringLiteral("picture");
    if (focus == launcher->getSetupButton())
        return QStringLiteral("setup");
    for (int i = 0; i < dots.size(); ++i) {
        if (focus == dots.at(i))
            return QStringLiteral("dot%1").arg(i);
    }
    return focus ? QString::fromLatin1(focus->metaObject()->className()) : QStringLiteral("none");
}
} // namespace

// The whole window by keyboard alone: Tab in reading order, Return on each kind of button,
// the menu by F10 and the about box opened and closed with Return.
void TestWindow::keyboardAlone()
{
    auto window = startedWindow(1);
    QVERIFY(window);
    auto* family = static_cast<TestFamily*>(window->getFamilies().at(0));
    std::vector<std::unique_ptr<TestDevice>> devices;
    for (int i = 0; i < 3; ++i) {
        devices.push_back(std::make_unique<TestDevice>(family, QStringLiteral("D%1").arg(i)));
        devices.back()->firmwareOnly = true;
        devices.back()->updateAvailable = i == 1;
        family->announce(devices.back().get());
    }
    window->getDeviceList().setCurrentDevice(1);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));

    // No stop without a control: the picture of a firmware-only device is not one.
    QStringList order;
    for (int i = 0; i < 12 && !order.contains(focusName(window.get())); ++i) {
        if (QApplication::focusWidget())
            order << focusName(window.get());
        type(window.get(), Qt::Key_Tab);
    }
    const int start = order.indexOf(QStringLiteral("left"));
    QVERIFY2(start >= 0, qPrintable(order.join(',')));
    order = order.mid(start) + order.mid(0, start);
    QCOMPARE(order, (QStringList{"left", "update", "right", "dot0", "dot1", "dot2"}));

    // Return presses each kind: "Update Now", the right arrow, a dot.
    for (int i = 0; i < 8 && focusName(window.get()) != QLatin1String("update"); ++i)
        type(window.get(), Qt::Key_Tab);
    QCOMPARE(focusName(window.get()), QStringLiteral("update"));
    type(window.get(), Qt::Key_Return);
    QCOMPARE(family->calls.filter("update"), QStringList{"update D1"});
    type(window.get(), Qt::Key_Tab);
    QCOMPARE(focusName(window.get()), QStringLiteral("right"));
    type(window.get(), Qt::Key_Enter);
    QCOMPARE(window->getDeviceList().getCurrentDeviceIndex(), 2);
    for (int i = 0; i < 8 && focusName(window.get()) != QLatin1String("dot0"); ++i)
        type(window.get(), Qt::Key_Tab);
    QCOMPARE(focusName(window.get()), QStringLiteral("dot0"));
    type(window.get(), Qt::Key_Return);
    QCOMPARE(window->getDeviceList().getCurrentDeviceIndex(), 0);
    // The focused dot keeps its own picture, so it still tells whether it is the current one.
    const QList<FlatImageButton*> dots = window->getFooter()->getDotsWidget()->getDots();
    QVERIFY(dots.at(0)->showsFocusRing());
    QVERIFY(dots.at(0)->isChecked() && !dots.at(1)->isChecked());
    QVERIFY(dots.at(0)->grab().toImage() != dots.at(1)->grab().toImage());
    type(window.get(), Qt::Key_Tab);
    QVERIFY(dots.at(1)->showsFocusRing());
    const QImage focusedOther = dots.at(1)->grab().toImage();
    QVERIFY(focusedOther != dots.at(2)->grab().toImage()); // the ring shows
    QVERIFY(focusedOther != dots.at(0)->grab().toImage()); // and it is not the current one

    // F10, then Return on the first item: the about box; Return closes it.
    type(window.get(), Qt::Key_F10);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY2(menu, "F10 opens the menu");
    QCOMPARE(menu->activeAction(), menu->actions().at(0));
    bool aboutSeen = false;
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<AboutBox*>(QApplication::activeModalWidget());
        aboutSeen = box != nullptr;
        if (box)
            QTest::keyClick(box, Qt::Key_Return);
    });
    type(window.get(), Qt::Key_Return);
    QVERIFY(aboutSeen);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(!QApplication::activePopupWidget());
}

void TestWindow::noDevicePageWaitsForTheFirstAnnouncements_data()
{
    QTest::addColumn<int>("announceAfterMs"); // -1: nothing is attached
    QTest::newRow("a device announced soon after the start") << 300;
    QTest::newRow("nothing attached: the page after the wait") << -1;
}

// At start the families may take a moment to announce what is attached: the no-device page is
// not drawn meanwhile, only once the wait is over with nothing announced.
void TestWindow::noDevicePageWaitsForTheFirstAnnouncements()
{
    QFETCH(int, announceAfterMs);
    const QString kept = AppDefaults::s_noDeviceHeaderString;
    AppDefaults::s_noDeviceHeaderString = QStringLiteral("No Gadget found");
    const auto restore = qScopeGuard([&] { AppDefaults::s_noDeviceHeaderString = kept; });
    auto window = std::make_unique<VidadUredozoWindow>();
    auto* family = new TestFamily(window.get(), QStringLiteral("F"));
    window->addFamily(family);
    TestDevice device(family, QStringLiteral("Gadget"));
    QStringList headings; // every heading the launcher showed, in order
    QLabel* name = window->getLauncher()->getNameLabel();
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this, [&] {
        if (headings.isEmpty() || headings.last() != name->text())
            headings << name->text();
    });
    sampler.start(5);
    QElapsedTimer clock;
    clock.start();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_VERIFY(window->isStarted());
    if (announceAfterMs >= 0) {
        QTest::qWait(announceAfterMs);
        family->announce(&device);
        QTRY_COMPARE(name->text(), QStringLiteral("Gadget"));
        QCOMPARE(headings.filter(AppDefaults::noDeviceHeader()), QStringList());
        // Once a device was there, its leaving is said at once.
        family->withdraw(&device);
        QCOMPARE(name->text(), AppDefaults::noDeviceHeader());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(name->text(), AppDefaults::noDeviceHeader(), VidadUredozoWindow::kAwaitDevicesMs + 2000);
        QVERIFY2(clock.elapsed() >= VidadUredozoWindow::kAwaitDevicesMs, "the page came before the wait was over");
        QCOMPARE(headings.first(), QString());
    }
}

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
