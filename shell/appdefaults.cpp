/*
 * Holds the product's names, texts, picture paths and flags as static values, and derives from
 * them what the shell shows. loadResources() replaces the built-in values with those from
 * settings.ini, so it has to run before the accessors if they are to reflect the product. It also
 * writes the accent colour into ColourPalette, from where noDeviceMessage() takes it. Pictures are
 * kept as paths only and loaded from disk at each request. Nothing here locks, so loading must not
 * overlap with reading from another thread.
 */
#include "appdefaults.h"

#include "colourpalette.h"
#include "settingsfilecheck.h"

#include <QCoreApplication>
#include <QDate>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>

#include <unistd.h>

namespace {
const char* const kSettingsFileName = "settings.ini";
const char* const kSection = "orvandelladesign.devicesetup";

QString currentYear()
{
    return QString::number(QDate::currentDate().year());
}

// AppDefaults is no QObject and has no tr() of its own; its texts are looked up in the "QObject"
// context, which translation files must use too.
QString tr(const char* text)
{
    return QCoreApplication::translate("QObject", text);
}
} // namespace

QString AppDefaults::s_appName = QStringLiteral("Generic Setup");
QString AppDefaults::s_fullAppName = QStringLiteral("Orvandella Generic Setup");
QString AppDefaults::s_productName = QStringLiteral("Generic");
QString AppDefaults::s_productNameSingular = QStringLiteral("Generic");
QString AppDefaults::s_aboutIconPath;
QString AppDefaults::s_noDevicePixmapPath;
QString AppDefaults::s_noDeviceString;
QString AppDefaults::s_noDeviceHeaderString;
QString AppDefaults::s_releaseVersion = QStringLiteral("0.0");
// Computed once at static initialisation; loadResources() asks for the year again when the file
// gives none.
QString AppDefaults::s_releaseYear = currentYear();
bool AppDefaults::s_forceSingleWindow = true;
bool AppDefaults::s_pluginIsInsideBundle = false;
// loadResources() reads no key for this flag or for s_allowListView, so loading leaves both as
// they are.
bool AppDefaults::s_bonjourRequired = false;
bool AppDefaults::s_allowListView = false;
QVariantMap AppDefaults::s_productSettings;

QString GetApplicationDir()
{
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
    // readlink() cuts a long path silently and adds no terminating zero. A result that fills all
    // 4096 bytes may be cut and counts as a failure; a shorter one is converted by its length.
    if (length <= 0 || length >= ssize_t(sizeof(buffer))) {
        qDebug("could not find executable's path");
        return QString();
    }
    const QString path = QString::fromUtf8(buffer, int(length));
    return QFileInfo(path).absolutePath();
}

QString GetSettingsDir()
{
    const QString sep = QDir::separator();
    // An executable in /opt/setup/bin gives /opt/setup/bin/../Resources.
    return GetApplicationDir() + sep + QStringLiteral("..") + sep + QStringLiteral("Resources");
}

bool AppDefaults::loadResources()
{
    return loadResources(GetSettingsDir());
}

bool AppDefaults::loadResources(const QString& settingsDir)
{
    const QString sep = QDir::separator();
    const QString path = settingsDir + sep + QLatin1String(kSettingsFileName);
    // Cleared before any check, so a missing file leaves the map empty instead of holding an
    // earlier load's keys. A file that names no product still fills it, although the other values
    // stay untouched.
    s_productSettings.clear();
    // Only a regular file is read: a FIFO would block start-up before any window, a device
    // could be read for ever. Anything else counts as no file.
    if (!QFileInfo(path).isFile())
        return false;
    // A broken file says where: otherwise the only sign is the "Bad Install" notice.
    for (const QString& fault : checkSettingsFile(path, QLatin1String(kSection)))
        qWarning("%s: %s", qPrintable(QDir::toNativeSeparators(path)), qPrintable(fault));
    QSettings settings(path, QSettings::IniFormat);
    // All key names below are relative to this section until endGroup().
    settings.beginGroup(QLatin1String(kSection));
    for (const QString& key : settings.childKeys())
        s_productSettings.insert(key, settings.value(key));

    const QString product = settings.value(QStringLiteral("product"), QString()).toString();
    // Without a singular form of its own, the product name serves for both.
    const QString singular = settings.value(QStringLiteral("product_singular"), product).toString();
    const QString prefix = settings.value(QStringLiteral("utility_prefix"), QStringLiteral("Orvandella")).toString();
    const QString suffix = settings.value(QStringLiteral("utility_suffix"), QStringLiteral("Setup")).toString();
    if (product.isEmpty())
        return false;

    // Only from here on are the names and paths replaced; the return above left them whole. With
    // product "Widget" and the default prefix and suffix, the names become "Widget Setup" and
    // "Orvandella Widget Setup". An empty suffix or prefix is dropped together with its space.
    s_productName = product;
    s_productNameSingular = singular;
    s_appName = suffix.isEmpty() ? product : tr("%1 %2").arg(product, suffix);
    s_fullAppName = prefix.isEmpty() ? s_appName : QStringLiteral("%1 %2").arg(prefix, s_appName);

    const QString accent = settings.value(QStringLiteral("accent"), QStringLiteral("#ffffff")).toString();
    // A missing key means white, while a key present but empty keeps the palette's present accent.
    if (!accent.isEmpty()) {
        QColor colour;
        colour.setNamedColor(accent);
        ColourPalette::kAccentColour = colour;
    }

    // With no picture named, the path is just the folder and a separator; pictureFile() finds no
    // regular file there and returns a null pixmap.
    s_aboutIconPath = settingsDir + sep + settings.value(QStringLiteral("about_icon"), QString()).toString();
    s_noDevicePixmapPath = settingsDir + sep + settings.value(QStringLiteral("no_device"), QString()).toString();
    s_noDeviceString = settings.value(QStringLiteral("no_device_message"), QString()).toString();
    s_noDeviceHeaderString = settings.value(QStringLiteral("no_device_header"), QStringLiteral("No Device found")).toString();
    // The value is text: "0", "false" and an empty value turn the flag off, other text turns it
    // on.
    s_forceSingleWindow = settings.value(QStringLiteral("force_single_window"), QStringLiteral("1")).toBool();
    s_releaseVersion = settings.value(QStringLiteral("release_version"), QStringLiteral("0.0")).toString();
    s_releaseYear = settings.value(QStringLiteral("release_year"), currentYear()).toString();
    s_pluginIsInsideBundle = settings.value(QStringLiteral("plugin_inside_bundle"), QStringLiteral("0")).toBool();

    settings.endGroup();
    return true;
}

namespace {

// A picture named by the settings file, loaded only from a regular file (or a link to one), as
// the settings file itself: opening a FIFO would hold the window until someone writes to it.
// A picture file, in its "@2x" form (name@2x.png beside name.png) on a high-density screen when
// there is one.
QPixmap pictureFile(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return QPixmap();
    // The ratio can be asked only once the application object exists; before that the plain
    // picture is used.
    if (qGuiApp && qGuiApp->devicePixelRatio() > 1.0) {
        const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
        QPixmap two(info.dir().filePath(info.completeBaseName() + QStringLiteral("@2x") + suffix));
        if (!two.isNull()) {
            // Drawn at half its pixel size, the large picture takes the same room as the plain
            // one: 128 pixels become 64.
            two.setDevicePixelRatio(2.0);
            return two;
        }
    }
    return QPixmap(path);
}

} // namespace

QString AppDefaults::vidadUredozoName() { return s_appName; }
QString AppDefaults::productName() { return s_productName; }
// Made from product and suffix, so changing either in settings.ini changes this key as well.
QString AppDefaults::settingsProductKey() { return s_appName; }
QString AppDefaults::windowTitle() { return s_fullAppName; }
QString AppDefaults::headerTitle() { return s_appName; }
QString AppDefaults::aboutMenuText() { return tr("About %1").arg(s_appName); }

QPixmap AppDefaults::aboutIcon()
{
    return pictureFile(s_aboutIconPath);
}

QString AppDefaults::aboutTitle() { return s_appName; }
QString AppDefaults::aboutYear() { return s_releaseYear; }
QString AppDefaults::aboutRelease() { return s_releaseVersion; }

QPixmap AppDefaults::noDevicePixmap()
{
    return pictureFile(s_noDevicePixmapPath);
}

QString AppDefaults::noDeviceHeader()
{
    // The text from the settings file is itself the translation key; without a matching
    // translation it comes back as it is.
    return QCoreApplication::translate("QObject", s_noDeviceHeaderString.toLatin1().constData());
}

QString AppDefaults::noDeviceMessage()
{
    const QString message = QCoreApplication::translate("QObject", s_noDeviceString.toLatin1().constData());
    // Only the first %1 is the accent colour; anything else in the text stays as written.
    const int at = message.indexOf(QLatin1String("%1"));
    if (at < 0)
        return message;
    QString result = message;
    // Replaces the two characters at that position, where arg() would fill every %1: in "Use %1 or
    // %1" at is 4, and the second marker stays.
    result.replace(at, 2, ColourPalette::toHtmlQString(ColourPalette::kAccentColour));
    return result;
}

QString AppDefaults::addByIpAddressMessage() { return tr("Add a %1").arg(s_productNameSingular); }
QString AppDefaults::addByIpAddressFailedMessage() { return tr("No %1 found").arg(s_productNameSingular); }
bool AppDefaults::bonjourRequired() { return s_bonjourRequired; }
QString AppDefaults::easterEggBuildInfo() { return QString(); }
