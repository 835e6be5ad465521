// The reference for the start-up benchmark: a bare Qt Widgets window of the main window's size.

#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Pixavon Setup"));
    window.resize(780, 680);
    window.show();
    return app.exec();
}
