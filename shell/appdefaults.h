#pragma once

#include <QPixmap>
#include <QString>
#include <QVariantMap>

// The application folder: the folder of the running executable, or empty if the system cannot
// tell.
QString GetApplicationDir();
// The bundle's resources folder beside the executable's folder (not normalised).
QString GetSettingsDir();

// Product-specific values the shell shows, read once from settings.ini in the bundle's resources.
// Never instantiated; the built-in values stay in force when the file is missing or names no
// product.
class AppDefaults
{
public:
    AppDefaults() = delete;

    // Reads <settings folder>/settings.ini. False when it names no product.
    static bool loadResources();
    // The same, from the settings.ini inside the given folder (the relative picture names are
    // resolved against that folder too).
    static bool loadResources(const QString& settingsDir);

    static QString vidadUredozoName();
    static QString productName();
    static QString settingsProductKey();
    static QString windowTitle();
    static QString headerTitle();
    static QString aboutMenuText();
    static QPixmap aboutIcon();
    static QString aboutTitle();
    static QString aboutYear();
    static QString aboutRelease();
    static QPixmap noDevicePixmap();
    static QString noDeviceHeader();
    static QString noDeviceMessage();
    static QString addByIpAddressMessage();
    static QString addByIpAddressFailedMessage();
    static bool bonjourRequired();
    static QString easterEggBuildInfo();

    static QString s_appName;
    static QString s_fullAppName;
    static QString s_productName;
    static QString s_productNameSingular;
    static QString s_aboutIconPath;
    static QString s_noDevicePixmapPath;
    static QString s_noDeviceString;
    static QString s_noDeviceHeaderString;
    static QString s_releaseVersion;
    static QString s_releaseYear;
    static bool s_forceSingleWindow;
    static bool s_pluginIsInsideBundle;
    static bool s_bonjourRequired;
    static bool s_allowListView;
    // Every key of the section as read (empty when no file was read), for the plug-ins.
    static QVariantMap s_productSettings;
};
