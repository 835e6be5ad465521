#pragma once

#include "commongui.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QString>

namespace GuikitPrivate {

// A resource picture in the form that suits the screens: the "@2x" companion (device pixel
// ratio 2) on a high-density screen when there is one, else the plain picture. Only the form
// shown is read: every button's pictures are read before the window's first paint.
inline QPixmap loadPixmap(const QString& path)
{
    if (path.isEmpty())
        return QPixmap();
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    if (ratio > 1.0) {
        QPixmap two(path + QStringLiteral("@2x"));
        if (!two.isNull()) {
            two.setDevicePixelRatio(2.0);
            return two;
        }
    }
    QPixmap one(path);
    one.setDevicePixelRatio(1.0);
    return one;
}

} // namespace GuikitPrivate
