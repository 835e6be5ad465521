/*
 * Draws the device list's current device, or a no-device page when there is none. Each signal from
 * the list ends in updateDeviceDisplay(), which redraws from the list's state instead of patching
 * what is shown. That method picks one of three stacked pages: no device, normal device, or
 * firmware only. Clicks on the arrows only move the list's selection, while the other actions
 * leave as signals carrying the device that is current at the click. The picture is kept at full
 * size beside the copy on screen, so it can shrink and grow with the window.
 */
#include "visibledeviceswidget.h"

#include "appdefaults.h"
#include "colourpalette.h"
#include "commongui.h"
#include "devicelist.h"
#include "flatimagebutton.h"
#include "launcherpushbutton.h"
#include "tighthboxlayout.h"
#include "tightvboxlayout.h"
#include "visibledevice.h"

#include <QFontMetrics>
#include <QLabel>
#include <QStackedWidget>

namespace {
// Width of the device box while a device is shown, and the limit for the model text together with
// its connection icon.
constexpr int kDeviceWidth = 400;
// The no-device page is wider, since its message is wrapped text and not a short name.
constexpr int kNoDeviceWidth = 470;
constexpr int kFirmwarePageHeight = 120;
// Measured from the top of the firmware page, which places its parts by coordinates.
constexpr int kUpdateButtonY = 95;
constexpr int kConnectionIconGap = 10;
} // namespace

// The order matters: the page builders create the buttons and labels that the connections below
// use, the layout must exist before the first picture is fitted, and the first redraw needs all of
// them, so it comes last.
VisibleDevicesWidget::VisibleDevicesWidget(DeviceList& list, QWidget* parent)
    : QFrame(parent)
    , deviceList(list)
    , leftArrow(new FlatImageButton(QStringLiteral(":/LeftArrow"), this))
    , rightArrow(new FlatImageButton(QStringLiteral(":/RightArrow"), this))
    , deviceBox(new QFrame(this))
    , deviceButton(new FlatImageButton(deviceBox))
    , nameLabel(CommonGui::label(CommonGui::Light30, ColourPalette::kMilkGray, deviceBox))
    , pages(new QStackedWidget(deviceBox))
    , noDevicePicture(AppDefaults::noDevicePixmap())
    , summaryLayout(new TightVBoxLayout)
{
    setObjectName(QStringLiteral("VisibleDevicesWidget"));
    QPalette background = palette();
    background.setColor(QPalette::Window, ColourPalette::kThunderstormGray);
    setPalette(background);
    // A child widget does not paint its palette's window colour by itself; without this the
    // parent's background would show through.
    setAutoFillBackground(true);

    leftArrow->setHoverImage(QStringLiteral(":/LeftArrow_Hover"));
    rightArrow->setHoverImage(QStringLiteral(":/RightArrow_Hover"));
    leftArrow->setAccessibleName(tr("Previous Device"));
    rightArrow->setAccessibleName(tr("Next Device"));

    nameLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    nameLabel->setIndent(0);
    pages->setContentsMargins(0, 0, 0, 0);
    // The indexes are kept as the stack returns them, so the pages can be reordered here without
    // touching the code that switches between them.
    noDevicePage = pages->addWidget(buildNoDevicePage());
    devicePage = pages->addWidget(buildDevicePage());
    firmwarePage = pages->addWidget(buildFirmwarePage());

    // The gaps are measured from the text's baseline region, so the descent is taken off.
    const int nameDescent = QFontMetrics(nameLabel->font()).descent();
    auto* boxLayout = new TightVBoxLayout(deviceBox);
    boxLayout->addWidget(deviceButton, 0, Qt::AlignHCenter);
    boxLayout->addSpacing(25 - nameDescent);
    boxLayout->addWidget(nameLabel, 0, Qt::AlignHCenter);
    boxLayout->addSpacing(8 - nameDescent);
    boxLayout->addWidget(pages, 0, Qt::AlignHCenter);

    auto* centre = new TightVBoxLayout;
    // Spare height is split 4 to 6, which puts the box above the middle: of 100 spare pixels, 40
    // go above it, besides the fixed 16, and 60 below.
    centre->addStretch(4);
    centre->addSpacing(16);
    centre->addWidget(deviceBox);
    centre->addStretch(6);

    auto* scroller = new TightHBoxLayout;
    scroller->addSpacing(40);
    scroller->addLayout(arrowColumn(leftArrow));
    scroller->addStretch();
    scroller->addLayout(centre);
    scroller->addStretch();
    scroller->addLayout(arrowColumn(rightArrow));
    scroller->addSpacing(40);

    auto* layout = new TightVBoxLayout(this);
    layout->addStretch(2);
    layout->addLayout(scroller);
    layout->addSpacerItem(new QSpacerItem(40, 0, QSizePolicy::Fixed, QSizePolicy::Fixed));
    // Stays empty until a device hands over a summary widget; showDeviceState() fills it and
    // updateDeviceDisplay() empties it.
    layout->addLayout(summaryLayout);
    summaryLayout->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Fixed, QSizePolicy::Expanding));
    layout->addStretch(3);

    connect(deviceButton, &FlatImageButton::clicked, this, &VisibleDevicesWidget::onDeviceClicked);
    connect(setupButton, &FlatImageButton::clicked, this, &VisibleDevicesWidget::onDeviceClicked);
    connect(controlAppButton, &FlatImageButton::clicked, this, &VisibleDevicesWidget::onControlAppClicked);
    connect(updateButton, &QPushButton::clicked, this, &VisibleDevicesWidget::onUpdateButtonClicked);
    connect(leftArrow, &FlatImageButton::clicked, this, &VisibleDevicesWidget::onLeftClicked);
    connect(rightArrow, &FlatImageButton::clicked, this, &VisibleDevicesWidget::onRightClicked);
    // Any link in the message asks for the add-by-address dialog: the signal is passed straight on
    // and the link's target is dropped.
    connect(messageLabel, &QLabel::linkActivated, this, &VisibleDevicesWidget::addByIpClicked);

    // The four signals share one slot because each may change the name, the neighbours or the
    // state of the current device, and a full redraw covers them all.
    connect(&deviceList, &DeviceList::deviceListAdded, this, &VisibleDevicesWidget::onDeviceListChanged);
    connect(&deviceList, &DeviceList::deviceListRemoved, this, &VisibleDevicesWidget::onDeviceListChanged);
    connect(&deviceList, &DeviceList::deviceListSelected, this, &VisibleDevicesWidget::onDeviceListChanged);
    connect(&deviceList, &DeviceList::deviceListChanged, this, &VisibleDevicesWidget::onDeviceListChanged);

    updateDeviceDisplay();
}

QWidget* VisibleDevicesWidget::buildNoDevicePage()
{
    auto* page = new QWidget;
    auto* layout = new TightVBoxLayout(page);
    messageLabel = CommonGui::label(CommonGui::Regular15, ColourPalette::kSmokeGray, page);
    messageLabel->setWordWrap(true);
    messageLabel->setAlignment(Qt::AlignCenter);
    messageLabel->setScaledContents(true);
    messageLabel->setIndent(0);
    messageLabel->setTextFormat(Qt::AutoText);
    messageLabel->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    // With external opening off, a click on a link emits linkActivated() instead of starting a
    // browser; the constructor's connection depends on it.
    messageLabel->setOpenExternalLinks(false);
    layout->addWidget(messageLabel);
    return page;
}

// Builds the page of a normal device: the model name with its connection icon on one row, the
// buttons on the next. Both rows are centred by equal stretches at their ends, so they stay
// centred when a part is hidden.
QWidget* VisibleDevicesWidget::buildDevicePage()
{
    auto* page = new QFrame;
    page->setFixedWidth(kDeviceWidth);
    modelLabel = CommonGui::label(CommonGui::Regular15, ColourPalette::kSmokeGray, page);
    modelLabel->setAlignment(Qt::AlignCenter);
    connectionIconLabel = new QLabel(page);
    connectionIconLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto* modelRow = new TightHBoxLayout;
    modelRow->addStretch(1);
    modelRow->addWidget(modelLabel);
    modelRow->addWidget(connectionIconLabel);
    modelRow->addStretch(1);

    setupButton = new FlatImageButton(QStringLiteral(":/Setup"), page);
    setupButton->setHoverImage(QStringLiteral(":/Setup_Hover"));
    setupButton->setAccessibleName(tr("Set Up"));
    controlAppButton = new FlatImageButton(page);
    // Starts hidden and outside the row; showDevice() adds it for a device that has a control app
    // and takes it out for one that has none.
    controlAppButton->hide();
    buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(30);
    buttonRow->addWidget(setupButton);
    auto* centredButtons = new TightHBoxLayout;
    centredButtons->addStretch(1);
    centredButtons->addLayout(buttonRow);
    centredButtons->addStretch(1);

    auto* layout = new TightVBoxLayout(page);
    layout->addLayout(modelRow);
    layout->addSpacing(15 - QFontMetrics(modelLabel->font()).descent());
    layout->addLayout(centredButtons);
    layout->addSpacing(20);
    return page;
}

QWidget* VisibleDevicesWidget::buildFirmwarePage()
{
    auto* page = new QWidget;
    // This page has no layout: each label gets a fixed line and the page's full width, so hiding
    // one line does not move the others. A label added here needs its own y, clear of the
    // button's.
    auto placeLabel = [page](int y) {
        QLabel* label = CommonGui::label(CommonGui::Regular15, ColourPalette::kSmokeGray, page);
        label->setAlignment(Qt::AlignCenter);
        label->setGeometry(0, y, kDeviceWidth, QFontMetrics(label->font()).height());
        return label;
    };
    currentFirmwareLabel = placeLabel(6);
    firmwareStatusLabel = placeLabel(40);
    availableFirmwareLabel = placeLabel(58);
    updateButton = new LauncherPushButton(tr("Update Now"), page);
    updateButton->move((kDeviceWidth - updateButton->width()) / 2, kUpdateButtonY);
    // Tall enough for the whole button: at y = 95 a 28-pixel button needs 123 pixels.
    page->setFixedSize(kDeviceWidth, qMax(kFirmwarePageHeight, kUpdateButtonY + updateButton->height()));
    return page;
}

void VisibleDevicesWidget::setAwaitingDevices(bool awaiting)
{
    // Without a change there is nothing to redraw, and a redraw would take down the summary widget
    // and set it up again.
    if (awaitingDevices == awaiting)
        return;
    awaitingDevices = awaiting;
    updateDeviceDisplay();
}

void VisibleDevicesWidget::showPicture(const QPixmap& image)
{
    // Keeps the picture at its own size, because fitPicture() scales from it each time; scaling
    // the copy on screen again and again would blur it and could never bring it back to full size.
    picture = image;
    deviceButton->setImage(image);
    fitPicture();
}

// On a short screen (or a large scale) the launcher may have less height than its parts at
// their own sizes: the picture gives way, down to half its height, so the texts and "Update Now"
// stay whole.
void VisibleDevicesWidget::fitPicture()
{
    // A resize can arrive before a picture or the layout exists.
    if (picture.isNull() || !layout())
        return;
    // Pixmap heights are in device pixels and widget heights are not: a picture 600 pixels high at
    // ratio 2 takes 300 on screen.
    const qreal ratio = picture.devicePixelRatio();
    const int full = qRound(picture.height() / ratio);
    // What the rest of the launcher needs: the layout's least height without the button's present
    // share.
    const int others = layout()->minimumSize().height() - deviceButton->height();
    // Example with a full height of 300 and 400 for the other parts: a launcher 600 high leaves
    // 200 for the picture; one 500 high leaves 100, which is raised to the floor of 150; one 800
    // high leaves 400, which is cut to 300.
    const int target = qBound(full / 2, height() - others, full);
    // Spares a smooth rescale on every resize step that leaves the picture's height as it is.
    if (target == deviceButton->height())
        return;
    if (target >= full) {
        deviceButton->setImage(picture);
        return;
    }
    // Scaled in device pixels and then given the ratio again: a target of 200 at ratio 2 makes a
    // copy 400 pixels high that shows as 200 and stays sharp.
    QPixmap smaller = picture.scaledToHeight(qRound(target * ratio), Qt::SmoothTransformation);
    smaller.setDevicePixelRatio(ratio);
    deviceButton->setImage(smaller);
}

void VisibleDevicesWidget::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    fitPicture();
}

QList<QWidget*> VisibleDevicesWidget::focusChain() const
{
    // Lists controls of every page, shown or not; Qt passes over hidden widgets when Tab moves on,
    // so the order need not be rebuilt when the page changes.
    return {leftArrow, deviceButton, messageLabel, setupButton, controlAppButton, updateButton, rightArrow};
}

QLayout* VisibleDevicesWidget::arrowColumn(FlatImageButton* arrow)
{
    auto* column = new TightVBoxLayout;
    column->addStretch();
    // Centred in the strut's width, so both arrows sit as far from their edges of the window.
    column->addWidget(arrow, 0, Qt::AlignHCenter);
    column->addStretch();
    // In a vertical box the strut sets a least width, so the column is at least 32 pixels wide
    // whatever the arrow's image measures.
    column->addStrut(32);
    return column;
}

void VisibleDevicesWidget::setNetworkDiscoveryAvailable(bool available)
{
    if (available == networkDiscoveryAvailable)
        return;
    networkDiscoveryAvailable = available;
    updateDeviceDisplay();
}

// Starts by clearing what the last device left, then fills either the no-device page or the
// device's own. It may run at any time and for the same device again, so each branch has to set
// everything the other one changes: widths, page, arrows, and whether the picture can be clicked.
void VisibleDevicesWidget::updateDeviceDisplay()
{
    // The last device's summary is only hidden and taken out of the layout, not deleted, as the
    // device may hand over the same widget again. If it has been deleted meanwhile, the pointer
    // reads null and this is skipped.
    if (summaryWidget) {
        summaryWidget->hide();
        summaryLayout->removeWidget(summaryWidget);
    }
    summaryWidget = nullptr;

    VisibleDevice* device = deviceList.getCurrentDevice();
    if (device)
        awaitingDevices = false; // from now on an empty list is said as such
    if (!device) {
        deviceBox->setFixedWidth(kNoDeviceWidth);
        messageLabel->setFixedWidth(kNoDeviceWidth);
        nameLabel->setFixedWidth(kNoDeviceWidth);
        // There is no device to open, so the picture is no button here; showDeviceState() enables
        // it again.
        deviceButton->setEnabled(false);
        nameLabel->setToolTip(QString());
        pages->setCurrentIndex(noDevicePage);
        leftArrow->hide();
        rightArrow->hide();
        if (awaitingDevices) {
            // The box keeps its size (nothing moves when the page or a device comes), empty.
            QPixmap blank(noDevicePicture.size());
            blank.setDevicePixelRatio(noDevicePicture.devicePixelRatio());
            blank.fill(Qt::transparent);
            showPicture(blank);
            deviceButton->setAccessibleName(QString());
            nameLabel->setText(QString());
            messageLabel->setText(QString());
            messageLabel->setFocusPolicy(Qt::NoFocus);
            return;
        }
        showPicture(noDevicePicture);
        deviceButton->setAccessibleName(AppDefaults::noDeviceHeader());
        nameLabel->setText(AppDefaults::noDeviceHeader());
        const QString message =
            networkDiscoveryAvailable
                ? AppDefaults::noDeviceMessage()
                : tr("<p style=\"line-height:140%\">Devices on this network cannot be found now:<br>the system's "
                     "service discovery (avahi-daemon) is not running.<br>They appear once it runs again.</p>"
                     "<p><a href=\"add-by-address\" style=\"color:%1; text-decoration:none\">Add a device by its "
                     "address</a>.</p>")
                      .arg(ColourPalette::toHtmlQString(ColourPalette::kAccentColour));
        messageLabel->setText(message);
        // A link is reached with Tab; a message without one is no stop for the keyboard.
        const bool hasLink = message.contains(QLatin1String("<a "), Qt::CaseInsensitive);
        messageLabel->setTextInteractionFlags(hasLink ? Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard
                                                      : Qt::LinksAccessibleByMouse);
        messageLabel->setFocusPolicy(hasLink ? Qt::StrongFocus : Qt::NoFocus);
        return;
    }

    deviceBox->setFixedWidth(kDeviceWidth);
    messageLabel->setFixedWidth(kDeviceWidth);
    nameLabel->setFixedWidth(kDeviceWidth);
    const int position = deviceList.indexOfDevice(device);
    const int count = deviceList.numberOfDevice();
    if (position < 0)
        return;
    showDevice(device);
    // An arrow shows only when there is a neighbour on its side. With three devices, position 0
    // has just the right arrow, position 1 both, and position 2 just the left; a single device has
    // none.
    leftArrow->setVisible(position > 0);
    rightArrow->setVisible(position < count - 1);
}

// Fills the parts that both kinds of device share, then leaves the page to one of two methods,
// depending on whether the device offers firmware updates only.
void VisibleDevicesWidget::showDevice(VisibleDevice* device)
{
    showPicture(device->modelImage());
    deviceButton->setAccessibleName(deviceList.displayName(device));
    const QString name = deviceList.displayName(device);
    // Only the visible text is shortened to fit the label; the accessible name set above keeps the
    // whole name.
    nameLabel->setText(CommonGui::elide(nameLabel, name, Qt::ElideRight));
    // Two devices of one model look alike: the serial number tells them apart.
    const QString serial = device->deviceSerialNumber();
    nameLabel->setToolTip(serial.isEmpty() ? QString() : tr("Serial number: %1").arg(serial));

    if (device->hasControlApp()) {
        controlAppButton->setImage(device->controlAppIcon());
        controlAppButton->setHoverImage(device->controlAppIconHover());
        controlAppButton->setAccessibleName(tr("Open %1").arg(device->deviceName()));
        controlAppButton->setVisible(true);
        // One button serves every device, and a redraw of the same device finds it already in the
        // row, so it is added only when it is absent.
        if (buttonRow->indexOf(controlAppButton) < 0)
            buttonRow->addWidget(controlAppButton);
    } else {
        buttonRow->removeWidget(controlAppButton);
        controlAppButton->hide();
    }

    if (device->firmwareUpdateOnly())
        showFirmwareState(device);
    else
        showDeviceState(device);
}

// Shows one of three states, tested in this order: not yet known, a problem, or the update state.
// The update button is visible only in the last, and only with an update available. Such a device
// cannot be opened, so its picture is disabled, and its summary widget is not asked for.
void VisibleDevicesWidget::showFirmwareState(VisibleDevice* device)
{
    deviceButton->setEnabled(false);
    pages->setCurrentIndex(firmwarePage);
    if (!device->firmwareStateKnown()) {
        // The device is still being asked; its lines come with the next announcement.
        currentFirmwareLabel->setText(tr("Checking..."));
        firmwareStatusLabel->setText(QString());
        availableFirmwareLabel->setText(QString());
        availableFirmwareLabel->setVisible(false);
        updateButton->setVisible(false);
        return;
    }
    currentFirmwareLabel->setText(device->currentFirmwareString());
    // A problem (a damaged package) is said instead of the update state, and offers nothing.
    const QString problem = device->firmwareProblemString();
    if (!problem.isEmpty()) {
        // The text before the first line break goes to the status line and the rest to the line
        // below: "Damaged\nTry again" gives "Damaged" and "Try again". Without a break the whole
        // text is the status and the lower line is hidden.
        const int split = problem.indexOf(QLatin1Char('\n'));
        firmwareStatusLabel->setText(split < 0 ? problem : problem.left(split));
        availableFirmwareLabel->setText(split < 0 ? QString() : problem.mid(split + 1));
        availableFirmwareLabel->setVisible(split >= 0);
        updateButton->setVisible(false);
        return;
    }
    const bool available = device->firmwareUpdateAvailable();
    firmwareStatusLabel->setText(available ? tr("Software update available.")
                                           : tr("Software is up to date."));
    availableFirmwareLabel->setText(available ? device->availableFirmwareString() : QString());
    availableFirmwareLabel->setVisible(available);
    updateButton->setVisible(available);
}

// Fits the model name and the icon into the box's width, then adds the parts that are optional for
// a device: the setup button and the summary below.
void VisibleDevicesWidget::showDeviceState(VisibleDevice* device)
{
    deviceButton->setEnabled(true);
    pages->setCurrentIndex(devicePage);

    const QPixmap icon = device->launcherConnectionIcon();
    int allowance = kDeviceWidth;
    if (icon.isNull()) {
        connectionIconLabel->hide();
    } else {
        // The icon's width on screen, not in its own pixels. An icon of 32 pixels at ratio 2 takes
        // 16, its label 26 with the gap, and 374 of the 400 remain for the model name.
        const int iconWidth = qRound(icon.width() / icon.devicePixelRatio());
        connectionIconLabel->setPixmap(icon);
        connectionIconLabel->setFixedWidth(iconWidth + kConnectionIconGap);
        connectionIconLabel->show();
        allowance = kDeviceWidth - kConnectionIconGap - iconWidth;
    }

    const QString model = device->modelName();
    const QFontMetrics metrics(modelLabel->font());
    const int textWidth = metrics.horizontalAdvance(model);
    // The label is made exactly as wide as its text, or as the allowance when the text is longer;
    // that keeps the icon right beside the name and the pair centred between the row's stretches.
    if (textWidth > allowance) {
        modelLabel->setFixedWidth(allowance);
        modelLabel->setText(metrics.elidedText(model, Qt::ElideRight, allowance));
    } else {
        modelLabel->setFixedWidth(textWidth);
        modelLabel->setText(model);
    }

    setupButton->setVisible(device->shouldShowSetup());

    if (QWidget* summary = device->summaryWidget()) {
        // The launcher becomes the widget's parent, so it is deleted with the launcher if it is
        // still a child then. Changing the parent hides a widget, hence the show() below.
        summary->setParent(this);
        summaryLayout->addWidget(summary, 0, Qt::AlignHCenter | Qt::AlignTop);
        summary->show();
        summaryWidget = summary;
    }
}

void VisibleDevicesWidget::onDeviceClicked()
{
    VisibleDevice* device = deviceList.getCurrentDevice();
    // The picture and the setup button both end here. The picture stays enabled for a device
    // without setup, so the check is needed even though the setup button is hidden then.
    if (device && device->shouldShowSetup())
        emit requestShowDevice(device);
}

void VisibleDevicesWidget::onUpdateButtonClicked()
{
    // The device is read from the list at the click and not remembered from the last redraw, so no
    // pointer to a removed device is kept here.
    if (VisibleDevice* device = deviceList.getCurrentDevice())
        emit requestFirmwareUpdate(device);
}

void VisibleDevicesWidget::onDeviceListChanged()
{
    updateDeviceDisplay();
}

void VisibleDevicesWidget::onLeftClicked()
{
    // Only moves the list's selection; the redraw hangs on the list's signals, so the arrows and
    // the footer's dots work from the same state.
    deviceList.selectPreviousDevice();
}

void VisibleDevicesWidget::onRightClicked()
{
    deviceList.selectNextDevice();
}

void VisibleDevicesWidget::onControlAppClicked()
{
    if (VisibleDevice* device = deviceList.getCurrentDevice())
        emit requestShowControlApp(device);
}
