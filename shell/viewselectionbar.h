#pragma once

#include <QFrame>

class FlatImageButton;

// The switch between the gallery (one device at a time) and a family's list view.
class ViewSelectionBar : public QFrame
{
    Q_OBJECT

public:
    enum View { NoView = 0, GalleryView = 1, ListView = 2 };

    explicit ViewSelectionBar(QWidget* parent);

    int getActiveView() const { return activeView; }
    FlatImageButton* gallery() const { return galleryButton; }
    FlatImageButton* list() const { return listButton; }

signals:
    void galleryViewSelected();
    void listViewSelected();

private slots:
    void onListViewSelected();
    void onGalleryViewSelected();

private:
    FlatImageButton* galleryButton;
    FlatImageButton* listButton;
    int activeView = NoView;
};
