/*
 * Lets a plug-in read and fill in one storage pool of an inventory request, one field per setter.
 * The object holds no pool data of its own: it keeps the request, a position in it and, if given,
 * a shared index. The private element() yields the pool record to work on, and keysChanged()
 * passes a changed look-up field on to the index.
 */
#pragma once

#include <memory>
#include <string>

#include "KxSnapExport.h"
#include "StoragePoolInfo.h"

class InventoryIndex;
class SMStoragePoolInfo;
class SMVolSnapInfo2;

// The plug-in's view of one storage pool of an inventory request; see
// KXSOArrayInfo. Writing a looked-up field tells the inventory's index.
class KXSNAP_API KXSOStoragePoolInfo final : public KXSO::StoragePoolInfo {
public:
    KXSOStoragePoolInfo(SMVolSnapInfo2& a_request, int a_nPosition,
                        std::shared_ptr<InventoryIndex> a_pIndex = nullptr);
    ~KXSOStoragePoolInfo();

    int getStoragePoolDetails(char* a_pszName, int a_nNameLen, int* a_pnId) override;
    void setId(int a_nValue) override;
    void setClientId(int a_nValue) override;
    void setSoftState(int a_nValue) override;
    void setIsEnabled(int a_nValue) override;
    void setIsActive(int a_nValue) override;
    void setBrokenCode(int a_nValue) override;
    void setReasonCode(int a_nValue) override;
    void setFlags(int a_nValue) override;
    void setTotalSpaceMB(long a_nValue) override;
    void setUsedSpaceMB(long a_nValue) override;
    void setFreeSpaceMB(long a_nValue) override;
    void setVolumeCount(int a_nValue) override;
    void setType(int a_nValue) override;
    void setName(const char* a_pszValue) override;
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

private:
    SMStoragePoolInfo& element();
    void keysChanged();

    // Not owned, so the request has to outlive this view.
    SMVolSnapInfo2* m_pRequest;
    // The pool is known by its place and not by its address, so the view means whatever pool
    // stands there.
    int m_nPosition;
    // Null by the constructor's default; there is then no index to tell.
    std::shared_ptr<InventoryIndex> m_pIndex;
};
