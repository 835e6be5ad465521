#include "flatimagebutton.h"

#include "buttonkeys_p.h"
#include "colourpalette.h"
#include "kitaccessible.h"
#include "kitimage_p.h"

#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPen>
#include <cmath>

using GuikitPrivate::loadPixmap;

FlatImageButton::FlatImageButton(const QString& imagePath, QWidget* parent)
    : FlatImageButton(loadPixmap(imagePath), parent)
{
}

FlatImageButton::FlatImageButton(const QPixmap& image, QWidget* parent)
    : QAbstractButton(parent)
{
    KitAccessible::install();
    setImage(image);
}

FlatImageButton::FlatImageButton(QWidget* parent)
    : QAbstractButton(parent)
{
    KitAccessible::install();
}

void FlatImageButton::setImage(const QString& imagePath) { setImage(loadPixmap(imagePath)); }

void FlatImageButton::setImage(const QPixmap& image)
{
    normalImage = image;
    sizeToImage();
}

void FlatImageButton::setDisabledImage(const QString& imagePath) { setDisabledImage(loadPixmap(imagePath)); }

void FlatImageButton::setDisabledImage(const QPixmap& image)
{
    disabledImage_ = image;
    update();
}

void FlatImageButton::setHoverImage(const QString& imagePath) { hoverImage_ = loadPixmap(imagePath); }
void FlatImageButton::setHoverImage(const QPixmap& image) { hoverImage_ = image; }
void FlatImageButton::setHoverBackgroundImage(const QString& imagePath) { hoverBackgroundImage_ = loadPixmap(imagePath); }
void FlatImageButton::setHoverBackgroundImage(const QPixmap& image) { hoverBackgroundImage_ = image; }
void FlatImageButton::setPressedImage(const QString& imagePath) { pressedImage_ = loadPixmap(imagePath); }
void FlatImageButton::setPressedImage(const QPixmap& image) { pressedImage_ = image; }
void FlatImageButton::setCheckedImage(const QString& imagePath) { checkedImage_ = loadPixmap(imagePath); }
void FlatImageButton::setCheckedImage(const QPixmap& image) { checkedImage_ = image; }

void FlatImageButton::setFocusMargin(int value)
{
    margin = qMax(0, value);
    sizeToImage();
}

QSize FlatImageButton::sizeHint() const
{
    return size();
}

void FlatImageButton::sizeToImage()
{
    // Logical size: pixels over the device pixel ratio, halves rounded up.
    const qreal ratio = normalImage.isNull() ? 1.0 : normalImage.devicePixelRatio();
    const int width = int(std::floor(normalImage.width() / ratio + 0.5));
    const int height = int(std::floor(normalImage.height() / ratio + 0.5));
    setFixedSize(width + 2 * margin, height + 2 * margin);
    update();
}

bool FlatImageButton::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::Leave:
        pointerInside = event->type() == QEvent::Enter;
        activationSeen = false;
        if (!hoverImage_.isNull() || !hoverBackgroundImage_.isNull())
            update();
        break;
    case QEvent::Hide:
        // A hidden button is under no pointer; it shows its normal image when it comes back.
        pointerInside = false;
        break;
    case QEvent::FocusIn:
    case QEvent::FocusOut: {
        // Focus reached with the keyboard is drawn (a click gives focus too, but needs no ring).
        // Focus that only leaves for another window or a popup and comes back keeps its ring.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        const bool passing = reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
        if (event->type() == QEvent::FocusOut)
            keyboardFocus = keyboardFocus && passing;
        else if (!passing)
            keyboardFocus = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                            reason == Qt::ShortcutFocusReason;
        update();
        break;
    }
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
        // After switching applications the pointer may rest on the button without having moved:
        // it does not count as hovering until it next enters or leaves.
        activationSeen = true;
        update();
        break;
    default:
        break;
    }
    return QAbstractButton::event(event);
}

void FlatImageButton::keyPressEvent(QKeyEvent* event)
{
    if (!GuikitPrivate::pressOnReturn(this, event))
        QAbstractButton::keyPressEvent(event);
}

void FlatImageButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.translate(margin, margin);
    if (!showsFocusRing()) {
        paintImage(painter);
        return;
    }
    // Keyboard focus in the product's accent, so it shows on the dark window and on cards.
    if (margin > 0) {
        // A ring in the margin, round for a square button: the picture inside stays as it is,
        // so a focused page dot still shows whether it is the current one.
        paintImage(painter);
        painter.resetTransform();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ColourPalette::kAccentColour, 1.5));
        painter.setBrush(Qt::NoBrush);
        const QRectF ring = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        const qreal radius = qMin(ring.width(), ring.height()) / 2;
        painter.drawRoundedRect(ring, radius, radius);
        return;
    }
    if (width() < kSmallestRinged || height() < kSmallestRinged) {
        // No room for a ring around a small picture (a page dot): the picture takes the accent.
        const qreal ratio = devicePixelRatioF();
        QPixmap layer(size() * ratio);
        layer.setDevicePixelRatio(ratio);
        layer.fill(Qt::transparent);
        QPainter tint(&layer);
        paintImage(tint);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(rect(), ColourPalette::kAccentColour);
        tint.end();
        painter.drawPixmap(0, 0, layer);
        return;
    }
    paintImage(painter);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ColourPalette::kAccentColour, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
}

void FlatImageButton::paintImage(QPainter& painter)
{
    if (!isEnabled()) {
        if (!disabledImage_.isNull())
            painter.drawPixmap(0, 0, disabledImage_);
        else if (!normalImage.isNull())
            painter.drawPixmap(0, 0, normalImage);
        return;
    }
    const bool hovered = isHovered();
    if (hovered && !hoverBackgroundImage_.isNull())
        painter.drawPixmap(0, 0, hoverBackgroundImage_);
    if (isDown() && !pressedImage_.isNull()) {
        painter.drawPixmap(0, 0, pressedImage_);
        return;
    }
    if (hovered && !hoverImage_.isNull()) {
        painter.drawPixmap(0, 0, hoverImage_);
        return;
    }
    if (isChecked() && !checkedImage_.isNull()) {
        painter.drawPixmap(0, 0, checkedImage_);
        return;
    }
    if (!normalImage.isNull())
        painter.drawPixmap(0, 0, normalImage);
}
