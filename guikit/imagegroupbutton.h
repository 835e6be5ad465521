#pragma once

#include <QColor>
#include <QFrame>
#include <QPixmap>

class FlatImageButton;
class QLabel;

// A choice among exclusive options: a checkable picture, optionally with a caption below it.
// Unless noFade is set, the picture is faded when unchecked, brighter under the pointer and at
// full strength when checked, and the caption follows the checked state in colour.
class ImageGroupButton : public QFrame
{
    Q_OBJECT

public:
    ImageGroupButton(const QPixmap& image, bool noFade, QWidget* parent = nullptr);
    ImageGroupButton(const QPixmap& image, const QString& caption, bool noFade, QWidget* parent = nullptr);

    void setImage(const QPixmap& image);
    void setImages(const QPixmap& normal, const QPixmap& hover, const QPixmap& checked);

    // The inner button; the caller adds it to a QButtonGroup and connects it.
    FlatImageButton* button() const { return imageButton; }
    // The caption, or null without one.
    QLabel* caption() const { return captionLabel; }

    QColor checkedColour() const { return checkedColour_; }
    QColor uncheckedColour() const { return uncheckedColour_; }
    QColor disabledColour() const { return disabledColour_; }

private slots:
    void onToggled(bool checked);

private:
    void build(const QPixmap& image, const QString& caption);
    void colourCaption();
    static void sizeButton(FlatImageButton* button, const QPixmap& image);

    FlatImageButton* imageButton = nullptr;
    QLabel* captionLabel = nullptr;
    QColor checkedColour_;
    QColor uncheckedColour_;
    QColor disabledColour_;
    bool noFade;
};
