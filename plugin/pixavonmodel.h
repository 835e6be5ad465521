#pragma once
// The Pixavon models the plug-in knows, and their names.

#include <cstdint>

namespace OVD::Pixavon {

enum Model {
    ModelPixavon = 0,
    ModelUnknown = 1,
};

// ModelPixavon for the application product id (kPixavonProductId), ModelUnknown for anything else.
Model ModelForProductId(uint16_t productId);
// "Pixavon", or "device" for a model the plug-in does not know. UTF-8.
const char* NameForModel(Model model);

} // namespace OVD::Pixavon
