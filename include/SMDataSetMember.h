/*
 * Carries the description of one volume inside a dataset node: text ids and names, three space
 * figures and a lag time. The object is a passive value that is filled through its setters and
 * then copied into a node by SMDataSetNodeInfo::addDataSetMember. Setters called on the original
 * after that do not reach the node's copy. No field is computed from another, and no value is
 * checked.
 */
#pragma once

#include <cstdint>
#include <string>

#include "KxSnapExport.h"

// One member (a volume) of a node of a reported dataset.
class KXSNAP_API SMDataSetMember {
public:
    // The integers declared below have no initializers, so this call is what gives a new member
    // defined numbers; the strings begin empty without it.
    SMDataSetMember() { init(); }

    // Starting values of the numeric fields.
    void init()
    {
        // These six assignments are all that init() does. Calling it on a member already in use
        // zeroes the numbers and leaves every string as it was, so old ids and names would remain.
        m_volumeTotalSpace = 0;
        m_volumeUsedSpace = 0;
        m_volumeFreeSpace = 0;
        m_lagTime = 0;
        m_reserveField1 = 0;
        m_reserveField2 = 0;
    }

    std::string getDataSetMemberId() const { return m_dataSetMemberId; }
    // The argument is taken by value and moved into the field: a caller's named string is copied
    // once and keeps its text, while a temporary is handed over without that copy.
    void setDataSetMemberId(std::string a_value) { m_dataSetMemberId = std::move(a_value); }
    std::string getDataSetMemberName() const { return m_dataSetMemberName; }
    void setDataSetMemberName(std::string a_value) { m_dataSetMemberName = std::move(a_value); }
    std::string getDataSetMemberType() const { return m_dataSetMemberType; }
    void setDataSetMemberType(std::string a_value) { m_dataSetMemberType = std::move(a_value); }
    std::string getSrcDataSetMemberId() const { return m_srcDataSetMemberId; }
    void setSrcDataSetMemberId(std::string a_value) { m_srcDataSetMemberId = std::move(a_value); }
    std::string getSrcDataSetMemberName() const { return m_srcDataSetMemberName; }
    void setSrcDataSetMemberName(std::string a_value) { m_srcDataSetMemberName = std::move(a_value); }
    std::string getFileServerName() const { return m_fileServerName; }
    void setFileServerName(std::string a_value) { m_fileServerName = std::move(a_value); }
    std::string getVolumeName() const { return m_volumeName; }
    void setVolumeName(std::string a_value) { m_volumeName = std::move(a_value); }
    std::string getvFilerUnitId() const { return m_vFilerUnitId; }
    void setvFilerUnitId(std::string a_value) { m_vFilerUnitId = std::move(a_value); }
    std::string getvFilerUnitName() const { return m_vFilerUnitName; }
    void setvFilerUnitName(std::string a_value) { m_vFilerUnitName = std::move(a_value); }
    // The three space figures are stored independently. After setVolumeTotalSpace(100) and
    // setVolumeUsedSpace(30), getVolumeFreeSpace() still returns 0 until it is set too.
    uint64_t getVolumeTotalSpace() const { return m_volumeTotalSpace; }
    void setVolumeTotalSpace(uint64_t a_value) { m_volumeTotalSpace = a_value; }
    uint64_t getVolumeUsedSpace() const { return m_volumeUsedSpace; }
    void setVolumeUsedSpace(uint64_t a_value) { m_volumeUsedSpace = a_value; }
    uint64_t getVolumeFreeSpace() const { return m_volumeFreeSpace; }
    void setVolumeFreeSpace(uint64_t a_value) { m_volumeFreeSpace = a_value; }
    uint64_t getLagTime() const { return m_lagTime; }
    // Unsigned, so a negative argument wraps: -1 would be stored as the largest 64-bit value.
    void setLagTime(uint64_t a_value) { m_lagTime = a_value; }
    int getReserveField1() const { return m_reserveField1; }
    void setReserveField1(int a_value) { m_reserveField1 = a_value; }
    int getReserveField2() const { return m_reserveField2; }
    void setReserveField2(int a_value) { m_reserveField2 = a_value; }
    std::string getReserveFieldStr() const { return m_reserveFieldStr; }
    void setReserveFieldStr(std::string a_value) { m_reserveFieldStr = std::move(a_value); }

private:
    std::string m_dataSetMemberId;
    std::string m_dataSetMemberName;
    std::string m_dataSetMemberType;
    std::string m_srcDataSetMemberId;
    std::string m_srcDataSetMemberName;
    std::string m_fileServerName;
    std::string m_volumeName;
    std::string m_vFilerUnitId;
    std::string m_vFilerUnitName;
    uint64_t m_volumeTotalSpace;
    uint64_t m_volumeUsedSpace;
    uint64_t m_volumeFreeSpace;
    uint64_t m_lagTime;
    int m_reserveField1;
    int m_reserveField2;
    std::string m_reserveFieldStr;
};
