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

// Fatal-signal handler: releases the single-instance markers and ends the process with the
// signal number as its exit status. Runs in signal context.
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

    // Where the channel of a key lives: inside the user's private runtime folder, so copies run
    // by other users neither block nor reach this one.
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
