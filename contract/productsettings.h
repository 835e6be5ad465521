#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

// The product's settings (the utility's section of the bundle's settings.ini) as the application
// read them at start-up. The shell publishes them on the application object and a plug-in reads
// them from there, so the file is read once; under a host that publishes nothing, a plug-in reads
// the file itself.
class ProductSettings
{
public:
    // Needs the application object.
    static void publish(const QVariantMap& values);
    static bool isPublished();
    static QVariant value(const QString& key, const QVariant& fallback = QVariant());
    // Takes the published settings back (tests).
    static void withdraw();
};
