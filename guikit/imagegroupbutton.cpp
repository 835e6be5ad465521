/*
 * Builds a checkable picture button with an optional caption under it and keeps the two in step.
 * Both constructors end in build, which creates the inner button, gives it its three pictures
 * through setImage and stacks it above the caption. From then on the inner button holds the
 * checked state: its toggled signal reaches onToggled, which has colourCaption read that state
 * back and recolour the text.
 */
#include "imagegroupbutton.h"

#include "colourpalette.h"
#include "commongui.h"
#include "flatimagebutton.h"
#include "textcolours_p.h"
#include "tightvboxlayout.h"

#include <QLabel>
#include <cmath>

ImageGroupButton::ImageGroupButton(const QPixmap& image, bool noFade, QWidget* parent)
    : QFrame(parent)
    , noFade(noFade)
{
    // The caption colours stay unset here, since without a label colourCaption returns before it
    // reads them. The noFade flag must already be initialised, because build reads it through
    // setImage.
    build(image, QString());
}

ImageGroupButton::ImageGroupButton(const QPixmap& image, const QString& caption, bool noFade, QWidget* parent)
    : QFrame(parent)
    , noFade(noFade)
{
    using namespace ColourPalette;
    // The colours must be set before build, which ends by applying them. Checked and unchecked
    // share one grey and differ only in alpha, 255 against 127, so an unchecked caption looks
    // about half as strong.
    checkedColour_ = kRaincloudGray;
    checkedColour_.setAlpha(255);
    uncheckedColour_ = kRaincloudGray;
    uncheckedColour_.setAlpha(127);
    disabledColour_ = kWinterSkyGray;
    disabledColour_.setAlpha(kDisabledAlpha);
    build(image, caption);
}

void ImageGroupButton::build(const QPixmap& image, const QString& caption)
{
    imageButton = new FlatImageButton(image, this);
    imageButton->setCheckable(true);
    setImage(image);
    connect(imageButton, SIGNAL(toggled(bool)), this, SLOT(onToggled(bool)));

    auto* layout = new TightVBoxLayout(this);
    layout->addWidget(imageButton, 0, Qt::AlignCenter);
    if (!caption.isEmpty()) {
        layout->addSpacing(8);
        captionLabel = new QLabel(caption, this);
        captionLabel->setFont(CommonGui::font(CommonGui::Semibold13));
        captionLabel->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        layout->addWidget(captionLabel, 0, Qt::AlignHCenter | Qt::AlignBottom);
    }
    // Taken after every item has been added, so that the limit covers the picture, the gap and the
    // caption.
    setMaximumSize(layout->sizeHint());
    // The slot runs only on a change, so the first unchecked colour has to be applied by hand.
    colourCaption();
}

void ImageGroupButton::sizeButton(FlatImageButton* button, const QPixmap& image)
{
    // The picture's logical size: for a plain picture its pixel size, for a 2x picture half of it
    // (the button draws it at its device pixel ratio).
    const qreal ratio = image.isNull() ? 1.0 : image.devicePixelRatio();
    // Adding 0.5 before the floor rounds to the nearest pixel: 35 pixels at ratio 2 give 17.5, and
    // so 18. A null picture gives 0 x 0.
    button->setFixedSize(int(std::floor(image.width() / ratio + 0.5)),
                         int(std::floor(image.height() / ratio + 0.5)));
}

void ImageGroupButton::setImage(const QPixmap& image)
{
    // A null picture takes this branch too, so there is no attempt to fade it.
    if (noFade || image.isNull()) {
        imageButton->setImage(image);
        imageButton->setHoverImage(image);
        imageButton->setCheckedImage(image);
    } else {
        imageButton->setImage(CommonGui::createTransparentIcon(image, CommonGui::Opacity30));
        imageButton->setHoverImage(CommonGui::createTransparentIcon(image, CommonGui::Opacity75));
        imageButton->setCheckedImage(CommonGui::createTransparentIcon(image, CommonGui::Opacity100));
    }
    sizeButton(imageButton, image);
}

// Uses the pictures as given, without fading, and keeps the size that the last setImage derived
// from its own picture.
void ImageGroupButton::setImages(const QPixmap& normal, const QPixmap& hover, const QPixmap& checked)
{
    imageButton->setImage(normal);
    imageButton->setHoverImage(hover);
    imageButton->setCheckedImage(checked);
}

void ImageGroupButton::onToggled(bool)
{
    if (!noFade)
        colourCaption();
}

void ImageGroupButton::colourCaption()
{
    if (!captionLabel)
        return;
    // With noFade the caption has the checked colour in both states, which is why onToggled can
    // skip the call.
    const QColor colour = (imageButton->isChecked() || noFade) ? checkedColour_ : uncheckedColour_;
    GuikitPrivate::setTextColours(captionLabel, colour, disabledColour_);
}
