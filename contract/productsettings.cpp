#include "productsettings.h"

#include <QCoreApplication>

namespace {
// Shell and plug-ins each hold their own copy of this code; the application object is the one
// thing they share.
const char* const kProperty = "orvandelladesign.devicesetup.settings";
} // namespace

void ProductSettings::publish(const QVariantMap& values)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->setProperty(kProperty, values);
}

bool ProductSettings::isPublished()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && app->property(kProperty).isValid();
}

QVariant ProductSettings::value(const QString& key, const QVariant& fallback)
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return fallback;
    return app->property(kProperty).toMap().value(key, fallback);
}

void ProductSettings::withdraw()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->setProperty(kProperty, QVariant());
}
