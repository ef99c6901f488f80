/*
 * Adapts one array entry of an inventory request to the abstract interface that plug-ins program
 * against. An object holds just a pointer to the request and an index, so creating one copies no
 * array data. The overrides carry values between the plug-in and the entry, while the
 * string-returning getters serve code that knows the concrete type; element() is the private way
 * from the stored index to the entry.
 */
#pragma once

#include <string>

#include "ArrayInfo.h"
#include "KxSnapExport.h"

class SMArrayInfo;
class SMVolSnapInfo2;

// The plug-in's view of one array of an inventory request. It holds the
// element's place in the list, which stays valid as the list grows; every
// read and write goes to the element itself.
class KXSNAP_API KXSOArrayInfo final : public KXSO::ArrayInfo {
public:
    KXSOArrayInfo(SMVolSnapInfo2& a_request, int a_nPosition);
    ~KXSOArrayInfo() = default;

    int getArrayDetails(char* a_pszName, int a_nNameLen, char* a_pszLogin, int a_nLoginLen, char* a_pszPassword,
                        int a_nPasswordLen, int* a_pnId) override;
    int getClientId() override;
    int getArrayNameAndId(char* a_pszName, int a_nNameLen, int* a_pnId) override;
    void setId(int a_nValue) override;
    void setClientId(int a_nValue) override;
    void setSoftState(int a_nValue) override;
    void setIsEnabled(int a_nValue) override;
    void setIsActive(int a_nValue) override;
    void setBrokenCode(int a_nValue) override;
    void setReasonCode(int a_nValue) override;
    void setFlags(int a_nValue) override;
    void setTotalSpaceMB(long a_nValue) override;
    void setFreeSpaceMB(long a_nValue) override;
    void setArrayName(const char* a_pszValue) override;
    void setLoginName(const char* a_pszValue) override;
    void setLoginPassword(const char* a_pszValue) override;
    void setUniqueId(const char* a_pszValue) override;
    void setSerialNumber(const char* a_pszValue) override;
    void setProductOSVersion(const char* a_pszValue) override;
    void setProductFirmwareVersion(const char* a_pszValue) override;
    void setProductModel(const char* a_pszValue) override;
    void setAdminConsole(const char* a_pszValue) override;
    void setProperties(const char* a_pszValue) override;
    void setOrigTLId(int a_nValue) override;
    void setGUID(const char* a_pszValue) override;
    void setReservedField1(int a_nValue) override;
    void setReservedField2(int a_nValue) override;
    void setReservedField3(int a_nValue) override;
    void setReservedField4(int a_nValue) override;
    void setReservedFieldStr(const char* a_pszValue) override;

    // These getters are not overrides and need the concrete type. Strings come back by value, so a
    // result stays usable after the list has moved.
    int getId();
    std::string getArrayName();
    std::string getLoginName();
    std::string getLoginPassword();

private:
    // The reference is good for the current call at most: if the list grows, its entries may move,
    // so fetch it again instead of keeping it.
    SMArrayInfo& element();

    // Borrowed, not owned: the defaulted destructor leaves the request alone, so the request has
    // to outlive this object.
    SMVolSnapInfo2* m_pRequest;
    // Growth at the end of the list is harmless, but removal is not: an object made for position 2
    // would address the former entry 3 once entry 0 is removed.
    int m_nPosition;
};
