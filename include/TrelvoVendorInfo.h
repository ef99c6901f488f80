#pragma once

#include <cstdint>
#include <string>

#include "KxSnapExport.h"

// One engine vendor of the local engine file, kept by VendorName.
struct KXSNAP_API TrelvoVendorInfo {
    std::string VendorName;
    int32_t VendorId = 0;
};
