#pragma once

#include <cstdint>
#include <string>

#include "KxSnapExport.h"

// One array entry of the local array configuration file, kept by hostid.
struct KXSNAP_API ArrayConfig {
    int32_t hostid = 0;
    std::string arrayId;
    std::string hostName;
    std::string vendorName;
    std::string hostUserName;
    std::string hostPassword;  // as stored in the file
};
