#pragma once

// Transfer (wire) form of a snapshot engine: integers and C strings in the
// record's field order. Capabilities travel as 32 bits (the low half).
// Texts are allocated with malloc and released with
// MMMsgSnapWrapper::freeXDRStruct; a null text stands for an empty one.
struct MM_SMSnapShotEngineInfo {
    int SnapShotEngineId;
    char* SnapVendorName;
    char* SnapEngineName;
    char* SnapEngineDLL;
    char* Version;
    char* SnapEngineExePath;
    int Capabilities;
    int SnapShotEngineFlags;
    int SnapEngineType;
    int MountCacheExpiryInterval;
    int MountStatusUpdateExpiryInterval;
    int ReserveField1;
    int ReserveField2;
    int ReserveField3;
    int ReserveField4;
    char* ReserveFieldStr;
};
