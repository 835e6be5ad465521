#pragma once

#include <QWidget>

// An invisible area that answers only a double-click made with Shift held.
class SecretButton : public QWidget
{
    Q_OBJECT

public:
    explicit SecretButton(QWidget* parent = nullptr);

signals:
    void secretClick();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};
