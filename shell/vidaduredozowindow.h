#pragma once

#include "devicelist.h"
#include "visibledevice.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>

class AddByIpAddressController;
class BonjourDiscovery;
class BonjourInfo;
class Family;
class QMenu;
class QStackedWidget;
class QVBoxLayout;
class VisibleDevicesWidget;
class WindowFooter;
class WindowHeader;

// The shell's main window and the hub between the families and the views: holds the device list,
// adds the families the loader hands it, connects them once the window is on screen, routes user
// requests and network events to the right family, and asks the families before it closes.
class VidadUredozoWindow : public QMainWindow
{
    Q_OBJECT

public:
    VidadUredozoWindow();
    ~VidadUredozoWindow() override;

    // Before the window is shown, in load order.
    void addFamily(Family* family);
    void updateDeviceInfo(VisibleDevice* device);
    // A family's list view, asked for once; null when no family offers one.
    virtual QWidget* getListViewWidget();

    // For the loader and for checking the window's state.
    QList<Family*> getFamilies() const;
    DeviceList& getDeviceList() { return deviceList; }
    bool isStarted() const { return started; }
    VisibleDevicesWidget* getLauncher() const { return launcher; }
    WindowHeader* getHeader() const { return header; }
    WindowFooter* getFooter() const { return footer; }
    QStackedWidget* getStack() const { return stack; }
    BonjourDiscovery* getDiscovery() const { return discovery; }
    AddByIpAddressController* getAddByIpController() const { return addByIpController; }

    // The window's size at first start, and its least size where the screen has room for it;
    // on a smaller screen the least size is what the screen has.
    static constexpr int kMinimumWidth = 780;
    static constexpr int kMinimumHeight = 680;
    // The families start at the latest this long after the window was shown.
    static constexpr int kStartWithoutExposeMs = 1000;
    // How long after the families start an empty launcher waits for their first announcements
    // before it says that no device is attached.
    static constexpr int kAwaitDevicesMs = 1500;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void showAboutBox();
    void showBuildDetails();
    void onBonjourDeviceAdded(const BonjourInfo& info);
    void onBonjourDeviceRemoved(const BonjourInfo& info);
    void onBonjourDeviceUpdated(const BonjourInfo& info);
    void newDeviceAddedByIP(const BonjourInfo& info);
    void onAddByIpClicked();
    void onGalleryViewSelected();
    void onListViewSelected();
    void showDevice(VisibleDevice* device);
    void showControlApp(VisibleDevice* device);
    void updateFirmware(VisibleDevice* device);
    void postShowStartup();
    void openMenu();

private:
    void startNetworkDiscovery();
    // Keeps the window on its screen: no larger than the screen's free area, frame included, and
    // inside it.
    void fitToScreen();
    // Tab follows reading order: the launcher top to bottom, then the footer left to right.
    void orderFocusChain();
    // True when a family took the device.
    bool offerBonjourArrival(const BonjourInfo& info);
    // A family started or stopped writing a device; the signals that end the program follow it.
    void onFamilyWriting(Family* family, bool writing);
    // A signal asked the program to end during a write: every write stops at its next safe
    // point, and the program ends once none runs.
    void onStopRequested();

    DeviceList deviceList;
    QList<Family*> writingFamilies;
    bool started = false;
    bool startScheduled = false;
    VisibleDevicesWidget* launcher = nullptr;
    QWidget* listView = nullptr;
    // Network discovery: made only when a family needs it.
    BonjourDiscovery* discovery = nullptr;
    // A plug-in may delete a family early; the window must not call into it afterwards.
    QList<QPointer<Family>> families;
    AddByIpAddressController* addByIpController = nullptr;
    QVBoxLayout* layout = nullptr;
    QStackedWidget* stack = nullptr;
    WindowFooter* footer = nullptr;
    WindowHeader* header = nullptr;
    QMenu* helpMenu = nullptr;
};
