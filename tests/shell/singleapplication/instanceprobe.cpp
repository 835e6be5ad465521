// Runs a SingleApplication under the key given on the command line and reports on stdout:
// "running" once it is the running copy, "knocked" (and exits 0) when a later copy knocks.
#include "singleapplication.h"

#include <QMainWindow>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 64;
    const QString key = QString::fromLocal8Bit(argv[1]);
    SingleApplication app(argc, argv, key);
    QMainWindow window;
    app.setWindow(&window);
    window.show();
    QObject::connect(&app, &SingleApplication::secondInstanceDetected, [&]() {
        std::printf("knocked\n");
        std::fflush(stdout);
        app.quit();
    });
    std::printf("running\n");
    std::fflush(stdout);
    return app.exec();
}
