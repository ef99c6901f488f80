#pragma once

#include <cstdint>
#include <string>

#include "KxSnapExport.h"

// One configured value of the local store, kept by ConfigId. The value
// look-ups match AssocId (a control-host id) and KeyName.
struct KXSNAP_API SMConfigs {
    int32_t ConfigId = 0;
    int32_t MasterConfigId = 0;
    std::string KeyName;
    int32_t ArrayID = 0;
    int32_t AssocId = 0;
    int32_t AssocType = 0;
    int32_t ShowInGUI = 0;  // 0 or 1
    int32_t IsValid = 0;    // 0 or 1
    int32_t EngineId = 0;
    int32_t ValueInt = 0;
    int64_t ValueLL = 0;
    std::string ValueStr;
    int64_t Created = 0;
    int64_t Modified = 0;
    int32_t OrigTLId = 0;
    int32_t ReserveFieldInt1 = 0;
    int32_t ReserveFieldInt2 = 0;
    int32_t ReserveFieldInt3 = 0;
    int32_t ReserveFieldInt4 = 0;
    std::string ReserveFieldStr;
};
