#include "bonjourtextpoller.h"

#include "bonjourbrowser_p.h"
#include "bonjourquery.h"

#include <map>

// One DNS-SD TXT query per device, ended by its first answer or error.
class BonjourTextPollerPrivate : public QObject
{
public:
    explicit BonjourTextPollerPrivate(BonjourTextPoller* q) : q(q) {}
    ~BonjourTextPollerPrivate() override
    {
        for (const auto& item : pending)
            delete item.second;
    }

    void reset()
    {
        for (const auto& item : pending)
            item.second->deleteLater();
        pending.clear();
    }

    // Forgets the query that sent the current signal; it goes once its signal has returned.
    void retire(BonjourQuery* query)
    {
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (it->second == query) {
                pending.erase(it);
                break;
            }
        }
        query->deleteLater();
    }

    BonjourTextPoller* const q;
    std::map<std::string, BonjourQuery*> pending;
};

BonjourTextPoller::BonjourTextPoller(QObject* parent)
    : QObject(parent), d(std::make_unique<BonjourTextPollerPrivate>(this))
{
    registerBonjourMetaTypes();
}

BonjourTextPoller::~BonjourTextPoller() = default;

bool BonjourTextPoller::ask(const BonjourDevice& device)
{
    if (d->pending.count(device.name))
        return true;
    auto* query = new BonjourQuery();
    connect(query, &BonjourQuery::error, this, [this, query](BonjourDevice asked, DNSServiceErrorType code) {
        d->retire(query);
        emit error(asked, code);
    }, Qt::DirectConnection);
    connect(query, &BonjourQuery::queried, this, [this, query](BonjourDevice asked, uint16_t length, const void* data) {
        d->retire(query);
        emit queried(asked, length, data);
    }, Qt::DirectConnection);
    if (!query->query(device)) {
        delete query;
        return false;
    }
    d->pending[device.name] = query;
    return true;
}

void BonjourTextPoller::renew(int)
{
    // Every question here is new: it ends with its first answer.
}

void BonjourTextPoller::forget(const std::string& name)
{
    const auto it = d->pending.find(name);
    if (it != d->pending.end()) {
        it->second->deleteLater();
        d->pending.erase(it);
    }
}

void BonjourTextPoller::reset()
{
    d->reset();
}

int BonjourTextPoller::pendingCount() const
{
    return int(d->pending.size());
}
