/*
 * Pins down how the Family and VisibleDeviceBase base classes behave when a subclass adds nothing
 * of its own. Two minimal subclasses stand in for a real family and device, and the tests call
 * them through the base interfaces. Further tests cover the accent colour's way into the shared
 * palette, which devices a family accepts as its selection, and the plug-in interface's
 * identifier.
 */
#include "colourpalette.h"
#include "family.h"
#include "visibledevicebase.h"
#include "vidaduredozoplugin.h"
#include "bonjourinfo.h"

#include <QMainWindow>
#include <QtTest>

namespace {
// A family and a device that override nothing they need not: what the shell sees of the bases.
class PlainFamily : public Family
{
public:
    using Family::Family;
    // These two open the selection state and its handler, which the base keeps for subclasses, to
    // the tests.
    VisibleDevice* selected() const { return selectedDevice; }
    void select(VisibleDevice* device) { onDeviceSelected(device); }
};

class PlainDevice : public VisibleDeviceBase
{
public:
    using VisibleDeviceBase::VisibleDeviceBase;
    QString familyName() const override { return QString(); }
    QString modelName() const override { return QString(); }
    QPixmap modelImage() const override { return QPixmap(); }
    QPixmap modelThumb() const override { return QPixmap(); }
    QString deviceName() const override { return QString(); }
    DeviceFirmwareUpdater* getFirmwareUpdater() override { return nullptr; }
};
} // namespace

class TestFamily : public QObject
{
    Q_OBJECT

private slots:
    void baseFamilyDefaults();
    void accentColourReachesThePalette();
    void selection_data();
    void selection();
    void baseDeviceDefaults();
    void interfaceIdentifier();
};

void TestFamily::baseFamilyDefaults()
{
    QMainWindow window;
    // The window is the family's QObject parent and deletes it, so the tests never delete a family
    // made this way.
    auto* family = new PlainFamily(&window);
    QCOMPARE(family->parent(), &window);
    QCOMPARE(family->getMainWindow(), &window);
    QVERIFY(!family->selected());
    QVERIFY(family->getName().isEmpty());
    QVERIFY(!family->isNetworkDiscoverable());
    QVERIFY(family->okToClose());
    QVERIFY(family->getBuildInfo().isEmpty());
    const BonjourInfo info;
    QVERIFY(!family->handlesBonjourArrival(info));
    QVERIFY(!family->handlesBonjourRemoval(info));
    QVERIFY(!family->handlesBonjourUpdate(info));
    // The calls below return nothing to compare; the test asks only that the base versions can be
    // called with a plain device and come back.
    PlainDevice device(family);
    family->showDevice(&device);
    family->showControlApp(&device);
    family->updateDevice(&device);
    family->init(0);
    family->destroy();
}

void TestFamily::accentColourReachesThePalette()
{
    // The accent colour is static and shared by the whole process, so it is put back at the end
    // for the tests that follow.
    const QColor before = ColourPalette::kAccentColour;
    QMainWindow window;
    PlainFamily family(&window);
    // Without a parent the setter must still reach the palette, so it cannot depend on the window.
    family.setParent(nullptr);
    family.setAccentColour(QColor("#12ab34"));
    QCOMPARE(ColourPalette::kAccentColour, QColor("#12ab34"));
    ColourPalette::kAccentColour = before;
}

void TestFamily::selection_data()
{
    QTest::addColumn<int>("which"); // 0: own device, 1: another family's, 2: null, 3: familyless
    QTest::addColumn<bool>("keeps");
    QTest::newRow("own-device") << 0 << true;
    QTest::newRow("other-family") << 1 << false;
    QTest::newRow("null") << 2 << false;
    QTest::newRow("device-without-family") << 3 << false;
}

void TestFamily::selection()
{
    QFETCH(int, which);
    QFETCH(bool, keeps);
    QMainWindow window;
    auto* mine = new PlainFamily(&window);
    auto* other = new PlainFamily(&window);
    PlainDevice own(mine), foreign(other), orphan(nullptr);
    // The order must match the numbers in the "which" column, which index this array.
    VisibleDevice* const candidates[] = {&own, &foreign, nullptr, &orphan};

    mine->select(&own); // a previous selection that must be replaced
    mine->select(candidates[which]);
    // A refused device clears the selection instead of leaving the old one: with which = 1, own is
    // selected first, foreign is then offered, and the result is null.
    QCOMPARE(mine->selected(), keeps ? candidates[which] : nullptr);
}

void TestFamily::baseDeviceDefaults()
{
    QMainWindow window;
    auto* family = new PlainFamily(&window);
    PlainDevice device(family);
    // Reading through a const reference to the interface proves that these getters are const and
    // reachable without knowing the concrete class.
    const VisibleDevice& d = device;
    QCOMPARE(d.getFamily(), static_cast<Family*>(family));
    QVERIFY(d.ipAddress().isEmpty());
    QVERIFY(d.launcherConnectionIcon().isNull());
    QVERIFY(d.cardConnectionIcon().isNull());
    QVERIFY(!d.isUsbDevice());
    QVERIFY(!d.firmwareUpdateOnly());
    QVERIFY(d.currentFirmwareString().isEmpty());
    QVERIFY(!d.firmwareUpdateAvailable());
    QVERIFY(d.availableFirmwareString().isEmpty());
    QVERIFY(!d.summaryWidget());
    // The one yes/no default here that is true: a device has to override it to keep its setup from
    // being shown.
    QVERIFY(d.shouldShowSetup());
    QVERIFY(!d.hasControlApp());
    QVERIFY(d.controlAppIcon().isNull());
    QVERIFY(d.controlAppIconHover().isNull());
}

void TestFamily::interfaceIdentifier()
{
    // qobject_cast matches plug-ins by this string, so changing it makes plug-ins built with the
    // old one unrecognised.
    QCOMPARE(QByteArray(qobject_interface_iid<VidadUredozoPlugin*>()),
             QByteArray("com.orvandelladesign.VidadUredozo.VidadUredozoPlugin/1.0"));
}

QTEST_MAIN(TestFamily)
#include "tst_family.moc"
