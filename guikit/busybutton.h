#pragma once

#include "flatimagebutton.h"

#include <QVector>

class QTimer;

// The spinning busy indicator, which doubles as a cancel button: under the pointer it shows a
// close mark, and a click emits clicked(). It animates only while busy and visible.
class BusyButton : public FlatImageButton
{
    Q_OBJECT
    // Read by assistive technology, as the indicator's busy state.
    Q_PROPERTY(bool busy READ isBusy)

public:
    explicit BusyButton(QWidget* parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return busy; }

    // The animation timer is running.
    bool isAnimating() const;
    // The frame last shown (1 to 12), 0 before the first tick of a turn.
    int currentFrame() const { return frame; }

private slots:
    void updatePixmap();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* timer;
    QVector<QPixmap> frames;
    int frame = 0;
    bool busy = false;
};
