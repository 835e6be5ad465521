#pragma once

#include "visibledevice.h"

#include <QColor>
#include <QObject>
#include <QString>

class BonjourInfo;
class DeviceList;
class QMainWindow;
class QWidget;

// A device family: finds its models, announces them as visible devices and carries out what the
// shell asks for them. Created by a plug-in with the shell's main window as its parent. The
// order of the virtual functions is part of the contract: append, never reorder.
class Family : public QObject
{
    Q_OBJECT

public:
    explicit Family(QMainWindow* mainWindow);

    // Releases the family's resources; called once at shutdown while the window still exists.
    virtual void destroy();
    // Display name (the family's tab in the build details).
    virtual QString getName() const;
    // True if the family's devices are found on the network.
    virtual bool isNetworkDiscoverable() const;
    // A list-style view of the devices, or null if the family has none.
    virtual QWidget* getListView(DeviceList& list, QWidget* parent) const;
    // The shell's accent colour, handed over once when the family is added. The base stores it
    // in this library's own copy of the palette.
    virtual void setAccentColour(QColor colour);
    // Start watching for devices; no device may be announced before this.
    virtual void init(unsigned long long windowId);
    // False vetoes closing the main window.
    virtual bool okToClose() const;
    // True if the family has taken the network device (no later family is asked).
    virtual bool handlesBonjourArrival(const BonjourInfo& info);
    virtual bool handlesBonjourRemoval(const BonjourInfo& info);
    virtual bool handlesBonjourUpdate(const BonjourInfo& info);
    virtual void showDevice(VisibleDevice* device);
    virtual void showControlApp(VisibleDevice* device);
    virtual void updateDevice(VisibleDevice* device);
    // Plain text describing the family's build.
    virtual QString getBuildInfo() const;
    // The program was asked to end while the family writes a device (writingChanged(true)): stop
    // every write at its next safe point. The base has nothing to stop.
    virtual void stopWrites();

    QMainWindow* getMainWindow() const { return mainWindow; }
    VisibleDevice* getSelectedDevice() const { return selectedDevice; }

signals:
    void deviceArrived(VisibleDevice* device);
    void deviceRemoved(VisibleDevice* device);
    void deviceInfoChanged(VisibleDevice* device);
    // Declared for families; the shell neither emits nor connects it.
    void displayDevice(VisibleDevice* device);
    // True when the family starts writing a device (none was being written), false once no
    // write of the family runs any more. A signal that ends the program waits for false.
    void writingChanged(bool writing);

protected slots:
    // Keeps selectedDevice: the shell's selection if it is one of ours, else null.
    void onDeviceSelected(VisibleDevice* device);

protected:
    QMainWindow* mainWindow;
    VisibleDevice* selectedDevice = nullptr;
};
