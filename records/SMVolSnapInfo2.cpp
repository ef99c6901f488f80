#include "SMVolSnapInfo2.h"

#include <algorithm>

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

template <class T>
void dumpList(std::string& a_out, const char* a_name, const std::vector<T>& a_list)
{
    a_out += "  <";
    a_out += a_name;
    a_out += ">\n";
    std::string element;
    for (const T& item : a_list) {
        item.dump(element);
        size_t start = 0;
        while (start < element.size()) {
            size_t end = element.find('\n', start);
            if (end == std::string::npos)
                end = element.size();
            a_out += "    ";
            a_out.append(element, start, end - start);
            a_out += '\n';
            start = end + 1;
        }
        a_out += "    --\n";
    }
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
    dumpList(a_text, "ArrayList", inventory.arrays());
    dumpList(a_text, "StoragePoolList", inventory.storagePools());
    dumpList(a_text, "ArrayVolumeList", inventory.arrayVolumes());
    dumpList(a_text, "LUNList", inventory.luns());
    dumpList(a_text, "MagPathList", inventory.magPaths());
}
