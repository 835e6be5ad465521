// A plug-in that misbehaves as PIXAVON_FIXTURE_MISBEHAVE says: "crash" (a bad memory access)
// or "hang" (it never returns) while it initialises, "crash-on-load" or "hang-on-load" while its
// library is being loaded (in a static initialiser, before any of its objects exists).
// Otherwise it refuses.
#include "vidaduredozoplugin.h"

#include <QThread>

#include <cstdint>

namespace {

void misbehave(const QByteArray& how)
{
    if (how == "crash") {
        volatile uintptr_t address = 16;
        *reinterpret_cast<volatile int*>(address) = 1;
    } else if (how == "hang") {
        for (;;)
            QThread::sleep(1);
    }
}

[[maybe_unused]] const bool loaded = [] {
    const QByteArray how = qgetenv("PIXAVON_FIXTURE_MISBEHAVE");
    if (how == "crash-on-load")
        misbehave("crash");
    else if (how == "hang-on-load")
        misbehave("hang");
    return true;
}();

} // namespace

class MisbehavesPlugin : public QObject, public VidadUredozoPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VidadUredozoPlugin_iid)
    Q_INTERFACES(VidadUredozoPlugin)

public:
    bool initialise(QDir, QMainWindow*) override
    {
        misbehave(qgetenv("PIXAVON_FIXTURE_MISBEHAVE"));
        return false;
    }
    const QVector<Family*>& families() const override { return list; }

private:
    QVector<Family*> list;
};

#include "misbehavesplugin.moc"
