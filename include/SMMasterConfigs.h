/*
 * Plain row of configuration settings that SMMasterConfigsHandler fills and returns in a map.
 */
#pragma once

#include <cstdint>
#include <string>

#include "KxSnapExport.h"

// One configuration definition of the local store, kept by Id.
struct KXSNAP_API SMMasterConfigs {
    // The initializers below give a field that is never set a defined value: zero, false or empty
    // text.
    int32_t Id = 0;
    std::string Name;
    int32_t Type = 0;
    // Min, Max and CheckRange are only stored; the struct itself enforces no range.
    int32_t Min = 0;
    int32_t Max = 0;
    bool CheckRange = false;
    bool ShowInGUI = false;
    bool IsValid = false;
    int32_t VendorId = 0;
    int32_t EngineId = 0;
    bool OverrideBitMap = false;
    int32_t DefaultInt = 0;
    int64_t DefaultLL = 0;
    std::string DefaultStr;
    int64_t Created = 0;
    int64_t Modified = 0;
    int32_t OrigTLId = 0;
    int32_t ReserveFieldInt1 = 0;
    int32_t ReserveFieldInt2 = 0;
    int32_t ReserveFieldInt3 = 0;
    int32_t ReserveFieldInt4 = 0;
    std::string ReserveFieldStr;
    std::string KeyName;
};
