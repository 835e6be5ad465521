#include "vidaduredozowindow.h"

#include "aboutbox.h"
#include "addbyipaddresscontroller.h"
#include "appdefaults.h"
#include "applicationfonts.h"
#include "bonjourdiscovery.h"
#include "bonjourinfo.h"
#include "builddetailsdialog.h"
#include "colourpalette.h"
#include "family.h"
#include "tightvboxlayout.h"
#include "visibledevice.h"
#include "visibledeviceswidget.h"
#include "windowfooter.h"
#include "windowheader.h"
#include "writesignals.h"

#include <QAction>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFrame>
#include <QMenuBar>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QWindow>

#include <memory>

namespace {
const QString kOrganisation = QStringLiteral("Orvandella Design");
const QString kGeometryKey = QStringLiteral("geometry");

// A menu text whose first letter is its keyboard mnemonic; an ampersand of the text stays one.
QString withMnemonic(QString text)
{
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return text.isEmpty() ? text : QLatin1Char('&') + text;
}
} // namespace

VidadUredozoWindow::VidadUredozoWindow() : QMainWindow(nullptr), deviceList(this)
{
    setWindowTitle(AppDefaults::windowTitle());
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    if (WriteSignals* signalStop = WriteSignals::instance())
        connect(signalStop, &WriteSignals::stopRequested, this, &VidadUredozoWindow::onStopRequested);

    auto* minimise = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_M), this);
    minimise->setContext(Qt::WindowShortcut);
    connect(minimise, &QShortcut::activated, this, &QWidget::showMinimized);

    const QSettings settings(kOrganisation, AppDefaults::settingsProductKey());
    const QByteArray geometry = settings.value(kGeometryKey).toByteArray();
    if (geometry.isEmpty() || !restoreGeometry(geometry))
        resize(kMinimumWidth, kMinimumHeight);
    fitToScreen();

    // On Linux the menu bar sits inside the window, above the header: dark, so the two read as one.
    menuBar()->setStyleSheet(
        QStringLiteral("QMenuBar { background: %1; color: %2; }"
                       "QMenuBar::item { background: transparent; padding: 3px 10px; }"
                       "QMenuBar::item:selected { background: %3; }")
            .arg(ColourPalette::toHtmlQString(ColourPalette::kAsphaltGray),
                 ColourPalette::toHtmlQString(ColourPalette::kBonesGray),
                 ColourPalette::toHtmlQString(ColourPalette::kStormGray)));
    QMenu* help = menuBar()->addMenu(tr("&Help"));
    helpMenu = help;
    // The menu pops up over the dark window: dark too.
    help->setStyleSheet(QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid %3; padding: 4px 0; }"
                                       "QMenu::item { padding: 4px 24px 4px 16px; }"
                                       "QMenu::item:selected { background: %4; }"
                                       "QMenu::separator { height: 1px; background: %3; margin: 4px 0; }")
                            .arg(ColourPalette::toHtmlQString(ColourPalette::kAsphaltGray),
                                 ColourPalette::toHtmlQString(ColourPalette::kBonesGray),
                                 ColourPalette::toHtmlQString(ColourPalette::kNightskyGray),
                                 ColourPalette::toHtmlQString(ColourPalette::kStormGray)));
    QAction* about = help->addAction(withMnemonic(AppDefaults::aboutMenuText()));
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, &VidadUredozoWindow::showAboutBox);
    help->addSeparator();
    // Quitting goes through the window's close, so a family that is writing a device refuses it
    // (and says why) exactly as for the close button.
    QAction* quit = help->addAction(tr("&Quit"));
    quit->setShortcut(QKeySequence::Quit);
    quit->setShortcutContext(Qt::WindowShortcut);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, &QWidget::close);
    // F10 opens the menu, as elsewhere on the desktop (Alt and the underlined letters also do).
    auto* menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
    menuKey->setContext(Qt::WindowShortcut);
    connect(menuKey, &QShortcut::activated, this, &VidadUredozoWindow::openMenu);

    // The faces are added to the process once, however many windows it makes (main starts that
    // early on a thread of its own); the menu bar above uses the system's font.
    ApplicationFonts::add();
    auto* body = new QFrame(this);
    layout = new TightVBoxLayout(body);
    header = new WindowHeader(body);
    layout->addWidget(header);
    auto* line = new QWidget(body);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("QWidget { background: black; }"));
    line->setAttribute(Qt::WA_StyledBackground);
    layout->addWidget(line);
    stack = new QStackedWidget(body);
    launcher = new VisibleDevicesWidget(deviceList, stack);
    launcher->setAwaitingDevices(true);
    stack->addWidget(launcher);
    layout->addWidget(stack, 1);
    setCentralWidget(body);

    addByIpController = new AddByIpAddressController(this);
    // The dialog stays open, and says so, when no family takes what answered.
    addByIpController->setOfferHandler([this](const BonjourInfo& info) { return offerBonjourArrival(info); });

    connect(launcher, &VisibleDevicesWidget::addByIpClicked, this, &VidadUredozoWindow::onAddByIpClicked);
    connect(launcher, &VisibleDevicesWidget::requestFirmwareUpdate, this, &VidadUredozoWindow::updateFirmware);
    connect(launcher, &VisibleDevicesWidget::requestShowDevice, this, &VidadUredozoWindow::showDevice);
    connect(launcher, &VisibleDevicesWidget::requestShowControlApp, this, &VidadUredozoWindow::showControlApp);
}

// The families start from a zero-delay timer once the window has been painted for the first
// time (its first expose is painted before the timer fires), so that nothing they do (asking
// the USB system for devices, the devices' first questions) comes before the first paint.
void VidadUredozoWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    fitToScreen();
    if (startScheduled)
        return;
    startScheduled = true;
    if (QWindow* window = windowHandle()) {
        window->installEventFilter(this);
        connect(window, &QWindow::screenChanged, this, &VidadUredozoWindow::fitToScreen);
    }
    // A platform that never exposes the window (it starts minimised, say) still starts.
    QTimer::singleShot(kStartWithoutExposeMs, this, &VidadUredozoWindow::postShowStartup);
}

bool VidadUredozoWindow::eventFilter(QObject* watched, QEvent* event)
{
    QWindow* window = windowHandle();
    if (watched == window && event->type() == QEvent::Expose && window->isExposed()) {
        window->removeEventFilter(this);
        QTimer::singleShot(0, this, &VidadUredozoWindow::postShowStartup);
    }
    return QMainWindow::eventFilter(watched, event);
}

VidadUredozoWindow::~VidadUredozoWindow()
{
    for (const QPointer<Family>& family : qAsConst(families)) {
        if (family)
            family->destroy();
    }
}

void VidadUredozoWindow::addFamily(Family* family)
{
    if (!family)
        return;
    families.append(family);
    family->setAccentColour(ColourPalette::kAccentColour);
    connect(family, &Family::writingChanged, this, [this, family](bool writing) { onFamilyWriting(family, writing); });
    if (family->isNetworkDiscoverable())
        AppDefaults::s_bonjourRequired = true;
    // Asked only to learn whether a list view exists; the widget is not kept. Hidden, so a
    // stray child does not appear over the window (the family may hand out the same one again).
    if (QWidget* view = family->getListView(deviceList, this)) {
        AppDefaults::s_allowListView = true;
        view->hide();
    }
}

void VidadUredozoWindow::onFamilyWriting(Family* family, bool writing)
{
    writingFamilies.removeAll(family);
    if (writing)
        writingFamilies.append(family);
    WriteSignals::setWriting(!writingFamilies.isEmpty());
    // A signal came during the write: now that none runs, the program ends as it asked, the
    // signal's number its status, through the usual tear-down.
    if (writingFamilies.isEmpty() && WriteSignals::pendingSignal() != 0)
        QCoreApplication::exit(WriteSignals::pendingSignal());
}

void VidadUredozoWindow::onStopRequested()
{
    if (writingFamilies.isEmpty()) {
        // The write ended before the request got here.
        QCoreApplication::exit(WriteSignals::pendingSignal());
        return;
    }
    for (Family* family : QList<Family*>(writingFamilies))
        family->stopWrites();
}

void VidadUredozoWindow::updateDeviceInfo(VisibleDevice* device)
{
    deviceList.updateDeviceInfo(device);
}

QWidget* VidadUredozoWindow::getListViewWidget()
{
    if (!AppDefaults::s_allowListView || listView)
        return nullptr;
    for (const QPointer<Family>& family : qAsConst(families)) {
        if (!family)
            continue;
        listView = family->getListView(deviceList, this);
        if (listView)
            return listView;
    }
    return nullptr;
}

QList<Family*> VidadUredozoWindow::getFamilies() const
{
    QList<Family*> result;
    for (const QPointer<Family>& family : families) {
        if (family)
            result.append(family);
    }
    return result;
}

void VidadUredozoWindow::postShowStartup()
{
    if (started)
        return;
    started = true;

    if (QWidget* view = getListViewWidget()) {
        stack->addWidget(view);
        // The signal belongs to the family's widget, so it is connected by name.
        connect(view, SIGNAL(requestShowDevice(VisibleDevice*)), this, SLOT(showDevice(VisibleDevice*)));
    }

    footer = new WindowFooter(deviceList, this, listView != nullptr);
    layout->addWidget(footer);
    connect(footer, &WindowFooter::addByIpClicked, this, &VidadUredozoWindow::onAddByIpClicked);
    connect(footer, &WindowFooter::easterEggClicked, this, &VidadUredozoWindow::showBuildDetails);
    connect(footer, &WindowFooter::galleryViewSelected, this, &VidadUredozoWindow::onGalleryViewSelected);
    connect(footer, &WindowFooter::listViewSelected, this, &VidadUredozoWindow::onListViewSelected);

    orderFocusChain();
    // Dots come and go with the devices; each new one takes its place in the chain.
    connect(&deviceList, &DeviceList::deviceListAdded, this, &VidadUredozoWindow::orderFocusChain);

    const unsigned long long windowId = winId();
    for (const QPointer<Family>& family : qAsConst(families)) {
        if (!family)
            continue;
        // The list's slots are private and the family's selection slot is protected: both are
        // reached by name.
        connect(family, SIGNAL(deviceArrived(VisibleDevice*)), &deviceList, SLOT(onDeviceAdded(VisibleDevice*)));
        connect(family, SIGNAL(deviceRemoved(VisibleDevice*)), &deviceList, SLOT(onDeviceRemoved(VisibleDevice*)));
        connect(family, SIGNAL(deviceInfoChanged(VisibleDevice*)), &deviceList,
                SLOT(onDeviceInfoChanged(VisibleDevice*)));
        connect(&deviceList, SIGNAL(deviceListSelected(VisibleDevice*)), family,
                SLOT(onDeviceSelected(VisibleDevice*)));
        family->init(windowId);
    }

    if (AppDefaults::bonjourRequired())
        startNetworkDiscovery();
    QTimer::singleShot(kAwaitDevicesMs, launcher, [this]() { launcher->setAwaitingDevices(false); });
}

void VidadUredozoWindow::fitToScreen()
{
    QScreen* screen = windowHandle() ? windowHandle()->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::screenAt(geometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect free = screen->availableGeometry();
    // The frame is known only once the window is on screen; before that it counts as none.
    const QSize frame = isVisible() ? frameGeometry().size() - geometry().size() : QSize(0, 0);
    const QSize room = free.size() - frame;
    setMinimumSize(QSize(kMinimumWidth, kMinimumHeight).boundedTo(room));
    if (width() > room.width() || height() > room.height())
        resize(size().boundedTo(room));
    const QRect outer(frameGeometry().topLeft(), size() + frame);
    if (!free.contains(outer)) {
        const int x = qBound(free.left(), outer.left(), free.right() + 1 - outer.width());
        const int y = qBound(free.top(), outer.top(), free.bottom() + 1 - outer.height());
        move(x, y);
    }
}

void VidadUredozoWindow::orderFocusChain()
{
    QList<QWidget*> chain = launcher->focusChain();
    if (footer)
        chain += footer->focusChain();
    for (int i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain.at(i - 1), chain.at(i));
}

void VidadUredozoWindow::openMenu()
{
    // Opens "Help" as a click on it would, with its first item active for the arrow keys.
    menuBar()->setActiveAction(helpMenu->menuAction());
    if (!helpMenu->actions().isEmpty())
        helpMenu->setActiveAction(helpMenu->actions().constFirst());
}

void VidadUredozoWindow::startNetworkDiscovery()
{
    discovery = new BonjourDiscovery(this);
    connect(discovery, &BonjourDiscovery::deviceArrived, this, &VidadUredozoWindow::onBonjourDeviceAdded);
    connect(discovery, &BonjourDiscovery::deviceRemoved, this, &VidadUredozoWindow::onBonjourDeviceRemoved);
    connect(discovery, &BonjourDiscovery::deviceUpdated, this, &VidadUredozoWindow::onBonjourDeviceUpdated);
    connect(discovery, &BonjourDiscovery::availabilityChanged, launcher,
            &VisibleDevicesWidget::setNetworkDiscoveryAvailable);
    discovery->start();
    launcher->setNetworkDiscoveryAvailable(discovery->isAvailable());
}

void VidadUredozoWindow::onBonjourDeviceAdded(const BonjourInfo& info)
{
    offerBonjourArrival(info);
}

bool VidadUredozoWindow::offerBonjourArrival(const BonjourInfo& info)
{
    for (const QPointer<Family>& family : qAsConst(families)) {
        if (family && family->handlesBonjourArrival(info))
            return true;
    }
    return false;
}

void VidadUredozoWindow::onBonjourDeviceRemoved(const BonjourInfo& info)
{
    for (const QPointer<Family>& family : qAsConst(families)) {
        if (family && family->handlesBonjourRemoval(info))
            return;
    }
}

void VidadUredozoWindow::onBonjourDeviceUpdated(const BonjourInfo& info)
{
    for (const QPointer<Family>& family : qAsConst(families)) {
        if (family && family->handlesBonjourUpdate(info))
            return;
    }
}

void VidadUredozoWindow::newDeviceAddedByIP(const BonjourInfo& info)
{
    onBonjourDeviceAdded(info);
}

void VidadUredozoWindow::onAddByIpClicked()
{
    addByIpController->raiseDialog();
}

void VidadUredozoWindow::onGalleryViewSelected()
{
    stack->setCurrentWidget(launcher);
    if (footer)
        footer->showDots();
}

void VidadUredozoWindow::onListViewSelected()
{
    if (listView)
        stack->setCurrentWidget(listView);
    if (footer)
        footer->hideDots();
}

void VidadUredozoWindow::showDevice(VisibleDevice* device)
{
    if (!device)
        return;
    if (Family* family = deviceList.getFamilyOfDevice(device))
        family->showDevice(device);
}

void VidadUredozoWindow::showControlApp(VisibleDevice* device)
{
    if (!device)
        return;
    if (Family* family = deviceList.getFamilyOfDevice(device))
        family->showControlApp(device);
}

void VidadUredozoWindow::updateFirmware(VisibleDevice* device)
{
    if (!device)
        return;
    if (Family* family = deviceList.getFamilyOfDevice(device))
        family->updateDevice(device);
}

void VidadUredozoWindow::showAboutBox()
{
    AboutBox box(this);
    box.setIcon(AppDefaults::aboutIcon());
    box.setTitle(AppDefaults::aboutTitle());
    box.setYear(AppDefaults::aboutYear());
    box.setVersion(AppDefaults::aboutRelease());
    // Centred on the window's contents: Qt's own placement centres on the frame, title bar
    // included, which puts the box above the middle of what the user sees.
    box.move(geometry().center() - QPoint(box.width() / 2, box.height() / 2));
    box.exec();
}

void VidadUredozoWindow::showBuildDetails()
{
    const std::unique_ptr<QDialog> dialog(createBuildDetailsDialog(this, getFamilies()));
    dialog->exec();
}

void VidadUredozoWindow::closeEvent(QCloseEvent* event)
{
    for (const QPointer<Family>& family : qAsConst(families)) {
        if (family && !family->okToClose()) {
            event->ignore();
            return;
        }
    }
    QSettings settings(kOrganisation, AppDefaults::settingsProductKey());
    settings.setValue(kGeometryKey, saveGeometry());
    QMainWindow::closeEvent(event);
}
