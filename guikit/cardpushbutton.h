#pragma once

#include <QPushButton>

// The text button of light panels, cards and sheets: 114 x 25, a light grey gradient.
class CardPushButton : public QPushButton
{
    Q_OBJECT

public:
    CardPushButton(const QString& text, QWidget* parent = nullptr);

    void setup();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
