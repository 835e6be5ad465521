#pragma once

#include "vidaduredozodialog.h"

class BusyButton;
class CardPushButton;
class QLabel;
class QProgressBar;

// The ready-made sheet: a title and message (or one single text), and one action area: two
// choice buttons, one close button, a progress bar with its percentage, or the busy indicator.
// Callers pick a text mode and an action mode before showing it.
class CommonDialog : public VidadUredozoDialog
{
    Q_OBJECT

public:
    explicit CommonDialog(QMainWindow* mainWindow);

    void showOneText(const QString& text);
    void showTwoTexts(const QString& title, const QString& message);

    void showTwoButtons(const QString& noText, const QString& yesText);
    void showOneButton(const QString& closeText);
    void showProgressBar();
    void showBusyButton();

    bool isIndeterminate() const { return indeterminate; }

    // The text with one line break where two lines come out most even, when it needs two
    // lines of `width`; otherwise (one line, or more than two) unchanged.
    static QString balancedLines(const QString& text, const QFont& font, int width);

    // The parts, for subclasses and for checking the sheet's state.
    QLabel* titleLabel() const { return title; }
    QLabel* messageLabel() const { return message; }
    QLabel* singleTextLabel() const { return singleText; }
    QLabel* percentageLabel() const { return percentage; }
    CardPushButton* noButton() const { return no; }
    CardPushButton* yesButton() const { return yes; }
    CardPushButton* closeButton() const { return close; }
    QProgressBar* progressBar() const { return progress; }
    BusyButton* busyButton() const { return busy; }

public slots:
    // 0 or more: that percentage; negative: an endless busy bar with "...".
    void setProgress(int percent);

signals:
    void noClicked();
    void yesClicked();
    void closeClicked();

protected:
    // Return, Enter and Escape press the close button while it is the sheet's only action;
    // Escape presses the no button of a question.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showActions(bool twoButtons, bool oneButton, bool progressBar, bool busyIndicator);
    void describe(const QString& name, const QString& description);

    QLabel* title;
    QLabel* message;
    QLabel* singleText;
    QLabel* percentage;
    CardPushButton* no;
    CardPushButton* yes;
    CardPushButton* close;
    QProgressBar* progress;
    BusyButton* busy;
    bool indeterminate = false;
};
