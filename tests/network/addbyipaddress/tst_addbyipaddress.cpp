/*
 * Drives the add-by-IP-address dialog through a real window with key presses and mouse clicks,
 * while a fake responder on a loopback address plays the device. Each test opens the dialog
 * through the window, types an address and starts a query; the answer then goes to the offer
 * handler, which decides between delivery by signal and a refusal shown in the dialog. The window,
 * its controller and the list of offered names are set up anew for each test and data row. Tests
 * that use a responder first check the network isolation that main sets up before the application
 * object exists.
 */
#include "addbyipaddresscontroller.h"
#include "addbyipaddressdialog.h"
#include "appdefaults.h"
#include "bonjourinfo.h"
#include "bonjourinfoquery.h"
#include "busybutton.h"
#include "cardpushbutton.h"
#include "fakeresponder.h"
#include "flatimagebutton.h"
#include "ipaddressedit.h"
#include "privatenetwork.h"
#include "vidaduredozowindow.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

namespace {
// The result of enterPrivateNetwork(), set once in main and handed to REQUIRE_PRIVATE_NETWORK by
// each test that creates a responder.
QString g_isolation;
}

class TestAddByIpAddress : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void firstOpening();
    void addButtonFollowsTheAddress_data();
    void addButtonFollowsTheAddress();
    void returnActsLikeAdd();
    void answerHidesAndDeliversTheDevice();
    void leadingZerosAreDecimal();
    void otherAnswerSaysNotFound();
    void cancelStopsTheQuestions();
    void otherStatesLeaveTheDialogAlone();
    void typedTextIsKeptAndJudged_data();
    void typedTextIsKeptAndJudged();
    void deviceNoFamilyTakesKeepsTheDialogOpen();
    void noCloseAfterNotFound();
    void hostWithTwoServicesOffersEach();

private:
    AddByIpAddressDialog* open();
    void type(const QString& text);
    void shoot(const QString& name);

    QTemporaryDir config;
    // Device names in the order in which the offer handler saw them, the refused ones included.
    QStringList offered;
    std::unique_ptr<VidadUredozoWindow> window;
    // Taken from the window in init and valid only for that window, so cleanup clears it.
    AddByIpAddressController* controller = nullptr;
};

// The config folder has to be redirected before the first window exists, so that settings are read
// and written in the temporary folder and not in the user's own. The product name set here is the
// one the tests expect in the dialog's titles.
void TestAddByIpAddress::initTestCase()
{
    QVERIFY(config.isValid());
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    AppDefaults::s_productName = QStringLiteral("Lumenfold");
    AppDefaults::s_productNameSingular = QStringLiteral("Lumenfold");
}

// Runs before each data row too. A failed check here makes Qt Test skip the test function, so the
// tests can use the controller without checking it again.
void TestAddByIpAddress::init()
{
    window = std::make_unique<VidadUredozoWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    controller = window->getAddByIpController();
    QVERIFY(controller);
    // The dialog does not exist until it is first opened, so open() has to come before type().
    QVERIFY(!controller->dialog());
    // A family that takes the devices of class Lumenfold.
    offered.clear();
    // The name is recorded before the verdict, which lets a test tell a device that was offered
    // and refused from one that was not offered at all.
    controller->setOfferHandler([this](const BonjourInfo& info) {
        offered.append(info.deviceName());
        return info.familyName() == QLatin1String("Lumenfold");
    });
}

void TestAddByIpAddress::cleanup()
{
    window.reset();
    controller = nullptr;
}

// The hook is called by name through the meta-object system. Window and caller share a thread, so
// it runs at once and the dialog can be fetched on the next line.
AddByIpAddressDialog* TestAddByIpAddress::open()
{
    // The window's own hook, as the footer button and the no-device link reach it.
    QMetaObject::invokeMethod(window.get(), "onAddByIpClicked");
    return controller->dialog();
}

// Replaces the field's content by key events, so the text passes through the same key handling as
// a user's typing. The Backspace on the selection matters for an empty text: keyClicks then sends
// nothing, and the old address would stay.
void TestAddByIpAddress::type(const QString& text)
{
    IpAddressEdit* field = controller->dialog()->addressField();
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

// Does nothing unless PIXAVON_SHOTS_DIR names a folder, so a normal run skips the extra wait.
void TestAddByIpAddress::shoot(const QString& name)
{
    const QString dir = qEnvironmentVariable("PIXAVON_SHOTS_DIR");
    if (dir.isEmpty())
        return;
    QTest::qWait(150); // a few frames of the busy indicator
    window->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

void TestAddByIpAddress::firstOpening()
{
    AddByIpAddressDialog* dialog = open();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->state(), AddByIpAddressDialog::Entry);
    QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("Add a Lumenfold"));
    QCOMPARE(dialog->promptLabel()->text(), QStringLiteral("Enter IP address"));
    // The preset text is already a complete address, which is why Add is enabled before anything
    // is typed.
    QCOMPARE(dialog->address(), QStringLiteral("0.0.0.0"));
    QVERIFY(dialog->addButton()->isEnabled());
    QVERIFY(!dialog->busyButton()->isVisible());
    QCOMPARE(dialog->contentFrame()->size(), QSize(280, 180));
    shoot(QStringLiteral("addbyaddress-1-entry"));

    // Add at once asks 0.0.0.0, which the system delivers to this host: the responder here gets
    // the question, but its answer comes from 127.0.0.1, not from the address asked, and is dropped.
    REQUIRE_PRIVATE_NETWORK(g_isolation);
    // Created before the click so that it is there when the question arrives.
    FakeResponder responder;
    QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
    QCOMPARE(dialog->state(), AddByIpAddressDialog::Checking);
    QTRY_COMPARE(responder.questions.size(), 1);
    // Time for the responder's answer to arrive and be dropped; checked at once, the state would
    // be Checking whatever became of the answer.
    QTest::qWait(300);
    QCOMPARE(dialog->state(), AddByIpAddressDialog::Checking);
}

void TestAddByIpAddress::addButtonFollowsTheAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("partial") << "192.168" << false;
    QTest::newRow("three numbers and a dot") << "192.168.1." << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("complete") << "192.168.1.20" << true;
    QTest::newRow("documentation address") << "192.0.2.10" << true;
}

void TestAddByIpAddress::addButtonFollowsTheAddress()
{
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    AddByIpAddressDialog* dialog = open();
    type(text);
    // Shows that the field took every key before the button is judged by that text.
    QCOMPARE(dialog->address(), text);
    QCOMPARE(dialog->addButton()->isEnabled(), enabled);
}

void TestAddByIpAddress::returnActsLikeAdd()
{
    REQUIRE_PRIVATE_NETWORK(g_isolation);
    FakeResponder responder;
    // With no answer the dialog stays in Checking, so the checks below do not race against a
    // result.
    responder.mode = FakeResponder::Silent;
    AddByIpAddressDialog* dialog = open();
    type(QStringLiteral("127.0.0.1"));
    QTest::keyClick(dialog->addressField(), Qt::Key_Return);
    QCOMPARE(dialog->state(), AddByIpAddressDialog::Checking);
    QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("Checking Address"));
    QVERIFY(!dialog->addressField()->isVisible());
    QVERIFY(!dialog->promptLabel()->isVisible());
    QVERIFY(!dialog->addButton()->isVisible());
    QVERIFY(dialog->busyButton()->isVisible());
    QVERIFY(dialog->busyButton()->isBusy());
    QVERIFY(dialog->busyButton()->isAnimating());
    // The question goes out and is received through the event loop, which this macro keeps running
    // while it waits.
    QTRY_COMPARE(responder.questions.size(), 1);
    shoot(QStringLiteral("addbyaddress-2-checking"));
}

void TestAddByIpAddress::answerHidesAndDeliversTheDevice()
{
    REQUIRE_PRIVATE_NETWORK(g_isolation);
    FakeResponder responder;
    // The class entry is what the offer handler accepts the device by, and the name entry comes
    // back as the model name. The device name checked below, "Bench Unit", is not in these
    // entries; it is the responder's default service name.
    responder.txt = {"class=Lumenfold", "name=Lumenfold C3", "unique id=C-77"};
    // The spy has to be connected before the click, or a quick answer's signal could be missed.
    QSignalSpy added(controller, &AddByIpAddressController::deviceAddedByIP);
    AddByIpAddressDialog* dialog = open();
    type(QStringLiteral("127.0.0.1"));
    QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
    QVERIFY(added.wait(3000));
    const BonjourInfo info = added.at(0).at(0).value<BonjourInfo>();
    QCOMPARE(info.deviceName(), QStringLiteral("Bench Unit"));
    QCOMPARE(info.ipAddress, QStringLiteral("127.0.0.1"));
    QCOMPARE(info.modelName(), QStringLiteral("Lumenfold C3"));
    QVERIFY(!dialog->isVisible());
    // The query is gone once the device is delivered, so nothing goes on asking behind the hidden
    // dialog.
    QVERIFY(!controller->query());

    // Opened again: address entry, with the address last typed.
    open();
    QCOMPARE(dialog->state(), AddByIpAddressDialog::Entry);
    QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("Add a Lumenfold"));
    QCOMPARE(dialog->address(), QStringLiteral("127.0.0.1"));
}

void TestAddByIpAddress::leadingZerosAreDecimal()
{
    // The field takes "010" for ten; the question must go to 127.0.0.10, not to 127.0.0.8.
    REQUIRE_PRIVATE_NETWORK(g_isolation);
    FakeResponder responder(QHostAddress(QStringLiteral("127.0.0.10")));
    QVERIFY(responder.isListening());
    responder.txt = {"class=Lumenfold"};
    QSignalSpy added(controller, &AddByIpAddressController::deviceAddedByIP);
    AddByIpAddressDialog* dialog = open();
    type(QStringLiteral("127.000.000.010"));
    QVERIFY(dialog->addButton()->isEnabled());
    QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
    QVERIFY(added.wait(3000));
    // The delivered address is the normalized one, without the zeros typed.
    QCOMPARE(added.at(0).at(0).value<BonjourInfo>().ipAddress, QStringLiteral("127.0.0.10"));
}

void TestAddByIpAddress::otherAnswerSaysNotFound()
{
    REQUIRE_PRIVATE_NETWORK(g_isolation);
    FakeResponder responder;
    responder.mode = FakeResponder::AnswerWithWrongId;
    QSignalSpy added(controller, &AddByIpAddressController::deviceAddedByIP);
    AddByIpAddressDialog* dialog = open();
    type(QStringLiteral("127.0.0.1"));
    QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
    // The verdict comes some time after the click; the macro polls for up to its default five
    // seconds.
    QTRY_COMPARE(dialog->state(), AddByIpAddressDialog::NotFound);
    QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("No Lumenfold found"));
    QVERIFY(!dialog->addressField()->isVisible());
    QVERIFY(!dialog->addButton()->isVisible());
    QVERIFY(!dialog->busyButton()->isVisible());
    QVERIFY(dialog->closeButton()->isVisible());
    QCOMPARE(added.count(), 0);
    shoot(QStringLiteral("addbyaddress-3-notfound"));

    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    QVERIFY(!controller->query());
    // Opening again has to undo what NotFound hid, so the field's visibility is checked as well as
    // the state.
    open();
    QCOMPARE(dialog->state(), AddByIpAddressDialog::Entry);
    QVERIFY(dialog->addressField()->isVisible());
}

void TestAddByIpAddress::cancelStopsTheQuestions()
{
    REQUIRE_PRIVATE_NETWORK(g_isolation);
    FakeResponder responder;
    responder.mode = FakeResponder::Silent;
    AddByIpAddressDialog* dialog = open();
    type(QStringLiteral("127.0.0.1"));
    QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
    // Waits for the first question so that the cancel meets a query already under way, not one
    // that has yet to send.
    QTRY_COMPARE(responder.questions.size(), 1);
    QTest::mouseClick(dialog->busyButton(), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    QVERIFY(!controller->query());
    // Longer than one retry interval: a query still alive would have sent its second question by
    // then, and the count below would be 2.
    QTest::qWait(BonjourInfoQuery::kRetryIntervalMs + 500);
    QCOMPARE(responder.questions.size(), 1);
}

void TestAddByIpAddress::otherStatesLeaveTheDialogAlone()
{
    AddByIpAddressDialog* dialog = open();
    // A number outside the states used here: setState ignores it, and the dialog keeps both its
    // state and its visible widgets.
    dialog->setState(AddByIpAddressDialog::State(7));
    QCOMPARE(dialog->state(), AddByIpAddressDialog::Entry);
    QVERIFY(dialog->addressField()->isVisible());
}

void TestAddByIpAddress::typedTextIsKeptAndJudged_data()
{
    // Every key typed stays in the field; only a complete address enables Add, and text that can
    // never become one says so at once.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    // True where the prompt changes to "Not an IPv4 address". Rows with both flags false are
    // unfinished: Add is off, but the text is not called wrong.
    QTest::addColumn<bool>("pointedOut");
    QTest::newRow("octet over 255") << "256.1.1.1" << false << true;
    QTest::newRow("last octet over 255") << "10.0.0.300" << false << true;
    QTest::newRow("IPv6 link-local") << "fe80::1" << false << true;
    QTest::newRow("host name") << "unit.local" << false << true;
    QTest::newRow("five numbers") << "1.2.3.4.5" << false << true;
    QTest::newRow("four digits") << "1000.1.1.1" << false << true;
    QTest::newRow("space inside") << "10.0. 0.1" << false << true;
    QTest::newRow("partial") << "192.168." << false << false;
    QTest::newRow("empty octet in the middle") << "1..2" << false << false;
    QTest::newRow("complete") << "10.0.0.255" << true << false;
    // Up to three digits per number are taken, zeros included; the row with 1000 shows that a
    // fourth is not.
    QTest::newRow("leading zeros") << "010.000.000.001" << true << false;
}

void TestAddByIpAddress::typedTextIsKeptAndJudged()
{
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QFETCH(bool, pointedOut);
    AddByIpAddressDialog* dialog = open();
    type(text);
    QCOMPARE(dialog->address(), text);
    QCOMPARE(dialog->addButton()->isEnabled(), enabled);
    QCOMPARE(dialog->promptLabel()->text(),
             pointedOut ? QStringLiteral("Not an IPv4 address") : QStringLiteral("Enter IP address"));
    if (!enabled) {
        // Return does not ask either.
        QTest::keyClick(dialog->addressField(), Qt::Key_Return);
        QCOMPARE(dialog->state(), AddByIpAddressDialog::Entry);
        // No query object means that Return was ignored outright, not that a query was started and
        // then dropped.
        QVERIFY(!controller->query());
    }
}

void TestAddByIpAddress::deviceNoFamilyTakesKeepsTheDialogOpen()
{
    REQUIRE_PRIVATE_NETWORK(g_isolation);
    FakeResponder responder;
    // A proper answer of a class that the handler from init refuses, so the outcome is NotHandled
    // and not NotFound.
    responder.txt = {"class=Other", "name=Other X"};
    QSignalSpy added(controller, &AddByIpAddressController::deviceAddedByIP);
    AddByIpAddressDialog* dialog = open();
    type(QStringLiteral("127.0.0.1"));
    QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
    QTRY_COMPARE(dialog->state(), AddByIpAddressDialog::NotHandled);
    // The device did reach the handler, so the missing signal is due to the refusal and not to a
    // lost answer.
    QCOMPARE(offered, QStringList{"Bench Unit"});
    QCOMPARE(added.count(), 0);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("Not a Lumenfold"));
    QCOMPARE(dialog->promptLabel()->text(), QStringLiteral("The device at 127.0.0.1 is not one this program handles."));
    QVERIFY(dialog->addressField()->isVisible());
    shoot(QStringLiteral("addbyaddress-4-nothandled"));

    // Correcting the address goes back to entry.
    type(QStringLiteral("127.0.0.2"));
    QCOMPARE(dialog->state(), AddByIpAddressDialog::Entry);
    QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("Add a Lumenfold"));
    QCOMPARE(dialog->promptLabel()->text(), QStringLiteral("Enter IP address"));
}

void TestAddByIpAddress::noCloseAfterNotFound()
{
    REQUIRE_PRIVATE_NETWORK(g_isolation);
    FakeResponder responder;
    responder.mode = FakeResponder::AnswerWithWrongId;
    // A class the handler would accept: if the late answer were taken, the device would be
    // delivered and the test would notice.
    responder.txt = {"class=Lumenfold"};
    QSignalSpy added(controller, &AddByIpAddressController::deviceAddedByIP);
    AddByIpAddressDialog* dialog = open();
    type(QStringLiteral("127.0.0.1"));
    QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
    QTRY_COMPARE(dialog->state(), AddByIpAddressDialog::NotFound);
    // A good answer that comes after "not found" is not taken.
    responder.mode = FakeResponder::Answer;
    // The mode is switched first, so this repeat is a matching answer to the question already
    // asked.
    responder.answerAgain();
    // Gives the late answer time to arrive; the checks below would otherwise pass before it came.
    QTest::qWait(500);
    QCOMPARE(dialog->state(), AddByIpAddressDialog::NotFound);
    QVERIFY(dialog->isVisible());
    QCOMPARE(added.count(), 0);
}

void TestAddByIpAddress::hostWithTwoServicesOffersEach()
{
    REQUIRE_PRIVATE_NETWORK(g_isolation);
    FakeResponder responder;
    responder.txt = {"class=Other"};
    // The host's first service is refused by the handler and this second one accepted, so a query
    // that stopped at the first refusal would deliver nothing.
    responder.moreServices = {{"Second Unit", {"class=Lumenfold", "name=Lumenfold C3"}, true}};
    QSignalSpy added(controller, &AddByIpAddressController::deviceAddedByIP);
    AddByIpAddressDialog* dialog = open();
    type(QStringLiteral("127.0.0.1"));
    QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
    QVERIFY(added.wait(3000));
    // Both services are offered, in this order, yet only the accepted one leads to a signal.
    QCOMPARE(offered, (QStringList{"Bench Unit", "Second Unit"}));
    QCOMPARE(added.count(), 1);
    const BonjourInfo info = added.at(0).at(0).value<BonjourInfo>();
    QCOMPARE(info.deviceName(), QStringLiteral("Second Unit"));
    QCOMPARE(info.modelName(), QStringLiteral("Lumenfold C3"));
    QVERIFY(!dialog->isVisible());
}

// Written out because QTEST_MAIN would create the application object first, with no place before
// it for the call below. The exit status is qExec's, which is 0 only when no test failed.
int main(int argc, char** argv)
{
    // Before the application object, while the process has one thread.
    g_isolation = enterPrivateNetwork();
    QApplication app(argc, argv);
    TestAddByIpAddress test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_addbyipaddress.moc"
