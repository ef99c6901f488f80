#pragma once

// What a vendor snapshot engine plug-in sees of one storage pool of an
// inventory request. Plug-ins call through the virtual table: never reorder.
// The buffer getter follows KXSO::ArrayInfo's rules.

#include "KxSnapExport.h"

namespace KXSO {

class KXSNAP_API StoragePoolInfo {
public:
    virtual int getStoragePoolDetails(char* a_pszName, int a_nNameLen, int* a_pnId) = 0;
    virtual void setId(int a_nValue) = 0;
    virtual void setClientId(int a_nValue) = 0;
    virtual void setSoftState(int a_nValue) = 0;
    virtual void setIsEnabled(int a_nValue) = 0;
    virtual void setIsActive(int a_nValue) = 0;
    virtual void setBrokenCode(int a_nValue) = 0;
    virtual void setReasonCode(int a_nValue) = 0;
    virtual void setFlags(int a_nValue) = 0;
    virtual void setTotalSpaceMB(long a_nValue) = 0;
    virtual void setUsedSpaceMB(long a_nValue) = 0;
    virtual void setFreeSpaceMB(long a_nValue) = 0;
    virtual void setVolumeCount(int a_nValue) = 0;
    virtual void setType(int a_nValue) = 0;
    virtual void setName(const char* a_pszValue) = 0;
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
    ~StoragePoolInfo() = default;
};

} // namespace KXSO
