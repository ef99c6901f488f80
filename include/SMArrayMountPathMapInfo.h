#pragma once

#include <string>

#include "KxSnapExport.h"
#include "SMArrayMountPathMapInfoInt.h"

// One mount path of an inventory and the array volume and LUN behind it.
// Bit 0 of Flags marks a network path.
// A handle that owns its inner record; a copy owns a copy of it.
class KXSNAP_API SMArrayMountPathMapInfo {
public:
    SMArrayMountPathMapInfo() : m_pIn(new SMArrayMountPathMapInfoInt()) {}
    SMArrayMountPathMapInfo(SMArrayMountPathMapInfo const& a_other) : m_pIn(new SMArrayMountPathMapInfoInt(*a_other.m_pIn)) {}
    SMArrayMountPathMapInfo& operator=(SMArrayMountPathMapInfo const& a_other)
    {
        *m_pIn = *a_other.m_pIn;
        return *this;
    }
    ~SMArrayMountPathMapInfo() { delete m_pIn; }

    int getArrayVolumeId() const { return m_pIn->getArrayVolumeId(); }
    void setArrayVolumeId(int a_value) { m_pIn->setArrayVolumeId(a_value); }
    int getLunId() const { return m_pIn->getLunId(); }
    void setLunId(int a_value) { m_pIn->setLunId(a_value); }
    std::string getMountPath() const { return m_pIn->getMountPath(); }
    void setMountPath(std::string a_value) { m_pIn->setMountPath(std::move(a_value)); }
    int getFlags() const { return m_pIn->getFlags(); }
    void setFlags(int a_value) { m_pIn->setFlags(a_value); }
    std::string getReserveFieldStr() const { return m_pIn->getReserveFieldStr(); }
    void setReserveFieldStr(std::string a_value) { m_pIn->setReserveFieldStr(std::move(a_value)); }

    void dump(std::string& a_text) const { m_pIn->dump(a_text); }

private:
    SMArrayMountPathMapInfoInt* m_pIn;
};
