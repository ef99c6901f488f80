#pragma once

// What a vendor snapshot engine plug-in fills for one dataset it reports.
// Objects come from KXSO::DFMReportInfo and go back to it. addDataSetNode
// copies the node, its members with it, as it is at that moment.
// Plug-ins call through the virtual table: never reorder.

#include "KxSnapExport.h"

namespace KXSO {

class DataSetNodeInfo;

class KXSNAP_API DataSetDetailsInfo {
public:
    virtual void setStoragePolicyId(int a_nValue) = 0;
    virtual void setDataSetId(const char* a_pszValue) = 0;
    virtual void setDataSetName(const char* a_pszValue) = 0;
    virtual void setDataSetDescription(const char* a_pszValue) = 0;
    virtual void setStorageServiceId(const char* a_pszValue) = 0;
    virtual void setStorageServiceName(const char* a_pszValue) = 0;
    virtual void setStorageServiceDescription(const char* a_pszValue) = 0;
    virtual void setProtectionPolicy(const char* a_pszValue) = 0;
    virtual void setDataConformanceStatus(const char* a_pszValue) = 0;
    virtual void setReserveField1(int a_nValue) = 0;
    virtual void setReserveField2(int a_nValue) = 0;
    virtual void setReserveFieldStr(const char* a_pszValue) = 0;
    virtual int addDataSetNode(DataSetNodeInfo* a_pNode) = 0;

protected:
    ~DataSetDetailsInfo() = default;
};

} // namespace KXSO
