#pragma once

// What a vendor snapshot engine plug-in sees of one LUN of an inventory
// request. Plug-ins call through the virtual table: never reorder.
// The buffer getter follows KXSO::ArrayInfo's rules (it writes no id).

#include "KxSnapExport.h"

namespace KXSO {

class KXSNAP_API LunInfo {
public:
    virtual int getLunDetails(char* a_pszName, int a_nNameLen, char* a_pszPath, int a_nPathLen) = 0;
    virtual void setId(int a_nValue) = 0;
    virtual void setArrayVolumeId(int a_nValue) = 0;
    virtual void setSoftState(int a_nValue) = 0;
    virtual void setIsEnabled(int a_nValue) = 0;
    virtual void setIsActive(int a_nValue) = 0;
    virtual void setBrokenCode(int a_nValue) = 0;
    virtual void setReasonCode(int a_nValue) = 0;
    virtual void setFlags(int a_nValue) = 0;
    virtual void setTotalSpaceBytes(long a_nValue) = 0;
    virtual void setUsedSpaceBytes(long a_nValue) = 0;
    virtual void setFreeSpaceBytes(long a_nValue) = 0;
    virtual void setName(const char* a_pszValue) = 0;
    virtual void setType(int a_nValue) = 0;
    virtual void setPath(const char* a_pszValue) = 0;
    virtual void setDescription(const char* a_pszValue) = 0;
    virtual void setUniqueId(const char* a_pszValue) = 0;
    virtual void setProperties(const char* a_pszValue) = 0;
    virtual void setOrigTLId(int a_nValue) = 0;
    virtual void setGUID(const char* a_pszValue) = 0;
    virtual void setReservedField1(int a_nValue) = 0;
    virtual void setReservedField2(int a_nValue) = 0;
    virtual void setReservedField3(int a_nValue) = 0;
    virtual void setReservedField4(int a_nValue) = 0;
    virtual void setReservedFieldStr(const char* a_pszValue) = 0;

protected:
    ~LunInfo() = default;
};

} // namespace KXSO
