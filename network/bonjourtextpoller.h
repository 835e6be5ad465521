#pragma once

#include "bonjourdevice.h"

#include <QObject>

#include <dns_sd.h> // DNSServiceErrorType

#include <memory>
#include <string>

class BonjourTextPollerPrivate;

// Reads the TXT records of the devices the discovery coordinator lists, for all of them at
// once: at most one question per device is out at a time, and what the questions cost does not
// grow with the devices in threads or descriptors where the platform allows. On Linux the
// questions share one connection to avahi-daemon and each stays open while its device is
// listed, so the daemon reports every new TXT record a device announces (and renew asks
// afresh a bounded number at a time); elsewhere each
// question is a DNS-SD query that ends with its first answer. The data pointer of queried is
// valid only while the signal is delivered (listeners connect directly and copy).
class BonjourTextPoller : public QObject
{
    Q_OBJECT

public:
    explicit BonjourTextPoller(QObject* parent = nullptr);
    ~BonjourTextPoller() override;

    // Asks for the device's TXT record unless a question for it is already out. False when it
    // cannot be asked now (no daemon); the caller asks again later.
    bool ask(const BonjourDevice& device);
    // Asks afresh, in turn, up to count of the devices whose questions stay open, so that the
    // daemon asks the network again and a change whose announcement was lost is still seen.
    // Does nothing where every question ends with its first answer.
    void renew(int count);
    // Withdraws the question for the device with that name, if any.
    void forget(const std::string& name);
    // Withdraws every question and drops the connection (the daemon has gone).
    void reset();
    // Questions out.
    int pendingCount() const;

signals:
    void queried(BonjourDevice device, uint16_t length, const void* data);
    // The question has ended without an answer; the device may be asked again.
    void error(BonjourDevice device, DNSServiceErrorType error);

private:
    std::unique_ptr<BonjourTextPollerPrivate> d;
};
