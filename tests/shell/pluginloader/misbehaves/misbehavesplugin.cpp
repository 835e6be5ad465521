// A plug-in that misbehaves while it initialises, as PIXAVON_FIXTURE_MISBEHAVE says: "crash"
// (a bad memory access) or "hang" (it never returns). Otherwise it refuses.
#include "vidaduredozoplugin.h"

#include <QThread>

#include <cstdint>

class MisbehavesPlugin : public QObject, public VidadUredozoPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VidadUredozoPlugin_iid)
    Q_INTERFACES(VidadUredozoPlugin)

public:
    bool initialise(QDir, QMainWindow*) override
    {
        const QByteArray how = qgetenv("PIXAVON_FIXTURE_MISBEHAVE");
        if (how == "crash") {
            volatile uintptr_t address = 16;
            *reinterpret_cast<volatile int*>(address) = 1;
        } else if (how == "hang") {
            for (;;)
                QThread::sleep(1);
        }
        return false;
    }
    const QVector<Family*>& families() const override { return list; }

private:
    QVector<Family*> list;
};

#include "misbehavesplugin.moc"
