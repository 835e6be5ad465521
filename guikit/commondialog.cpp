/*
 * Builds a fixed 480 by 180 sheet that holds its text and action widgets from the start and
 * changes state by showing and hiding them. The two text methods choose between the heading pair
 * and the single line; the four action methods go through showActions(). The constructor hides
 * only the busy indicator, so both modes have to be chosen before the sheet is shown, or widgets
 * overlap. Clicks leave as signals, and setProgress() updates the bar without making it visible.
 */
#include "commondialog.h"

#include "busybutton.h"
#include "cardpushbutton.h"
#include "colourpalette.h"
#include "commongui.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>

using namespace ColourPalette;
using CommonGui::label;

namespace {
constexpr int kFrameWidth = 480;
constexpr int kFrameHeight = 180;

void place(QWidget* widget, int width, int height, int x, int y)
{
    widget->setFixedSize(width, height);
    widget->move(x, y);
}
} // namespace

CommonDialog::CommonDialog(QMainWindow* mainWindow)
    : VidadUredozoDialog(mainWindow)
{
    QFrame* frame = contentFrame();
    frame->setFixedSize(kFrameWidth, kFrameHeight);

    title = label(CommonGui::Regular15, kHurricaneGray, frame);
    title->setAlignment(Qt::AlignCenter);
    place(title, 440, 33, 20, 28);

    message = label(CommonGui::Regular13, kRaincloudGray, frame);
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    place(message, 440, 64, 20, 65);

    singleText = label(CommonGui::Regular15, kHurricaneGray, frame);
    singleText->setAlignment(Qt::AlignCenter);
    // Spans y 54 to 107, across the title (28 to 61) and the message (65 to 129), so this label
    // and that pair must not be visible together.
    place(singleText, 440, 53, 20, 54);

    percentage = label(CommonGui::Regular13, kRaincloudGray, frame);
    percentage->setAlignment(Qt::AlignCenter);
    place(percentage, 440, 33, 20, 124);

    no = new CardPushButton(tr("Cancel"), frame);
    no->move(111, 125);
    yes = new CardPushButton(tr("Accept"), frame);
    yes->move(255, 125);
    close = new CardPushButton(tr("Close"), frame);
    // 183 is midway between 111 and 255, so a lone button takes the middle of the row the pair
    // uses.
    close->move(183, 125);

    progress = new QProgressBar(frame);
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setTextVisible(false); // the percentage label below carries the number
    // The accent becomes plain text in the style sheet here: a sheet built before the accent is
    // set keeps the earlier colour.
    progress->setStyleSheet(
        QStringLiteral("QProgressBar { border: none; background: %1 } QProgressBar::chunk { background-color: %2; }")
            .arg(toHtmlQString(kMilkGray), toHtmlQString(kAccentColour)));
    place(progress, 300, 3, 90, 114);
    progress->setAccessibleName(tr("Progress"));

    busy = new BusyButton(frame);
    busy->setBusy(false);
    busy->move((kFrameWidth - busy->width()) / 2, 125);
    busy->hide();
    busy->setAccessibleName(tr("Cancel"));

    connect(no, SIGNAL(clicked()), this, SIGNAL(noClicked()));
    connect(yes, SIGNAL(clicked()), this, SIGNAL(yesClicked()));
    connect(close, SIGNAL(clicked()), this, SIGNAL(closeClicked()));
    connect(busy, SIGNAL(clicked()), this, SIGNAL(closeClicked()));

    positionOverMainWindow();
}

void CommonDialog::showOneText(const QString& text)
{
    title->hide();
    message->hide();
    singleText->setText(text);
    singleText->show();
    // The empty description removes the one an earlier showTwoTexts() left, which would otherwise
    // still be read out.
    describe(text, QString());
}

// Measures the text on both sides of each space and keeps the break whose wider half is narrowest.
// With a width of 100 and halves of 30/90, 55/65 and 95/25, the wider halves are 90, 65 and 95, so
// the second break wins.
QString CommonDialog::balancedLines(const QString& text, const QFont& font, int width)
{
    // A message one line too long for the label would wrap with a short last line (often a
    // single word): break it where its two lines come out most even instead.
    const QFontMetrics metrics(font);
    // A text with its own line break is left as it is, and a '<' may begin rich text, where tags
    // would be measured as words and a newline would not break the line.
    if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('<')) || metrics.horizontalAdvance(text) <= width)
        return text;
    int best = -1;
    int bestWidth = width + 1;
    for (int at = text.indexOf(QLatin1Char(' ')); at > 0; at = text.indexOf(QLatin1Char(' '), at + 1)) {
        const int left = metrics.horizontalAdvance(text.left(at));
        const int right = metrics.horizontalAdvance(text.mid(at + 1));
        const int widest = qMax(left, right);
        if (widest <= width && widest < bestWidth) {
            best = at;
            bestWidth = widest;
        }
    }
    if (best < 0)
        return text; // more than two lines: the label's own wrapping
    return text.left(best) + QLatin1Char('\n') + text.mid(best + 1);
}

void CommonDialog::showTwoTexts(const QString& titleText, const QString& messageText)
{
    title->setText(titleText);
    message->setText(balancedLines(messageText, message->font(), message->width()));
    title->show();
    message->show();
    singleText->hide();
    describe(titleText, messageText);
}

void CommonDialog::describe(const QString& name, const QString& description)
{
    // Assistive technology reads the sheet by its heading and hears of each change of state.
    setAccessibleName(name);
    setAccessibleDescription(description);
}

void CommonDialog::keyPressEvent(QKeyEvent* event)
{
    // isVisibleTo(this) tells which buttons the action mode has shown, even while the sheet itself
    // is hidden. With the progress bar or the busy indicator neither branch matches, and the key
    // goes to the base class.
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) && close->isVisibleTo(this) &&
        !no->isVisibleTo(this) && event->modifiers() == Qt::NoModifier) {
        close->click();
        event->accept();
        return;
    }
    if (key == Qt::Key_Escape && no->isVisibleTo(this) && event->modifiers() == Qt::NoModifier) {
        no->click(); // Escape answers no, as in any dialog
        event->accept();
        return;
    }
    VidadUredozoDialog::keyPressEvent(event);
}

void CommonDialog::showActions(bool twoButtons, bool oneButton, bool progressBar, bool busyIndicator)
{
    no->setVisible(twoButtons);
    yes->setVisible(twoButtons);
    close->setVisible(oneButton);
    progress->setVisible(progressBar);
    percentage->setVisible(progressBar);
    busy->setBusy(busyIndicator);
    busy->setVisible(busyIndicator);
    // The control that had the keyboard may have gone: the first one shown now takes it.
    if (isVisible()) {
        QWidget* focus = QApplication::focusWidget();
        // Tested after the visibility changes, so a control just hidden fails isVisible(); focus
        // on a control of the sheet that is still shown stays there.
        if (!focus || focus == this || !isAncestorOf(focus) || !focus->isVisible())
            focusFirstControl();
    }
}

void CommonDialog::showTwoButtons(const QString& noText, const QString& yesText)
{
    no->setText(noText);
    yes->setText(yesText);
    showActions(true, false, false, false);
}

void CommonDialog::showOneButton(const QString& closeText)
{
    close->setText(closeText);
    showActions(false, true, false, false);
}

// Keeps the value and range of the last setProgress() call, so a reused sheet needs setProgress(0)
// to start from an empty bar.
void CommonDialog::showProgressBar()
{
    showActions(false, false, true, false);
}

void CommonDialog::showBusyButton()
{
    showActions(false, false, false, true);
}

void CommonDialog::setProgress(int percent)
{
    if (percent >= 0) {
        if (indeterminate) {
            indeterminate = false;
            // With a range of 0 to 0 the bar stays busy whatever its value, so 0 to 100 is
            // restored before the percentage is applied.
            progress->setRange(0, 100);
            progress->setValue(0);
        }
        percentage->setText(QStringLiteral("%1%").arg(percent));
        progress->setValue(percent);
        return;
    }
    if (indeterminate)
        return;
    indeterminate = true;
    progress->setRange(0, 0); // Qt's endless busy bar
    percentage->setText(QStringLiteral("..."));
}
