// A plug-in with one family, "One". On init the family announces the devices described by
// PIXAVON_FIXTURE_DEVICES ("name|model|flags|current|available", ";" between devices; flags:
// u USB, f firmware only, a update available, n no setup button, c control application,
// i connection icon), so the real program can be run with devices on screen. With
// PIXAVON_FIXTURE_REPORT it writes what it was asked and what the window shows (each visible
// label's text; each face a visible widget asks for, with the face it gets) to that file; with
// PIXAVON_FIXTURE_QUIT it then closes the window. When its family is made it reports the
// product settings the application handed it ("settings <product> <verify_after_write>", or
// "settings none").
#include "productsettings.h"
#include "testdevice.h"
#include "testfamily.h"
#include "vidaduredozoplugin.h"

#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QMainWindow>
#include <QSet>
#include <QTimer>

#include <memory>
#include <vector>

namespace {

class DemoFamily : public TestFamily
{
public:
    DemoFamily(QMainWindow* window) : TestFamily(window, QStringLiteral("One"))
    {
        buildInfo = QStringLiteral("** One\n\tFixture:\tyes\n");
        report(!ProductSettings::isPublished()
                   ? QStringLiteral("settings none")
                   : QStringLiteral("settings %1 %2")
                         .arg(ProductSettings::value(QStringLiteral("product")).toString(),
                              ProductSettings::value(QStringLiteral("verify_after_write")).toString()));
    }

    void init(unsigned long long id) override
    {
        TestFamily::init(id);
        report(QStringLiteral("init %1").arg(id != 0 ? "window" : "none"));
        const QString specs = qEnvironmentVariable("PIXAVON_FIXTURE_DEVICES");
        const QStringList list = specs.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        int shade = 0;
        for (const QString& spec : list) {
            const QStringList f = spec.split(QLatin1Char('|'));
            const QString flags = f.value(2);
            auto device = std::make_unique<TestDevice>(this, f.value(0), flags.contains('u'));
            device->model = f.value(1);
            device->firmwareOnly = flags.contains('f');
            device->updateAvailable = flags.contains('a');
            device->showSetup = !flags.contains('n');
            device->controlApp = flags.contains('c');
            device->currentFirmware = f.value(3);
            device->availableFirmware = f.value(4);
            device->image = TestDevice::picture(400, 200, QColor::fromHsv((200 + 40 * shade++) % 360, 90, 150));
            if (flags.contains('c'))
                device->controlIcon = TestDevice::picture(60, 60, QColor(200, 120, 60));
            if (flags.contains('i'))
                device->connectionIcon = TestDevice::picture(20, 16, QColor(160, 160, 160));
            devices.push_back(std::move(device));
            announce(devices.back().get());
        }
        if (!qEnvironmentVariableIsEmpty("PIXAVON_FIXTURE_REPORT"))
            QTimer::singleShot(0, this, &DemoFamily::reportWindow);
    }

    void destroy() override
    {
        report(QStringLiteral("destroy"));
        for (const auto& device : devices)
            withdraw(device.get());
        devices.clear();
    }

private:
    void report(const QString& line)
    {
        const QString path = qEnvironmentVariable("PIXAVON_FIXTURE_REPORT");
        if (path.isEmpty())
            return;
        QFile file(path);
        if (file.open(QIODevice::Append | QIODevice::Text))
            file.write(line.toUtf8() + '\n');
    }

    void reportWindow()
    {
        report(QStringLiteral("title ") + mainWindow->windowTitle());
        for (QLabel* label : mainWindow->findChildren<QLabel*>()) {
            if (label->isVisible() && !label->text().isEmpty())
                report(QStringLiteral("label ") + label->text());
        }
        QSet<QString> faces;
        for (QWidget* widget : mainWindow->findChildren<QWidget*>()) {
            if (widget->isVisible())
                faces << QStringLiteral("face %1|%2").arg(widget->font().family(), QFontInfo(widget->font()).family());
        }
        for (const QString& face : qAsConst(faces))
            report(face);
        if (!qEnvironmentVariableIsEmpty("PIXAVON_FIXTURE_QUIT"))
            mainWindow->close();
    }

    std::vector<std::unique_ptr<TestDevice>> devices;
};

} // namespace

class OneFamilyPlugin : public QObject, public VidadUredozoPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VidadUredozoPlugin_iid)
    Q_INTERFACES(VidadUredozoPlugin)

public:
    bool initialise(QDir, QMainWindow* mainWindow) override
    {
        list = {new DemoFamily(mainWindow)};
        return true;
    }
    const QVector<Family*>& families() const override { return list; }

private:
    QVector<Family*> list;
};

#include "onefamilyplugin.moc"
