/*
 * Plain value record behind the SMArrayMountPathMapInfo handle; it relies on the compiler's
 * memberwise copy, so a new value member is included in the handle's deep copies without further
 * code.
 */
#pragma once

#include <string>

#include "KxSnapExport.h"

// The fields of SMArrayMountPathMapInfo, held by value; SMArrayMountPathMapInfo is its owning handle.
class KXSNAP_API SMArrayMountPathMapInfoInt {
public:
    int getArrayVolumeId() const { return m_arrayVolumeId; }
    void setArrayVolumeId(int a_value) { m_arrayVolumeId = a_value; }
    int getLunId() const { return m_lunId; }
    void setLunId(int a_value) { m_lunId = a_value; }
    std::string getMountPath() const { return m_mountPath; }
    void setMountPath(std::string a_value) { m_mountPath = std::move(a_value); }
    // Returns the whole flag word, so a single bit has to be masked out: 3 & 1 gives 1, while
    // comparing 3 with 1 would miss the set bit.
    int getFlags() const { return m_flags; }
    void setFlags(int a_value) { m_flags = a_value; }
    std::string getReserveFieldStr() const { return m_reserveFieldStr; }
    void setReserveFieldStr(std::string a_value) { m_reserveFieldStr = std::move(a_value); }

    // Every field as "name=[value]", passwords masked.
    void dump(std::string& a_text) const;

private:
    int m_arrayVolumeId = 0;
    int m_lunId = 0;
    std::string m_mountPath;
    int m_flags = 0;
    std::string m_reserveFieldStr;
};
