#include "singleapplication.h"

#include "loadwatch.h"
#include "runtimefolder.h"
#include "writesignals.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMainWindow>
#include <QSharedMemory>

#include <csignal>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

const char* const kAppUuid = "3F9A61C20D7E4B58A6E1C94F02B7D835";

QList<QSharedMemory*> s_sharedMemoryList;
QMutex s_sharedMemoryMutex;

namespace {

// What the signal handler needs, prepared outside signal context: deleting a QSharedMemory there
// is not async-signal-safe (it allocates and locks), so the handler removes the System V segment
// and the socket file with plain system calls instead.
struct SignalSafeMarker {
    volatile sig_atomic_t used;
    key_t key;
    volatile sig_atomic_t created;
    char socketPath[512];
};
constexpr int kMaxMarkers = 4;
SignalSafeMarker s_signalMarkers[kMaxMarkers];

const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};
// The signals that end the program without a crash (SIGTERM, SIGINT, SIGHUP, SIGQUIT, ...) go
// through WriteSignals, so that none cuts a device write short.
const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};

// The dispositions in force before ours (a sanitizer's handler, or the default), handed the
// crash once the markers are released.
struct sigaction s_previousActions[NSIG];
volatile sig_atomic_t s_havePrevious[NSIG];

bool isCrashSignal(int signal)
{
    for (int crash : kCrashSignals) {
        if (crash == signal)
            return true;
    }
    return false;
}

int registerSignalMarker(const QString& nativeKey, const QString& socketPath, bool created)
{
    for (int i = 0; i < kMaxMarkers; ++i) {
        SignalSafeMarker& marker = s_signalMarkers[i];
        if (marker.used)
            continue;
        marker.key = ::ftok(QFile::encodeName(nativeKey).constData(), 'Q');
        marker.created = created ? 1 : 0;
        const QByteArray path = QFile::encodeName(socketPath);
        std::strncpy(marker.socketPath, path.constData(), sizeof(marker.socketPath) - 1);
        marker.socketPath[sizeof(marker.socketPath) - 1] = '\0';
        marker.used = 1;
        return i;
    }
    return -1;
}

void releaseSignalMarkers()
{
    for (int i = kMaxMarkers - 1; i >= 0; --i) {
        SignalSafeMarker& marker = s_signalMarkers[i];
        if (!marker.used)
            continue;
        if (marker.created && marker.key != key_t(-1)) {
            const int id = ::shmget(marker.key, 0, 0);
            if (id != -1)
                ::shmctl(id, IPC_RMID, nullptr);
        }
        // The socket is this copy's even when the segment was someone else's (a left-over
        // marker, or another key that happens to map to the same System V key).
        if (marker.socketPath[0] != '\0')
            ::unlink(marker.socketPath);
        marker.used = 0;
    }
}

// Puts back the disposition that was there before ours; one that ignored the signal would let
// a crashed process run on, so that becomes the default.
void restorePreviousAction(int signal)
{
    struct sigaction action {};
    if (signal > 0 && signal < NSIG && s_havePrevious[signal])
        action = s_previousActions[signal];
    else
        action.sa_handler = SIG_DFL;
    if (!(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN)
        action.sa_handler = SIG_DFL;
    ::sigaction(signal, &action, nullptr);
}

void onFatalSignal(int signal, siginfo_t* info, void*)
{
    releaseSignalMarkers();
    if (!isCrashSignal(signal))
        ::_exit(signal);
    LoadWatch::nameLibrariesAtCrash(signal);
    restorePreviousAction(signal);
    // A fault raised by the processor happens again when the handler returns, now meeting the
    // previous disposition with its own context (what a sanitizer reports from). A signal that
    // was sent, or abort(), is raised again; it stays blocked until this handler returns.
    if (!info || info->si_code <= 0 || signal == SIGABRT)
        ::raise(signal);
}

// Ends the program for a signal that is not a crash: the markers go, the status is the signal.
void endForSignal(int signal, bool)
{
    releaseSignalMarkers();
    ::_exit(signal);
}

} // namespace

void Terminate(int signal)
{
    // Only async-signal-safe calls here; the list lock is not taken.
    releaseSignalMarkers();
    if (!isCrashSignal(signal))
        ::_exit(signal);
    restorePreviousAction(signal);
    ::raise(signal);
}

QString SingleApplication::channelName(const QString& uniqueId)
{
    const QByteArray digest = QCryptographicHash::hash(uniqueId.toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("vidaduredozo-") + QString::fromLatin1(digest.left(16).toHex());
}

QString SingleApplication::channelPath(const QString& uniqueId)
{
    const QString folder = privateRuntimeFolder();
    if (folder.isEmpty())
        return QString();
    return folder + QLatin1Char('/') + channelName(uniqueId);
}

SingleApplication::SingleApplication(int& argc, char** argv, QString id)
    : QApplication(argc, argv), window(nullptr), uniqueId(std::move(id))
{
    sharedMemory = new QSharedMemory(this);
    const QString channel = channelPath(uniqueId);
    if (channel.isEmpty()) {
        qWarning("No private runtime folder (XDG_RUNTIME_DIR, or one in the temporary folder that is "
                 "this user's alone): running without the single-instance check.");
        crashHandler();
        return;
    }
    // The marker's native key is a file in the user's private folder, so the segment is per user.
    sharedMemory->setNativeKey(channel + QStringLiteral(".marker"));
    ownsMarker = sharedMemory->create(1, QSharedMemory::ReadOnly);
    if (!ownsMarker) {
        if (connectToExistingInstanceServer()) {
            // Another copy is running and has been knocked: it brings its window forward.
            ::_exit(0);
        }
        // Left over by a copy that ended abnormally: carry on as the only copy.
    }
    crashHandler();
    startServer();
}

SingleApplication::~SingleApplication()
{
    // The crash-time list must not point at the marker once it is gone.
    QMutexLocker lock(&s_sharedMemoryMutex);
    s_sharedMemoryList.removeAll(sharedMemory);
    for (SignalSafeMarker& marker : s_signalMarkers)
        marker.used = 0;
}

void SingleApplication::setWindow(QMainWindow* mainWindow)
{
    window = mainWindow;
}

bool SingleApplication::connectToExistingInstanceServer()
{
    const QString channel = channelPath(uniqueId);
    if (channel.isEmpty())
        return false;
    if (!localSocket)
        localSocket = new QLocalSocket(this);
    localSocket->connectToServer(channel, QIODevice::ReadWrite);
    return localSocket->waitForConnected(100);
}

void SingleApplication::crashHandler()
{
    const QString channel = channelPath(uniqueId);
    {
        QMutexLocker lock(&s_sharedMemoryMutex);
        s_sharedMemoryList.append(sharedMemory);
        if (!channel.isEmpty())
            registerSignalMarker(sharedMemory->nativeKey(), channel, ownsMarker);
    }
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    // SA_ONSTACK: a sanitizer's alternate stack, if there is one, also serves a stack overflow.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kFatalSignals)
        sigaddset(&action.sa_mask, sig);
    for (int sig : kFatalSignals) {
        // Kept before ours goes in, so a signal that comes in between finds it; a second call
        // must not take our own handler for the previous one.
        struct sigaction previous {};
        if (::sigaction(sig, nullptr, &previous) != 0)
            continue;
        const bool ours = (previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction == onFatalSignal;
        if (!ours) {
            s_previousActions[sig] = previous;
            s_havePrevious[sig] = 1;
        }
        ::sigaction(sig, &action, nullptr);
    }
    // Outside a device write these end the program at once, as Terminate does; during one they
    // ask the write to stop at its next safe point first (the window follows that).
    if (!WriteSignals::instance())
        new WriteSignals(endForSignal, false, this);
}

bool SingleApplication::startServer()
{
    if (localSocket) {
        delete localSocket;
        localSocket = nullptr;
    }
    const QString name = channelPath(uniqueId);
    if (name.isEmpty())
        return false;
    if (!localServer)
        localServer = new QLocalServer(this);
    QLocalServer::removeServer(name);
    connect(localServer, &QLocalServer::newConnection, this, &SingleApplication::slotConnectionEstablished,
            Qt::UniqueConnection);
    // The folder is the user's alone, so the socket needs no permissions of its own.
    return localServer->listen(name);
}

void SingleApplication::jumpToForeground()
{
    if (!window)
        return;
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->raise();
    window->activateWindow();
}

void SingleApplication::slotConnectionEstablished()
{
    if (QLocalSocket* connection = localServer->nextPendingConnection())
        delete connection;
    emit secondInstanceDetected();
    jumpToForeground();
}
