/*
 * Holds the model, name and pictures that the getters hand out; setModel fills them, and until it
 * runs the name and pictures are empty. deviceName() goes through the virtual modelName(), so a
 * subclass that overrides the latter changes both unless it overrides deviceName() too.
 */
#include "visiblepixavon.h"

#include "commongui.h"

#include <QGuiApplication>

using OVD::Pixavon::IPixavon;
using OVD::Pixavon::Model;

VisiblePixavon::VisiblePixavon(Family* owner)
    : VisibleDeviceBase(owner)
{
}

VisiblePixavon::~VisiblePixavon() = default;

QString VisiblePixavon::familyName() const
{
    return QStringLiteral("Pixavon");
}

QString VisiblePixavon::modelName() const
{
    return name;
}

QPixmap VisiblePixavon::modelImage() const
{
    return image;
}

QPixmap VisiblePixavon::modelThumb() const
{
    return thumb;
}

QString VisiblePixavon::deviceName() const
{
    return modelName();
}

DeviceFirmwareUpdater* VisiblePixavon::getFirmwareUpdater()
{
    return nullptr;
}

bool VisiblePixavon::matches(const std::shared_ptr<IPixavon>&) const
{
    return false;
}

Model VisiblePixavon::getModel() const
{
    return model;
}

void VisiblePixavon::setModel(Model newModel)
{
    model = newModel;
    name = QString::fromUtf8(OVD::Pixavon::NameForModel(model));
    // Other models get a name but load no pictures here. Without an application object the ratio
    // is 1.0.
    if (model == OVD::Pixavon::ModelPixavon) {
        // The double-resolution pictures on a high-density screen.
        const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
        image = CommonGui::loadHiDpiPixmap(QStringLiteral(":Pixavon")).forDevicePixelRatio(ratio);
        thumb = CommonGui::loadHiDpiPixmap(QStringLiteral(":PixavonThumb")).forDevicePixelRatio(ratio);
    }
}
