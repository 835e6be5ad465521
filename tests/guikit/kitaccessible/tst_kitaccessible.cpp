/*
 * Checks the kit's widgets through Qt's accessibility interfaces, the same way a screen reader
 * would meet them. Each test builds a widget, queries its interface and compares role, name, state
 * or actions before and after a change. Announcements are checked through a shared list: a handler
 * installed once at the start appends every accessibility event to it, and it is emptied before
 * each test. Actions are triggered through the interface and observed as signals, which arrive
 * only when the event loop runs.
 */
#include "busybutton.h"
#include "commondialog.h"
#include "flatimagebutton.h"
#include "secretbutton.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QMainWindow>
#include <QProgressBar>
#include <QSignalSpy>
#include <QtTest>

namespace {
// The accessibility events Qt hands the platform, as (object, event type) pairs.
QList<QPair<QObject*, QAccessible::Event>> events;
// The event is valid only during this call, so just the object's address and the type are kept.
// The tests use the address for comparison only.
void recordEvent(QAccessibleEvent* event)
{
    events.append({event->object(), event->type()});
}

// Qt keeps and owns the interface, so callers must not delete it. The result is null for an object
// that has none.
QAccessibleInterface* accessible(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object);
}
} // namespace

// What assistive technology learns of the kit's own widgets: role, name, state, actions, and
// the events that announce a change.
class TestKitAccessible : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this once before the tests, and skips them all if it fails. The bridge may need
    // time to start, hence the wait of up to 20 seconds.
    void initTestCase()
    {
        // Run on a display with the platform's accessibility bridge on (see CMakeLists.txt):
        // only then do widgets send their events.
        QTRY_VERIFY2_WITH_TIMEOUT(QAccessible::isActive(), "no accessibility bridge: QT_LINUX_ACCESSIBILITY_ALWAYS_ON, xcb", 20000);
        QAccessible::installUpdateHandler(recordEvent);
    }
    // Runs before every test and every data row, so an event left from an earlier one cannot
    // satisfy a later check.
    void init() { events.clear(); }
    void imageButton_data();
    void imageButton();
    void pressActionClicks();
    void busyIndicator();
    void secretButtonOpensWithItsAction();
    void sheetIsAModalDialogNamedByItsHeading();
};

// The heard column is the name a user should be told: the accessible name where there is one,
// otherwise the tooltip. The checkable row expects a radio button's role instead of a push
// button's.
void TestKitAccessible::imageButton_data()
{
    QTest::addColumn<bool>("checkable");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("heard");
    QTest::newRow("named button") << false << "Next Device" << "" << int(QAccessible::Button) << "Next Device";
    QTest::newRow("picture named by its tooltip") << false << "" << "Add" << int(QAccessible::Button) << "Add";
    QTest::newRow("page dot: a choice") << true << "Device 2 of 3" << "" << int(QAccessible::RadioButton)
                                        << "Device 2 of 3";
}

void TestKitAccessible::imageButton()
{
    QFETCH(bool, checkable);
    QFETCH(QString, name);
    QFETCH(QString, tooltip);
    QFETCH(int, role);
    QFETCH(QString, heard);
    QWidget window;
    QPixmap picture(10, 10);
    picture.fill(Qt::gray);
    auto* button = new FlatImageButton(picture, &window);
    button->setCheckable(checkable);
    button->setAccessibleName(name);
    button->setToolTip(tooltip);
    window.show();

    // Fetched once and asked again after each change below: the interface reads the widget's
    // current state, not a snapshot.
    QAccessibleInterface* iface = accessible(button);
    QVERIFY(iface);
    QCOMPARE(int(iface->role()), role);
    QCOMPARE(iface->text(QAccessible::Name), heard);
    QVERIFY(iface->state().focusable);
    QVERIFY(!iface->state().disabled);
    QCOMPARE(bool(iface->state().checkable), checkable);
    QVERIFY(iface->actionInterface());
    QCOMPARE(iface->actionInterface()->actionNames().value(0), QAccessibleActionInterface::pressAction());

    if (checkable) {
        button->setChecked(true);
        QVERIFY(iface->state().checked);
        QVERIFY(events.contains({button, QAccessible::StateChanged}));
    }
    // A disabled button must also stop offering its press action, not merely report the disabled
    // state.
    button->setEnabled(false);
    QVERIFY(iface->state().disabled);
    QVERIFY(!iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
}

// The press comes from the event loop (an action that opens a modal window must not hold the
// screen reader's request), once.
void TestKitAccessible::pressActionClicks()
{
    FlatImageButton button;
    QSignalSpy clicked(&button, &FlatImageButton::clicked);
    accessible(&button)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Still zero straight after the request, which shows that doAction() returned before the
    // click. QTRY_COMPARE then runs the event loop until it comes.
    QCOMPARE(clicked.count(), 0);
    QTRY_COMPARE(clicked.count(), 1);
    // QTRY_COMPARE stops at the first click, so this wait gives an unwanted second one time to
    // show up.
    QTest::qWait(150);
    QCOMPARE(clicked.count(), 1);
}

void TestKitAccessible::busyIndicator()
{
    QWidget window;
    auto* busy = new BusyButton(&window);
    busy->setAccessibleName(QStringLiteral("Cancel"));
    window.show();
    QAccessibleInterface* iface = accessible(busy);
    QCOMPARE(iface->role(), QAccessible::Button);
    QVERIFY(!iface->state().busy);
    // The busy flag was clear just before, so the state and the event below both stem from this
    // call.
    busy->setBusy(true);
    QVERIFY(iface->state().busy);
    QVERIFY(events.contains({busy, QAccessible::StateChanged}));
}

void TestKitAccessible::secretButtonOpensWithItsAction()
{
    SecretButton secret;
    QSignalSpy opened(&secret, &SecretButton::secretClick);
    QAccessibleInterface* iface = accessible(&secret);
    QCOMPARE(iface->role(), QAccessible::Button);
    // The test sets no name, so this one has to come from the widget itself.
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Build Details"));
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QTRY_COMPARE(opened.count(), 1);
}

// The sheet is read by its heading, says each new state, and its progress bar has a value.
void TestKitAccessible::sheetIsAModalDialogNamedByItsHeading()
{
    QMainWindow window;
    window.resize(780, 680);
    auto* sheet = new CommonDialog(&window);
    window.show();
    // The first text is expected back as the dialog's accessible name, the second as its
    // description.
    sheet->showTwoTexts(QStringLiteral("Updating"), QStringLiteral("Do not unplug it."));
    sheet->showProgressBar();
    sheet->show();

    QAccessibleInterface* iface = accessible(sheet);
    QCOMPARE(iface->role(), QAccessible::Dialog);
    QVERIFY(iface->state().modal);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Updating"));
    QCOMPARE(iface->text(QAccessible::Description), QStringLiteral("Do not unplug it."));

    QAccessibleInterface* bar = accessible(sheet->findChild<QProgressBar*>());
    QVERIFY(bar && bar->valueInterface());
    // Showing the sheet has already produced events; clearing them leaves only what setProgress()
    // causes.
    events.clear();
    sheet->setProgress(40);
    QCOMPARE(bar->valueInterface()->currentValue().toInt(), 40);
    QVERIFY(events.contains({bar->object(), QAccessible::ValueChanged}));

    events.clear();
    // Changes the heading while the sheet is open. The new name must be readable and also
    // announced, or a screen reader would stay with the old one.
    sheet->showOneText(QStringLiteral("It failed."));
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("It failed."));
    QVERIFY(events.contains({sheet, QAccessible::NameChanged}));
}

// Supplies main() with a QApplication. The moc file is included below because the Q_OBJECT class
// is declared in this source file.
QTEST_MAIN(TestKitAccessible)
#include "tst_kitaccessible.moc"
