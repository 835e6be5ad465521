#pragma once

#include "settingslineedit.h"

// A settings field that keeps the last committed text. Editing marks it edited; finishing an
// edit with a different text emits editingFinishedWithNewText(), and the owner commits the new
// text with setDefaultText(). Escape, discardEdits() and leaving the field with unusable text
// bring the committed text back.
class CustomLineEdit : public SettingsLineEdit
{
    Q_OBJECT

public:
    explicit CustomLineEdit(QWidget* parent = nullptr);
    explicit CustomLineEdit(QColor accent, QWidget* parent = nullptr);

    void setDefaultText(const QString& text);
    QString committedText() const { return committed; }
    bool isEdited() const { return edited; }

    void discardEdits();
    // Whether leaving the field with unusable text brings the committed text back (on by
    // default). A field that points out what is wrong keeps the text so it can be corrected.
    void setRevertsOnFocusOut(bool reverts) { revertsOnFocusOut = reverts; }
    // Empties the text, the committed text and the style sheet.
    void clearText();

signals:
    void editingFinishedWithNewText();

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void onTextEdited();
    void onEditingFinished();

private:
    void connectSignals();

    QString committed;
    QString reported; // text last announced, so Return and the focus change it causes report once
    bool edited = false;
    bool revertsOnFocusOut = true;
};
