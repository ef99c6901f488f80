#pragma once

// Transfer (wire) form of a control host: integers and C strings in the
// record's field order. Texts are allocated with malloc and released with
// MMMsgSnapWrapper::freeXDRStruct; a null text stands for an empty one.
struct MM_SMControlHostInfo {
    int ControlHostId;
    int SnapShotEngineId;
    int SMHostPortNumber;
    int SMHostFlags;
    int SMHostStatus;
    int SMHostOption;
    int SourceId;
    char* SnapVendorName;
    char* SMArrayId;
    char* SMHostIP;
    char* SMHostName;
    char* SMHostUserName;
    char* SMHostPassword;
    char* SMHostDescription;
    char* SnapShotEngineName;
    char* DeviceGroupName;
    int ReserveField1;
    int ReserveField2;
    int ReserveField3;
    int ReserveField4;
    char* ReserveFieldStr;
};
