#pragma once

// What a vendor snapshot engine plug-in fills for one node of a dataset it
// reports. Objects come from KXSO::DFMReportInfo and go back to it.
// addDataSetMember copies the member as it is at that moment.
// Plug-ins call through the virtual table: never reorder.

#include "KxSnapExport.h"

namespace KXSO {

class DataSetMember;

class KXSNAP_API DataSetNodeInfo {
public:
    virtual void setRelation(const char* a_pszValue) = 0;
    virtual void setProvisioningPolicyName(const char* a_pszValue) = 0;
    virtual void setReourcePoolName(const char* a_pszValue) = 0;
    virtual void setvFilerUnitId(const char* a_pszValue) = 0;
    virtual void setvFilerUnitName(const char* a_pszValue) = 0;
    virtual void setStorageServiceNodeId(const char* a_pszValue) = 0;
    virtual void setReserveField1(int a_nValue) = 0;
    virtual void setReserveField2(int a_nValue) = 0;
    virtual void setReserveFieldStr(const char* a_pszValue) = 0;
    virtual int addDataSetMember(DataSetMember* a_pMember) = 0;

protected:
    ~DataSetNodeInfo() = default;
};

} // namespace KXSO
