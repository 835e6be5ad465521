#include "addbyipaddresscontroller.h"
#include "addbyipaddressdialog.h"
#include "bonjourdiscovery.h"
#include "appdefaults.h"
#include "cardpushbutton.h"
#include "deviceinfo.h"
#include "devicelist.h"
#include "flatimagebutton.h"
#include "footerleftregion.h"
#include "ipaddressedit.h"
#include "pluginloader.h"
#include "rig.h"
#include "vidaduredozowindow.h"
#include "visibledevice.h"
#include "visibledeviceswidget.h"
#include "windowfooter.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

namespace {
QString bundle()
{
    return qEnvironmentVariable("NETWORK_PRODUCT_BUNDLE");
}

// The devices the list holds, as its signals announce them.
class ListWatcher : public QObject
{
public:
    explicit ListWatcher(DeviceList& list)
    {
        connect(&list, &DeviceList::deviceListAdded, this, [this](VisibleDevice* d) { devices.append(d); });
        connect(&list, &DeviceList::deviceListRemoved, this, [this](VisibleDevice* d) { devices.removeAll(d); });
    }
    VisibleDevice* named(const QString& name) const
    {
        for (VisibleDevice* device : devices) {
            if (device->deviceName() == name)
                return device;
        }
        return nullptr;
    }
    QList<VisibleDevice*> devices;
};
} // namespace

// The shell as a network product: the Lumenfold settings and a fixture plug-in whose family is
// network-discoverable, in the real window, with the rig's responders on the network.
class TestNetworkProduct : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void onlyTheNetworkProductOffersAddingByAddress();
    void noDeviceLinkOpensTheDialog();
    void discoveredAndAddedByAddress();

private:
    void shoot(QWidget* widget, const QString& name);

    QTemporaryDir config;
};

void TestNetworkProduct::initTestCase()
{
    QVERIFY(config.isValid());
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
}

void TestNetworkProduct::shoot(QWidget* widget, const QString& name)
{
    const QString dir = qEnvironmentVariable("PIXAVON_SHOTS_DIR");
    if (!dir.isEmpty())
        widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

void TestNetworkProduct::onlyTheNetworkProductOffersAddingByAddress()
{
    // The Pixavon is a USB device with no network interface: its message offers no address.
    QVERIFY(AppDefaults::loadResources(qEnvironmentVariable("PIXAVON_BUNDLE_DIR") + QStringLiteral("/Resources")));
    QVERIFY(!AppDefaults::noDeviceMessage().isEmpty());
    QVERIFY(!AppDefaults::noDeviceMessage().contains(QLatin1String("<a ")));
    QVERIFY(AppDefaults::loadResources(bundle() + QStringLiteral("/Resources")));
    QCOMPARE(AppDefaults::productName(), QStringLiteral("Lumenfold"));
    QVERIFY(AppDefaults::noDeviceMessage().contains(QLatin1String("href=\"add-by-address\"")));
}

void TestNetworkProduct::noDeviceLinkOpensTheDialog()
{
    // A window with no family yet, showing the no-device page.
    VidadUredozoWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QLabel* message = window.getLauncher()->getMessageLabel();
    QVERIFY(message->isVisible());
    // The page's texts come once the families have had their time to announce devices.
    QTRY_VERIFY_WITH_TIMEOUT(!message->text().isEmpty(), VidadUredozoWindow::kAwaitDevicesMs + 2000);
    emit message->linkActivated(QStringLiteral("add-by-address"));
    QVERIFY(window.getAddByIpController()->dialog());
    QVERIFY(window.getAddByIpController()->dialog()->isVisible());
    window.getAddByIpController()->cleanUp();

    // Without a DNS-SD daemon the page no longer promises that devices appear by themselves,
    // and still offers adding one by its address.
    VisibleDevicesWidget* launcher = window.getLauncher();
    const QString usual = message->text();
    launcher->setNetworkDiscoveryAvailable(false);
    QVERIFY(message->text().contains(QLatin1String("cannot be found now")));
    QVERIFY(!message->text().contains(QLatin1String("as soon as it announces itself")));
    shoot(&window, QStringLiteral("networkproduct-0-nodaemon"));
    emit message->linkActivated(QStringLiteral("add-by-address"));
    QVERIFY(window.getAddByIpController()->dialog()->isVisible());
    launcher->setNetworkDiscoveryAvailable(true);
    QCOMPARE(message->text(), usual);
}

void TestNetworkProduct::discoveredAndAddedByAddress()
{
    REQUIRE_RIG();
    VidadUredozoWindow window;
    ListWatcher early(window.getDeviceList());
    QCOMPARE(loadPlugins(&window, getPluginDirectories(bundle() + QStringLiteral("/PlugIns/VidadUredozo"))), 1);
    QVERIFY(AppDefaults::bonjourRequired());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.isStarted());
    QVERIFY(window.getDiscovery());
    FlatImageButton* addButton = window.getFooter()->getLeftRegion()->addButton();
    QVERIFY(addButton);
    QTRY_VERIFY(addButton->isVisible());
    DeviceList& list = window.getDeviceList();
    ListWatcher& watcher = early;
    auto deviceNamed = [&watcher](DeviceList&, const QString& name) { return watcher.named(name); };

    // Browsed: the zeroconf responder on this link, and one published with avahi that comes
    // and goes.
    QTRY_VERIFY_WITH_TIMEOUT(deviceNamed(list, Rig::zeroconfName()), 10000);
    {
        Rig::Publisher publisher(QStringLiteral("Avahi Unit"), {"class=Lumenfold", "name=Lumenfold A1",
                                                                "release version=1.0", "internal version=1.0.4"});
        QVERIFY(publisher.waitEstablished());
        QTRY_VERIFY_WITH_TIMEOUT(deviceNamed(list, QStringLiteral("Avahi Unit")), 10000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!deviceNamed(list, QStringLiteral("Avahi Unit")), 10000);
    QCOMPARE(list.numberOfDevice(), 1);
    QCOMPARE(list.getCurrentDevice()->modelName(), QStringLiteral("Lumenfold Z2"));
    shoot(&window, QStringLiteral("networkproduct-1-discovered"));

    // The remote responder is on another subnet: never browsed, only reachable by its address.
    QVERIFY(!deviceNamed(list, qEnvironmentVariable("NETRIG_REMOTE_NAME")));
    QTest::mouseClick(addButton, Qt::LeftButton);
    AddByIpAddressDialog* dialog = window.getAddByIpController()->dialog();
    QVERIFY(dialog && dialog->isVisible());
    dialog->addressField()->setFocus();
    dialog->addressField()->selectAll();
    QTest::keyClick(dialog->addressField(), Qt::Key_Backspace);
    QTest::keyClicks(dialog->addressField(), qEnvironmentVariable("NETRIG_REMOTE_ADDR"));
    shoot(&window, QStringLiteral("networkproduct-2-address"));
    QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(deviceNamed(list, qEnvironmentVariable("NETRIG_REMOTE_NAME")), 10000);
    QVERIFY(!dialog->isVisible());
    VisibleDevice* remote = deviceNamed(list, qEnvironmentVariable("NETRIG_REMOTE_NAME"));
    QCOMPARE(remote->ipAddress(), qEnvironmentVariable("NETRIG_REMOTE_ADDR"));
    QCOMPARE(list.numberOfDevice(), 2);

    // Shown in the launcher like any network device.
    list.setCurrentDevice(list.indexOfDevice(remote));
    QCOMPARE(list.getCurrentDevice(), remote);
    QCOMPARE(remote->modelName(), QStringLiteral("Lumenfold Z2 at ") + qEnvironmentVariable("NETRIG_REMOTE_ADDR"));
    QTest::qWait(50);
    shoot(&window, QStringLiteral("networkproduct-3-added"));

    // A device of another family at an address: the dialog says so and stays open.
    {
        Rig::Publisher other(QStringLiteral("Other Unit"), {"class=Other", "name=Other X"});
        QVERIFY(other.waitEstablished());
        QTest::mouseClick(addButton, Qt::LeftButton);
        dialog->addressField()->selectAll();
        QTest::keyClick(dialog->addressField(), Qt::Key_Backspace);
        QTest::keyClicks(dialog->addressField(), Rig::avahiAddress());
        QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(dialog->state(), AddByIpAddressDialog::NotHandled, 7000);
        QVERIFY(dialog->isVisible());
        QVERIFY(!deviceNamed(list, QStringLiteral("Other Unit")));
        shoot(&window, QStringLiteral("networkproduct-4-otherfamily"));
        QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
        QVERIFY(!dialog->isVisible());
    }

    // The daemon goes: what it reported goes with it, the device added by its address stays;
    // back, it reports the browsed device again.
    Rig::ClientDaemon daemon;
    QVERIFY(daemon.stop());
    QTRY_VERIFY_WITH_TIMEOUT(!deviceNamed(list, Rig::zeroconfName()), 5000);
    QVERIFY(deviceNamed(list, qEnvironmentVariable("NETRIG_REMOTE_NAME")));
    QVERIFY(!window.getDiscovery()->isAvailable());
    QVERIFY(daemon.start());
    QTRY_VERIFY_WITH_TIMEOUT(deviceNamed(list, Rig::zeroconfName()), 15000);
    QCOMPARE(list.numberOfDevice(), 2);
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestNetworkProduct test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_networkproduct.moc"
