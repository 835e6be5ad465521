// A plug-in that makes a family (a child of the window, as a real one would) and then refuses
// to initialise: the shell must add nothing from it and must survive the family it left behind.
#include "testfamily.h"
#include "vidaduredozoplugin.h"

class InitFailsPlugin : public QObject, public VidadUredozoPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VidadUredozoPlugin_iid)
    Q_INTERFACES(VidadUredozoPlugin)

public:
    bool initialise(QDir, QMainWindow* mainWindow) override
    {
        list = {new TestFamily(mainWindow, QStringLiteral("Refused"))};
        return false;
    }
    const QVector<Family*>& families() const override { return list; }

private:
    QVector<Family*> list;
};

#include "initfailsplugin.moc"
