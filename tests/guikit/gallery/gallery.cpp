// Draws every control and sheet state of the GUI kit, with the shell's and the plug-in's
// pictures, into one PNG.
#include "busybutton.h"
#include "cardpushbutton.h"
#include "colourpalette.h"
#include "commondialog.h"
#include "commongui.h"
#include "flatimagebutton.h"
#include "imagegroupbutton.h"
#include "ipaddressedit.h"
#include "launcherpushbutton.h"
#include "settingscheckbox.h"
#include "settingscombobox.h"
#include "settingslabel.h"
#include "settingslineedit.h"
#include "settingsradiobutton.h"
#include "settingsslider.h"
#include "settingssliderlineedit.h"
#include "settingsslidervalue.h"
#include "settingssliderwitheditablevalue.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEnterEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>
#include <cstdio>

using namespace ColourPalette;

namespace {

// Picks the picture's variant for the application's pixel ratio. It reads qApp, so call it only
// once main() has built the QApplication.
QPixmap pixmapFor(const QString& path)
{
    return CommonGui::loadHiDpiPixmap(path).forDevicePixelRatio(qApp->devicePixelRatio());
}

// Widgets to show as if under the pointer; entered once the window is on screen (showing it
// sends its own enter and leave events).
QList<QWidget*> hovered;
// The combo box whose open list is drawn beside the controls.
SettingsComboBox* openCombo = nullptr;

// Only queues the widget; no event is sent until enterHovered() runs. The list holds bare
// pointers, so a queued widget must stay alive until then, which its parent panel sees to.
void hover(QWidget* widget)
{
    hovered.append(widget);
}

// Gives each queued widget a made-up enter event. Call it after the window has been shown and its
// events processed, and before the grab; earlier, the window's own leave events could undo the
// hover state.
void enterHovered()
{
    for (QWidget* widget : hovered) {
        // sendEvent() delivers at once and does not take ownership, so the event can live on the
        // stack.
        QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QCoreApplication::sendEvent(widget, &event);
    }
}

QLabel* caption(const QString& text, const QColor& colour, QWidget* parent)
{
    QLabel* label = CommonGui::label(CommonGui::Regular11, colour, parent);
    label->setText(text);
    return label;
}

// One sheet state over a small main window.
QPixmap sheet(const std::function<void(CommonDialog*)>& setUp)
{
    // The window is local and is the dialog's parent, so both are gone on return and only the
    // picture is left. Each state therefore starts from a fresh dialog and inherits nothing from
    // the one before.
    QMainWindow window;
    window.setStyleSheet(QStringLiteral("QMainWindow { background: %1; }").arg(toHtmlQString(kThunderstormGray)));
    window.resize(560, 230);
    window.show();
    auto* dialog = new CommonDialog(&window);
    // The state is set before the dialog is first shown, so texts, buttons and progress are in
    // place for the first layout.
    setUp(dialog);
    dialog->show();
    // Lets the pending show and layout events run; grabbing straight away could catch an
    // unfinished window.
    QCoreApplication::processEvents();
    return window.grab();
}

// A dark strip with the shell's and the launcher's pictures, normal and under the pointer.
QWidget* darkPanel()
{
    // Has no parent yet: the layout in main() adopts it into the controls widget, which then
    // deletes it.
    auto* panel = new QFrame;
    // A bare QFrame selector also matches subclasses, and QLabel is one, so the captions inside
    // get the same background.
    panel->setStyleSheet(QStringLiteral("QFrame { background: %1; }").arg(toHtmlQString(kThunderstormGray)));
    auto* grid = new QGridLayout(panel);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(8);
    // Each pair is the normal picture and the one for under the pointer. An empty second entry
    // means there is no such picture.
    const QList<QPair<QString, QString>> buttons = {
        {":/Logo", QString()},           {":/LeftArrow", ":/LeftArrow_Hover"},
        {":/RightArrow", ":/RightArrow_Hover"}, {":/Setup", ":/Setup_Hover"},
        {":/Cross", ":/Cross_Hover"},    {":/Gallery", ":/GalleryHover"},
        {":/List", ":/ListHover"},       {":/Dot_Off", ":/Dot_On"},
    };
    int column = 0;
    for (const auto& pair : buttons) {
        auto* normal = new FlatImageButton(pair.first, panel);
        grid->addWidget(normal, 0, column, Qt::AlignCenter);
        // The logo has no second picture, so row 1 stays empty in its column.
        if (!pair.second.isEmpty()) {
            auto* underPointer = new FlatImageButton(pair.first, panel);
            underPointer->setHoverImage(pair.second);
            // The hover picture is only assigned so far; the queued enter event is what brings it
            // up before the grab.
            hover(underPointer);
            grid->addWidget(underPointer, 1, column, Qt::AlignCenter);
        }
        // remove() changes the string in place, so it works on a copy of the constant entry:
        // ":/LeftArrow" becomes "LeftArrow".
        grid->addWidget(caption(QString(pair.first).remove(":/"), kSmokeGray, panel), 2, column, Qt::AlignCenter);
        ++column;
    }
    // After eight pictures in columns 0 to 7, column is now 8: the launcher button stands there,
    // enabled above disabled.
    auto* update = new LauncherPushButton(QStringLiteral("Update Now"), panel);
    grid->addWidget(update, 0, column, Qt::AlignCenter);
    auto* updateOff = new LauncherPushButton(QStringLiteral("Update Now"), panel);
    updateOff->setEnabled(false);
    grid->addWidget(updateOff, 1, column, Qt::AlignCenter);
    grid->addWidget(caption(QStringLiteral("LauncherPushButton"), kSmokeGray, panel), 2, column, Qt::AlignCenter);

    // Row 3 shares out the nine columns: 0 to 5 for this picture, 6 to 8 for the thumbnail.
    // Another entry in the list above would call for new spans.
    auto* device = new FlatImageButton(QStringLiteral(":Pixavon"), panel);
    grid->addWidget(device, 3, 0, 1, 6, Qt::AlignCenter);
    auto* thumb = new FlatImageButton(QStringLiteral(":PixavonThumb"), panel);
    grid->addWidget(thumb, 3, 6, 1, 3, Qt::AlignCenter);
    return panel;
}

// A light card with the settings controls in their states.
QWidget* lightPanel()
{
    auto* panel = new QFrame;
    // The name ties the style rule to this frame alone, so the white background is not applied to
    // the labels and other frames inside it.
    panel->setObjectName(QStringLiteral("card"));
    panel->setStyleSheet(QStringLiteral("QFrame#card { background: white; }"));
    auto* grid = new QGridLayout(panel);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(10);
    int row = 0;
    // Captures row by reference, so the label lands in column 0 of whatever row is current. Call
    // it before the section's ++row, or the title slips one line below its controls.
    auto title = [&](const QString& text) {
        grid->addWidget(new SettingsLabel(text, panel), row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    };

    title(QStringLiteral("CardPushButton"));
    grid->addWidget(new CardPushButton(QStringLiteral("Accept"), panel), row, 1);
    auto* cardDefault = new CardPushButton(QStringLiteral("Default"), panel);
    cardDefault->setDefault(true);
    grid->addWidget(cardDefault, row, 2);
    auto* cardOff = new CardPushButton(QStringLiteral("Disabled"), panel);
    cardOff->setEnabled(false);
    grid->addWidget(cardOff, row, 3);
    ++row;

    title(QStringLiteral("SettingsCheckBox"));
    auto* off = new SettingsCheckBox(QStringLiteral("Off"), panel);
    auto* on = new SettingsCheckBox(QStringLiteral("On"), panel);
    on->setChecked(true);
    auto* offDisabled = new SettingsCheckBox(QStringLiteral("Off, disabled"), panel);
    offDisabled->setEnabled(false);
    auto* onDisabled = new SettingsCheckBox(QStringLiteral("On, disabled"), panel);
    onDisabled->setChecked(true);
    onDisabled->setEnabled(false);
    grid->addWidget(off, row, 1);
    grid->addWidget(on, row, 2);
    grid->addWidget(offDisabled, row, 3);
    grid->addWidget(onDisabled, row, 4);
    ++row;

    title(QStringLiteral("SettingsRadioButton"));
    // Radio buttons with the same parent exclude each other by default. With one parent for all
    // four, checking r4 would clear r2, so each pair has its own.
    auto* radioGroup = new QWidget(panel);
    auto* radioRow = new QHBoxLayout(radioGroup);
    radioRow->setContentsMargins(0, 0, 0, 0);
    auto* r1 = new SettingsRadioButton(QStringLiteral("Off"), radioGroup);
    auto* r2 = new SettingsRadioButton(QStringLiteral("On"), radioGroup);
    r2->setChecked(true);
    radioRow->addWidget(r1);
    radioRow->addWidget(r2);
    grid->addWidget(radioGroup, row, 1, 1, 2);
    auto* disabledGroup = new QWidget(panel);
    auto* disabledRow = new QHBoxLayout(disabledGroup);
    disabledRow->setContentsMargins(0, 0, 0, 0);
    auto* r3 = new SettingsRadioButton(QStringLiteral("Off, disabled"), disabledGroup);
    auto* r4 = new SettingsRadioButton(QStringLiteral("On, disabled"), disabledGroup);
    r4->setChecked(true);
    // Disabling the parent disables both buttons in it.
    disabledGroup->setEnabled(false);
    disabledRow->addWidget(r3);
    disabledRow->addWidget(r4);
    grid->addWidget(disabledGroup, row, 3, 1, 2);
    ++row;

    title(QStringLiteral("SettingsComboBox"));
    auto* combo = new SettingsComboBox(panel, SettingsComboBox::MediumWidth);
    combo->addItems({QStringLiteral("Automatic"), QStringLiteral("Manual"), QStringLiteral("Off (not offered)")});
    combo->setCurrentIndex(1);
    // Together with the current index 1 this gives the open list an ordinary, a current and a
    // disabled entry.
    combo->setIndexEnabled(2, false);
    // Kept for main(), which opens the list only after the controls have been grabbed.
    openCombo = combo;
    grid->addWidget(combo, row, 1);
    auto* comboOff = new SettingsComboBox(panel, SettingsComboBox::MediumWidth);
    comboOff->addItem(QStringLiteral("Disabled"));
    comboOff->setEnabled(false);
    grid->addWidget(comboOff, row, 2);
    ++row;

    title(QStringLiteral("SettingsLineEdit"));
    auto* okEdit = new SettingsLineEdit(panel);
    okEdit->setFixedWidth(150);
    // The field is still empty here; its text follows at the end of the function.
    okEdit->setStandardVerifier(SettingsLineEdit::NonEmptyVerifier);
    grid->addWidget(okEdit, row, 1);
    auto* alertEdit = new IpAddressEdit(panel);
    alertEdit->setFixedWidth(150);
    grid->addWidget(alertEdit, row, 2);
    auto* disabledEdit = new SettingsLineEdit(panel);
    disabledEdit->setFixedWidth(150);
    disabledEdit->setText(QStringLiteral("Disabled"));
    disabledEdit->setEnabled(false);
    grid->addWidget(disabledEdit, row, 3);
    ++row;

    title(QStringLiteral("Slider row"));
    auto* sliderRow = new SettingsSliderWithEditableValue(panel);
    sliderRow->setLabel(QStringLiteral("%"));
    sliderRow->setDefaultValue(50.0);
    sliderRow->setDefaultEnabled(true);
    // The value differs from the default of 50.0, so the two do not coincide in the picture, and
    // its fraction shows how decimals are drawn.
    sliderRow->setRealValue(72.5);
    grid->addWidget(sliderRow, row, 1, 1, 3);
    ++row;
    title(QStringLiteral("Slider row, disabled"));
    auto* sliderOff = new SettingsSliderWithEditableValue(panel);
    sliderOff->setRealValue(30.0);
    // Uses the row's own switch instead of setEnabled(), which the other disabled samples use.
    sliderOff->setSliderEnabled(false);
    grid->addWidget(sliderOff, row, 1, 1, 3);
    ++row;

    title(QStringLiteral("SettingsSlider + field"));
    auto* plainSlider = new SettingsSlider(panel);
    auto* field = new SettingsSliderLineEdit(plainSlider, panel);
    // The slider works in whole steps. With a divider of 10 and one decimal, position 125 reads as
    // 12.5 and the range 0 to 200 as 0.0 to 20.0.
    plainSlider->setDivider(10.0f);
    plainSlider->setDecPlaces(1);
    plainSlider->setMinMax(0, 200);
    plainSlider->setValue(125);
    auto* value = new SettingsSliderValue(plainSlider, QStringLiteral("%1 dB"), panel);
    // The label has a divider and decimals of its own. Keep them equal to the slider's, or the two
    // would give different numbers for one position; here the text is "12.5 dB".
    value->setDivider(10.0f);
    value->setDecimals(1);
    grid->addWidget(plainSlider, row, 1, 1, 2);
    grid->addWidget(field, row, 3);
    grid->addWidget(value, row, 4);
    ++row;

    title(QStringLiteral("ImageGroupButton"));
    const QPixmap picture = pixmapFor(QStringLiteral(":PixavonThumb"));
    // The third argument is the no-fade flag: false for the first three buttons, true only for the
    // last.
    auto* unchecked = new ImageGroupButton(picture, QStringLiteral("Unchecked"), false, panel);
    auto* checked = new ImageGroupButton(picture, QStringLiteral("Checked"), false, panel);
    checked->button()->setChecked(true);
    auto* underPointer = new ImageGroupButton(picture, QStringLiteral("Hover"), false, panel);
    // The enter event has to go to the inner button, which holds the hover picture; sent to the
    // group, it would not be passed down to a child.
    hover(underPointer->button());
    auto* noFade = new ImageGroupButton(picture, QStringLiteral("No fade"), true, panel);
    grid->addWidget(unchecked, row, 1);
    grid->addWidget(checked, row, 2);
    grid->addWidget(underPointer, row, 3);
    grid->addWidget(noFade, row, 4);
    ++row;

    title(QStringLiteral("BusyButton"));
    auto* busyRow = new QWidget(panel);
    auto* busyLayout = new QHBoxLayout(busyRow);
    busyLayout->setContentsMargins(0, 0, 0, 0);
    // The frames are numbered from 1 to 12 and stand side by side as still pictures, so the result
    // does not depend on when the grab happens.
    for (int i = 1; i <= 12; ++i)
        busyLayout->addWidget(new FlatImageButton(QStringLiteral(":/Busy_Frame_%1").arg(i), busyRow));
    auto* closeMark = new BusyButton(busyRow);
    hover(closeMark);
    busyLayout->addWidget(closeMark);
    busyLayout->addWidget(new FlatImageButton(QStringLiteral(":/Close"), busyRow));
    busyLayout->addWidget(new FlatImageButton(QStringLiteral(":/Close_Push"), busyRow));
    // The left alignment keeps the row at its natural width instead of stretching it over the four
    // columns.
    grid->addWidget(busyRow, row, 1, 1, 4, Qt::AlignLeft);
    ++row;

    // Settle the field icons: focus does not exist in a grab, so show the states directly.
    okEdit->setText(QStringLiteral("Studio"));
    // Only two of the four parts of an IPv4 address, so the entry is incomplete.
    alertEdit->setText(QStringLiteral("192.168"));
    return panel;
}

} // namespace

// Draws the sheets first, then the controls, then the open list, and joins them in one image.
// Returns 0 on success, 1 if the image cannot be written and 2 if no output path is given.
int main(int argc, char** argv)
{
    // QApplication takes argc by reference and removes the options it handles itself, such as
    // -platform, so the check below counts only what is left.
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <out.png>\n", argv[0]);
        return 2;
    }
    // The faces must be registered before the first widget asks for a kit font, hence before any
    // sheet is drawn.
    for (const char* face : {":/OpenSans-Light", ":/OpenSans-Regular", ":/OpenSans-Semibold"})
        QFontDatabase::addApplicationFont(QString::fromLatin1(face));

    // The layout further down has room for exactly six sheets, two across and three down. A
    // seventh would be painted over the controls unless sheetsHeight grows too.
    QList<QPixmap> sheets;
    sheets << sheet([](CommonDialog* d) {
        d->showTwoTexts(QStringLiteral("Your Pixavon Needs a Software Update"),
                        QStringLiteral("Updating to the latest software only takes a few minutes and ensures "
                                       "you have the latest features."));
        d->showTwoButtons(QStringLiteral("Cancel"), QStringLiteral("Update"));
    });
    sheets << sheet([](CommonDialog* d) {
        d->showTwoTexts(QStringLiteral("Updating Your Pixavon..."),
                        QStringLiteral("Do not unplug this Pixavon while the update is in progress."));
        d->showProgressBar();
        d->setProgress(40);
    });
    sheets << sheet([](CommonDialog* d) {
        d->showTwoTexts(QStringLiteral("Updating Your Pixavon..."), QStringLiteral("Endless bar while the size is unknown."));
        d->showProgressBar();
        // Here -1 stands in place of a percentage and asks for the endless bar.
        d->setProgress(-1);
    });
    sheets << sheet([](CommonDialog* d) {
        d->showOneText(QStringLiteral("Updating the Pixavon software failed."));
        d->showOneButton(QStringLiteral("Close"));
    });
    sheets << sheet([](CommonDialog* d) {
        d->showOneText(QStringLiteral("Checking Address"));
        d->showBusyButton();
    });
    sheets << sheet([](CommonDialog* d) {
        d->showTwoTexts(QStringLiteral("Software Update is Complete"),
                        QStringLiteral("Your Pixavon has been updated to the latest software and is ready to use."));
        d->showOneButton(QStringLiteral("Close"));
    });

    // Declared after app and so destroyed before it, as widgets must be. Until then it keeps alive
    // the widgets that hovered and openCombo point to.
    QWidget controls;
    auto* column = new QVBoxLayout(&controls);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Building the two panels also fills hovered and openCombo, so both calls must come before
    // enterHovered() and showPopup().
    column->addWidget(darkPanel());
    column->addWidget(lightPanel());
    controls.show();
    // Works off the window's real enter and leave events first. The made-up ones then follow with
    // no event processing before the grab, so nothing resets them.
    QCoreApplication::processEvents();
    enterHovered();
    const QPixmap controlsShot = controls.grab();
    openCombo->showPopup();
    QCoreApplication::processEvents();
    // The open list is in a popup window of its own, which a grab of the controls leaves out, so
    // that window is grabbed separately.
    const QPixmap listShot = openCombo->view()->window()->grab();
    openCombo->hidePopup();

    // Sheets in a grid of two columns, then the controls below.
    const qreal ratio = controlsShot.devicePixelRatio();
    // A pixmap's size() counts device pixels; dividing by its ratio gives layout units. At ratio 2
    // a sheet of 1120 x 460 pixels becomes 560 x 230. The first sheet can speak for the rest
    // because sheet() gives every window the same size.
    const QSize sheetSize = sheets.first().size() / sheets.first().devicePixelRatio();
    const int gap = 10;
    const int sheetsWidth = 2 * sheetSize.width() + gap;
    // With sheets of 560 x 230 the block is 2 * 560 + 10 = 1130 wide and 3 * 230 + 2 * 10 = 710
    // high.
    const int sheetsHeight = 3 * sheetSize.height() + 2 * gap;
    const QSize controlsSize = controlsShot.size() / ratio;
    const QSize listSize = listShot.size() / listShot.devicePixelRatio();
    // The list stands beside the controls from the same top edge, so it counts towards the width
    // but not the height.
    const QSize total(qMax(sheetsWidth, controlsSize.width() + gap + listSize.width()),
                      sheetsHeight + gap + controlsSize.height());
    // The image is allocated in device pixels. Setting its ratio before the painter opens lets the
    // drawing below use layout units: at ratio 2, x = 570 lands on pixel 1140.
    QImage out(total * ratio, QImage::Format_ARGB32);
    out.setDevicePixelRatio(ratio);
    // A new QImage holds undefined pixels, so the gaps and uncovered corners need this fill.
    out.fill(kNightskyGray);
    QPainter painter(&out);
    // Even indices go left, odd ones right. Index 3 is column 1, row 1, which puts it at x = 570,
    // y = 240 for sheets of 560 x 230.
    for (int i = 0; i < sheets.size(); ++i)
        painter.drawPixmap((i % 2) * (sheetSize.width() + gap), (i / 2) * (sheetSize.height() + gap), sheets.at(i));
    painter.drawPixmap(0, sheetsHeight + gap, controlsShot);
    painter.drawPixmap(controlsSize.width() + gap, sheetsHeight + gap, listShot);
    // Painting must be finished before the image is read for saving.
    painter.end();
    // save() picks the format from the file name's suffix, and fails if it does not know it.
    if (!out.save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
