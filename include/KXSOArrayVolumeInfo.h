/*
 * Lets a plug-in read and fill one array volume of an inventory request through an abstract
 * interface. As with the array view, the object stores a borrowed request and an index, and
 * reaches the entry through element(). It can also share an index over the inventory, which has to
 * hear about changes to the fields it looks volumes up by.
 */
#pragma once

#include <memory>
#include <string>

#include "ArrayVolumeInfo.h"
#include "KxSnapExport.h"

class InventoryIndex;
class SMArrayVolumeInfo;
class SMVolSnapInfo2;

// The plug-in's view of one array volume of an inventory request; see
// KXSOArrayInfo. Writing a looked-up field tells the inventory's index.
class KXSNAP_API KXSOArrayVolumeInfo final : public KXSO::ArrayVolumeInfo {
public:
    // a_pIndex is optional; with the default null there is no index to notify.
    KXSOArrayVolumeInfo(SMVolSnapInfo2& a_request, int a_nPosition,
                        std::shared_ptr<InventoryIndex> a_pIndex = nullptr);
    ~KXSOArrayVolumeInfo();

    int getVolumeDetails(char* a_pszName, int a_nNameLen, char* a_pszPath, int a_nPathLen, int* a_pnId) override;
    void setId(int a_nValue) override;
    void setClientId(int a_nValue) override;
    void setStoragePoolId(int a_nValue) override;
    void setSoftState(int a_nValue) override;
    void setIsEnabled(int a_nValue) override;
    void setIsActive(int a_nValue) override;
    void setBrokenCode(int a_nValue) override;
    void setReasonCode(int a_nValue) override;
    void setFlags(int a_nValue) override;
    void setTotalSpaceMB(long a_nValue) override;
    void setUsedSpaceMB(long a_nValue) override;
    void setFreeSpaceMB(long a_nValue) override;
    void setName(const char* a_pszValue) override;
    void setPath(const char* a_pszValue) override;
    void setUniqueId(const char* a_pszValue) override;
    void setProperties(const char* a_pszValue) override;
    void setOrigTLId(int a_nValue) override;
    void setGUID(const char* a_pszValue) override;
    void setReservedField1(int a_nValue) override;
    void setReservedField2(int a_nValue) override;
    void setReservedField3(int a_nValue) override;
    void setReservedField4(int a_nValue) override;
    void setReservedFieldStr(const char* a_pszValue) override;

    int getId();
    std::string getName();
    std::string getPath();

private:
    SMArrayVolumeInfo& element();
    // A setter for a field the index searches by needs this step after its write; without it,
    // lookups could go on using the old key.
    void keysChanged();

    SMVolSnapInfo2* m_pRequest;
    int m_nPosition;
    // Shared ownership keeps the index alive while a view still refers to it, whereas m_pRequest
    // gives the request no such protection.
    std::shared_ptr<InventoryIndex> m_pIndex;
};
