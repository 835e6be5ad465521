/*
 * Exercises the four Bonjour wrapper objects against live services from the rig: browsing, reading
 * a text record, resolving to host and port, and looking up an address. Each start call returns at
 * once with a bool, and results follow by signal while events are processed, so the tests wait on
 * spies or poll. An object that is already running refuses a second start. The last test checks
 * that destroying running objects gives their resources back.
 */
#include "bonjourbrowser.h"
#include "bonjourhostnamelookup.h"
#include "bonjourinfo.h"
#include "bonjourquery.h"
#include "bonjourresolver.h"
#include "rig.h"

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Counts the entries of Linux's /proc/self/fd. QDir::System is needed because links to sockets and
// pipes have no ordinary file behind them and would be left out. The descriptor that reads the
// directory is counted too, but equally in each call, so differences stay right.
int openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size();
}

// Type and domain carry the trailing dots that reported devices have, which lets the tests compare
// whole devices.
BonjourDevice zeroconfDevice()
{
    return BonjourDevice(Rig::zeroconfName().toStdString(), "_orvandella._tcp.", "local.");
}
} // namespace

class TestBonjourObjects : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void browseFindsAndLoses();
    void secondBrowseIsRefused();
    void textQuery();
    void queryForAnAbsentServiceStaysQuiet();
    void resolve();
    void hostLookup();
    void destroyingReleasesTheReference();
};

void TestBonjourObjects::initTestCase()
{
    REQUIRE_RIG();
}

void TestBonjourObjects::browseFindsAndLoses()
{
    BonjourBrowser browser;
    QSignalSpy found(&browser, &BonjourBrowser::found);
    QSignalSpy lost(&browser, &BonjourBrowser::lost);
    // The type is given without its trailing dot here, yet found devices report it with one.
    QVERIFY(browser.browse("_orvandella._tcp"));
    QVERIFY(browser.isRunning());
    Rig::Publisher publisher(QStringLiteral("Browse Unit"), {"class=Lumenfold"});
    QVERIFY(publisher.waitEstablished());

    // Filters by name because the rig's zeroconf service is found as well. A wrong type or domain
    // gives -1, which matches neither the expected 2 nor 0 and so fails the comparison.
    auto seen = [](const QSignalSpy& spy, const char* name) {
        int n = 0;
        for (const QList<QVariant>& call : spy) {
            const BonjourDevice device = call.at(0).value<BonjourDevice>();
            if (device.name == name) {
                ++n;
                if (device.type != "_orvandella._tcp." || device.domain != "local.")
                    return -1;
            }
        }
        return n;
    };
    // Avahi reports the service once per protocol (IPv4 and IPv6 here), with equal devices.
    QTRY_COMPARE_WITH_TIMEOUT(seen(found, "Browse Unit"), 2, 10000);
    publisher.stop();
    QTRY_COMPARE_WITH_TIMEOUT(seen(lost, "Browse Unit"), 2, 10000);
    // Stopping one publisher must not report the other service of the same type as lost.
    QCOMPARE(seen(lost, Rig::zeroconfName().toUtf8().constData()), 0);
}

void TestBonjourObjects::secondBrowseIsRefused()
{
    BonjourBrowser browser;
    QSignalSpy found(&browser, &BonjourBrowser::found);
    QVERIFY(browser.browse("_orvandella._tcp"));
    QVERIFY(!browser.browse("_other._tcp"));
    // The first browse runs on.
    QVERIFY(found.wait(10000));
    // The type shows that the surviving browse is the first one and was not replaced by the
    // refused call.
    QCOMPARE(found.at(0).at(0).value<BonjourDevice>().type, std::string("_orvandella._tcp."));
}

void TestBonjourObjects::textQuery()
{
    BonjourQuery query;
    QMap<QString, QString> text;
    BonjourDevice answered;
    // The data lives only during the signal: unpack it there.
    connect(&query, &BonjourQuery::queried, this, [&](BonjourDevice device, uint16_t length, const void* data) {
        // Unpacking builds a map of QStrings that own their characters, so text remains valid once
        // the buffer behind data is gone.
        BonjourInfo info;
        info.unpackTextRecord(static_cast<const char*>(data), length);
        text = info.textRecords;
        answered = device;
    });
    QVERIFY(query.query(zeroconfDevice()));
    QVERIFY(!query.query(zeroconfDevice()));
    // Polling on text alone is enough: the handler sets answered in the same call, before the poll
    // can look again.
    QTRY_VERIFY_WITH_TIMEOUT(!text.isEmpty(), 10000);
    QVERIFY(answered == zeroconfDevice());
    QCOMPARE(text.value("unique id"), QStringLiteral("Z-0042"));
    QCOMPARE(text.value("name"), QStringLiteral("Lumenfold Z2"));
}

void TestBonjourObjects::queryForAnAbsentServiceStaysQuiet()
{
    BonjourQuery query;
    int queried = 0;
    connect(&query, &BonjourQuery::queried, this, [&queried] { ++queried; });
    QSignalSpy error(&query, &BonjourQuery::error);
    QVERIFY(query.query(BonjourDevice("Nobody Here", "_orvandella._tcp.", "local.")));
    // An absent service is not an error: the query stays open and waits, hence no signal of either
    // kind and isRunning still true.
    QTest::qWait(3000);
    QCOMPARE(queried, 0);
    QCOMPARE(error.count(), 0);
    QVERIFY(query.isRunning());
}

void TestBonjourObjects::resolve()
{
    BonjourResolver resolver;
    QSignalSpy resolved(&resolver, &BonjourResolver::resolved);
    QVERIFY(resolver.resolve(zeroconfDevice()));
    QVERIFY(resolved.wait(10000));
    QVERIFY(resolved.at(0).at(0).value<BonjourDevice>() == zeroconfDevice());
    QCOMPARE(resolved.at(0).at(1).toString(), QStringLiteral("zeroconf-unit.local."));
    // The port arrives in host byte order; 9 left in network order would read as 2304 on a
    // little-endian machine.
    QCOMPARE(resolved.at(0).at(2).value<uint16_t>(), uint16_t(9));
}

void TestBonjourObjects::hostLookup()
{
    BonjourHostnameLookup lookup;
    QSignalSpy lookedUp(&lookup, &BonjourHostnameLookup::lookedUp);
    // The first argument is a tag for the caller, handed back unchanged with the address to tell
    // lookups apart.
    QVERIFY(lookup.lookupIPAddress(QStringLiteral("tag-7"), QStringLiteral("zeroconf-unit.local")));
    QVERIFY(lookedUp.wait(10000));
    QCOMPARE(lookedUp.at(0).at(0).toString(), QStringLiteral("tag-7"));
    QCOMPARE(lookedUp.at(0).at(1).toString(), Rig::zeroconfAddress());
}

void TestBonjourObjects::destroyingReleasesTheReference()
{
    // Each live reference holds a thread, descriptors and a D-Bus connection in the library:
    // destroying the objects gives them all back.
    const int before = openDescriptors();
    // Both objects are still running when they go out of scope. Forty rounds make a leak plain:
    // one descriptor lost per round would add 40, far above the tolerance of 2.
    for (int i = 0; i < 40; ++i) {
        BonjourQuery query;
        QVERIFY(query.query(BonjourDevice("Nobody Here", "_orvandella._tcp.", "local.")));
        BonjourBrowser browser;
        QVERIFY(browser.browse("_orvandella._tcp"));
    }
    // Polls because descriptors may be closed a little after the destructors return.
    QTRY_VERIFY_WITH_TIMEOUT(openDescriptors() <= before + 2, 5000);
}

QTEST_GUILESS_MAIN(TestBonjourObjects)
#include "tst_bonjourobjects.moc"
