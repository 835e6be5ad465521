/*
 * Turns the reports of a running update into output in one of three modes. Each report enters
 * through progress(), which says the pending start once, announces a change of step or part, and
 * then prints or redraws if the mode calls for it. Text leaves through json(), line() or redraw(),
 * and outcome() ends the run. The clock, the fraction and the percentage are shared: speed and
 * time left are worked out from them, so sayStart() has to restart the clock before the first step
 * is timed.
 */
#include "progressview.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

#include <sys/ioctl.h>
#include <unistd.h>

namespace Pixavonctl {

ProgressView::ProgressView(Mode mode, FILE* out, const QString& serial, uint64_t totalBytes)
    : viewMode(mode), out(out), serial(serial), totalBytes(totalBytes)
{
    // Started here so that elapsed() is valid even if no report ever comes; sayStart() restarts it
    // for the real measurement.
    clock.start();
}

QString ProgressView::rateText(double bytesPerSecond)
{
    // bytesPerSecond() gives -1 for "not known yet", which ends up here as a dash; isfinite() also
    // catches NaN, which the comparison lets through.
    if (bytesPerSecond <= 0.0 || !std::isfinite(bytesPerSecond))
        return QStringLiteral("-");
    // Units are decimal: 2,500,000 gives "2.5 MB/s" and 48,000 gives "48 kB/s".
    if (bytesPerSecond >= 1.0e6)
        return QStringLiteral("%1 MB/s").arg(bytesPerSecond / 1.0e6, 0, 'f', 1);
    return QStringLiteral("%1 kB/s").arg(bytesPerSecond / 1.0e3, 0, 'f', 0);
}

QString ProgressView::durationText(double seconds)
{
    if (seconds < 0.0 || !std::isfinite(seconds))
        return QStringLiteral("-:--");
    // Rounded before it is split, so the seconds cannot show as 60. There is no hour field: 3725
    // gives "62:05".
    const long whole = std::lround(seconds);
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

double ProgressView::bytesPerSecond() const
{
    // An average since the first report, not a momentary speed: 8,000,000 bytes at fraction 0.25
    // after 10 s give 200,000 bytes per second. In the first 0.2 s the quotient would be wild, so
    // -1 stands for unknown.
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
    // Assumes the rest goes as fast as the part already done: 30 s at fraction 0.25 leave 30 *
    // 0.75 / 0.25 = 90 s. At 0.01 or less the division would blow up small errors, hence the -1
    // above.
    return seconds * (1.0 - fraction) / fraction;
}

void ProgressView::json(QJsonObject object)
{
    if (closed)
        return;
    // The object came in by value, so the serial number can be added to every event here without
    // touching the caller's copy.
    object.insert(QStringLiteral("serial"), serial);
    // Compact output holds no line breaks, so a reader can take each line as one whole object. The
    // flush hands it over at once, even through a pipe.
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

void ProgressView::line(const QString& text)
{
    if (closed)
        return;
    // A redrawn terminal line may still be open; without this the text would be appended to it.
    breakLine();
    std::fputs(text.toUtf8().constData(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

QString ProgressView::fitLine(const QString& serial, const QString& phase, const QString& part, int percent,
                              const QString& rate, const QString& left, int width)
{
    // The percentage is -1 until the first fraction is taken in, and phase() can redraw before
    // that, so it is shown as 0. The fixed column widths keep the fields from jumping between
    // redraws.
    const QString head = QStringLiteral("%1  %2 %3 %4%").arg(serial, phase.leftJustified(6), part.leftJustified(5))
                             .arg(std::max(percent, 0), 3);
    const QString timeLeft = QStringLiteral("  %1 left").arg(left);
    const QString speed = QStringLiteral("  %1").arg(rate.rightJustified(9));
    const int room = std::max(1, width - 1);
    // Longest first. With an 8-character serial number and the time "0:42" the lengths are 49, 38
    // and 27, so a width of 50 shows everything, 40 drops the speed and 30 drops the time too.
    for (const QString& text : {head + speed + timeLeft, head + timeLeft, head}) {
        if (text.size() <= room)
            return text;
    }
    // Narrower still: the serial number's end and the percentage matter most.
    const QString shortHead = QStringLiteral("%1 %2%").arg(phase.left(1)).arg(std::max(percent, 0), 3);
    // Cut from the left, so the percentage at the end survives: "w  42%" in a room of 4 becomes "
    // 42%".
    return shortHead.size() <= room ? shortHead : shortHead.right(room);
}

void ProgressView::redraw()
{
    if (closed)
        return;
    int width = 80;
    winsize size{};
    // Asked again at each redraw, so a resized window is followed; when the output has no known
    // width, 80 columns stay.
    if (::ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        width = size.ws_col;
    const QString text = fitLine(serial, currentPhase, currentPart, percent, rateText(bytesPerSecond()),
                                 durationText(secondsLeft()), width);
    // Back to the line's start, the new text, and the rest of the old one cleared.
    std::fputs(("\r" + text + "\033[K").toUtf8().constData(), out);
    std::fflush(out);
    // Tells breakLine() that the cursor stands on an unfinished line. Only redraw() sets it, so
    // breakLine() does nothing in the other modes.
    lineOpen = true;
}

void ProgressView::breakLine()
{
    if (!lineOpen || closed)
        return;
    std::fputc('\n', out);
    std::fflush(out);
    lineOpen = false;
}

void ProgressView::start(const QStringList& parts, const QString& fromRelease, const QString& toRelease)
{
    startParts = parts;
    startFrom = fromRelease;
    startTo = toRelease;
    startPending = true;
}

void ProgressView::sayStart()
{
    if (!startPending)
        return;
    startPending = false;
    // Time spent before the first named step would lower the speed, so counting begins here.
    clock.restart();
    if (viewMode == Mode::Json) {
        QJsonObject object;
        object.insert(QStringLiteral("event"), QStringLiteral("start"));
        object.insert(QStringLiteral("parts"), QJsonArray::fromStringList(startParts));
        object.insert(QStringLiteral("bytes"), double(totalBytes));
        // An unknown old release is null in JSON, while the text line below says "unknown".
        object.insert(QStringLiteral("release"), startFrom.isEmpty() ? QJsonValue() : QJsonValue(startFrom));
        object.insert(QStringLiteral("newRelease"), startTo);
        json(object);
        return;
    }
    line(QStringLiteral("Updating Pixavon %1 from release %2 to %3: %4")
             .arg(serial, startFrom.isEmpty() ? QStringLiteral("unknown") : startFrom, startTo,
                  startParts.join(QStringLiteral(", "))));
}

QString ProgressView::waitText() const
{
    if (currentPhase != QLatin1String("erase"))
        return QString();
    QString text = QStringLiteral("waiting for the erase of %1 to end").arg(currentPart.isEmpty() ? QStringLiteral("the part") : currentPart);
    // How long it still takes, from how fast it went so far.
    const double seconds = (clock.elapsed() - phaseStartedMs) / 1000.0;
    // The same estimate as secondsLeft(), but for this step alone: 5 s at a step fraction of 0.25
    // give "about 0:15".
    if (phaseFraction > 0.02 && seconds > 0.2)
        text += QStringLiteral(" (about %1)").arg(durationText(seconds * (1.0 - phaseFraction) / phaseFraction));
    else
        text += QStringLiteral(" (it has just begun; an erase takes up to a few minutes)");
    return text;
}

void ProgressView::phase(const QString& phase, const QString& part)
{
    // Stored before anything is printed, because redraw() reads the step and part from these
    // fields.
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

void ProgressView::progress(const OVD::Pixavon::FirmwareUpdate::UpdateProgress::Report& report)
{
    // Until a step that the user knows by name runs (erase, write, verify, stamp) there is
    // nothing to show.
    if (!report.phase)
        return;
    sayStart();
    const QString phaseName = report.phase ? QString::fromLatin1(OVD::Pixavon::FirmwareUpdate::UpdatePhaseName(*report.phase))
                                           : QString();
    const QString partName = QString::fromStdString(report.part);
    // Only a change is announced; repeated reports of the same step and part go straight on to the
    // fraction.
    if (!phaseName.isEmpty() && (phaseName != currentPhase || partName != currentPart)) {
        phaseStartedMs = clock.elapsed();
        phase(phaseName, partName);
    }
    // Set before the early return below, so waitText() has the newest value even when the overall
    // fraction does not advance.
    phaseFraction = report.phaseFraction;
    // The engine's fraction only moves forward.
    const double next = std::min(1.0, report.fraction);
    // An equal fraction passes, which lets the terminal line refresh its time while the percentage
    // stands still.
    if (next < fraction)
        return;
    fraction = next;
    // Cut off, not rounded: 0.999 shows 99, and 100 appears only when the fraction is full.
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
            // The -1 for unknown becomes null, so readers do not mistake it for a number.
            object.insert(QStringLiteral("bytesPerSecond"), rate >= 0.0 ? QJsonValue(std::round(rate)) : QJsonValue());
            object.insert(QStringLiteral("secondsLeft"), left >= 0.0 ? QJsonValue(std::round(left)) : QJsonValue());
            json(object);
        }
        break;
    case Mode::Plain: {
        // A jump from 29 to 43 percent prints one line, "40%", and skips 30. The zero step is
        // remembered but not printed.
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
        // With the percentage unchanged, a report redraws only in the first 50 ms of a clock
        // second: one at 3,020 ms does, one at 3,400 ms does not.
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
        // Rounded to tenths of a second: 12,345 ms gives 12.3.
        object.insert(QStringLiteral("seconds"), std::round(clock.elapsed() / 100.0) / 10.0);
        json(object);
        return;
    }
    // The last report may have stopped short of the full fraction, so a finished update is drawn
    // at 100 percent. If the start is still pending, no progress was shown and no line is drawn.
    if (viewMode == Mode::Terminal && outcome == QLatin1String("done") && !startPending) {
        percent = 100;
        fraction = 1.0;
        redraw();
    }
    breakLine();
}

} // namespace Pixavonctl
