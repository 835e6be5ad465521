#pragma once

#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

// The band across the top of the main window: the application name on the left, the logo on
// the right, over a dark vertical gradient.
class WindowHeader : public QWidget
{
    Q_OBJECT

public:
    explicit WindowHeader(QWidget* parent);

    QString getTitle() const { return title; }
    QRect getTitleRect() const { return titleRect; }
    QPixmap getLogo() const { return logo; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title;
    QRect titleRect;
    QPixmap logo;
};
