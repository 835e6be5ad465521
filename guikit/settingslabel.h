#pragma once

#include <QLabel>

// The text of a settings row: Regular12 in the dark grey, optionally elided on the right when
// it does not fit.
class SettingsLabel : public QLabel
{
    Q_OBJECT

public:
    explicit SettingsLabel(QWidget* parent = nullptr);
    explicit SettingsLabel(const QString& text, QWidget* parent = nullptr);

    void setElided(bool elided);
    bool isElided() const { return elided; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool elided = false;
};
