/*
 * Sends mouse clicks with chosen modifier keys straight to a small shown button and counts its
 * secretClick() signals. A table feeds modifier sets and expected counts to the double-click test,
 * while the single click has its own test.
 */
#include "secretbutton.h"

#include <QSignalSpy>
#include <QtTest>

// Only a double-click with Shift held reveals the hidden action.
class TestSecretButton : public QObject
{
    Q_OBJECT

private slots:
    void doubleClick_data();
    void doubleClick();
    void singleClickWithShiftDoesNothing();
};

void TestSecretButton::doubleClick_data()
{
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("expected");
    QTest::newRow("plain") << int(Qt::NoModifier) << 0;
    QTest::newRow("shift") << int(Qt::ShiftModifier) << 1;
    QTest::newRow("control") << int(Qt::ControlModifier) << 0;
    QTest::newRow("alt") << int(Qt::AltModifier) << 0;
    // Shift counts even beside another key, so a comparison with exactly Qt::ShiftModifier would
    // fail this row.
    QTest::newRow("shift and control") << int(Qt::ShiftModifier | Qt::ControlModifier) << 1;
}

void TestSecretButton::doubleClick()
{
    QFETCH(int, modifiers);
    QFETCH(int, expected);
    SecretButton button;
    button.resize(20, 20);
    button.show();
    // The spy has to exist before the click, as it records only signals sent after it connects.
    QSignalSpy spy(&button, SIGNAL(secretClick()));
    QTest::mouseDClick(&button, Qt::LeftButton, Qt::KeyboardModifiers(modifiers), QPoint(10, 10));
    QCOMPARE(spy.count(), expected);
}

void TestSecretButton::singleClickWithShiftDoesNothing()
{
    SecretButton button;
    button.resize(20, 20);
    button.show();
    QSignalSpy spy(&button, SIGNAL(secretClick()));
    QTest::mouseClick(&button, Qt::LeftButton, Qt::ShiftModifier, QPoint(10, 10));
    QCOMPARE(spy.count(), 0);
}

QTEST_MAIN(TestSecretButton)
#include "tst_secretbutton.moc"
