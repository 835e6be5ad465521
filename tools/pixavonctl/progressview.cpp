#include "progressview.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace Pixavonctl {

ProgressView::ProgressView(Mode mode, FILE* out, const QString& serial, uint64_t totalBytes)
    : viewMode(mode), out(out), serial(serial), totalBytes(totalBytes)
{
    clock.start();
}

QString ProgressView::rateText(double bytesPerSecond)
{
    if (bytesPerSecond <= 0.0 || !std::isfinite(bytesPerSecond))
        return QStringLiteral("-");
    if (bytesPerSecond >= 1.0e6)
        return QStringLiteral("%1 MB/s").arg(bytesPerSecond / 1.0e6, 0, 'f', 1);
    return QStringLiteral("%1 kB/s").arg(bytesPerSecond / 1.0e3, 0, 'f', 0);
}

QString ProgressView::durationText(double seconds)
{
    if (seconds < 0.0 || !std::isfinite(seconds))
        return QStringLiteral("-:--");
    const long whole = std::lround(seconds);
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

double ProgressView::bytesPerSecond() const
{
    const double seconds = clock.elapsed() / 1000.0;
    if (seconds <= 0.2 || fraction <= 0.0)
        return -1.0;
    return fraction * double(totalBytes) / seconds;
}

double ProgressView::secondsLeft() const
{
    const double seconds = clock.elapsed() / 1000.0;
    if (seconds <= 0.2 || fraction <= 0.01)
        return -1.0;
    return seconds * (1.0 - fraction) / fraction;
}

void ProgressView::json(QJsonObject object)
{
    object.insert(QStringLiteral("serial"), serial);
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

void ProgressView::line(const QString& text)
{
    breakLine();
    std::fputs(text.toUtf8().constData(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

void ProgressView::redraw()
{
    const QString text = QStringLiteral("%1  %2 %3 %4%  %5  %6 left")
                             .arg(serial, currentPhase.leftJustified(6), currentPart.leftJustified(5))
                             .arg(std::max(percent, 0), 3)
                             .arg(rateText(bytesPerSecond()).rightJustified(9), durationText(secondsLeft()));
    // Back to the line's start, the new text, and the rest of the old one cleared.
    std::fputs(("\r" + text + "\033[K").toUtf8().constData(), out);
    std::fflush(out);
    lineOpen = true;
}

void ProgressView::breakLine()
{
    if (!lineOpen)
        return;
    std::fputc('\n', out);
    std::fflush(out);
    lineOpen = false;
}

void ProgressView::start(const QStringList& parts, const QString& fromRelease, const QString& toRelease)
{
    clock.restart();
    if (viewMode == Mode::Json) {
        QJsonObject object;
        object.insert(QStringLiteral("event"), QStringLiteral("start"));
        object.insert(QStringLiteral("parts"), QJsonArray::fromStringList(parts));
        object.insert(QStringLiteral("bytes"), double(totalBytes));
        object.insert(QStringLiteral("release"), fromRelease.isEmpty() ? QJsonValue() : QJsonValue(fromRelease));
        object.insert(QStringLiteral("newRelease"), toRelease);
        json(object);
        return;
    }
    line(QStringLiteral("Updating Pixavon %1 from release %2 to %3: %4")
             .arg(serial, fromRelease.isEmpty() ? QStringLiteral("unknown") : fromRelease, toRelease,
                  parts.join(QStringLiteral(", "))));
}

void ProgressView::phase(const QString& phase, const QString& part)
{
    currentPhase = phase;
    currentPart = part;
    switch (viewMode) {
    case Mode::Json: {
        QJsonObject object;
        object.insert(QStringLiteral("event"), QStringLiteral("phase"));
        object.insert(QStringLiteral("phase"), phase);
        object.insert(QStringLiteral("part"), part);
        json(object);
        break;
    }
    case Mode::Plain:
        line(QStringLiteral("%1: %2 %3").arg(serial, phase, part));
        break;
    case Mode::Terminal:
        redraw();
        break;
    }
}

void ProgressView::progress(float value)
{
    if (value < 0.0f)
        return; // the engine's "unknown": nothing to show beyond the step
    // The engine's fraction may step back a little where a part's erase share ends above the
    // point its transfer starts from; what is shown only moves forward.
    const double next = std::min(1.0, double(value));
    if (next < fraction)
        return;
    fraction = next;
    const int nextPercent = static_cast<int>(fraction * 100.0);
    const bool percentChanged = nextPercent != percent;
    percent = nextPercent;
    switch (viewMode) {
    case Mode::Json:
        if (percentChanged) {
            QJsonObject object;
            object.insert(QStringLiteral("event"), QStringLiteral("progress"));
            object.insert(QStringLiteral("percent"), percent);
            object.insert(QStringLiteral("fraction"), fraction);
            object.insert(QStringLiteral("phase"), currentPhase);
            object.insert(QStringLiteral("part"), currentPart);
            const double rate = bytesPerSecond(), left = secondsLeft();
            object.insert(QStringLiteral("bytesPerSecond"), rate >= 0.0 ? QJsonValue(std::round(rate)) : QJsonValue());
            object.insert(QStringLiteral("secondsLeft"), left >= 0.0 ? QJsonValue(std::round(left)) : QJsonValue());
            json(object);
        }
        break;
    case Mode::Plain: {
        const int tenth = percent / 10;
        if (tenth > lastTenth) {
            lastTenth = tenth;
            if (tenth > 0)
                line(QStringLiteral("%1: %2% (%3 %4, %5, %6 left)")
                         .arg(serial)
                         .arg(tenth * 10)
                         .arg(currentPhase, currentPart, rateText(bytesPerSecond()), durationText(secondsLeft())));
        }
        break;
    }
    case Mode::Terminal:
        if (percentChanged || clock.elapsed() % 1000 < 50)
            redraw();
        break;
    }
}

void ProgressView::outcome(const QString& outcome, const QString& reason, bool updateAvailable, const QString& release)
{
    if (viewMode == Mode::Json) {
        QJsonObject object;
        object.insert(QStringLiteral("event"), QStringLiteral("outcome"));
        object.insert(QStringLiteral("outcome"), outcome);
        if (!reason.isEmpty())
            object.insert(QStringLiteral("reason"), reason);
        object.insert(QStringLiteral("updateAvailable"), updateAvailable);
        object.insert(QStringLiteral("release"), release.isEmpty() ? QJsonValue() : QJsonValue(release));
        object.insert(QStringLiteral("seconds"), std::round(clock.elapsed() / 100.0) / 10.0);
        json(object);
        return;
    }
    if (viewMode == Mode::Terminal && outcome == QLatin1String("done")) {
        percent = 100;
        fraction = 1.0;
        redraw();
    }
    breakLine();
}

} // namespace Pixavonctl
