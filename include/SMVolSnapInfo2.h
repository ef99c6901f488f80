#pragma once

#include <string>

#include "KxSnapExport.h"
#include "SMVolSnapArrayInfo.h"
#include "SMVolSnapInfo.h"

// The array-inventory request: a job record that also carries an inventory
// of arrays, storage pools, array volumes, LUNs and mount paths.
//
// Positions from the Begin and End operations are the lists' own iterators
// and stay valid only until their list grows. Whoever keeps an element while
// elements may be added holds its index and reaches it with the ...At
// operations, which stay valid as the list grows.
class KXSNAP_API SMVolSnapInfo2 : public SMVolSnapInfo {
public:
    SMVolSnapInfo2() : m_pArrayInfo(new SMVolSnapArrayInfo()) {}
    // A copy goes on giving Ids above those its lists have held.
    SMVolSnapInfo2(SMVolSnapInfo2 const& a_other)
        : SMVolSnapInfo(a_other),
          m_pArrayInfo(new SMVolSnapArrayInfo(*a_other.m_pArrayInfo)),
          m_maxArrayId(a_other.m_maxArrayId),
          m_maxStoragePoolId(a_other.m_maxStoragePoolId),
          m_maxArrayVolumeId(a_other.m_maxArrayVolumeId),
          m_maxLunId(a_other.m_maxLunId)
    {
    }
    SMVolSnapInfo2& operator=(SMVolSnapInfo2 const& a_other)
    {
        SMVolSnapInfo::operator=(a_other);
        *m_pArrayInfo = *a_other.m_pArrayInfo;
        m_maxArrayId = a_other.m_maxArrayId;
        m_maxStoragePoolId = a_other.m_maxStoragePoolId;
        m_maxArrayVolumeId = a_other.m_maxArrayVolumeId;
        m_maxLunId = a_other.m_maxLunId;
        return *this;
    }
    ~SMVolSnapInfo2() override { delete m_pArrayInfo; }

    std::vector<SMArrayInfo>::iterator ArrayListBegin() { return m_pArrayInfo->ArrayListBegin(); }
    std::vector<SMArrayInfo>::iterator ArrayListEnd() { return m_pArrayInfo->ArrayListEnd(); }
    int getArrayCount() { return m_pArrayInfo->getArrayCount(); }

    std::vector<SMStoragePoolInfo>::iterator StoragePoolListBegin() { return m_pArrayInfo->StoragePoolListBegin(); }
    std::vector<SMStoragePoolInfo>::iterator StoragePoolListEnd() { return m_pArrayInfo->StoragePoolListEnd(); }
    int getStoragePoolCount() { return m_pArrayInfo->getStoragePoolCount(); }

    std::vector<SMArrayVolumeInfo>::iterator ArrayVolumeListBegin() { return m_pArrayInfo->ArrayVolumeListBegin(); }
    std::vector<SMArrayVolumeInfo>::iterator ArrayVolumeListEnd() { return m_pArrayInfo->ArrayVolumeListEnd(); }
    int getArrayVolumeCount() { return m_pArrayInfo->getArrayVolumeCount(); }

    std::vector<SMLUNInfo>::iterator LUNListBegin() { return m_pArrayInfo->LUNListBegin(); }
    std::vector<SMLUNInfo>::iterator LUNListEnd() { return m_pArrayInfo->LUNListEnd(); }
    int getLunCount() { return m_pArrayInfo->getLunCount(); }

    std::vector<SMArrayMountPathMapInfo>::iterator MagPathListBegin() { return m_pArrayInfo->MagPathListBegin(); }
    std::vector<SMArrayMountPathMapInfo>::iterator MagPathListEnd() { return m_pArrayInfo->MagPathListEnd(); }
    int getMagPathCount() { return m_pArrayInfo->getMagPathCount(); }

    // Elements by index (0 to count - 1), stable while the list grows.
    SMArrayInfo& ArrayAt(int a_index) { return m_pArrayInfo->inner().arrays().at(static_cast<size_t>(a_index)); }
    SMStoragePoolInfo& StoragePoolAt(int a_index)
    {
        return m_pArrayInfo->inner().storagePools().at(static_cast<size_t>(a_index));
    }
    SMArrayVolumeInfo& ArrayVolumeAt(int a_index)
    {
        return m_pArrayInfo->inner().arrayVolumes().at(static_cast<size_t>(a_index));
    }
    SMLUNInfo& LUNAt(int a_index) { return m_pArrayInfo->inner().luns().at(static_cast<size_t>(a_index)); }
    SMArrayMountPathMapInfo& MagPathAt(int a_index)
    {
        return m_pArrayInfo->inner().magPaths().at(static_cast<size_t>(a_index));
    }

    // Adders: append a copy and return 1. The copy keeps a non-zero Id of its
    // own; otherwise it gets a_id when that is above 0 (array volumes, LUNs:
    // the caller's id goes in), else one above every Id of its list. a_id is
    // left holding the Id the copy got. A storage pool's a_id is output only.
    int addStoragePool(SMStoragePoolInfo const& a_pool, int& a_id);
    int addArrayVolume(SMArrayVolumeInfo const& a_volume, int& a_id);
    int addLUN(SMLUNInfo const& a_lun, int& a_id);
    // Adds an array named a_arrayName with a_uniqueId, a_productModel and
    // a_properties, given an Id as addStoragePool does; returns 1.
    int addArrayElements(std::string a_arrayName, std::string a_uniqueId, int& a_id,
                         std::string a_productModel, std::string a_properties);

    // Adds a mount path (the inventory's caller supplies them).
    void addMagPath(SMArrayMountPathMapInfo const& a_path);

    // The job's rendering followed by the inventory; passwords are masked.
    void dump(std::string& a_text) const override;
    using SMVolSnapInfo::dump;

private:
    SMVolSnapArrayInfo* m_pArrayInfo;
    // Highest Id each list has held, for the adders.
    int m_maxArrayId = 0;
    int m_maxStoragePoolId = 0;
    int m_maxArrayVolumeId = 0;
    int m_maxLunId = 0;
};
