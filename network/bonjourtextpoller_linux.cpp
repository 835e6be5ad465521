#include "bonjourtextpoller.h"

#include "avahiqtpoll_linux.h"
#include "bonjourbrowser_p.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/defs.h>
#include <avahi-common/domain.h>

#include <map>

// One avahi-client connection, driven by the Qt event loop, and one standing TXT record browser
// per listed device on it.
class BonjourTextPollerPrivate
{
public:
    struct Question
    {
        BonjourTextPollerPrivate* d = nullptr;
        BonjourDevice device;
        AvahiRecordBrowser* browser = nullptr;
    };

    explicit BonjourTextPollerPrivate(BonjourTextPoller* q) : q(q) {}
    ~BonjourTextPollerPrivate() { reset(); }

    bool connectClient();
    bool open(Question& question);
    void reset();
    void drop(std::map<std::string, Question>::iterator it);

    static void clientReply(AvahiClient* client, AvahiClientState state, void* userdata);
    static void recordReply(AvahiRecordBrowser* browser, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event,
                            const char*, uint16_t, uint16_t, const void* rdata, size_t size,
                            AvahiLookupResultFlags, void* userdata);

    BonjourTextPoller* const q;
    AvahiQtPoll poll;
    AvahiClient* client = nullptr;
    bool clientFailed = false;
    std::map<std::string, Question> questions;
    // The last question renewed; the next renewal goes on after it.
    std::string renewedUpTo;
};

bool BonjourTextPollerPrivate::open(Question& question)
{
    const BonjourDevice& device = question.device;
    char fullName[AVAHI_DOMAIN_NAME_MAX];
    if (avahi_service_name_join(fullName, sizeof fullName, device.name.c_str(), device.type.c_str(),
                                device.domain.c_str()) < 0)
        return false;
    question.browser = avahi_record_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, fullName,
                                                AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_TXT, AvahiLookupFlags(0),
                                                &BonjourTextPollerPrivate::recordReply, &question);
    return question.browser != nullptr;
}

bool BonjourTextPollerPrivate::connectClient()
{
    if (client && !clientFailed)
        return true;
    reset();
    int error = 0;
    client = avahi_client_new(poll.poll(), AvahiClientFlags(0), &BonjourTextPollerPrivate::clientReply, this, &error);
    return client != nullptr;
}

void BonjourTextPollerPrivate::reset()
{
    for (auto& item : questions) {
        if (item.second.browser)
            avahi_record_browser_free(item.second.browser);
    }
    questions.clear();
    if (client)
        avahi_client_free(client);
    client = nullptr;
    clientFailed = false;
}

void BonjourTextPollerPrivate::drop(std::map<std::string, Question>::iterator it)
{
    if (it->second.browser)
        avahi_record_browser_free(it->second.browser);
    questions.erase(it);
}

void BonjourTextPollerPrivate::clientReply(AvahiClient*, AvahiClientState state, void* userdata)
{
    // The daemon went away: the connection is of no further use. It is replaced on the next
    // question (not here, inside its own callback).
    if (state == AVAHI_CLIENT_FAILURE)
        static_cast<BonjourTextPollerPrivate*>(userdata)->clientFailed = true;
}

void BonjourTextPollerPrivate::recordReply(AvahiRecordBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event,
                                           const char*, uint16_t, uint16_t, const void* rdata, size_t size,
                                           AvahiLookupResultFlags, void* userdata)
{
    auto* question = static_cast<Question*>(userdata);
    BonjourTextPollerPrivate* d = question->d;
    const BonjourDevice device = question->device;
    if (event == AVAHI_BROWSER_NEW) {
        emit d->q->queried(device, uint16_t(qMin<size_t>(size, 0xFFFF)), rdata);
    } else if (event == AVAHI_BROWSER_FAILURE) {
        const auto it = d->questions.find(device.name);
        if (it != d->questions.end() && &it->second == question)
            d->drop(it); // question is gone from here on
        emit d->q->error(device, kDNSServiceErr_Unknown);
    }
}

BonjourTextPoller::BonjourTextPoller(QObject* parent)
    : QObject(parent), d(std::make_unique<BonjourTextPollerPrivate>(this))
{
    registerBonjourMetaTypes();
}

BonjourTextPoller::~BonjourTextPoller() = default;

bool BonjourTextPoller::ask(const BonjourDevice& device)
{
    if (d->questions.count(device.name) && !d->clientFailed)
        return true;
    if (!d->connectClient())
        return false;
    BonjourTextPollerPrivate::Question& question = d->questions[device.name];
    question.d = d.get();
    question.device = device;
    if (!d->open(question)) {
        d->questions.erase(device.name);
        return false;
    }
    return true;
}

void BonjourTextPoller::renew(int count)
{
    if (!d->client || d->clientFailed || d->questions.empty())
        return;
    auto it = d->questions.upper_bound(d->renewedUpTo);
    for (int i = 0; i < count && i < int(d->questions.size()); ++i) {
        if (it == d->questions.end())
            it = d->questions.begin();
        BonjourTextPollerPrivate::Question& question = it->second;
        d->renewedUpTo = it->first;
        if (question.browser)
            avahi_record_browser_free(question.browser);
        question.browser = nullptr;
        if (!d->open(question)) {
            it = d->questions.erase(it); // asked again by the next poll
            continue;
        }
        ++it;
    }
}

void BonjourTextPoller::forget(const std::string& name)
{
    const auto it = d->questions.find(name);
    if (it != d->questions.end())
        d->drop(it);
}

void BonjourTextPoller::reset()
{
    d->reset();
}

int BonjourTextPoller::pendingCount() const
{
    return int(d->questions.size());
}
