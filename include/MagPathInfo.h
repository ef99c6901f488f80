#pragma once

// What a vendor snapshot engine plug-in sees of one mount path of an
// inventory request. Plug-ins call through the virtual table: never reorder.
//
// getDeviceList hands out a new array of separately allocated names, which
// the plug-in gives back, with its count, to deleteDeviceList.
// getMountPath follows KXSO::ArrayInfo's buffer rules.

#include "KxSnapExport.h"

namespace KXSO {

class KXSNAP_API MagPathInfo {
public:
    virtual int getDeviceList(char*** a_pppszDevices, int* a_pnCount) = 0;
    virtual int deleteDeviceList(char** a_ppszDevices, int a_nCount) = 0;
    virtual int getMountPath(char* a_pszPath, int a_nPathLen) = 0;
    virtual int getFlags(int* a_pnFlags) = 0;
    virtual void setArrayVolumeId(int a_nValue) = 0;
    virtual void setLunId(int a_nValue) = 0;

protected:
    ~MagPathInfo() = default;
};

} // namespace KXSO
