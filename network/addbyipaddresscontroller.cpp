#include "addbyipaddresscontroller.h"

#include "addbyipaddressdialog.h"
#include "bonjourinfo.h"
#include "bonjourinfoquery.h"

#include <QHostAddress>
#include <QMainWindow>
#include <QStringList>

namespace {
// The field's four numbers, read as decimal. The field takes octets with leading zeros
// ("192.168.010.001"), which QHostAddress would read as octal and so ask another host.
QHostAddress addressFromText(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return QHostAddress();
    quint32 value = 0;
    for (const QString& part : parts) {
        bool ok = false;
        const uint octet = part.toUInt(&ok, 10);
        if (!ok || octet > 255)
            return QHostAddress();
        value = value << 8 | octet;
    }
    return QHostAddress(value);
}
} // namespace

AddByIpAddressController::AddByIpAddressController(QMainWindow* mainWindow)
    : QObject(mainWindow), mainWindow(mainWindow)
{
    qRegisterMetaType<BonjourInfo>("BonjourInfo");
}

AddByIpAddressController::~AddByIpAddressController()
{
    if (dialog_) {
        dialog_->hide();
        dialog_->deleteLater();
    }
    dropQuery();
}

AddByIpAddressDialog* AddByIpAddressController::dialog() const
{
    return dialog_;
}

void AddByIpAddressController::raiseDialog()
{
    if (!dialog_) {
        dialog_ = new AddByIpAddressDialog(mainWindow);
        connect(dialog_, &AddByIpAddressDialog::addDevice, this, &AddByIpAddressController::onAdd);
        connect(dialog_, &AddByIpAddressDialog::addCancelled, this, &AddByIpAddressController::onBusyCancelled);
        connect(dialog_, &AddByIpAddressDialog::closeClicked, this, &AddByIpAddressController::onClosed);
    }
    dialog_->setState(AddByIpAddressDialog::Entry);
    dialog_->show();
    dialog_->raise();
}

void AddByIpAddressController::onAdd()
{
    if (!dialog_)
        return;
    dialog_->setState(AddByIpAddressDialog::Checking);
    // A second Add while one is running replaces the running question.
    dropQuery();
    query_ = new BonjourInfoQuery();
    connect(query_, &BonjourInfoQuery::bonjourInfoQueryReceived, this,
            &AddByIpAddressController::onBonjourInfoQueryReceived);
    query_->sendInfoQuery(addressFromText(dialog_->address()));
}

void AddByIpAddressController::onBonjourInfoQueryReceived(bool ok)
{
    if (!query_ || sender() != query_)
        return;
    if (!ok) {
        if (dialog_)
            dialog_->setState(AddByIpAddressDialog::NotFound);
        return;
    }
    const BonjourInfo info(query_->getBonjourInfo());
    dropQuery();
    emit deviceAddedByIP(info);
    if (dialog_) {
        dialog_->setState(AddByIpAddressDialog::Entry);
        dialog_->hide();
    }
}

void AddByIpAddressController::onBusyCancelled()
{
    cleanUp();
}

void AddByIpAddressController::onClosed()
{
    cleanUp();
}

void AddByIpAddressController::cleanUp()
{
    if (dialog_) {
        dialog_->setState(AddByIpAddressDialog::Entry);
        dialog_->hide();
    }
    dropQuery();
}

void AddByIpAddressController::dropQuery()
{
    if (query_) {
        query_->deleteLater();
        query_ = nullptr;
    }
}
