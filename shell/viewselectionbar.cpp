/*
 * Turns clicks on two image buttons into a remembered view and a signal; no view counts as active
 * until the first click.
 */
#include "viewselectionbar.h"

#include "flatimagebutton.h"
#include "tighthboxlayout.h"

ViewSelectionBar::ViewSelectionBar(QWidget* parent)
    : QFrame(parent)
    , galleryButton(new FlatImageButton(QStringLiteral(":/Gallery"), this))
    , listButton(new FlatImageButton(QStringLiteral(":/List"), this))
{
    setMinimumSize(50, 30);
    galleryButton->setHoverImage(QStringLiteral(":/GalleryHover"));
    listButton->setHoverImage(QStringLiteral(":/ListHover"));
    galleryButton->setAccessibleName(tr("Gallery"));
    listButton->setAccessibleName(tr("List"));
    auto* layout = new TightHBoxLayout(this);
    layout->addWidget(galleryButton);
    layout->addSpacing(20);
    layout->addWidget(listButton);
    connect(galleryButton, &FlatImageButton::clicked, this, &ViewSelectionBar::onGalleryViewSelected);
    connect(listButton, &FlatImageButton::clicked, this, &ViewSelectionBar::onListViewSelected);
}

void ViewSelectionBar::onListViewSelected()
{
    // Set before the signal goes out, so a receiver that asks getActiveView() during the emit
    // already reads the new view. A click on the view already active emits again.
    activeView = ListView;
    emit listViewSelected();
}

void ViewSelectionBar::onGalleryViewSelected()
{
    activeView = GalleryView;
    emit galleryViewSelected();
}
