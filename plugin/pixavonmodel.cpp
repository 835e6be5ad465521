/*
 * Maps a product id to a model and a model to its name.
 */
#include "pixavonmodel.h"

#include "pixavonusbids.h"

namespace OVD::Pixavon {

Model ModelForProductId(uint16_t productId)
{
    return productId == OVD::USB::kPixavonProductId ? ModelPixavon : ModelUnknown;
}

const char* NameForModel(Model model)
{
    switch (model) {
    case ModelPixavon:
        return "Pixavon";
    case ModelUnknown:
        break;
    }
    // Also reached for values outside the enum, so the result is never null.
    return "device";
}

} // namespace OVD::Pixavon
