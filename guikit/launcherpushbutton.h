#pragma once

#include <QPushButton>

// The text button of the dark launcher window: 114 x 28, a dark grey gradient.
class LauncherPushButton : public QPushButton
{
    Q_OBJECT

public:
    LauncherPushButton(const QString& text, QWidget* parent = nullptr);

    void setup();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
