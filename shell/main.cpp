#include "appdefaults.h"
#include "disableappnapinscope.h"
#include "singleapplication.h"

#include <QFontDatabase>
#include <QMainWindow>

int main(int argc, char** argv)
{
    DisableAppNapInScope appNap;
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    AppDefaults::loadResources();
    const QString uniqueId = QString::fromLatin1(kAppUuid) + AppDefaults::s_appName;

    int result = 0;
    {
        SingleApplication app(argc, argv, uniqueId);
        for (const char* face : {":/OpenSans-Light", ":/OpenSans-Regular", ":/OpenSans-Semibold"})
            QFontDatabase::addApplicationFont(QString::fromLatin1(face));

        QMainWindow window;
        window.setWindowTitle(AppDefaults::windowTitle());
        window.resize(780, 680);
        app.setWindow(&window);
        window.show();
        result = app.exec();
    }
    return result;
}
