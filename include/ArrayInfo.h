#pragma once

// What a vendor snapshot engine plug-in sees of one array of an inventory
// request. Plug-ins call through the virtual table: never reorder.
//
// Buffer getters take each buffer with its length by value: 0 copied, 1 a
// null buffer, 2 a buffer shorter than its value plus one (nothing copied,
// no id written).

#include "KxSnapExport.h"

namespace KXSO {

class KXSNAP_API ArrayInfo {
public:
    virtual int getArrayDetails(char* a_pszName, int a_nNameLen, char* a_pszLogin, int a_nLoginLen,
                                char* a_pszPassword, int a_nPasswordLen, int* a_pnId) = 0;
    virtual int getClientId() = 0;
    virtual int getArrayNameAndId(char* a_pszName, int a_nNameLen, int* a_pnId) = 0;
    virtual void setId(int a_nValue) = 0;
    virtual void setClientId(int a_nValue) = 0;
    virtual void setSoftState(int a_nValue) = 0;
    virtual void setIsEnabled(int a_nValue) = 0;
    virtual void setIsActive(int a_nValue) = 0;
    virtual void setBrokenCode(int a_nValue) = 0;
    virtual void setReasonCode(int a_nValue) = 0;
    virtual void setFlags(int a_nValue) = 0;
    virtual void setTotalSpaceMB(long a_nValue) = 0;
    virtual void setFreeSpaceMB(long a_nValue) = 0;
    virtual void setArrayName(const char* a_pszValue) = 0;
    virtual void setLoginName(const char* a_pszValue) = 0;
    virtual void setLoginPassword(const char* a_pszValue) = 0;
    virtual void setUniqueId(const char* a_pszValue) = 0;
    virtual void setSerialNumber(const char* a_pszValue) = 0;
    virtual void setProductOSVersion(const char* a_pszValue) = 0;
    virtual void setProductFirmwareVersion(const char* a_pszValue) = 0;
    virtual void setProductModel(const char* a_pszValue) = 0;
    virtual void setAdminConsole(const char* a_pszValue) = 0;
    virtual void setProperties(const char* a_pszValue) = 0;
    virtual void setOrigTLId(int a_nValue) = 0;
    virtual void setGUID(const char* a_pszValue) = 0;
    virtual void setReservedField1(int a_nValue) = 0;
    virtual void setReservedField2(int a_nValue) = 0;
    virtual void setReservedField3(int a_nValue) = 0;
    virtual void setReservedField4(int a_nValue) = 0;
    virtual void setReservedFieldStr(const char* a_pszValue) = 0;

protected:
    // Objects are handed back to the inventory object, never deleted here.
    ~ArrayInfo() = default;
};

} // namespace KXSO
