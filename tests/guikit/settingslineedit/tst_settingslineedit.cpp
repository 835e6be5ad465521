/*
 * Runs the settings fields in a real window, because focus decides much of what they do. For each
 * test init() builds a window with one plain line edit, make() puts the field under test above it,
 * and cleanup() destroys both. The tests then set or type text, move focus between the two fields,
 * and compare icon, text and signal counts. The verifier, clearing and alert tests need no second
 * field and build their own objects.
 */
#include "customlineedit.h"
#include "ipaddressedit.h"
#include "ipaddressvalidator.h"
#include "ipportedit.h"
#include "nonemptyvalidator.h"
#include "settingsalertandresponse.h"
#include "settingslineedit.h"
#include "sharedvalidators.h"
#include "unsignedintvalidator.h"

#include <QLabel>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

// The settings text fields: the status icon, Return moving on, and the committed text of
// CustomLineEdit.
class TestSettingsLineEdit : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void statusIcon_data();
    void statusIcon();
    void statusIconCanBeSwitchedOff();
    void returnMovesFocusOn();
    void standardVerifiersUseSharedObjects();
    void commitAndDiscard();
    void newTextReportedOnceOnReturn();
    void unusableTextIsNotLeftBehind();
    void clearTextEmptiesEverything();
    void alertAndResponse();

private:
    template <typename Edit> Edit* make();

    // Set up by init() before each test function and each data row, so no text or focus carries
    // over from one row to the next.
    QWidget* window = nullptr;
    QLineEdit* other = nullptr;
};

void TestSettingsLineEdit::init()
{
    // make() casts this layout to QVBoxLayout without a check, so it has to stay of that type.
    window = new QWidget;
    new QVBoxLayout(window);
    other = new QLineEdit(window);
    window->layout()->addWidget(other);
}

void TestSettingsLineEdit::cleanup()
{
    // Takes the child widgets with it: the other field and whatever make() added. Tests must not
    // delete them.
    delete window;
    window = nullptr;
}

// The window owns the returned field. Activation matters because a widget gets keyboard focus only
// in an active window; if it fails there is just a warning here, and the tests that wait for
// hasFocus() fail on their own.
template <typename Edit> Edit* TestSettingsLineEdit::make()
{
    auto* edit = new Edit(window);
    // First in the focus chain, so that Return moves to the other field.
    static_cast<QVBoxLayout*>(window->layout())->insertWidget(0, edit);
    QWidget::setTabOrder(edit, other);
    window->show();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        qWarning("window did not become active");
    return edit;
}

void TestSettingsLineEdit::statusIcon_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<int>("icon");
    QTest::newRow("acceptable, focused") << "10.0.0.1" << true << int(SettingsLineEdit::OkIcon);
    QTest::newRow("acceptable, not focused") << "10.0.0.1" << false << int(SettingsLineEdit::NoIcon);
    QTest::newRow("partial, focused") << "10.0" << true << int(SettingsLineEdit::AlertIcon);
    QTest::newRow("partial, not focused") << "10.0" << false << int(SettingsLineEdit::AlertIcon);
}

void TestSettingsLineEdit::statusIcon()
{
    QFETCH(QString, text);
    QFETCH(bool, focused);
    QFETCH(int, icon);
    auto* edit = make<SettingsLineEdit>();
    edit->setStandardVerifier(SettingsLineEdit::IpAddressVerifier);
    QVERIFY(edit->statusIconLabel()->isHidden());
    QCOMPARE(edit->height(), 27);
    if (focused) {
        // Focus has to arrive before the text is set, since the icon expected right after
        // setText() depends on it.
        edit->setFocus();
        QTRY_VERIFY(edit->hasFocus());
    }
    edit->setText(text);
    QCOMPARE(int(edit->statusIcon()), icon);
    QCOMPARE(edit->statusIconLabel()->isVisible(), icon != SettingsLineEdit::NoIcon);
    // The 17-pixel icon starts 23 pixels from the right edge, which leaves a margin of 6: in a
    // field 200 wide it covers x 177 to 193. The place is checked for the hidden icon too.
    QCOMPARE(edit->statusIconLabel()->geometry(), QRect(edit->width() - 23, 7, 17, 17));
    if (focused && icon == SettingsLineEdit::OkIcon) {
        // Leaving the field with usable text puts the icon away.
        other->setFocus();
        QTRY_VERIFY(!edit->hasFocus());
        QCOMPARE(int(edit->statusIcon()), int(SettingsLineEdit::NoIcon));
    }
}

void TestSettingsLineEdit::statusIconCanBeSwitchedOff()
{
    auto* edit = make<SettingsLineEdit>();
    edit->setStandardVerifier(SettingsLineEdit::NonEmptyVerifier);
    edit->setText(QStringLiteral("x"));
    // The field held "x" first, so this is a real change from acceptable to empty text and not a
    // call on an already empty field.
    edit->clear();
    QCOMPARE(int(edit->statusIcon()), int(SettingsLineEdit::AlertIcon));
    // Switching off must hide an alert that is already up, and the second round of text and
    // clear() shows that later edits do not bring it back.
    edit->setStatusIconEnabled(false);
    QVERIFY(!edit->statusIconLabel()->isVisible());
    edit->setText(QStringLiteral("y"));
    edit->clear();
    QVERIFY(!edit->statusIconLabel()->isVisible());
}

void TestSettingsLineEdit::returnMovesFocusOn()
{
    auto* edit = make<SettingsLineEdit>();
    QSignalSpy returned(edit, SIGNAL(returnPressed()));
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    QTest::keyClick(edit, Qt::Key_Return);
    QTRY_VERIFY(other->hasFocus());
    QCOMPARE(returned.count(), 1); // still reported, for dialogs that act on Return
}

void TestSettingsLineEdit::standardVerifiersUseSharedObjects()
{
    SettingsLineEdit edit;
    edit.setStandardVerifier(SettingsLineEdit::NonEmptyVerifier);
    // Compares addresses, not behaviour: the field must hold the very object that SharedValidators
    // hands out. The cast gives both sides of QCOMPARE the same pointer type.
    QCOMPARE(edit.validator(), static_cast<const QValidator*>(SharedValidators::nonEmpty()));
    edit.setStandardVerifier(SettingsLineEdit::IpAddressVerifier);
    QCOMPARE(edit.validator(), static_cast<const QValidator*>(SharedValidators::ipAddress()));
    IpAddressEdit address;
    QCOMPARE(address.validator(), static_cast<const QValidator*>(SharedValidators::ipAddressEdit()));
    IpPortEdit port;
    QCOMPARE(port.validator(), static_cast<const QValidator*>(SharedValidators::ipPort()));
}

void TestSettingsLineEdit::commitAndDiscard()
{
    auto* edit = make<CustomLineEdit>();
    // Sets the shown and the committed text together, so the field does not count as edited until
    // the user types.
    edit->setDefaultText(QStringLiteral("Studio"));
    QCOMPARE(edit->text(), QStringLiteral("Studio"));
    QVERIFY(!edit->isEdited());
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    QTest::keyClicks(edit, QStringLiteral(" A"));
    QVERIFY(edit->isEdited());
    QCOMPARE(edit->text(), QStringLiteral("Studio A"));
    QTest::keyClick(edit, Qt::Key_Escape);
    QCOMPARE(edit->text(), QStringLiteral("Studio"));
    QVERIFY(!edit->isEdited());
    QTest::keyClicks(edit, QStringLiteral("!"));
    // Does from code what Escape did above from the keyboard: the typed "!" goes and the committed
    // text returns.
    edit->discardEdits();
    QCOMPARE(edit->text(), QStringLiteral("Studio"));
}

void TestSettingsLineEdit::newTextReportedOnceOnReturn()
{
    auto* edit = make<CustomLineEdit>();
    edit->setDefaultText(QStringLiteral("one"));
    QSignalSpy spy(edit, SIGNAL(editingFinishedWithNewText()));
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    QTest::keyClicks(edit, QStringLiteral("two"));
    QTest::keyClick(edit, Qt::Key_Return); // finishes, and the focus change finishes again
    QTRY_VERIFY(other->hasFocus());
    QCOMPARE(spy.count(), 1);
    QVERIFY(!edit->isEdited());
    QCOMPARE(edit->committedText(), QStringLiteral("one")); // the owner commits, not the field
    // The test plays the owner and commits the typed text, so the second round starts with shown
    // and committed text equal.
    edit->setDefaultText(edit->text());

    // Finishing without a change reports nothing.
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    // The spy has counted since the start, so 1 means that the second visit to the field added
    // nothing.
    QCOMPARE(spy.count(), 1);
}

void TestSettingsLineEdit::unusableTextIsNotLeftBehind()
{
    auto* edit = make<IpAddressEdit>();
    edit->setDefaultText(QStringLiteral("0.0.0.0"));
    QSignalSpy spy(edit, SIGNAL(editingFinishedWithNewText()));
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("192.168"));
    QCOMPARE(edit->text(), QStringLiteral("192.168"));
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    QCOMPARE(edit->text(), QStringLiteral("0.0.0.0"));
    QCOMPARE(spy.count(), 0);
}

void TestSettingsLineEdit::clearTextEmptiesEverything()
{
    CustomLineEdit edit;
    edit.setDefaultText(QStringLiteral("abc"));
    edit.clearText();
    QVERIFY(edit.text().isEmpty());
    // The committed text has to go as well, or "abc" would remain as the text to return to.
    QVERIFY(edit.committedText().isEmpty());
    QVERIFY(edit.styleSheet().isEmpty());
}

void TestSettingsLineEdit::alertAndResponse()
{
    QWidget page;
    SettingsAlertAndResponse pair;
    pair.label = new QLabel(&page);
    pair.response = new QWidget(&page);
    // isVisible() is false for a child of a hidden window, so the page must be shown before the
    // response widget is checked.
    page.show();
    pair.setAlarmed(true, QStringLiteral("Battery low"));
    QCOMPARE(pair.label->text(), QStringLiteral("Battery low"));
    QVERIFY(pair.response->isVisible());
    // WindowText is the palette role in which a QLabel draws its text.
    QCOMPARE(pair.label->palette().color(QPalette::WindowText), ColourPalette::kAccentColour);
    pair.setAlarmed(false, QStringLiteral("Battery fine"));
    QVERIFY(!pair.response->isVisible());
    QCOMPARE(pair.label->palette().color(QPalette::WindowText), ColourPalette::kWinterSkyGray);
    SettingsAlertAndResponse empty; // no widgets: nothing to do, nothing breaks
    empty.setAlarmed(true, QStringLiteral("x"));
}

QTEST_MAIN(TestSettingsLineEdit)
#include "tst_settingslineedit.moc"
