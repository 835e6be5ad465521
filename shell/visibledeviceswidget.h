#pragma once

#include "visibledevice.h"

#include <QFrame>
#include <QPixmap>
#include <QPointer>

class DeviceList;
class FlatImageButton;
class LauncherPushButton;
class QHBoxLayout;
class QLabel;
class QStackedWidget;
class QVBoxLayout;

// The launcher: the current device's picture, name and state, one device at a time, with arrows
// to its neighbours; or the product's no-device picture and message. User actions leave through
// signals that the window routes to the device's family.
class VisibleDevicesWidget : public QFrame
{
    Q_OBJECT

public:
    VisibleDevicesWidget(DeviceList& list, QWidget* parent);

    // Redraws from the device list's current device.
    void updateDeviceDisplay();
    // While network discovery cannot run (no DNS-SD daemon), the no-device page says so instead
    // of promising that devices appear by themselves.
    void setNetworkDiscoveryAvailable(bool available);

    // The parts, for the window and for checking what is shown.
    FlatImageButton* getLeftArrow() const { return leftArrow; }
    FlatImageButton* getRightArrow() const { return rightArrow; }
    FlatImageButton* getDeviceButton() const { return deviceButton; }
    FlatImageButton* getSetupButton() const { return setupButton; }
    FlatImageButton* getControlAppButton() const { return controlAppButton; }
    LauncherPushButton* getUpdateButton() const { return updateButton; }
    QLabel* getNameLabel() const { return nameLabel; }
    QLabel* getMessageLabel() const { return messageLabel; }
    QLabel* getModelLabel() const { return modelLabel; }
    QLabel* getConnectionIconLabel() const { return connectionIconLabel; }
    QLabel* getCurrentFirmwareLabel() const { return currentFirmwareLabel; }
    QLabel* getFirmwareStatusLabel() const { return firmwareStatusLabel; }
    QLabel* getAvailableFirmwareLabel() const { return availableFirmwareLabel; }
    QFrame* getDeviceBox() const { return deviceBox; }
    // The launcher's controls in reading order: the left arrow, the device's picture and its
    // buttons top to bottom, the right arrow.
    QList<QWidget*> focusChain() const;
    QStackedWidget* getPages() const { return pages; }
    QWidget* getSummaryWidget() const { return summaryWidget; }
    int getNoDevicePage() const { return noDevicePage; }
    int getDevicePage() const { return devicePage; }
    int getFirmwarePage() const { return firmwarePage; }

    // While the families may still be announcing what is attached, an empty launcher shows
    // nothing rather than the no-device page (which would flash before the first device).
    void setAwaitingDevices(bool awaiting);
    bool isAwaitingDevices() const { return awaitingDevices; }

protected:
    void resizeEvent(QResizeEvent* event) override;

signals:
    void addByIpClicked();
    void requestShowDevice(VisibleDevice* device);
    void requestShowControlApp(VisibleDevice* device);
    void requestFirmwareUpdate(VisibleDevice* device);

protected slots:
    void onDeviceClicked();
    void onUpdateButtonClicked();
    void onDeviceListChanged();
    void onLeftClicked();
    void onRightClicked();
    void onControlAppClicked();

private:
    void showPicture(const QPixmap& image);
    void fitPicture();
    QWidget* buildNoDevicePage();
    QWidget* buildDevicePage();
    QWidget* buildFirmwarePage();
    QLayout* arrowColumn(FlatImageButton* arrow);
    void showDevice(VisibleDevice* device);
    void showFirmwareState(VisibleDevice* device);
    void showDeviceState(VisibleDevice* device);

    DeviceList& deviceList;
    bool networkDiscoveryAvailable = true;
    FlatImageButton* leftArrow;
    FlatImageButton* rightArrow;
    QFrame* deviceBox;
    FlatImageButton* deviceButton;
    QLabel* nameLabel;
    QStackedWidget* pages;
    QLabel* messageLabel = nullptr;
    QLabel* modelLabel = nullptr;
    QLabel* connectionIconLabel = nullptr;
    QHBoxLayout* buttonRow = nullptr;
    FlatImageButton* setupButton = nullptr;
    FlatImageButton* controlAppButton = nullptr;
    QLabel* currentFirmwareLabel = nullptr;
    QLabel* firmwareStatusLabel = nullptr;
    QLabel* availableFirmwareLabel = nullptr;
    LauncherPushButton* updateButton = nullptr;
    int noDevicePage = -1;
    int devicePage = -1;
    int firmwarePage = -1;
    QPixmap noDevicePicture;
    // The picture shown, at its own size; on a launcher too short for it, a smaller copy is shown.
    QPixmap picture;
    bool awaitingDevices = false;
    QVBoxLayout* summaryLayout;
    // The device may delete the widget it handed over; the pointer then reads null.
    QPointer<QWidget> summaryWidget;
};
