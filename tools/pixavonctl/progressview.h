#pragma once
// How an update's progress is shown: on a terminal one line redrawn in place (step, part,
// percentage, speed, time left); elsewhere a plain line per step and per 10 percent; with
// --json one JSON object per line and event. Everything here goes to standard output.

#include "updateprogress.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>

namespace Pixavonctl {

class ProgressView {
public:
    enum class Mode { Terminal, Plain, Json };

    ProgressView(Mode mode, FILE* out, const QString& serial, uint64_t totalBytes);

    // Said with the first progress report, so that an update refused before it writes (the
    // device is busy) says only that.
    void start(const QStringList& parts, const QString& fromRelease, const QString& toRelease);
    // A report of the update's progress: a new step or part is said, the fraction shown.
    void progress(const OVD::Pixavon::FirmwareUpdate::UpdateProgress::Report& report);
    // Standard output is gone (its reader went away): nothing more is written to it.
    void outputClosed() { closed = true; }
    // What a stop asked for now waits for, when that is an erase (which is never cut short):
    // "waiting for the erase of FPGA to end (about 12 s)"; empty otherwise.
    QString waitText() const;
    // Ends the terminal line (so that messages start on a line of their own); harmless twice.
    void breakLine();
    // The last event: outcome is "done", "failed", "cancelled", "unplugged", "busy", ...
    void outcome(const QString& outcome, const QString& reason, bool updateAvailable, const QString& release);

    // "1.0 MB/s", "0:42"
    static QString rateText(double bytesPerSecond);
    static QString durationText(double seconds);
    // The terminal line for a width: the fields that do not fit are left out, the rate first,
    // then the time left; never longer than width - 1 (so the terminal does not wrap it).
    static QString fitLine(const QString& serial, const QString& phase, const QString& part, int percent,
                           const QString& rate, const QString& left, int width);

    Mode mode() const { return viewMode; }

private:
    void sayStart();
    void phase(const QString& phase, const QString& part);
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
    QStringList startParts;
    QString startFrom, startTo;
    bool startPending = false;
    bool closed = false;
    qint64 phaseStartedMs = 0;
    double phaseFraction = 0.0;
    double fraction = 0.0;
    int percent = -1;
    int lastTenth = -1;
    bool lineOpen = false;
};

} // namespace Pixavonctl
