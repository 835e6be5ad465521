#pragma once
// How an update's progress is shown: on a terminal one line redrawn in place (step, part,
// percentage, speed, time left); elsewhere a plain line per step and per 10 percent; with
// --json one JSON object per line and event. Everything here goes to standard output.

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <cstdio>

namespace Pixavonctl {

class ProgressView {
public:
    enum class Mode { Terminal, Plain, Json };

    ProgressView(Mode mode, FILE* out, const QString& serial, uint64_t totalBytes);

    void start(const QStringList& parts, const QString& fromRelease, const QString& toRelease);
    void phase(const QString& phase, const QString& part);
    void progress(float fraction);
    // Ends the terminal line (so that messages start on a line of their own); harmless twice.
    void breakLine();
    // The last event: outcome is "done", "failed", "cancelled", "unplugged", "busy", ...
    void outcome(const QString& outcome, const QString& reason, bool updateAvailable, const QString& release);

    // "1.0 MB/s", "0:42"
    static QString rateText(double bytesPerSecond);
    static QString durationText(double seconds);

    Mode mode() const { return viewMode; }

private:
    void json(QJsonObject object);
    void line(const QString& text);
    void redraw();
    double bytesPerSecond() const;
    double secondsLeft() const;

    Mode viewMode;
    FILE* out;
    QString serial;
    uint64_t totalBytes;
    QElapsedTimer clock;
    QString currentPhase;
    QString currentPart;
    double fraction = 0.0;
    int percent = -1;
    int lastTenth = -1;
    bool lineOpen = false;
};

} // namespace Pixavonctl
