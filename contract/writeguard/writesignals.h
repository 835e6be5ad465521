#pragma once
// The signals that would end a program (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
// SIGALRM, SIGVTALRM, SIGXCPU, and SIGPIPE where asked for), handled so that none cuts a
// device write in two.
//
// Outside a write a signal ends the program at once, through the program's end function. While
// a write runs (setWriting(true)) the first one is kept as the pending signal and announced as
// stopRequested() on the thread that made this object: the program asks its write to stop at
// the next safe point and, once the write has ended there, ends as the pending signal asked
// (endNow(), or its own orderly way to the same status). A second signal meanwhile, or no endNow() within
// kDeadlineMs, ends it at once. A SIGPIPE after the first never counts as a second: a reader
// that went away raises one at every later write to it.
//
// The end function runs in signal context or on the watcher thread: it may only make
// async-signal-safe calls, and must not return.

#include <QObject>

#include <vector>

class WriteSignals : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDeadlineMs = 30000;
    // `signal`: the status to end with; `atOnce`: a write was still running (second signal, or
    // the deadline passed).
    using EndFunction = void (*)(int signal, bool atOnce);

    static std::vector<int> handledSignals(bool withPipe);

    // Installs the handlers; one object per process (a second one installs nothing). The
    // deadline is kDeadlineMs but where a test asks for a shorter one.
    WriteSignals(EndFunction end, bool withPipe, QObject* parent = nullptr, int deadlineMs = kDeadlineMs);
    // Puts the previous dispositions back.
    ~WriteSignals() override;

    bool isInstalled() const { return installed; }
    // The object that holds the handlers now, or null.
    static WriteSignals* instance();

    static void setWriting(bool writing);
    static bool isWriting();
    // The signal that asked for a stop during the write now ending (0: none).
    static int pendingSignal();
    // Ends the program for the pending signal (not at once: the write stopped where it may).
    // Does nothing without one.
    static void endNow();

signals:
    // The first signal during a write: stop the write at its next safe point.
    void stopRequested(int signal);

private:
    void watch();
    bool installed = false;
    int deadline = kDeadlineMs;
};
