#pragma once

#include "DataSetNodeInfo.h"
#include "KxSnapExport.h"
#include "SMDataSetNodeInfo.h"

// A node object a plug-in fills; its record is copied into a dataset when added.
class KXSNAP_API KXSODataSetNodeInfo final : public KXSO::DataSetNodeInfo {
public:
    void setRelation(const char* a_pszValue) override;
    void setProvisioningPolicyName(const char* a_pszValue) override;
    void setReourcePoolName(const char* a_pszValue) override;
    void setvFilerUnitId(const char* a_pszValue) override;
    void setvFilerUnitName(const char* a_pszValue) override;
    void setStorageServiceNodeId(const char* a_pszValue) override;
    void setReserveField1(int a_nValue) override;
    void setReserveField2(int a_nValue) override;
    void setReserveFieldStr(const char* a_pszValue) override;
    // 1 for a member this library did not make.
    int addDataSetMember(KXSO::DataSetMember* a_pMember) override;

    SMDataSetNodeInfo* getDataSetNode() { return &m_node; }

private:
    SMDataSetNodeInfo m_node;
};
