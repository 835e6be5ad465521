// A Qt plug-in for the race check: its static initialiser, run on the thread that maps it (the
// shell's preloader), counts in the race-check program's counter (racecheckTouch, exported by
// the program) with or without the program's lock.
#include <QObject>
#include <QtPlugin>

extern "C" void racecheckTouch();

namespace {
struct Touch {
    Touch() { racecheckTouch(); }
} touch;
} // namespace

class RacyPlugin : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.pixavon.racecheck")
};

#include "racyplugin.moc"
