#pragma once

#include <string>

#include "LocalStatus.h"

namespace KXSO {

// "<home>/KX_SnapStatus/<kind>/<id>/", home being "dHOME" of "Pellam/".
// Throws KxException, naming a_function, when no home is configured.
std::string getKey(LocalStatus::Item_t a_kind, int a_id, const char* a_function);

} // namespace KXSO
