#include "secretbutton.h"

#include "kitaccessible.h"

#include <QGuiApplication>
#include <QMouseEvent>

SecretButton::SecretButton(QWidget* parent)
    : QWidget(parent)
{
    KitAccessible::install();
}

void SecretButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The application's modifier state, not the event's: that is what the user holds now.
    if (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier)
        emit secretClick();
    event->accept();
}
