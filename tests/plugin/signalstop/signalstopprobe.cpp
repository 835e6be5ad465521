// SetupUtility's start-up (the real application object, window and plug-in loader, from the test
// bundle) with one addition: once the launcher offers "Update Now", it is pressed, and "writing"
// is printed when the sheet shows the write under way. The test sends its signals then.
#include "appdefaults.h"
#include "pluginloader.h"
#include "productsettings.h"
#include "singleapplication.h"
#include "vidaduredozowindow.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    AppDefaults::loadResources();
    const QString uniqueId = QString::fromLatin1(kAppUuid) + AppDefaults::s_appName;
    SingleApplication app(argc, argv, uniqueId);
    ProductSettings::publish(AppDefaults::s_productSettings);
    VidadUredozoWindow window;
    app.setWindow(&window);
    loadPlugins(&window, getPluginDirectories());
    window.show();

    bool pressed = false;
    bool told = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!pressed) {
            for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
                if (button->isVisible() && button->text() == QLatin1String("Update Now")) {
                    button->click();
                    pressed = true;
                    break;
                }
            }
            return;
        }
        if (told)
            return;
        for (QLabel* label : window.findChildren<QLabel*>()) {
            const QString text = label->text();
            if (label->isVisible() && text.endsWith(QLatin1Char('%')) && text.chopped(1).toInt() >= 5) {
                std::printf("writing\n");
                std::fflush(stdout);
                told = true;
                break;
            }
        }
    });
    poll.start(20);
    const int result = app.exec();
    app.setWindow(nullptr);
    return result;
}
