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
        // Adding a face only empties Qt's list of families; the next look-up fills it again
        // from the system's fonts and registers the faces a second time. That look-up is made
        // here, so the thread that adds the faces does that work too, not the first widget
        // that measures its text.
        QFontDatabase().families();
    });
}
