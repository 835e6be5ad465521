#include "appdefaults.h"
#include "settingsfilecheck.h"
#include "colourpalette.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <future>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
struct Snapshot {
    QString appName = AppDefaults::s_appName, fullAppName = AppDefaults::s_fullAppName,
            productName = AppDefaults::s_productName, singular = AppDefaults::s_productNameSingular,
            aboutIcon = AppDefaults::s_aboutIconPath, noDevicePixmap = AppDefaults::s_noDevicePixmapPath,
            noDevice = AppDefaults::s_noDeviceString, noDeviceHeader = AppDefaults::s_noDeviceHeaderString,
            release = AppDefaults::s_releaseVersion, year = AppDefaults::s_releaseYear;
    bool single = AppDefaults::s_forceSingleWindow, inside = AppDefaults::s_pluginIsInsideBundle;
    QColor accent = ColourPalette::kAccentColour;

    void restore() const
    {
        AppDefaults::s_appName = appName;
        AppDefaults::s_fullAppName = fullAppName;
        AppDefaults::s_productName = productName;
        AppDefaults::s_productNameSingular = singular;
        AppDefaults::s_aboutIconPath = aboutIcon;
        AppDefaults::s_noDevicePixmapPath = noDevicePixmap;
        AppDefaults::s_noDeviceString = noDevice;
        AppDefaults::s_noDeviceHeaderString = noDeviceHeader;
        AppDefaults::s_releaseVersion = release;
        AppDefaults::s_releaseYear = year;
        AppDefaults::s_forceSingleWindow = single;
        AppDefaults::s_pluginIsInsideBundle = inside;
        ColourPalette::kAccentColour = accent;
    }
};
// A FIFO at `path`, or at `aside` with a link to it at `path`.
bool placeFifo(const QString& path, const QString& aside, bool throughLink)
{
    if (::mkfifo(QFile::encodeName(throughLink ? aside : path).constData(), 0600) != 0)
        return false;
    return !throughLink || QFile::link(aside, path);
}

// Whether the read ends within 10 s; if not, the reader blocked on a FIFO at `path` is let go
// (it may open it more than once) before the answer.
template <typename T>
bool endsWithoutBlocking(std::future<T>& load, const QString& path)
{
    if (load.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
        return true;
    do {
        const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    } while (load.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
    return false;
}
} // namespace

// Reads settings files written by each case into a fresh folder; the built-in values are put
// back before every case, as they are when the program starts.
class TestAppDefaults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void builtInsWithoutFile();
    void settings_data();
    void settings();
    void accentColourFeedsNoDeviceMessage();
    void commaNeedsQuotes();
    void everyKeyKeptForThePlugins();
    void settingsDirIsBesideExecutableFolder();
    void oddSettingsFiles_data();
    void oddSettingsFiles();
    void oddPictureFiles_data();
    void oddPictureFiles();
    void brokenFileSaysWhere_data();
    void brokenFileSaysWhere();
    void shippedFileHasNoFault();

private:
    void writeSettings(const QByteArray& body);
    // A fresh folder per case: QSettings caches a file's contents while its size and time stamp
    // look unchanged, and two cases can write same-sized files within one second.
    std::unique_ptr<QTemporaryDir> folder;
    QString dirPath() const { return folder->path(); }
    Snapshot builtIns; // taken when the test object is made, before any case has read a file
};


void TestAppDefaults::init()
{
    builtIns.restore();
    folder = std::make_unique<QTemporaryDir>();
}

void TestAppDefaults::writeSettings(const QByteArray& body)
{
    QFile file(folder->filePath(QStringLiteral("settings.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[orvandelladesign.devicesetup]\n" + body);
}

void TestAppDefaults::builtInsWithoutFile()
{
    QVERIFY(!AppDefaults::loadResources(dirPath()));
    QCOMPARE(AppDefaults::windowTitle(), QStringLiteral("Orvandella Generic Setup"));
    QCOMPARE(AppDefaults::headerTitle(), QStringLiteral("Generic Setup"));
    QCOMPARE(AppDefaults::aboutTitle(), QStringLiteral("Generic Setup"));
    QCOMPARE(AppDefaults::productName(), QStringLiteral("Generic"));
    QCOMPARE(AppDefaults::aboutRelease(), QStringLiteral("0.0"));
    QCOMPARE(AppDefaults::aboutYear(), QString::number(QDate::currentDate().year()));
    QCOMPARE(AppDefaults::noDeviceHeader(), QString());
    QCOMPARE(AppDefaults::noDeviceMessage(), QString());
    QVERIFY(AppDefaults::aboutIcon().isNull());
    QVERIFY(!AppDefaults::s_pluginIsInsideBundle);
    QCOMPARE(ColourPalette::kAccentColour, QColor(100, 100, 100));
    QVERIFY(AppDefaults::s_productSettings.isEmpty());
}

// The section as read, keys the shell does not know included, is what the plug-ins are handed,
// also from a file that names no product; a later read without a file leaves nothing of the
// earlier one.
void TestAppDefaults::everyKeyKeptForThePlugins()
{
    writeSettings("product=Pixavon\nverify_after_write=0\nsomething_else=\"a, b\"\n");
    QVERIFY(AppDefaults::loadResources(dirPath()));
    const QVariantMap read = AppDefaults::s_productSettings;
    QCOMPARE(read.value(QStringLiteral("product")).toString(), QStringLiteral("Pixavon"));
    QCOMPARE(read.value(QStringLiteral("verify_after_write")).toString(), QStringLiteral("0"));
    QCOMPARE(read.value(QStringLiteral("something_else")).toString(), QStringLiteral("a, b"));
    QCOMPARE(read.size(), 3);
    // A file without a product changes nothing of the shell's, but its keys are handed on.
    folder = std::make_unique<QTemporaryDir>();
    writeSettings("product=\nverify_after_write=0\n");
    QVERIFY(!AppDefaults::loadResources(dirPath()));
    QCOMPARE(AppDefaults::s_productSettings.value(QStringLiteral("verify_after_write")).toString(), QStringLiteral("0"));
    QCOMPARE(AppDefaults::s_productSettings.size(), 2);
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(!AppDefaults::loadResources(dirPath()));
    QVERIFY(AppDefaults::s_productSettings.isEmpty());
}

// Only a regular file (or a link to one) is read; anything else counts as no file, and in
// particular a FIFO must not hold start-up until someone writes to it.
void TestAppDefaults::oddSettingsFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("read");
    QTest::newRow("fifo") << "fifo" << false;
    QTest::newRow("link-to-fifo") << "link-to-fifo" << false;
    QTest::newRow("folder") << "folder" << false;
    QTest::newRow("link-to-file") << "link-to-file" << true;
}

void TestAppDefaults::oddSettingsFiles()
{
    QFETCH(QString, kind);
    QFETCH(bool, read);
    const QString path = folder->filePath(QStringLiteral("settings.ini"));
    const QString aside = folder->filePath(QStringLiteral("aside"));
    if (kind == QLatin1String("fifo") || kind == QLatin1String("link-to-fifo")) {
        QVERIFY(placeFifo(path, aside, kind == QLatin1String("link-to-fifo")));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else {
        QFile file(aside);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[orvandelladesign.devicesetup]\nproduct=Linked\n");
        file.close();
        QVERIFY(QFile::link(aside, path));
    }
    auto load = std::async(std::launch::async, [this] { return AppDefaults::loadResources(dirPath()); });
    if (!endsWithoutBlocking(load, path))
        QFAIL("reading the settings blocked");
    QCOMPARE(load.get(), read);
    QCOMPARE(AppDefaults::windowTitle(), read ? QStringLiteral("Orvandella Linked Setup") : QStringLiteral("Orvandella Generic Setup"));
}

// The pictures that the settings file names are read only from regular files: a FIFO in their
// place must neither hold the window (the no-device picture is loaded while the window is made)
// nor the about box, and gives no picture.
void TestAppDefaults::oddPictureFiles_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("loaded");
    QTest::newRow("no-device-fifo") << "no_device" << "fifo" << false;
    QTest::newRow("no-device-link-to-fifo") << "no_device" << "link-to-fifo" << false;
    QTest::newRow("about-icon-fifo") << "about_icon" << "fifo" << false;
    QTest::newRow("about-icon-link-to-picture") << "about_icon" << "link-to-picture" << true;
}

void TestAppDefaults::oddPictureFiles()
{
    QFETCH(QString, key);
    QFETCH(QString, kind);
    QFETCH(bool, loaded);
    const QString path = folder->filePath(QStringLiteral("picture.png"));
    const QString aside = folder->filePath(QStringLiteral("aside.png"));
    if (kind == QLatin1String("fifo") || kind == QLatin1String("link-to-fifo")) {
        QVERIFY(placeFifo(path, aside, kind == QLatin1String("link-to-fifo")));
    } else {
        QImage picture(4, 4, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(aside, "PNG"));
        QVERIFY(QFile::link(aside, path));
    }
    writeSettings("product=Pictures\n" + key.toLatin1() + "=picture.png\n");
    QVERIFY(AppDefaults::loadResources(dirPath()));
    const bool about = key == QLatin1String("about_icon");
    auto load = std::async(std::launch::async, [about] {
        return about ? AppDefaults::aboutIcon().isNull() : AppDefaults::noDevicePixmap().isNull();
    });
    if (!endsWithoutBlocking(load, path))
        QFAIL("loading the picture blocked");
    QCOMPARE(!load.get(), loaded);
}

void TestAppDefaults::settings_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("appName");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("singular");
    QTest::addColumn<QString>("header");
    QTest::addColumn<bool>("insideBundle");

    QTest::newRow("product only") << QByteArray("product=Pixavon\n") << true << "Pixavon Setup"
                                  << "Orvandella Pixavon Setup" << "Pixavon" << "No Device found" << false;
    QTest::newRow("empty product counts as no file")
        << QByteArray("product=\nutility_suffix=Tool\nplugin_inside_bundle=1\n") << false << "Generic Setup"
        << "Orvandella Generic Setup" << "Generic" << "" << false;
    QTest::newRow("empty suffix") << QByteArray("product=Pixavon\nutility_suffix=\n") << true << "Pixavon"
                                  << "Orvandella Pixavon" << "Pixavon" << "No Device found" << false;
    QTest::newRow("empty prefix") << QByteArray("product=Pixavon\nutility_prefix=\n") << true << "Pixavon Setup"
                                  << "Pixavon Setup" << "Pixavon" << "No Device found" << false;
    QTest::newRow("all keys") << QByteArray("product=Pixavons\nproduct_singular=Pixavon\nutility_prefix=Acme\n"
                                            "utility_suffix=Tool\nno_device_header=Nothing here\n"
                                            "plugin_inside_bundle=1\n")
                              << true << "Pixavons Tool" << "Acme Pixavons Tool" << "Pixavon" << "Nothing here" << true;
    // The file is UTF-8; the heading must come out as written, not byte by byte.
    QTest::newRow("non-ASCII heading") << QByteArray("product=Pixavon\nno_device_header=Kein Ger\xc3\xa4t gefunden\n")
                                       << true << "Pixavon Setup" << "Orvandella Pixavon Setup" << "Pixavon"
                                       << QString::fromUtf8("Kein Ger\xc3\xa4t gefunden") << false;
}

void TestAppDefaults::settings()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, loaded);
    writeSettings(body);
    QCOMPARE(AppDefaults::loadResources(dirPath()), loaded);
    QTEST(AppDefaults::vidadUredozoName(), "appName");
    QTEST(AppDefaults::settingsProductKey(), "appName");
    QTEST(AppDefaults::windowTitle(), "title");
    QTEST(AppDefaults::s_productNameSingular, "singular");
    QTEST(AppDefaults::noDeviceHeader(), "header");
    QTEST(AppDefaults::s_pluginIsInsideBundle, "insideBundle");
    QCOMPARE(AppDefaults::addByIpAddressMessage(), QStringLiteral("Add a ") + AppDefaults::s_productNameSingular);
    if (loaded && !body.contains("accent"))
        QCOMPARE(ColourPalette::toHtmlQString(ColourPalette::kAccentColour), QStringLiteral("#ffffff"));
}

void TestAppDefaults::accentColourFeedsNoDeviceMessage()
{
    writeSettings("product=Pixavon\naccent=#1fb8a6\n"
                  "no_device_message=\"<a style=\\\"color:%1\\\">add</a> %1\"\n");
    QVERIFY(AppDefaults::loadResources(dirPath()));
    QCOMPARE(ColourPalette::kAccentColour, QColor(0x1f, 0xb8, 0xa6));
    // Only the first %1 is the colour.
    QCOMPARE(AppDefaults::noDeviceMessage(), QStringLiteral("<a style=\"color:#1fb8a6\">add</a> %1"));
}

void TestAppDefaults::commaNeedsQuotes()
{
    writeSettings("product=Pixavon\nno_device_header=\"Plug it in, then wait\"\nno_device_message=Plug it in, then wait\n");
    QVERIFY(AppDefaults::loadResources(dirPath()));
    QCOMPARE(AppDefaults::noDeviceHeader(), QStringLiteral("Plug it in, then wait"));
    // Unquoted, the reader makes a list of it and the text read is empty.
    QCOMPARE(AppDefaults::noDeviceMessage(), QString());
}

void TestAppDefaults::settingsDirIsBesideExecutableFolder()
{
    const QString appDir = GetApplicationDir();
    QCOMPARE(appDir, QCoreApplication::applicationDirPath());
    QCOMPARE(GetSettingsDir(), appDir + QStringLiteral("/../Resources"));
}

void TestAppDefaults::brokenFileSaysWhere_data()
{
    QTest::addColumn<QByteArray>("body"); // after the section line
    QTest::addColumn<QString>("fault");
    QTest::newRow("no =") << QByteArray("product=P\naccent #1fb8a6\n") << "line 3: no \"=\" between key and value";
    QTest::newRow("no key") << QByteArray("product=P\n=1\n") << "line 3: a value without a key";
    QTest::newRow("open quote") << QByteArray("product=P\nno_device_header=\"No P found\n")
                                << "line 3: key \"no_device_header\": a quote that is not closed";
    QTest::newRow("unclosed section") << QByteArray("product=P\n[other\n") << "line 3: a section name without its closing";
    QTest::newRow("twice") << QByteArray("product=P\nproduct=Q\n") << "line 3: key \"product\": given a second time";
    QTest::newRow("no product") << QByteArray("accent=#ffffff\n") << "no product name (key \"product\"";
    QTest::newRow("empty product") << QByteArray("product=\n") << "no product name";
    QTest::newRow("colour") << QByteArray("product=P\naccent=#1fb8g6\n") << "line 3: key \"accent\": \"#1fb8g6\" is not a colour";
    QTest::newRow("switch") << QByteArray("product=P\nplugin_inside_bundle=maybe\n")
                            << "line 3: key \"plugin_inside_bundle\": \"maybe\" is neither on (1) nor off (0)";
    QTest::newRow("year") << QByteArray("product=P\nrelease_year=MMXXVI\n") << "line 3: key \"release_year\": \"MMXXVI\" is not a year";
    QTest::newRow("picture") << QByteArray("product=P\nno_device=Missing.png\n")
                             << "line 3: key \"no_device\": no picture file \"Missing.png\"";
    QTest::newRow("comma") << QByteArray("product=P\nno_device_message=Plug it in, then wait\n")
                           << "line 3: key \"no_device_message\": a comma in a value without quotes";
    QTest::newRow("section twice") << QByteArray("product=P\n[orvandelladesign.devicesetup]\n")
                                   << "line 3: the section [orvandelladesign.devicesetup] a second time";
}

// Each kind of fault is said with its line or key, on standard error as the settings are read.
void TestAppDefaults::brokenFileSaysWhere()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, fault);
    writeSettings(body);
    const QString path = folder->filePath(QStringLiteral("settings.ini"));
    const QStringList faults = checkSettingsFile(path, QStringLiteral("orvandelladesign.devicesetup"));
    QVERIFY2(faults.size() == 1 && faults.first().startsWith(fault), qPrintable(faults.join(" | ")));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(path + QStringLiteral(": ") + faults.first()));
    AppDefaults::loadResources(dirPath());
}

void TestAppDefaults::shippedFileHasNoFault()
{
    // The file the build lays into the bundle, beside its pictures.
    const QString shipped = qEnvironmentVariable("PIXAVON_BUNDLE_DIR") + QStringLiteral("/Resources/settings.ini");
    QVERIFY2(QFileInfo(shipped).isFile(), qPrintable(shipped));
    const QStringList faults = checkSettingsFile(shipped, QStringLiteral("orvandelladesign.devicesetup"));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(" | ")));
}

QTEST_MAIN(TestAppDefaults)
#include "tst_appdefaults.moc"
