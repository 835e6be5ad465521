#include "pixavonmodel.h"

namespace OVD::Pixavon {

namespace {
constexpr uint16_t kPixavonProductId = 0x5EE6;
}

Model ModelForProductId(uint16_t productId)
{
    return productId == kPixavonProductId ? ModelPixavon : ModelUnknown;
}

const char* NameForModel(Model model)
{
    switch (model) {
    case ModelPixavon:
        return "Pixavon";
    case ModelUnknown:
        break;
    }
    return "device";
}

} // namespace OVD::Pixavon
