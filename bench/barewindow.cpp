// The reference for the start-up benchmark: a bare Qt Widgets window of the main window's size.
// With PIXAVON_BENCH_RASTER set it asks for plain raster windows, as the utility does, so the
// benchmark can also show the utility's own start-up work against a window that skips the GL stack.

#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    if (qEnvironmentVariableIsSet("PIXAVON_BENCH_RASTER"))
        QApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Pixavon Setup"));
    window.resize(780, 680);
    window.show();
    return app.exec();
}
