/*
 * Lays out the panel by hand and lets setState choose which widgets show. Each edit runs
 * checkAddressValid, which enables Add and, in the Entry state, words the prompt. Add, Return and
 * the busy button only emit signals; the receiver answers by calling setState.
 */
#include "addbyipaddressdialog.h"

#include "addressentryvalidator.h"

#include "appdefaults.h"
#include "busybutton.h"
#include "cardpushbutton.h"
#include "colourpalette.h"
#include "commongui.h"
#include "flatimagebutton.h"
#include "ipaddressedit.h"

#include <QLabel>

namespace {
// The panel's size, which the fixed positions below are worked out from: the field is 170 wide at
// x 55, leaving 280 - 55 - 170 = 55 on its right as well.
constexpr int kWidth = 280;
constexpr int kHeight = 180;
} // namespace

AddByIpAddressDialog::AddByIpAddressDialog(QMainWindow* mainWindow) : VidadUredozoDialog(mainWindow)
{
    QFrame* frame = contentFrame();
    frame->setFixedSize(kWidth, kHeight);

    close = new FlatImageButton(QStringLiteral(":/Close"), frame);
    close->setPressedImage(QStringLiteral(":/Close_Push"));
    close->move(2, 2);

    title = CommonGui::label(CommonGui::Regular15, ColourPalette::kWinterSkyGray, frame);
    title->setAlignment(Qt::AlignCenter);
    title->setFixedSize(kWidth, 33);
    title->move(0, 28);

    prompt = CommonGui::label(CommonGui::Regular13, ColourPalette::kHurricaneGray, frame);
    prompt->setText(tr("Enter IP address"));
    prompt->setAlignment(Qt::AlignCenter);
    prompt->setWordWrap(true);
    prompt->setFixedSize(kWidth, 32);
    prompt->move(0, 55);

    field = new IpAddressEdit(frame);
    field->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; background-color: white; border-radius: 4px; }")
                             .arg(ColourPalette::toHtmlQString(ColourPalette::kAccentColour)));
    field->setAlignment(Qt::AlignCenter);
    field->setFrame(false);
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    field->setFont(CommonGui::font(CommonGui::Regular13));
    field->setFixedSize(170, 32);
    field->move(55, 91);
    validator = new AddressEntryValidator(this);
    field->setValidator(validator);
    field->setDefaultText(QStringLiteral("0.0.0.0"));

    add = new CardPushButton(tr("Add"), frame);
    add->setup();
    add->setFixedSize(114, 25);
    add->move(83, 136);

    busy = new BusyButton(frame);
    busy->setBusy(false);
    busy->hide();
    busy->move((kWidth - busy->width()) / 2, 75);

    connect(field, &QLineEdit::textChanged, this, &AddByIpAddressDialog::checkAddressValid);
    // QLineEdit emits returnPressed only while its validator finds the text Acceptable, so Return
    // cannot submit what Add would refuse.
    connect(field, &QLineEdit::returnPressed, this, &AddByIpAddressDialog::addDevice);
    connect(add, &QPushButton::clicked, this, &AddByIpAddressDialog::addDevice);
    connect(busy, &BusyButton::clicked, this, &AddByIpAddressDialog::addCancelled);
    connect(close, &FlatImageButton::clicked, this, &AddByIpAddressDialog::onCloseClicked);

    // Has to follow the creation of the widgets, since setState and checkAddressValid use them.
    setState(Entry);
    checkAddressValid();
    positionOverMainWindow();
}

void AddByIpAddressDialog::showEntry(const QString& titleText, const QString& promptText)
{
    title->setText(titleText);
    prompt->setText(promptText);
    busy->setBusy(false);
    busy->hide();
    prompt->show();
    field->show();
    add->show();
}

void AddByIpAddressDialog::setState(State state)
{
    switch (state) {
    case Entry:
        // Set before the check, which writes the prompt only in Entry. Coming from NotHandled with
        // the old value still in place, checkAddressValid would call setState(Entry) again without
        // end.
        current = state;
        checkAddressValid(); // the prompt says whether the text can become an address
        showEntry(AppDefaults::addByIpAddressMessage(), prompt->text());
        return;
    case NotHandled:
        // The field keeps its text, so the prompt names the address just tried and the user can
        // edit it in place.
        showEntry(tr("Not a %1").arg(AppDefaults::s_productNameSingular),
                  tr("The device at %1 is not one this program handles.").arg(address()));
        break;
    case Checking:
        title->setText(tr("Checking Address"));
        prompt->hide();
        // Hidden, not cleared: the controller switches to Checking first and reads address()
        // afterwards.
        field->hide();
        add->hide();
        busy->show();
        busy->setBusy(true);
        break;
    case NotFound:
        // Only the title and the close button are left to see in this state.
        title->setText(AppDefaults::addByIpAddressFailedMessage());
        prompt->hide();
        field->hide();
        add->hide();
        busy->setBusy(false);
        busy->hide();
        break;
    default:
        return;
    }
    current = state;
}

QString AddByIpAddressDialog::address() const
{
    return field->text();
}

void AddByIpAddressDialog::checkAddressValid()
{
    add->setEnabled(field->hasAcceptableInput());
    if (current == NotHandled) {
        // Editing the address leaves the message about the device that was there.
        setState(Entry);
        return;
    }
    if (current != Entry)
        return;
    prompt->setText(AddressEntryValidator::canBecomeAddress(address()) ? tr("Enter IP address")
                                                                      : tr("Not an IPv4 address"));
}

void AddByIpAddressDialog::onCloseClicked()
{
    // Emitted before the reset, so a directly connected slot still sees the state the sheet was
    // closed in.
    emit closeClicked();
    hide();
    setState(Entry);
}
