#pragma once

#include <string>

#include "KxSnapExport.h"
#include "MagPathInfo.h"

class SMArrayMountPathMapInfo;
class SMVolSnapInfo2;

// The plug-in's view of one mount path of an inventory request; see
// KXSOArrayInfo. Its devices travel in the map's reserve text as
// "{Devices:[{name1},{name2},]}": each name is closed by "},".
class KXSNAP_API KXSOMagPathInfo final : public KXSO::MagPathInfo {
public:
    KXSOMagPathInfo(SMVolSnapInfo2& a_request, int a_nPosition);
    ~KXSOMagPathInfo() = default;

    int getDeviceList(char*** a_pppszDevices, int* a_pnCount) override;
    int deleteDeviceList(char** a_ppszDevices, int a_nCount) override;
    int getMountPath(char* a_pszPath, int a_nPathLen) override;
    int getFlags(int* a_pnFlags) override;
    void setArrayVolumeId(int a_nValue) override;
    void setLunId(int a_nValue) override;

    std::string getMountPath();
    int getFlags();

private:
    SMArrayMountPathMapInfo& element();

    SMVolSnapInfo2* m_pRequest;
    int m_nPosition;
};
