#include "SMVolSnapInfo2.h"

#include <algorithm>

#include "RecordDump.h"

namespace {

// The Id a new element gets: its own, else the caller's, else a fresh one.
template <class T>
int giveId(T& a_element, int a_callerId, int& a_max)
{
    int id = a_element.getId();
    if (id == 0)
        id = a_callerId > 0 ? a_callerId : (a_max < 2147483647 ? a_max + 1 : a_max);
    a_element.setId(id);
    a_max = std::max(a_max, id);
    return id;
}

}  // namespace

int SMVolSnapInfo2::addStoragePool(SMStoragePoolInfo const& a_pool, int& a_id)
{
    std::vector<SMStoragePoolInfo>& list = m_pArrayInfo->inner().storagePools();
    list.push_back(a_pool);
    a_id = giveId(list.back(), 0, m_maxStoragePoolId);
    return 1;
}

int SMVolSnapInfo2::addArrayVolume(SMArrayVolumeInfo const& a_volume, int& a_id)
{
    std::vector<SMArrayVolumeInfo>& list = m_pArrayInfo->inner().arrayVolumes();
    list.push_back(a_volume);
    a_id = giveId(list.back(), a_id, m_maxArrayVolumeId);
    return 1;
}

int SMVolSnapInfo2::addLUN(SMLUNInfo const& a_lun, int& a_id)
{
    std::vector<SMLUNInfo>& list = m_pArrayInfo->inner().luns();
    list.push_back(a_lun);
    a_id = giveId(list.back(), a_id, m_maxLunId);
    return 1;
}

int SMVolSnapInfo2::addArrayElements(std::string a_arrayName, std::string a_uniqueId, int& a_id,
                                     std::string a_productModel, std::string a_properties)
{
    SMArrayInfo array;
    array.setArrayName(std::move(a_arrayName));
    array.setUniqueId(std::move(a_uniqueId));
    array.setProductModel(std::move(a_productModel));
    array.setProperties(std::move(a_properties));
    std::vector<SMArrayInfo>& list = m_pArrayInfo->inner().arrays();
    list.push_back(array);
    a_id = giveId(list.back(), 0, m_maxArrayId);
    return 1;
}

void SMVolSnapInfo2::addMagPath(SMArrayMountPathMapInfo const& a_path)
{
    m_pArrayInfo->inner().magPaths().push_back(a_path);
}

void SMVolSnapInfo2::dump(std::string& a_text) const
{
    SMVolSnapInfo::dump(a_text);
    const SMVolSnapArrayInfoIn& inventory = m_pArrayInfo->inner();
    auto list = [&a_text](const char* a_name, const auto& a_items) {
        kxrecords::appendList(a_text, a_name, a_items.begin(), a_items.end(), "    --\n");
    };
    list("ArrayList", inventory.arrays());
    list("StoragePoolList", inventory.storagePools());
    list("ArrayVolumeList", inventory.arrayVolumes());
    list("LUNList", inventory.luns());
    list("MagPathList", inventory.magPaths());
}
