#pragma once
// Ctrl-C, SIGTERM, SIGHUP and SIGPIPE for pixavonctl's watch, which ends cleanly on them. Once
// installed, each is delivered as the interrupted() signal on the thread that installed it
// (through a pipe, so nothing runs in the handler but a write). An update handles its signals
// through WriteSignals instead.

#include <QObject>

class QSocketNotifier;

namespace Pixavonctl {

class Interrupts : public QObject {
    Q_OBJECT

public:
    // One per process; false if the pipe or the handlers cannot be set up.
    bool install();

signals:
    void interrupted(int signalNumber);

private:
    void readPipe();
    QSocketNotifier* notifier = nullptr;
};

} // namespace Pixavonctl
