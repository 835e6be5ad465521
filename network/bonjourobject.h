#pragma once

#include <QObject>

#include <dns_sd.h> // DNSServiceErrorType, the platform's error codes in the signals

class BonjourObjectPrivate;

// Base of the DNS-SD service objects: each runs at most one platform operation in its life,
// from a successful start until it is destroyed, and turns the platform's callbacks into
// signals on the main thread. Signals are emitted from inside the platform's result processing:
// a listener that is done with the object must delete it with deleteLater(), never directly.
class BonjourObject : public QObject
{
    Q_OBJECT

public:
    explicit BonjourObject(QObject* parent = nullptr);
    ~BonjourObject() override;

    // An operation has been started and its socket is being watched.
    bool isRunning() const;

protected:
    BonjourObject(BonjourObjectPrivate& dd, QObject* parent);
    BonjourObjectPrivate* const d_ptr;

private:
    Q_DISABLE_COPY(BonjourObject)
};
