#include "vidaduredozodialog.h"

#include "colourpalette.h"
#include "kitaccessible.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QWheelEvent>

VidadUredozoDialog::VidadUredozoDialog(QMainWindow* mainWindow)
    : QFrame(mainWindow, Qt::WindowFlags())
    , window_(mainWindow)
    , contentFrame_(new QFrame(this))
{
    KitAccessible::install();
    setObjectName(QStringLiteral("vidadUredozoDialogBackground"));
    setStyleSheet(QStringLiteral("#vidadUredozoDialogBackground { background: %1; }")
                      .arg(ColourPalette::toHtmlQString(ColourPalette::kNightskyGray, 150)));
    contentFrame_->setObjectName(QStringLiteral("vidadUredozoDialogFrame"));
    contentFrame_->setStyleSheet(
        QStringLiteral("QFrame#vidadUredozoDialogFrame { border: none; border-radius: 10; background-color: %1; }")
            .arg(QStringLiteral("white")));
    // Not a Tab stop of its own: an empty stop that shows nothing would be lost on the user.
    // The focus goes to its first control; only a sheet without one holds the focus itself.
    setFocusPolicy(Qt::NoFocus);
    // A child made before the window is shown would otherwise appear with it.
    hide();
    if (mainWindow)
        mainWindow->installEventFilter(this);
}

void VidadUredozoDialog::positionOverMainWindow()
{
    if (!window_)
        return;
    const QSize size = window_->size();
    setFixedSize(size);
    move(0, 0);
    contentFrame_->move((size.width() - contentFrame_->width()) / 2,
                        (size.height() - contentFrame_->height()) / 2);
}

void VidadUredozoDialog::focusFirstControl()
{
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    setFocus(Qt::OtherFocusReason);
}

bool VidadUredozoDialog::isUnderSheet(QObject* receiver) const
{
    auto* widget = qobject_cast<QWidget*>(receiver);
    if (!widget || !window_ || widget->window() != window_.data())
        return false;
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* sheet = qobject_cast<VidadUredozoDialog*>(w))
            return !sheet->isVisible();
    }
    return true;
}

bool VidadUredozoDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_.data() && event->type() == QEvent::Resize)
        positionOverMainWindow();
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
        if (isVisible() && isUnderSheet(watched))
            return true; // keys for widgets under the sheet go nowhere
        break;
    case QEvent::FocusIn:
        // Tab may move the focus down the window's chain; bring it back onto the sheet.
        if (isVisible() && isUnderSheet(watched))
            QMetaObject::invokeMethod(this, [this]() { if (isVisible()) focusFirstControl(); },
                                      Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return QFrame::eventFilter(watched, event); // the window still gets the event
}

void VidadUredozoDialog::showEvent(QShowEvent* event)
{
    // The window may have been resized, or given new children, while the sheet was hidden.
    positionOverMainWindow();
    raise();
    qApp->installEventFilter(this);
    QFrame::showEvent(event);
    QWidget* focus = QApplication::focusWidget();
    if (!focus || !isAncestorOf(focus))
        focusFirstControl();
}

void VidadUredozoDialog::hideEvent(QHideEvent* event)
{
    qApp->removeEventFilter(this);
    QFrame::hideEvent(event);
}

// The layer takes every click and wheel turn, so nothing under it reacts while it is shown.
void VidadUredozoDialog::mousePressEvent(QMouseEvent* event) { event->accept(); }
void VidadUredozoDialog::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void VidadUredozoDialog::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void VidadUredozoDialog::wheelEvent(QWheelEvent* event) { event->accept(); }
