#pragma once

#include <QFrame>
#include <QPointer>

#include <QMainWindow>

// A sheet over the main window: a translucent dark layer that covers the whole window and
// catches its clicks, with a white rounded panel (contentFrame) centred on it. Subclasses put
// their widgets into the panel and give it a fixed size. The sheet starts hidden and follows
// the window's size while it lives. While shown it also keeps the keyboard away from the
// widgets under it, so a focused button there cannot be pressed with Space or Return.
class VidadUredozoDialog : public QFrame
{
    Q_OBJECT

public:
    explicit VidadUredozoDialog(QMainWindow* mainWindow);

    QFrame* contentFrame() const { return contentFrame_; }
    QMainWindow* mainWindow() const { return qobject_cast<QMainWindow*>(window_.data()); }

    // Covers the window and centres the panel.
    void positionOverMainWindow();

    // Puts the keyboard on the panel's first control that Tab reaches, or on the sheet itself
    // when it shows none (it then still takes the keys meant for the window below).
    void focusFirstControl();

    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // Whether a key event for this receiver comes from under the sheet: a widget of our window
    // that lies in no shown sheet.
    bool isUnderSheet(QObject* receiver) const;

    // Held as a plain widget: the filter still sees the window's events while it is being
    // destroyed, when it is no longer a QMainWindow.
    QPointer<QWidget> window_;
    QFrame* contentFrame_;
};
