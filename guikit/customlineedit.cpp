/*
 * Decides whether a finished edit is news by comparing the field with the committed text and the
 * last reported one. Typing sets the edited mark, and finishing clears it and may emit the signal.
 * Until the owner answers with setDefaultText(), Escape still restores the older text.
 */
#include "customlineedit.h"

#include <QKeyEvent>

CustomLineEdit::CustomLineEdit(QWidget* parent)
    : SettingsLineEdit(parent)
{
    connectSignals();
}

CustomLineEdit::CustomLineEdit(QColor accent, QWidget* parent)
    : SettingsLineEdit(accent, parent)
{
    connectSignals();
}

void CustomLineEdit::connectSignals()
{
    // textEdited() comes from the user's typing, not from setText(), so restoring a text does not
    // mark the field edited.
    connect(this, SIGNAL(textEdited(QString)), this, SLOT(onTextEdited()));
    connect(this, SIGNAL(editingFinished()), this, SLOT(onEditingFinished()));
}

void CustomLineEdit::setDefaultText(const QString& text)
{
    committed = text;
    reported.clear();
    setText(text);
    edited = false;
}

void CustomLineEdit::discardEdits()
{
    setText(committed);
    reported.clear();
    edited = false;
}

void CustomLineEdit::clearText()
{
    committed.clear();
    reported.clear();
    clear();
    setStyleSheet(QString());
}

void CustomLineEdit::onTextEdited()
{
    edited = true;
}

void CustomLineEdit::onEditingFinished()
{
    edited = false;
    const QString current = text();
    if (current == committed || current == reported)
        return;
    // Stored before the signal, as a receiver may call setDefaultText(), which clears it, or move
    // the focus and finish the edit again.
    reported = current;
    emit editingFinishedWithNewText();
}

void CustomLineEdit::focusOutEvent(QFocusEvent* event)
{
    // Text that cannot be used never stays behind in a field the user has left.
    if (revertsOnFocusOut && !hasAcceptableInput())
        discardEdits();
    // Runs after the revert, so an editingFinished() sent from here finds the committed text and
    // announces nothing.
    SettingsLineEdit::focusOutEvent(event);
}

void CustomLineEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        discardEdits();
        event->accept();
        return;
    }
    SettingsLineEdit::keyPressEvent(event);
}
