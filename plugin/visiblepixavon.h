#pragma once

#include "pixavonmodel.h"
#include "visibledevicebase.h"

#include <memory>

namespace OVD::Pixavon {
class IPixavon;
}

// What every Pixavon shows the shell: its model, the model's name and pictures.
class VisiblePixavon : public VisibleDeviceBase
{
public:
    explicit VisiblePixavon(Family* family);
    ~VisiblePixavon() override;

    QString familyName() const override;
    QString modelName() const override;
    QPixmap modelImage() const override;
    QPixmap modelThumb() const override;
    QString deviceName() const override;
    DeviceFirmwareUpdater* getFirmwareUpdater() override;

    virtual std::shared_ptr<OVD::Pixavon::IPixavon>& device() = 0;
    // True when `other` is this device's own device object.
    virtual bool matches(const std::shared_ptr<OVD::Pixavon::IPixavon>& other) const;
    virtual OVD::Pixavon::Model getModel() const;

    // Sets the model with its name and, for a known model, its pictures.
    void setModel(OVD::Pixavon::Model model);

private:
    QString name;
    QPixmap image;
    QPixmap thumb;
    // Only read once setModel has run; a device whose product id cannot be read stays unknown.
    OVD::Pixavon::Model model = OVD::Pixavon::ModelUnknown;
};
