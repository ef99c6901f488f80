#pragma once

// What a vendor snapshot engine plug-in fills for one member (a volume) of a
// dataset node it reports. Objects come from KXSO::DFMReportInfo and go back
// to it. Plug-ins call through the virtual table: never reorder.

#include "KxSnapExport.h"

namespace KXSO {

class KXSNAP_API DataSetMember {
public:
    virtual void setDataSetMemberId(const char* a_pszValue) = 0;
    virtual void setDataSetMemberName(const char* a_pszValue) = 0;
    virtual void setDataSetMemberType(const char* a_pszValue) = 0;
    virtual void setSrcDataSetMemberId(const char* a_pszValue) = 0;
    virtual void setSrcDataSetMemberName(const char* a_pszValue) = 0;
    virtual void setFileServerName(const char* a_pszValue) = 0;
    virtual void setVolumeName(const char* a_pszValue) = 0;
    virtual void setvFilerUnitId(const char* a_pszValue) = 0;
    virtual void setvFilerUnitName(const char* a_pszValue) = 0;
    virtual void setVolumeTotalSpace(long a_nValue) = 0;
    virtual void setVolumeUsedSpace(long a_nValue) = 0;
    virtual void setVolumeFreeSpace(long a_nValue) = 0;
    virtual void setLagTime(long a_nValue) = 0;
    virtual void setReserveField1(int a_nValue) = 0;
    virtual void setReserveField2(int a_nValue) = 0;
    virtual void setReserveFieldStr(const char* a_pszValue) = 0;

protected:
    ~DataSetMember() = default;
};

} // namespace KXSO
