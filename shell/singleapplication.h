#pragma once

#include <QApplication>
#include <QList>
#include <QMutex>
#include <QString>

class QLocalServer;
class QLocalSocket;
class QMainWindow;
class QSharedMemory;

// Fixed part of every instance key; the application name follows it.
extern const char* const kAppUuid;

// The markers that Terminate releases when a fatal signal arrives, and the lock that guards
// changes to the list outside signal context.
extern QList<QSharedMemory*> s_sharedMemoryList;
extern QMutex s_sharedMemoryMutex;

// Fatal-signal handler, run in signal context: releases the single-instance markers. A signal
// that is not a crash then ends the process with the signal number as its exit status; a crash
// (SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL) goes on to the disposition that was in force before
// ours, so it still ends as a crash, with a sanitizer's report or a core. The signals that end
// a program without a crash (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
// SIGVTALRM, SIGXCPU) are handled through WriteSignals: the same end outside a device write,
// a stop at the write's next safe point during one.
void Terminate(int signal);

// The application object, allowing one running copy per product and per user. A second copy
// knocks on the first one's local socket (which brings its window forward) and exits with status 0
// from the constructor.
class SingleApplication : public QApplication
{
    Q_OBJECT

public:
    SingleApplication(int& argc, char** argv, QString uniqueId);
    ~SingleApplication() override;

    void setWindow(QMainWindow* window);
    bool connectToExistingInstanceServer();
    void crashHandler();
    bool startServer();
    void jumpToForeground();

    // The channel's name: a digest of the key, so any product name gives a valid, short name.
    static QString channelName(const QString& uniqueId);
    // Where the channel of a key lives: inside the user's private runtime folder, so copies run
    // by other users neither block nor reach this one. Empty when there is no such folder; the
    // copy then runs without the single-instance check rather than knock on a stranger's door.
    static QString channelPath(const QString& uniqueId);

signals:
    void secondInstanceDetected();

private slots:
    void slotConnectionEstablished();

private:
    QMainWindow* window = nullptr;
    QSharedMemory* sharedMemory = nullptr;
    QString uniqueId;
    QLocalServer* localServer = nullptr;
    QLocalSocket* localSocket = nullptr;
    bool ownsMarker = false;
};
