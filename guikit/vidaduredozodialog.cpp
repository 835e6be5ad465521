#include "vidaduredozodialog.h"

#include "colourpalette.h"

#include <QEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QWheelEvent>

VidadUredozoDialog::VidadUredozoDialog(QMainWindow* mainWindow)
    : QFrame(mainWindow, Qt::WindowFlags())
    , window_(mainWindow)
    , contentFrame_(new QFrame(this))
{
    setObjectName(QStringLiteral("vidadUredozoDialogBackground"));
    setStyleSheet(QStringLiteral("#vidadUredozoDialogBackground { background: %1; }")
                      .arg(ColourPalette::toHtmlQString(ColourPalette::kNightskyGray, 150)));
    contentFrame_->setObjectName(QStringLiteral("vidadUredozoDialogFrame"));
    contentFrame_->setStyleSheet(
        QStringLiteral("QFrame#vidadUredozoDialogFrame { border: none; border-radius: 10; background-color: %1; }")
            .arg(QStringLiteral("white")));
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

bool VidadUredozoDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_.data() && event->type() == QEvent::Resize)
        positionOverMainWindow();
    return QFrame::eventFilter(watched, event); // the window still gets the event
}

void VidadUredozoDialog::showEvent(QShowEvent* event)
{
    // The window may have been resized, or given new children, while the sheet was hidden.
    positionOverMainWindow();
    raise();
    QFrame::showEvent(event);
}

// The layer takes every click and wheel turn, so nothing under it reacts while it is shown.
void VidadUredozoDialog::mousePressEvent(QMouseEvent* event) { event->accept(); }
void VidadUredozoDialog::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void VidadUredozoDialog::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void VidadUredozoDialog::wheelEvent(QWheelEvent* event) { event->accept(); }
