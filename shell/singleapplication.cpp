#include "singleapplication.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMainWindow>
#include <QSharedMemory>
#include <QStandardPaths>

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

const int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGINT, SIGTERM};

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

} // namespace

void Terminate(int signal)
{
    // Only async-signal-safe calls here; the list lock is not taken.
    for (int i = kMaxMarkers - 1; i >= 0; --i) {
        SignalSafeMarker& marker = s_signalMarkers[i];
        if (!marker.used)
            continue;
        if (marker.created && marker.key != key_t(-1)) {
            const int id = ::shmget(marker.key, 0, 0);
            if (id != -1)
                ::shmctl(id, IPC_RMID, nullptr);
        }
        if (marker.created && marker.socketPath[0] != '\0')
            ::unlink(marker.socketPath);
        marker.used = 0;
    }
    ::_exit(signal);
}

QString SingleApplication::channelPath(const QString& uniqueId)
{
    // The user's private runtime folder (XDG_RUNTIME_DIR, or one Qt makes with mode 0700 and
    // checks for ownership), looked up once.
    static const QString folder = [] {
        QString path = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (path.isEmpty()) {
            path = QDir::tempPath() + QStringLiteral("/runtime-") + QString::number(::getuid());
            QDir().mkpath(path);
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        return path;
    }();
    return folder + QLatin1Char('/') + uniqueId;
}

SingleApplication::SingleApplication(int& argc, char** argv, QString id)
    : QApplication(argc, argv), window(nullptr), uniqueId(std::move(id))
{
    sharedMemory = new QSharedMemory(this);
    // The marker's native key is a file in the user's private folder, so the segment is per user.
    sharedMemory->setNativeKey(channelPath(uniqueId) + QStringLiteral(".marker"));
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
    if (!localSocket)
        localSocket = new QLocalSocket(this);
    localSocket->connectToServer(channelPath(uniqueId), QIODevice::ReadWrite);
    return localSocket->waitForConnected(100);
}

void SingleApplication::crashHandler()
{
    {
        QMutexLocker lock(&s_sharedMemoryMutex);
        s_sharedMemoryList.append(sharedMemory);
        registerSignalMarker(sharedMemory->nativeKey(), channelPath(uniqueId), ownsMarker);
    }
    for (int sig : kFatalSignals)
        std::signal(sig, Terminate);
}

bool SingleApplication::startServer()
{
    if (localSocket) {
        delete localSocket;
        localSocket = nullptr;
    }
    if (!localServer)
        localServer = new QLocalServer(this);
    const QString name = channelPath(uniqueId);
    QLocalServer::removeServer(name);
    connect(localServer, &QLocalServer::newConnection, this, &SingleApplication::slotConnectionEstablished);
    localServer->setSocketOptions(QLocalServer::UserAccessOption);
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
