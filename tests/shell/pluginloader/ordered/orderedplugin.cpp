// A plug-in whose family is named after its folder (FIXTURE_FAMILY_NAME), to show the order in
// which folders are loaded; with FIXTURE_FAMILY_NAME "-" it initialises but offers no family.
#include "testfamily.h"
#include "vidaduredozoplugin.h"

class OrderedPlugin : public QObject, public VidadUredozoPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VidadUredozoPlugin_iid)
    Q_INTERFACES(VidadUredozoPlugin)

public:
    bool initialise(QDir pluginDir, QMainWindow* mainWindow) override
    {
        list.clear();
        const QString name = QStringLiteral(FIXTURE_FAMILY_NAME);
        if (name != QLatin1String("-")) {
            auto* family = new TestFamily(mainWindow, name);
            // Shows that the folder handed over is the one the library was found in.
            family->buildInfo = pluginDir.dirName();
            list.append(family);
        }
        return true;
    }
    const QVector<Family*>& families() const override { return list; }

private:
    QVector<Family*> list;
};

#include "orderedplugin.moc"
