/*
 * Talks to the rig over a control port with one line per command and one line per answer, and
 * finds USB devices by walking sysfs. A test sends a command such as a plug or unplug, then waits
 * until sysfs shows the change and udev has settled. The port's descriptor and the bytes read
 * ahead belong to the object; the sysfs and udev helpers are static and need no open port.
 */
#include "rigclient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr uint16_t kVendorId = 0x2A7C;

// An unreadable attribute gives an empty string, which the callers' number parsing turns into 0.
// Trimming removes the newline that ends a sysfs value.
QString readAttribute(const QString& folder, const char* name)
{
    QFile file(folder + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(file.readAll()).trimmed();
}

} // namespace

RigClient::RigClient()
{
    const QByteArray port = qgetenv("KERNELRIG_CONTROL");
    if (!port.isEmpty())
        fd = ::open(port.constData(), O_RDWR | O_CLOEXEC | O_NOCTTY);
}

RigClient::~RigClient()
{
    if (fd >= 0)
        ::close(fd);
}

// Blocks until a whole line has arrived; the time limit covers the wait for the answer, not the
// writing.
QString RigClient::command(const QString& line, int timeoutMs)
{
    if (fd < 0)
        return QString();
    const QByteArray bytes = line.toUtf8() + '\n';
    // A write may take only part of the bytes, so the loop goes on from where the last one
    // stopped.
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + sent, size_t(bytes.size() - sent));
        if (n <= 0)
            return QString();
        sent += n;
    }
    QElapsedTimer timer;
    timer.start();
    while (!input.contains('\n')) {
        // Worked out anew on each pass, so an answer that comes in pieces cannot stretch the total
        // wait.
        const qint64 left = timeoutMs - timer.elapsed();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0)
            return QString();
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            input.append(buffer, int(n));
    }
    const int end = input.indexOf('\n');
    const QString answer = QString::fromUtf8(input.left(end));
    // Bytes after the newline stay buffered for the next call.
    input.remove(0, end + 1);
    return answer;
}

QString RigClient::deviceNode(uint16_t productId)
{
    const QDir devices(QStringLiteral("/sys/bus/usb/devices"));
    for (const QString& name : devices.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString folder = devices.filePath(name);
        // Interface folders such as 1-1:1.0 have no idVendor; they read as 0 and are passed over.
        if (readAttribute(folder, "idVendor").toUShort(nullptr, 16) != kVendorId ||
            readAttribute(folder, "idProduct").toUShort(nullptr, 16) != productId)
            continue;
        // usbfs names have three digits: bus 1, device 4 is /dev/bus/usb/001/004.
        return QStringLiteral("/dev/bus/usb/%1/%2")
            .arg(readAttribute(folder, "busnum").toInt(), 3, 10, QLatin1Char('0'))
            .arg(readAttribute(folder, "devnum").toInt(), 3, 10, QLatin1Char('0'));
    }
    return QString();
}

bool RigClient::waitForDevice(uint16_t productId, bool present, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // Loops while the device's state is the opposite of the one asked for.
    while (deviceNode(productId).isEmpty() == present) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
    }
    return udevadm({QStringLiteral("settle"), QStringLiteral("--timeout=30")}) == 0;
}

int RigClient::udevadm(const QStringList& arguments, QByteArray* output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("udevadm"), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    if (output)
        *output = process.readAll();
    return process.exitCode();
}

QString RigClient::rulesFolder()
{
    const QString folder = qEnvironmentVariable("KERNELRIG_UDEV_RULES");
    return folder.isEmpty() ? QStringLiteral("/run/udev/rules.d") : folder;
}
