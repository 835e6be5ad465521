#pragma once

#include "commongui.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QString>

namespace GuikitPrivate {

// A resource picture in the form that suits the screens: the "@2x" companion (device pixel
// ratio 2) on a high-density screen when there is one, else the plain picture.
inline QPixmap loadPixmap(const QString& path)
{
    if (path.isEmpty())
        return QPixmap();
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    return CommonGui::loadHiDpiPixmap(path).forDevicePixelRatio(ratio);
}

} // namespace GuikitPrivate
