#include "bonjourdiscovery.h"

#include "bonjourdiscovery_p.h"

#include <algorithm>

namespace {
const char* const kServiceType = "_orvandella._tcp";
}

BonjourDiscoveryPrivate::BonjourDiscoveryPrivate(BonjourDiscovery* q) : QObject(q), q(q)
{
    connect(&browser, &BonjourBrowser::found, this, &BonjourDiscoveryPrivate::bonjourServiceFound);
    connect(&browser, &BonjourBrowser::lost, this, &BonjourDiscoveryPrivate::bonjourServiceLost);
    connect(&pollTimer, &QTimer::timeout, this, &BonjourDiscoveryPrivate::bonjourQueryPoll);
}

BonjourDiscoveryPrivate::~BonjourDiscoveryPrivate()
{
    // Queries still waiting would otherwise keep their platform references for the rest of the run.
    for (const auto& item : pending)
        delete item.second;
}

BonjourInfo* BonjourDiscoveryPrivate::findEntry(const std::string& name) const
{
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&name](const std::unique_ptr<BonjourInfo>& e) { return e->device.name == name; });
    return it == entries.end() ? nullptr : it->get();
}

void BonjourDiscoveryPrivate::queryDevice(const BonjourDevice& device)
{
    if (pending.count(device.name))
        return;
    auto* query = new BonjourQuery();
    connect(query, &BonjourQuery::error, this, &BonjourDiscoveryPrivate::bonjourQueryError, Qt::DirectConnection);
    connect(query, &BonjourQuery::queried, this, &BonjourDiscoveryPrivate::bonjourQuerySuccess, Qt::DirectConnection);
    if (!query->query(device)) {
        // Nothing was started; the next poll tries again.
        delete query;
        return;
    }
    pending[device.name] = query;
}

void BonjourDiscoveryPrivate::retireSender()
{
    auto* query = qobject_cast<BonjourQuery*>(sender());
    if (!query)
        return;
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it->second == query) {
            pending.erase(it);
            break;
        }
    }
    query->deleteLater();
}

void BonjourDiscoveryPrivate::bonjourServiceFound(BonjourDevice device)
{
    if (findEntry(device.name))
        return;
    entries.push_back(std::make_unique<BonjourInfo>(device, QString()));
    queryDevice(device);
}

void BonjourDiscoveryPrivate::bonjourServiceLost(BonjourDevice device)
{
    const auto it = std::find_if(entries.begin(), entries.end(), [&device](const std::unique_ptr<BonjourInfo>& e) {
        return e->device.name == device.name;
    });
    if (it == entries.end())
        return;
    std::unique_ptr<BonjourInfo> entry = std::move(*it);
    entries.erase(it);
    // A query still waiting for the departed device would only be dropped when it answered.
    const auto waiting = pending.find(device.name);
    if (waiting != pending.end()) {
        waiting->second->deleteLater();
        pending.erase(waiting);
    }
    emit q->deviceRemoved(*entry);
}

void BonjourDiscoveryPrivate::bonjourQueryError(BonjourDevice, DNSServiceErrorType)
{
    retireSender();
}

void BonjourDiscoveryPrivate::bonjourQuerySuccess(BonjourDevice device, uint16_t length, const void* data)
{
    retireSender();
    BonjourInfo* entry = findEntry(device.name);
    if (!entry)
        return;
    const BonjourInfo before(*entry);
    entry->unpackTextRecord(static_cast<const char*>(data), length);
    if (entry->announced) {
        if (!entry->textMatches(before))
            emit q->deviceUpdated(*entry);
    } else {
        entry->announced = true;
        emit q->deviceArrived(*entry);
    }
}

void BonjourDiscoveryPrivate::bonjourQueryPoll()
{
    std::vector<BonjourDevice> devices;
    devices.reserve(entries.size());
    for (const auto& entry : entries)
        devices.push_back(entry->device);
    for (const BonjourDevice& device : devices)
        queryDevice(device);
}

BonjourDiscovery::BonjourDiscovery(QObject* parent) : QObject(parent), d(new BonjourDiscoveryPrivate(this)) {}

BonjourDiscovery::~BonjourDiscovery()
{
    delete d;
}

void BonjourDiscovery::start()
{
    if (d->started)
        return;
    d->browser.browse(kServiceType);
    d->pollTimer.start(kPollIntervalMs);
    d->started = true;
}

int BonjourDiscovery::entryCount() const
{
    return int(d->entries.size());
}

int BonjourDiscovery::pendingQueryCount() const
{
    return int(d->pending.size());
}
