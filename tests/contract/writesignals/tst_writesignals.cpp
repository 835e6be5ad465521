// The signals that would end a program, while a device is written and outside: each case runs
// in a child process of its own (the handlers are the process's), which ends through the end
// function with 100 + the signal when it ended at once, or the signal alone when the write had
// reached its safe point first.

#include "writesignals.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void endForTest(int signal, bool atOnce) { ::_exit(signal + (atOnce ? 100 : 0)); }

enum class Case { Idle, StopsAtSafePoint, SecondSignal, Deadline, PipeAgain };

// The child: the handlers, a write (unless idle), the signals, then what the program would do.
[[noreturn]] void child(Case which)
{
    int argc = 1;
    char name[] = "tst_writesignals";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    WriteSignals handlers(endForTest, true, nullptr, 300);
    if (which != Case::Idle)
        WriteSignals::setWriting(true);
    QObject::connect(&handlers, &WriteSignals::stopRequested, &app, [which](int signal) {
        if (signal != SIGTERM && signal != SIGPIPE)
            ::_exit(1);
        if (which == Case::StopsAtSafePoint) {
            // The write stops at its safe point; the program then ends as the signal asked.
            WriteSignals::setWriting(false);
            WriteSignals::endNow();
        }
        if (which == Case::SecondSignal)
            ::raise(SIGINT);
        if (which == Case::PipeAgain) {
            ::raise(SIGPIPE); // not a second signal
            QTimer::singleShot(100, [] {
                WriteSignals::setWriting(false);
                WriteSignals::endNow();
            });
        }
        // Deadline: nothing reaches a safe point.
    });
    QTimer::singleShot(0, [which] { ::raise(which == Case::PipeAgain ? SIGPIPE : SIGTERM); });
    QTimer::singleShot(5000, [] { ::_exit(2); });
    app.exec();
    ::_exit(3);
}

} // namespace

class TestWriteSignals : public QObject
{
    Q_OBJECT

private slots:
    void endings_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("atLeastMs");
        QTest::newRow("outside a write: at once") << int(Case::Idle) << SIGTERM << 0;
        QTest::newRow("during a write: after the safe point") << int(Case::StopsAtSafePoint) << SIGTERM << 0;
        QTest::newRow("a second signal: at once, as the first asked") << int(Case::SecondSignal) << 100 + SIGTERM << 0;
        QTest::newRow("no safe point within the deadline: at once") << int(Case::Deadline) << 100 + SIGTERM << 300;
        QTest::newRow("SIGPIPE again is no second signal") << int(Case::PipeAgain) << SIGPIPE << 100;
    }

    void endings()
    {
        QFETCH(int, which);
        QFETCH(int, status);
        QFETCH(int, atLeastMs);
        QElapsedTimer clock;
        clock.start();
        const pid_t pid = ::fork();
        QVERIFY(pid >= 0);
        if (pid == 0)
            child(Case(which));
        int waited = 0;
        QCOMPARE(::waitpid(pid, &waited, 0), pid);
        QVERIFY2(WIFEXITED(waited), "ended by a signal, not through the end function");
        QCOMPARE(WEXITSTATUS(waited), status);
        QVERIFY(clock.elapsed() >= atLeastMs);
        QVERIFY(clock.elapsed() < 4000);
    }

    void handledSignals()
    {
        const std::vector<int> list = WriteSignals::handledSignals(false);
        for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGXCPU})
            QVERIFY(std::find(list.begin(), list.end(), signal) != list.end());
        QVERIFY(std::find(list.begin(), list.end(), SIGPIPE) == list.end());
        QCOMPARE(WriteSignals::handledSignals(true).size(), list.size() + 1);
    }
};

QTEST_GUILESS_MAIN(TestWriteSignals)
#include "tst_writesignals.moc"
