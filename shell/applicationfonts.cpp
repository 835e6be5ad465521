#include "applicationfonts.h"

#include <QFontDatabase>
#include <QString>

#include <mutex>

void ApplicationFonts::add()
{
    // The font database may be used from any thread; the once flag makes a second caller wait
    // until the first has finished.
    static std::once_flag added;
    std::call_once(added, [] {
        for (const char* face : {":/OpenSans-Light", ":/OpenSans-Regular", ":/OpenSans-Semibold"})
            QFontDatabase::addApplicationFont(QString::fromLatin1(face));
    });
}
