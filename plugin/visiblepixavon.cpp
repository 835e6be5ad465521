#include "visiblepixavon.h"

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
    if (model == OVD::Pixavon::ModelPixavon) {
        image = QPixmap(QStringLiteral(":Pixavon"));
        thumb = QPixmap(QStringLiteral(":PixavonThumb"));
    }
}
