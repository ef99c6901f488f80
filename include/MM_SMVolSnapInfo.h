#pragma once

// Transfer (wire) form of a job record. The counts and ids are those the
// exchange checks; Text holds the whole record in its tagged text form,
// MountHostName the values the text form does not carry. Texts are
// allocated with malloc and released with MMMsgSnapWrapper::freeXDRStruct.
struct MM_SMVolSnapInfo {
    int numOfVolume;
    int numOfSnap;
    int JobId;
    int SnapShotEngineId;
    int SnapOpType;
    int RequestId;
    int RemoteOp;
    int RemoteOpStatus;
    int VmHostId;
    int MountCloneArrayInfo;
    char* MountHostName;
    char* Text;
};
