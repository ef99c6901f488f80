#pragma once

#include "DataSetDetailsInfo.h"
#include "KxSnapExport.h"
#include "SMDataSetDetailsInfo.h"

// A dataset object a plug-in fills; its record is copied into the request
// when added.
class KXSNAP_API KXSODataSetDetailsInfo final : public KXSO::DataSetDetailsInfo {
public:
    void setStoragePolicyId(int a_nValue) override;
    void setDataSetId(const char* a_pszValue) override;
    void setDataSetName(const char* a_pszValue) override;
    void setDataSetDescription(const char* a_pszValue) override;
    void setStorageServiceId(const char* a_pszValue) override;
    void setStorageServiceName(const char* a_pszValue) override;
    void setStorageServiceDescription(const char* a_pszValue) override;
    void setProtectionPolicy(const char* a_pszValue) override;
    void setDataConformanceStatus(const char* a_pszValue) override;
    void setReserveField1(int a_nValue) override;
    void setReserveField2(int a_nValue) override;
    void setReserveFieldStr(const char* a_pszValue) override;
    // 1 for a node this library did not make.
    int addDataSetNode(KXSO::DataSetNodeInfo* a_pNode) override;

    SMDataSetDetailsInfo* getDataSetDetailsInfo() { return &m_details; }

private:
    SMDataSetDetailsInfo m_details;
};
