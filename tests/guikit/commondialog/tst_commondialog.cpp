/*
 * Checks a dialog sheet laid over a QMainWindow by driving its mode calls and reading its child
 * widgets back through their accessors. A new window and a hidden sheet are built for each test
 * and each data row, so state set by one row does not leak into the next. Tests that read
 * isVisible() must show the sheet first, while others use isHidden(), and the keyboard tests must
 * wait for an active window before focus means anything.
 */
#include "busybutton.h"
#include "cardpushbutton.h"
#include "commondialog.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QMainWindow>
#include <QProgressBar>
#include <QSignalSpy>
#include <QtTest>

// The sheet over the main window: covering and centring, its text and action modes, and the
// progress display.
class TestCommonDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void coversWindowAndFollowsResize();
    void startsHiddenWithEverythingButBusyVisible();
    void textModes();
    void balancedMessageLines_data();
    void balancedMessageLines();
    void actionModes_data();
    void actionModes();
    void progressSequences_data();
    void progressSequences();
    void buttonsEmit();
    void sheetTakesClicks();
    void keysDoNotReachWidgetsUnderTheSheet();
    void keyboardStopsAreTheShownButtons_data();
    void keyboardStopsAreTheShownButtons();

private:
    QMainWindow* window = nullptr;
    CommonDialog* dialog = nullptr;
};

// Qt Test calls this before each test function and again for each data row. The window is shown
// here but the sheet is not, since several tests depend on choosing when it appears. The 780 by
// 680 size is the basis of the geometry numbers in coversWindowAndFollowsResize().
void TestCommonDialog::init()
{
    window = new QMainWindow;
    window->resize(780, 680);
    window->show();
    dialog = new CommonDialog(window);
}

// The sheet was given the window as its parent, so deleting the window deletes the sheet too. Its
// pointer is just reset, as deleting it afterwards would free it twice.
void TestCommonDialog::cleanup()
{
    delete window;
    window = nullptr;
    dialog = nullptr;
}

void TestCommonDialog::coversWindowAndFollowsResize()
{
    dialog->show();
    QCOMPARE(dialog->geometry(), QRect(QPoint(0, 0), window->size()));
    // The 480 by 180 frame is centred: (780 - 480) / 2 = 150 and (680 - 180) / 2 = 250.
    QCOMPARE(dialog->contentFrame()->geometry(), QRect(150, 250, 480, 180));
    QCOMPARE(dialog->objectName(), QStringLiteral("vidadUredozoDialogBackground"));
    QVERIFY(dialog->styleSheet().contains(QStringLiteral("rgba(23, 23, 23, 150)")));

    // The odd differences pin down the rounding: 421 / 2 gives 210 and 597 / 2 gives 298 in
    // integer division.
    window->resize(901, 777);
    QCOMPARE(dialog->size(), QSize(901, 777));
    QCOMPARE(dialog->contentFrame()->pos(), QPoint((901 - 480) / 2, (777 - 180) / 2));

    // Resized while hidden: covers the window again when shown.
    dialog->hide();
    window->resize(1000, 800);
    dialog->show();
    QCOMPARE(dialog->size(), QSize(1000, 800));
    QCOMPARE(dialog->contentFrame()->pos(), QPoint(260, 310));
}

void TestCommonDialog::startsHiddenWithEverythingButBusyVisible()
{
    QVERIFY(dialog->isHidden());
    // isHidden() reports the widget's own hidden flag, whereas isVisible() would be false for each
    // part here because the sheet around them is not shown.
    for (QWidget* w : std::initializer_list<QWidget*>{dialog->titleLabel(), dialog->messageLabel(),
                                                      dialog->singleTextLabel(), dialog->percentageLabel(),
                                                      dialog->noButton(), dialog->yesButton(),
                                                      dialog->closeButton(), dialog->progressBar()})
        QVERIFY(!w->isHidden());
    QVERIFY(dialog->busyButton()->isHidden());
    QVERIFY(!dialog->busyButton()->isBusy());
    QCOMPARE(dialog->busyButton()->pos(), QPoint((480 - 32) / 2, 125));
    QCOMPARE(dialog->noButton()->text(), QStringLiteral("Cancel"));
    QCOMPARE(dialog->yesButton()->text(), QStringLiteral("Accept"));
    QCOMPARE(dialog->closeButton()->text(), QStringLiteral("Close"));
    QCOMPARE(dialog->progressBar()->minimum(), 0);
    QCOMPARE(dialog->progressBar()->maximum(), 100);
}

void TestCommonDialog::textModes()
{
    dialog->showOneText(QStringLiteral("Updating failed."));
    QVERIFY(dialog->titleLabel()->isHidden());
    QVERIFY(dialog->messageLabel()->isHidden());
    QVERIFY(!dialog->singleTextLabel()->isHidden());
    QCOMPARE(dialog->singleTextLabel()->text(), QStringLiteral("Updating failed."));

    dialog->showTwoTexts(QStringLiteral("Title"), QStringLiteral("Message"));
    QVERIFY(!dialog->titleLabel()->isHidden());
    QVERIFY(!dialog->messageLabel()->isHidden());
    QVERIFY(dialog->singleTextLabel()->isHidden());
    QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("Title"));
    QCOMPARE(dialog->messageLabel()->text(), QStringLiteral("Message"));
}

void TestCommonDialog::balancedMessageLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("broken"); // a message that needs two lines gets one even break
    const QString success = QStringLiteral("Your Pixavon has been updated to the latest software and is ready to use.");
    QTest::newRow("one line") << "Message" << false;
    QTest::newRow("two lines") << success << true;
    QTest::newRow("its own line break") << "First line\nsecond line" << false;
    QTest::newRow("rich text") << "<b>" + success + "</b>" << false;
    QTest::newRow("more than two lines") << success + ' ' + success + ' ' + success << false;
}

// A message one line too long for the sheet would wrap with a short last line (often one
// word): it is broken where its two lines come out most even instead.
void TestCommonDialog::balancedMessageLines()
{
    QFETCH(QString, text);
    QFETCH(bool, broken);
    QLabel* label = dialog->messageLabel();
    const QFontMetrics metrics(label->font());
    const int width = label->width();
    const bool needsTwo = !text.contains('\n') && !text.contains('<') && metrics.horizontalAdvance(text) > width;
    dialog->showTwoTexts(QStringLiteral("Title"), text);
    const QString shown = label->text();
    if (!broken) {
        QCOMPARE(shown, text);
        return;
    }
    // Guards the test itself: with a font narrow enough for the sentence to fit on one line, no
    // break is due and the checks below would blame the dialog wrongly.
    QVERIFY2(needsTwo, "the row's message fits one line of this font");
    const QStringList lines = shown.split('\n');
    QCOMPARE(lines.size(), 2);
    // Joining with a space must restore the text, so the break replaces exactly one space and no
    // word is lost or split.
    QCOMPARE(lines.join(' '), text);
    const int first = metrics.horizontalAdvance(lines.at(0));
    const int second = metrics.horizontalAdvance(lines.at(1));
    QVERIFY(first <= width && second <= width);
    QVERIFY2(lines.at(1).count(' ') >= 2, qPrintable(lines.at(1)));
    // Even: moving the word at the break to the other line would not make them closer.
    const QString moved = lines.at(0).section(' ', -1);
    // Moving a word shifts the difference by twice its width, the space included, so the break is
    // best while the difference is at most that width once. With lines of 300 and 220 and a word
    // of 50, the difference 80 is over 50, and moving the word would give 250 and 270, so such a
    // break fails.
    QVERIFY(qAbs(first - second) <= metrics.horizontalAdvance(moved + ' '));
}

// The before column puts the sheet into another mode first, so that the rows also catch parts left
// over from it, such as a busy indicator still running under two buttons.
void TestCommonDialog::actionModes_data()
{
    // Visible parts after the mode: n = no and yes buttons, c = close button, p = progress bar
    // and percentage, b = busy indicator (shown and animating).
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("visible");
    QTest::newRow("two buttons") << "" << "two" << "n";
    QTest::newRow("two buttons after busy") << "busy" << "two" << "n";
    QTest::newRow("one button") << "" << "one" << "c";
    QTest::newRow("one button after progress") << "progress" << "one" << "c";
    QTest::newRow("progress") << "two" << "progress" << "p";
    QTest::newRow("busy") << "one" << "busy" << "b";
}

void TestCommonDialog::actionModes()
{
    QFETCH(QString, before);
    QFETCH(QString, mode);
    QFETCH(QString, visible);
    // Visibility of the parts and the indicator's animation both need the sheet on screen, so it
    // is shown before the modes are applied.
    dialog->show();
    auto apply = [this](const QString& m) {
        if (m == "two")
            dialog->showTwoButtons(QStringLiteral("Cancel"), QStringLiteral("Update"));
        else if (m == "one")
            dialog->showOneButton(QStringLiteral("Done"));
        else if (m == "progress")
            dialog->showProgressBar();
        else if (m == "busy")
            dialog->showBusyButton();
    };
    apply(before);
    apply(mode);

    const bool n = visible.contains('n'), c = visible.contains('c'), p = visible.contains('p'),
               b = visible.contains('b');
    QCOMPARE(dialog->noButton()->isVisible(), n);
    QCOMPARE(dialog->yesButton()->isVisible(), n);
    QCOMPARE(dialog->closeButton()->isVisible(), c);
    QCOMPARE(dialog->progressBar()->isVisible(), p);
    QCOMPARE(dialog->percentageLabel()->isVisible(), p);
    QCOMPARE(dialog->busyButton()->isVisible(), b);
    QCOMPARE(dialog->busyButton()->isBusy(), b);
    QCOMPARE(dialog->busyButton()->isAnimating(), b);
    if (n) {
        QCOMPARE(dialog->noButton()->text(), QStringLiteral("Cancel"));
        QCOMPARE(dialog->yesButton()->text(), QStringLiteral("Update"));
    }
    if (c)
        QCOMPARE(dialog->closeButton()->text(), QStringLiteral("Done"));
}

// Each row is a series of setProgress() calls and the state after the last one. A negative
// percentage switches to the endless display, which QProgressBar draws when minimum and maximum
// are both 0. In the row -1, -1, 40 the maximum has to go from 0 back to 100.
void TestCommonDialog::progressSequences_data()
{
    QTest::addColumn<QList<int>>("calls");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    QTest::newRow("percentage") << QList<int>{0, 40} << "40%" << 100 << 40;
    QTest::newRow("endless once") << QList<int>{-1} << "..." << 0 << 0;
    QTest::newRow("endless twice stays one bar") << QList<int>{-1, -5} << "..." << 0 << 0;
    QTest::newRow("endless then 40") << QList<int>{-1, -1, 40} << "40%" << 100 << 40;
    QTest::newRow("zero") << QList<int>{55, 0} << "0%" << 100 << 0;
    QTest::newRow("full") << QList<int>{100} << "100%" << 100 << 100;
}

void TestCommonDialog::progressSequences()
{
    QFETCH(QList<int>, calls);
    QFETCH(QString, text);
    QFETCH(int, maximum);
    QFETCH(int, value);
    dialog->showProgressBar();
    for (int percent : calls)
        dialog->setProgress(percent);
    QCOMPARE(dialog->percentageLabel()->text(), text);
    QCOMPARE(dialog->progressBar()->minimum(), 0);
    QCOMPARE(dialog->progressBar()->maximum(), maximum);
    QCOMPARE(dialog->isIndeterminate(), maximum == 0);
    // With a maximum of 0 the value carries no meaning, so the 0 in the value column of the
    // endless rows is not compared.
    if (maximum != 0)
        QCOMPARE(dialog->progressBar()->value(), value);
}

void TestCommonDialog::buttonsEmit()
{
    QSignalSpy no(dialog, SIGNAL(noClicked()));
    QSignalSpy yes(dialog, SIGNAL(yesClicked()));
    QSignalSpy close(dialog, SIGNAL(closeClicked()));
    dialog->show();
    dialog->showTwoButtons(QStringLiteral("Cancel"), QStringLiteral("Update"));
    QTest::mouseClick(dialog->noButton(), Qt::LeftButton);
    QTest::mouseClick(dialog->yesButton(), Qt::LeftButton);
    dialog->showOneButton(QStringLiteral("Close"));
    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    dialog->showBusyButton();
    QTest::mouseClick(dialog->busyButton(), Qt::LeftButton);
    QCOMPARE(no.count(), 1);
    QCOMPARE(yes.count(), 1);
    QCOMPARE(close.count(), 2); // the close button and the busy indicator
}

void TestCommonDialog::sheetTakesClicks()
{
    // A button of the window under the sheet must not react while the sheet is shown.
    auto* central = new QWidget;
    window->setCentralWidget(central);
    auto* under = new QPushButton(QStringLiteral("under"), central);
    under->setGeometry(10, 10, 100, 30);
    under->show();
    QSignalSpy clicked(under, SIGNAL(clicked()));
    dialog->show();
    const QPoint inSheet = dialog->mapFromGlobal(under->mapToGlobal(QPoint(50, 15)));
    // childAt() finds the topmost widget at that spot, which shows that a real click would land on
    // the sheet. The simulated click below is sent to the sheet directly, so it tests the other
    // half: the sheet does not pass it on.
    QCOMPARE(window->childAt(window->mapFromGlobal(under->mapToGlobal(QPoint(50, 15)))), dialog);
    QTest::mouseClick(dialog, Qt::LeftButton, Qt::NoModifier, inSheet);
    QCOMPARE(clicked.count(), 0);
}

void TestCommonDialog::keysDoNotReachWidgetsUnderTheSheet()
{
    auto* central = new QWidget;
    window->setCentralWidget(central);
    auto* under = new QPushButton(QStringLiteral("under"), central);
    under->setGeometry(10, 10, 100, 30);
    under->show();
    // setFocus() takes effect at once only in an active window, hence the activation before it and
    // the wait after it.
    QApplication::setActiveWindow(window);
    under->setFocus();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QSignalSpy clicked(under, SIGNAL(clicked()));

    dialog->showTwoTexts(QStringLiteral("Title"), QStringLiteral("Message"));
    dialog->showOneButton(QStringLiteral("Close"));
    QSignalSpy closeClicked(dialog, SIGNAL(closeClicked()));
    dialog->show();
    QVERIFY2(!under->hasFocus(), "the sheet takes the focus from the widget under it");
    // The keys are sent straight to the button, past the focus, so a count of 0 shows that they
    // are held back from it and not just that the focus has moved.
    QTest::keyClick(under, Qt::Key_Space);
    QTest::keyClick(under, Qt::Key_Return);
    QCOMPARE(clicked.count(), 0);

    // The sheet's own button still works from the keyboard.
    QTest::keyClick(dialog->closeButton(), Qt::Key_Space);
    QCOMPARE(closeClicked.count(), 1);

    // Once the sheet is gone the window's button answers again.
    dialog->hide();
    // The same key on the same button now counts once, which confirms that the zero above was due
    // to the sheet and not to a button that ignores keys.
    QTest::keyClick(under, Qt::Key_Space);
    QCOMPARE(clicked.count(), 1);
}

// In the question row Return and Escape both give 1, so the first stop is the no button and
// neither key accepts. In the busy row Return presses the indicator, which emits closeClicked()
// and gives 3, while Escape emits nothing.
void TestCommonDialog::keyboardStopsAreTheShownButtons_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("stops"); // what Tab visits, from the focus the sheet gives
    QTest::addColumn<int>("returnKey");     // what Return on the first stop presses (a signal)
    QTest::addColumn<int>("escapeKey");     // what Escape presses
    // 0 nothing, 1 no, 2 yes, 3 close
    QTest::newRow("question") << "two" << QStringList{"no", "yes"} << 1 << 1;
    QTest::newRow("progress: the sheet alone") << "progress" << QStringList{"sheet"} << 0 << 0;
    QTest::newRow("result: one stop, the close button") << "one" << QStringList{"close"} << 3 << 3;
    QTest::newRow("busy: the indicator") << "busy" << QStringList{"busy"} << 3 << 0;
}

// Tab goes round the buttons the sheet shows and nothing else (no stop on the sheet itself or on
// a hidden button), and Return presses the focused one as Space does.
void TestCommonDialog::keyboardStopsAreTheShownButtons()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, stops);
    QFETCH(int, returnKey);
    QFETCH(int, escapeKey);
    // A push button takes the keyboard focus, so if Tab escaped from the sheet it would show up in
    // the visited list as "under".
    auto* central = new QPushButton(QStringLiteral("under"));
    window->setCentralWidget(central);
    QApplication::setActiveWindow(window);
    central->setFocus();
    QVERIFY(QTest::qWaitForWindowActive(window));

    // The question first, then the mode: the focus follows the buttons as they change.
    dialog->showTwoButtons(QStringLiteral("Cancel"), QStringLiteral("Update"));
    dialog->show();
    if (mode == QLatin1String("progress"))
        dialog->showProgressBar();
    else if (mode == QLatin1String("one"))
        dialog->showOneButton(QStringLiteral("Close"));
    else if (mode == QLatin1String("busy"))
        dialog->showBusyButton();
    QCoreApplication::processEvents();

    const QMap<QWidget*, QString> names{{dialog, "sheet"},
                                        {dialog->noButton(), "no"},
                                        {dialog->yesButton(), "yes"},
                                        {dialog->closeButton(), "close"},
                                        {dialog->busyButton(), "busy"},
                                        {central, "under"}};
    QStringList visited;
    // Two laps are made: the first fills visited, the second must repeat it. With two stops, i = 0
    // and 1 are recorded and i = 2 and 3 are compared with stops 0 and 1. Four Tabs bring the
    // focus back to the first stop, which the Return check below relies on.
    for (int i = 0; i < stops.size() * 2; ++i) {
        QWidget* focus = QApplication::focusWidget();
        const QString name = names.value(focus, focus ? focus->metaObject()->className() : "none");
        if (i < stops.size())
            visited << name;
        else
            QCOMPARE(name, stops.at(i % stops.size())); // and round again
        QTest::keyClick(focus ? focus : window, Qt::Key_Tab);
        QCoreApplication::processEvents();
    }
    QCOMPARE(visited, stops);

    QSignalSpy no(dialog, SIGNAL(noClicked()));
    QSignalSpy yes(dialog, SIGNAL(yesClicked()));
    QSignalSpy close(dialog, SIGNAL(closeClicked()));
    // Turns the spies into the code used in the table and clears them, so the Escape check does
    // not count the signal from Return. If several had fired, the lowest code would win.
    auto pressed = [&] {
        const int which = no.count() ? 1 : yes.count() ? 2 : close.count() ? 3 : 0;
        no.clear();
        yes.clear();
        close.clear();
        return which;
    };
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(pressed(), returnKey);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(pressed(), escapeKey);
}

QTEST_MAIN(TestCommonDialog)
#include "tst_commondialog.moc"
