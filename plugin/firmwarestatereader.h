#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace OVD::Pixavon {
class IPixavon;
}

// Asks a device object the launcher's firmware questions (its release, and whether the package
// carries other firmware) on a worker thread and keeps the answers for the GUI thread, which
// hears of them through answered(). The device's questions can take seconds (a processor that
// does not answer its mailbox is waited for), so the GUI thread never asks them itself.
class FirmwareStateReader : public QObject
{
    Q_OBJECT

public:
    explicit FirmwareStateReader(const std::shared_ptr<OVD::Pixavon::IPixavon>& device, QObject* parent = nullptr);
    // Does not wait: a round on its way ends on its own and reports to nobody.
    ~FirmwareStateReader() override;

    // Asks again; a round already on its way is followed by a fresh one.
    void refresh();
    // Asks no more (the plug-in is ending); a round on its way still ends.
    void stop();

    // False until the first round has answered, and again while a refresh is on its way.
    bool isKnown() const { return known; }
    bool releaseKnown() const { return haveRelease; }
    QString release() const { return releaseText; }
    bool updateAvailable() const { return available; }

    // Waits for every round still on its way, of all readers (the plug-in's end).
    static void waitForAll();

signals:
    void answered();

private:
    struct Round;
    void start();
    void take(bool haveRelease, const QString& release, bool current);

    std::shared_ptr<OVD::Pixavon::IPixavon> device;
    // Shared with the round on its way; cleared when the reader goes.
    std::shared_ptr<Round> pending;
    bool running = false;
    bool again = false;
    bool stopped = false;
    bool known = false;
    bool haveRelease = false;
    QString releaseText;
    bool available = false;
};
