#pragma once
// Carries the Qt meta-object for the per-device records of QtXmegaUSBNotifier<T>, which as a
// class template cannot have one of its own.

#include <QObject>

namespace OVD::USB {

class QtXmegaUSBNotifierProxy : public QObject {
    Q_OBJECT
public:
    explicit QtXmegaUSBNotifierProxy(QObject* parent = nullptr);
    ~QtXmegaUSBNotifierProxy() override;

public slots:
    virtual void onRebootTimeout();
};

} // namespace OVD::USB
