#pragma once

#include <QAbstractButton>
#include <QKeyEvent>

namespace GuikitPrivate {

// Return and Enter press a focused button as Space does: Qt's buttons take Return only as a
// dialog's default. A held key presses once. Returns whether the key was taken.
inline bool pressOnReturn(QAbstractButton* button, QKeyEvent* event)
{
    const int key = event->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    event->accept();
    if (!event->isAutoRepeat() && button->isEnabled())
        button->click();
    return true;
}

} // namespace GuikitPrivate
