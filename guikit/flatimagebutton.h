#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <QVariant>

class QPainter;

// An image-only button with a separate picture for each state. The button takes its size from
// its normal image (in logical pixels, so a 2x picture makes a button half its pixel size).
class FlatImageButton : public QAbstractButton
{
    Q_OBJECT

public:
    FlatImageButton(const QString& imagePath, QWidget* parent = nullptr);
    FlatImageButton(const QPixmap& image, QWidget* parent = nullptr);
    explicit FlatImageButton(QWidget* parent = nullptr);

    void setImage(const QString& imagePath);
    void setImage(const QPixmap& image);
    void setDisabledImage(const QString& imagePath);
    void setDisabledImage(const QPixmap& image);
    void setHoverImage(const QString& imagePath);
    void setHoverImage(const QPixmap& image);
    void setHoverBackgroundImage(const QString& imagePath);
    void setHoverBackgroundImage(const QPixmap& image);
    void setPressedImage(const QString& imagePath);
    void setPressedImage(const QPixmap& image);
    void setCheckedImage(const QString& imagePath);
    void setCheckedImage(const QPixmap& image);

    QPixmap image() const { return normalImage; }
    QPixmap disabledImage() const { return disabledImage_; }
    QPixmap hoverImage() const { return hoverImage_; }
    QPixmap hoverBackgroundImage() const { return hoverBackgroundImage_; }
    QPixmap pressedImage() const { return pressedImage_; }
    QPixmap checkedImage() const { return checkedImage_; }

    // Room left around the picture on every side (in logical pixels): a picture too small for a
    // ring over it (a page dot) gets its focus ring there, and keeps its own look inside it.
    void setFocusMargin(int margin);
    int focusMargin() const { return margin; }

    void setData(const QVariant& value) { data_ = value; }
    QVariant data() const { return data_; }

    // Under the pointer, and the pointer has moved in or out since the window last changed
    // activation.
    bool isHovered() const { return pointerInside && !activationSeen; }

    QSize sizeHint() const override;

    // Keyboard focus is drawn in the accent colour: a ring over the image, or the image itself
    // in the accent when it is smaller than kSmallestRinged either way.
    bool showsFocusRing() const { return keyboardFocus && hasFocus(); }
    static constexpr int kSmallestRinged = 16;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void sizeToImage();
    void paintImage(QPainter& painter);

    QPixmap normalImage;
    QPixmap disabledImage_;
    QPixmap hoverImage_;
    QPixmap hoverBackgroundImage_;
    QPixmap pressedImage_;
    QPixmap checkedImage_;
    QVariant data_;
    int margin = 0;
    bool activationSeen = false;
    bool pointerInside = false;
    bool keyboardFocus = false; // focus that came from the keyboard: drawn as a ring
};
