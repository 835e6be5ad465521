/*
 * Keeps one entry for each service name that the browser reports and asks for its text record
 * through the text poller; a device is announced only when its first record arrives. The poll
 * timer repeats the questions, which brings changed records in as updates. When the daemon fails,
 * the entries are dropped and retryTimer tries a new browse at growing intervals. Nothing runs
 * until start is called.
 */
#include "bonjourdiscovery.h"

#include "bonjourbrowser_p.h"
#include "bonjourdiscovery_p.h"

#include <algorithm>

namespace {
const char* const kServiceType = "_orvandella._tcp";
} // namespace

// Adds up the reports over all interfaces: two on interface 2 and one on interface 3 give 3.
int BonjourDiscoveryPrivate::Entry::instanceCount() const
{
    int count = 0;
    for (const auto& item : instances)
        count += item.second;
    return count;
}

BonjourDiscoveryPrivate::BonjourDiscoveryPrivate(BonjourDiscovery* q) : QObject(q), q(q)
{
    registerBonjourMetaTypes(); // the browser that would do it comes later
    connect(&pollTimer, &QTimer::timeout, this, &BonjourDiscoveryPrivate::bonjourQueryPoll);
    // The signal carries a bare pointer to the record, so the slot has to read it during the emit,
    // not later from the event loop.
    connect(&textPoller, &BonjourTextPoller::queried, this, &BonjourDiscoveryPrivate::bonjourQuerySuccess,
            Qt::DirectConnection);
    connect(&textPoller, &BonjourTextPoller::error, this, &BonjourDiscoveryPrivate::bonjourQueryError,
            Qt::DirectConnection);
    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, &BonjourDiscoveryPrivate::startBrowse);
}

BonjourDiscoveryPrivate::~BonjourDiscoveryPrivate() = default;

// The name alone is the key: the same name in another domain finds the same entry.
BonjourDiscoveryPrivate::Entry* BonjourDiscoveryPrivate::findEntry(const std::string& name) const
{
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&name](const std::unique_ptr<Entry>& e) { return e->info.device.name == name; });
    return it == entries.end() ? nullptr : it->get();
}

void BonjourDiscoveryPrivate::startBrowse()
{
    if (browser) {
        browser.release()->deleteLater(); // may be inside its own callback
    }
    browser = std::make_unique<BonjourBrowser>();
    connect(browser.get(), &BonjourBrowser::instanceFound, this, &BonjourDiscoveryPrivate::bonjourInstanceFound);
    connect(browser.get(), &BonjourBrowser::instanceLost, this, &BonjourDiscoveryPrivate::bonjourInstanceLost);
    connect(browser.get(), &BonjourBrowser::failed, this, &BonjourDiscoveryPrivate::bonjourBrowseFailed);
    if (!browser->browse(kServiceType)) {
        // Cleared before the outage is announced, so a slot that calls isAvailable already gets
        // false.
        browser.reset();
        daemonUnavailable();
        return;
    }
    // Zero makes the next outage begin again with the shortest delay.
    retryDelayMs = 0;
    if (daemonMissing) {
        daemonMissing = false;
        qWarning("Network discovery: the DNS-SD service is back; looking for devices again.");
        emit q->availabilityChanged(true);
    }
}

// Reached when a browse will not start and when a running one fails. The timer started at the end
// leads back to startBrowse, so the attempts go on until one succeeds.
void BonjourDiscoveryPrivate::daemonUnavailable()
{
    // Everything the daemon reported goes with it: nothing would ever report it lost.
    while (!entries.empty())
        removeEntry(entries.begin());
    textPoller.reset();
    // The warning and the signal come once per outage; further failed attempts only lengthen the
    // delay.
    if (!daemonMissing) {
        daemonMissing = true;
        qWarning("Network discovery: the DNS-SD service (avahi-daemon) is not reachable; "
                 "network devices are not found until it is back.");
        emit q->availabilityChanged(false);
    }
    // The delay doubles from kFirstRetryMs (once, twice, four times that) until kLongestRetryMs
    // caps it.
    retryDelayMs = retryDelayMs == 0 ? BonjourDiscovery::kFirstRetryMs
                                     : std::min(2 * retryDelayMs, BonjourDiscovery::kLongestRetryMs);
    retryTimer.start(retryDelayMs);
}

void BonjourDiscoveryPrivate::removeEntry(std::vector<std::unique_ptr<Entry>>::iterator it)
{
    // Taken out of the list before the signal, so slots see the list without it, while the local
    // pointer keeps the info alive until the emit returns.
    std::unique_ptr<Entry> entry = std::move(*it);
    entries.erase(it);
    // A question still out for the departed device would only be dropped when it answered.
    textPoller.forget(entry->info.device.name);
    emit q->deviceRemoved(entry->info);
}

void BonjourDiscoveryPrivate::bonjourServiceFound(BonjourDevice device)
{
    // A report without an interface is counted under index 0, where bonjourServiceLost looks for
    // it again.
    bonjourInstanceFound(device, 0);
}

void BonjourDiscoveryPrivate::bonjourServiceLost(BonjourDevice device)
{
    bonjourInstanceLost(device, 0);
}

void BonjourDiscoveryPrivate::bonjourInstanceFound(BonjourDevice device, quint32 interfaceIndex)
{
    if (Entry* entry = findEntry(device.name)) {
        // A further report of a known service is only counted, so that as many losses are needed
        // before the entry goes; no new question is sent.
        ++entry->instances[interfaceIndex];
        return;
    }
    auto entry = std::make_unique<Entry>();
    entry->info = BonjourInfo(device, QString());
    entry->instances[interfaceIndex] = 1;
    // Stored before the question goes out, because an answer for a name not in the list is
    // ignored.
    entries.push_back(std::move(entry));
    textPoller.ask(device);
}

void BonjourDiscoveryPrivate::bonjourInstanceLost(BonjourDevice device, quint32 interfaceIndex)
{
    const auto it = std::find_if(entries.begin(), entries.end(), [&device](const std::unique_ptr<Entry>& e) {
        return e->info.device.name == device.name;
    });
    if (it == entries.end())
        return;
    auto instance = (*it)->instances.find(interfaceIndex);
    if (instance == (*it)->instances.end())
        return; // never reported there: the other instances stay
    // For a service seen once each on interfaces 2 and 3, the loss on 2 erases that key and the
    // entry stays with a count of 1; the loss on 3 brings it to 0 and removes the entry.
    if (--instance->second <= 0)
        (*it)->instances.erase(instance);
    if ((*it)->instanceCount() > 0)
        return;
    removeEntry(it);
}

void BonjourDiscoveryPrivate::bonjourBrowseFailed(DNSServiceErrorType)
{
    // A browser already replaced may live until its deferred deletion; its failure must not end
    // the current browse.
    if (!browser || sender() != browser.get())
        return;
    browser.release()->deleteLater(); // inside its own callback
    daemonUnavailable();
}

void BonjourDiscoveryPrivate::bonjourQueryError(BonjourDevice, DNSServiceErrorType)
{
    // The entry stays as it is; the next poll asks again.
}

void BonjourDiscoveryPrivate::bonjourQuerySuccess(BonjourDevice device, uint16_t length, const void* data)
{
    Entry* entry = findEntry(device.name);
    if (!entry)
        return;
    BonjourInfo& info = entry->info;
    // Copied first, because unpacking overwrites the info in place and the old text is needed for
    // the comparison.
    const BonjourInfo before(info);
    info.unpackTextRecord(static_cast<const char*>(data), length);
    if (info.announced) {
        if (!info.textMatches(before))
            emit q->deviceUpdated(info);
    } else {
        // Set before the emit, so the receiver's info is already marked and the next record counts
        // as an update.
        info.announced = true;
        emit q->deviceArrived(info);
    }
}

void BonjourDiscoveryPrivate::bonjourQueryPoll()
{
    if (!browser)
        return; // no daemon: every query would fail
    // The loop below asks from a copy: the poller's signals are connected directly, and slots they
    // reach could change entries during the loop.
    std::vector<BonjourDevice> devices;
    devices.reserve(entries.size());
    for (const auto& entry : entries)
        devices.push_back(entry->info.device);
    for (const BonjourDevice& device : devices)
        textPoller.ask(device);
    textPoller.renew(BonjourDiscovery::kRenewedPerPoll);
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
    d->started = true;
    // Keeps running through an outage as well; bonjourQueryPoll then returns at once.
    d->pollTimer.start(kPollIntervalMs);
    d->startBrowse();
}

bool BonjourDiscovery::isAvailable() const
{
    // Counts as available before start, when nothing has been tried yet; afterwards a missing
    // browser means the daemon is out of reach.
    return !d->started || d->browser != nullptr;
}

int BonjourDiscovery::entryCount() const
{
    // Includes services whose text record has not arrived, so it can exceed the number of devices
    // announced.
    return int(d->entries.size());
}

int BonjourDiscovery::pendingQueryCount() const
{
    return d->textPoller.pendingCount();
}
