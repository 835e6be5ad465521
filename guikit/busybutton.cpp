/*
 * Plays a looping row of preloaded pictures on an image button while it is both busy and visible.
 * setBusy() and the show and hide events steer one timer, and each tick shows the next picture.
 * Hiding stops the timer but keeps the busy flag, so the animation resumes when the button is
 * shown again.
 */
#include "busybutton.h"

#include "kitimage_p.h"

#include <QAccessible>
#include <QTimer>

namespace {
constexpr int kFrameCount = 12;
constexpr int kFrameIntervalMs = 100;
} // namespace

BusyButton::BusyButton(QWidget* parent)
    : FlatImageButton(QStringLiteral(":/Busy_Frame_1"), parent)
    , timer(new QTimer(this))
{
    setHoverImage(QStringLiteral(":/Busy_Close"));
    // The frames are loaded once; a tick only swaps pictures.
    frames.reserve(kFrameCount);
    for (int i = 1; i <= kFrameCount; ++i)
        frames.append(GuikitPrivate::loadPixmap(QStringLiteral(":/Busy_Frame_%1").arg(i)));
    timer->setInterval(kFrameIntervalMs);
    connect(timer, SIGNAL(timeout()), this, SLOT(updatePixmap()));
}

void BusyButton::setBusy(bool b)
{
    // Assistive technology hears only of real changes, while the timer is brought into line on
    // every call.
    if (busy != b) {
        busy = b;
        QAccessible::State changed;
        changed.busy = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
    if (busy && isVisible())
        timer->start();
    else
        timer->stop();
}

bool BusyButton::isAnimating() const
{
    return timer->isActive();
}

void BusyButton::updatePixmap()
{
    // Counts from 1 where the list counts from 0: the 12th tick shows frames[11] and sets frame
    // back to 0, so a turn lasts 12 x 100 ms.
    ++frame;
    setImage(frames.value(frame - 1));
    if (frame >= kFrameCount)
        frame = 0;
}

void BusyButton::showEvent(QShowEvent* event)
{
    FlatImageButton::showEvent(event);
    if (busy)
        timer->start();
}

void BusyButton::hideEvent(QHideEvent* event)
{
    FlatImageButton::hideEvent(event);
    timer->stop();
}
