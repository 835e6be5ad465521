#pragma once
// Ctrl-C and SIGTERM for pixavonctl, and SIGHUP and SIGPIPE, which would otherwise end it at once.
// Once installed, each SIGINT, SIGTERM, SIGHUP or SIGPIPE is delivered as the
// interrupted() signal on the thread that installed it (through a pipe, so nothing runs in the
// handler but a write). With the at-once stop armed, a second SIGINT within two seconds of the
// previous one ends the process from the handler itself, after writing the armed message: this
// works even while the main thread is busy.

#include <QObject>

#include <QByteArray>

class QSocketNotifier;

namespace Pixavonctl {

class Interrupts : public QObject {
    Q_OBJECT

public:
    static constexpr int kAtOnceWindowMs = 2000;

    // One per process; false if the pipe or the handlers cannot be set up.
    bool install();
    // Arms (or, with an empty message, disarms) the at-once stop; the exit status it ends with.
    static void armAtOnce(const QByteArray& message, int exitStatus);

signals:
    void interrupted(int signalNumber);

private:
    void readPipe();
    QSocketNotifier* notifier = nullptr;
};

} // namespace Pixavonctl
