#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class AddByIpAddressDialog;
class BonjourInfo;
class BonjourInfoQuery;
class QMainWindow;

// Runs the add-by-address dialog over the main window: asks the typed address with a
// BonjourInfoQuery and hands each service instance that answers to the window as if it had been
// discovered. The offer handler says whether the window took an instance (a family handles
// it); when none is taken the dialog stays open and says so. Without a handler every instance
// counts as taken.
class AddByIpAddressController : public QObject
{
    Q_OBJECT

public:
    explicit AddByIpAddressController(QMainWindow* mainWindow);
    ~AddByIpAddressController() override;

    using OfferHandler = std::function<bool(const BonjourInfo&)>;
    void setOfferHandler(OfferHandler handler);

    void raiseDialog();
    void cleanUp();

    AddByIpAddressDialog* dialog() const;
    BonjourInfoQuery* query() const { return query_; }

signals:
    // An instance that was taken.
    void deviceAddedByIP(const BonjourInfo& info);

public slots:
    void onAdd();
    void onBusyCancelled();
    void onClosed();
    void onBonjourInfoQueryReceived(bool ok);

private:
    void dropQuery();

    QMainWindow* mainWindow;
    QPointer<AddByIpAddressDialog> dialog_;
    BonjourInfoQuery* query_ = nullptr;
    OfferHandler offer;
};
