#pragma once

class QLabel;
class QString;
class QWidget;

// A label that can raise an alert, and the widget offered in response while it does.
struct SettingsAlertAndResponse {
    QLabel* label = nullptr;
    QWidget* response = nullptr;

    // Alarmed: the text in the accent colour and Semibold13, with the response shown;
    // otherwise the dark grey in Regular13, with the response hidden.
    void setAlarmed(bool alarmed, const QString& text);
};
