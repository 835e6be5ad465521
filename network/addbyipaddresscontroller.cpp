/*
 * Drives one add-by-address round at a time: raising the dialog shows the entry form, Add switches
 * it to Checking and sends a query, and the reply either hides the dialog or leaves it saying why
 * nothing was added. The dialog's state and query_ together tell whether an answer is still
 * wanted. Cancelling or closing resets both, so a late reply finds nothing to act on.
 */
#include "addbyipaddresscontroller.h"

#include "addbyipaddressdialog.h"
#include "addressentryvalidator.h"
#include "bonjourinfo.h"
#include "bonjourinfoquery.h"

#include <QHostAddress>
#include <QMainWindow>

AddByIpAddressController::AddByIpAddressController(QMainWindow* mainWindow)
    : QObject(mainWindow), mainWindow(mainWindow)
{
    qRegisterMetaType<BonjourInfo>("BonjourInfo");
}

AddByIpAddressController::~AddByIpAddressController()
{
    // The dialog is a child of the main window, so it may already be gone here; the QPointer is
    // then null.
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
    query_->sendInfoQuery(AddressEntryValidator::addressFromText(dialog_->address()));
}

void AddByIpAddressController::setOfferHandler(OfferHandler handler)
{
    offer = std::move(handler);
}

void AddByIpAddressController::onBonjourInfoQueryReceived(bool ok)
{
    // One outcome per question: only while the dialog is still waiting for it.
    if (!query_ || sender() != query_ || !dialog_ || dialog_->state() != AddByIpAddressDialog::Checking)
        return;
    // The query is kept after a failure; the next Add or a close drops it.
    if (!ok) {
        dialog_->setState(AddByIpAddressDialog::NotFound);
        return;
    }
    // Every instance the device offers, each with its own records; taken when a family takes one.
    const QList<BonjourInfo> infos = query_->getBonjourInfos();
    dropQuery();
    bool taken = false;
    for (const BonjourInfo& info : infos) {
        if (offer && !offer(info))
            continue;
        taken = true;
        emit deviceAddedByIP(info);
    }
    // The handler and the slots run in the loop may have deleted the dialog, so it is checked
    // again.
    if (!dialog_)
        return;
    if (!taken) {
        dialog_->setState(AddByIpAddressDialog::NotHandled);
        return;
    }
    dialog_->setState(AddByIpAddressDialog::Entry);
    dialog_->hide();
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
    // Deleted later because this can run inside the query's own signal. Clearing query_ at once
    // makes the sender check reject whatever the old query still emits.
    if (query_) {
        query_->deleteLater();
        query_ = nullptr;
    }
}
