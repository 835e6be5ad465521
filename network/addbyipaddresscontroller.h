#pragma once

#include <QObject>
#include <QPointer>

class AddByIpAddressDialog;
class BonjourInfo;
class BonjourInfoQuery;
class QMainWindow;

// Runs the add-by-address dialog over the main window: asks the typed address with a
// BonjourInfoQuery and hands a device that answers to the window as if it had been discovered.
class AddByIpAddressController : public QObject
{
    Q_OBJECT

public:
    explicit AddByIpAddressController(QMainWindow* mainWindow);
    ~AddByIpAddressController() override;

    void raiseDialog();
    void cleanUp();

    AddByIpAddressDialog* dialog() const;
    BonjourInfoQuery* query() const { return query_; }

signals:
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
};
