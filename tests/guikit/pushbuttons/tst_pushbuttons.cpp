/*
 * Pins down the look of the card and launcher buttons. The data function gives one row per button
 * kind with the expected style sheet, font style and size; the test builds that button without
 * showing it and compares its properties. Style sheets are compared as whole strings, so a changed
 * space or tab fails the test even if the button would look the same.
 */
#include "cardpushbutton.h"
#include "colourpalette.h"
#include "commongui.h"
#include "launcherpushbutton.h"

#include <QtTest>

// The two text buttons carry their exact five style rules, font and size.
class TestPushButtons : public QObject
{
    Q_OBJECT

private slots:
    void looks_data();
    void looks();
};

void TestPushButtons::looks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("styleSheet");
    QTest::addColumn<int>("fontStyle");
    QTest::addColumn<QSize>("size");
    // The adjacent literals join into one string with nothing between the rules, so tabs and their
    // places count.
    QTest::newRow("card")
        << "card"
        << "QPushButton {\tbackground-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f1f1f1, stop:1 #d0d0d0);"
           "\tborder: 1px solid #b5b5b5; border-radius: 4px;\tcolor: #474747;}"
           "QPushButton:pressed {\tbackground-color: #d0d0d0;}"
           "QPushButton:toggled {\tbackground-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 white, stop:1 #f1f1f1);}"
           "QPushButton:disabled {\tbackground-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgba(241, 241, 241, 100), stop:1 rgba(208, 208, 208, 100));"
           "\tborder: 1px solid rgba(181, 181, 181, 100); border-radius: 4px;\tcolor: rgba(71, 71, 71, 100);}"
           "QPushButton:default {\tborder: 1px solid rgba(100, 100, 100, 180);}"
        << int(CommonGui::Regular12) << QSize(114, 25);
    QTest::newRow("launcher")
        << "launcher"
        << "QPushButton {\tbackground-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3a3a3a, stop:1 #282828);"
           "\tborder: 1px solid #171717; border-radius: 4px;\tcolor: #d0d0d0;}"
           "QPushButton:pressed {\tbackground-color: #282828;}"
           "QPushButton:toggled {\tbackground-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2d2d2d, stop:1 #1a1a1a);}"
           "QPushButton:disabled {\tbackground-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgba(58, 58, 58, 100), stop:1 rgba(40, 40, 40, 100));"
           "\tborder: 1px solid rgba(23, 23, 23, 100); border-radius: 4px;\tcolor: rgba(208, 208, 208, 100);}"
           "QPushButton:default {\tborder: 1px solid rgba(100, 100, 100, 180);}"
        << int(CommonGui::Regular13) << QSize(114, 28);
}

// Runs once per row.
void TestPushButtons::looks()
{
    QFETCH(QString, kind);
    QFETCH(QString, styleSheet);
    QFETCH(int, fontStyle);
    QFETCH(QSize, size);
    // The accent colour is the kit's default here; the product settings may change it later.
    QCOMPARE(ColourPalette::kAccentColour, QColor(100, 100, 100));
    // The button has no parent to delete it, so the pointer owns it. A kind other than "card"
    // builds a launcher button.
    std::unique_ptr<QPushButton> button;
    if (kind == "card")
        button.reset(new CardPushButton(QStringLiteral("Close")));
    else
        button.reset(new LauncherPushButton(QStringLiteral("Update Now")));
    QCOMPARE(button->styleSheet(), styleSheet);
    // The style draws a focused button in the palette's highlight: the kit's accent, not a blue.
    QCOMPARE(button->palette().color(QPalette::Highlight), ColourPalette::kAccentColour);
    // The string form covers family, size and weight in one comparison.
    QCOMPARE(button->font().toString(), CommonGui::font(fontStyle).toString());
    QCOMPARE(button->size(), size);
    // Minimum and maximum both equal to the size mean that a layout cannot stretch or shrink the
    // button.
    QCOMPARE(button->minimumSize(), size);
    QCOMPARE(button->maximumSize(), size);
}

QTEST_MAIN(TestPushButtons)
#include "tst_pushbuttons.moc"
