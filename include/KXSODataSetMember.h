/*
 * Collects the description of one dataset member in a record embedded in the object. A plug-in
 * writes it through the setters of the abstract interface, and library code takes the finished
 * record through getDataSetMember().
 */
#pragma once

#include "DataSetMember.h"
#include "KxSnapExport.h"
#include "SMDataSetMember.h"

// A member object a plug-in fills; its record is copied into a node when added.
class KXSNAP_API KXSODataSetMember final : public KXSO::DataSetMember {
public:
    void setDataSetMemberId(const char* a_pszValue) override;
    void setDataSetMemberName(const char* a_pszValue) override;
    void setDataSetMemberType(const char* a_pszValue) override;
    void setSrcDataSetMemberId(const char* a_pszValue) override;
    void setSrcDataSetMemberName(const char* a_pszValue) override;
    void setFileServerName(const char* a_pszValue) override;
    void setVolumeName(const char* a_pszValue) override;
    void setvFilerUnitId(const char* a_pszValue) override;
    void setvFilerUnitName(const char* a_pszValue) override;
    void setVolumeTotalSpace(long a_nValue) override;
    void setVolumeUsedSpace(long a_nValue) override;
    void setVolumeFreeSpace(long a_nValue) override;
    void setLagTime(long a_nValue) override;
    void setReserveField1(int a_nValue) override;
    void setReserveField2(int a_nValue) override;
    void setReserveFieldStr(const char* a_pszValue) override;

    // Never null, but it points inside this object and is valid only as long as the object is.
    SMDataSetMember* getDataSetMember() { return &m_member; }

private:
    // Since adding copies the record, all setters have to run first: a later change stays here and
    // does not reach the node.
    SMDataSetMember m_member;
};
