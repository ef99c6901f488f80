/*
 * Finds inventory elements by key through hash maps of list positions. A look-up builds the map
 * when it is stale, then compares the element at the found position with the key before trusting
 * it. Appends extend a current map. Look-ups and elements get their keys from the same function,
 * so both sides agree.
 */
#include "engineinfo/InventoryIndex.h"

#include "SMVolSnapInfo2.h"

namespace {

// Name "ab", path "/v" and id 7 give "2:ab2:/v#7". Without the lengths, "a" with "bc" and "ab"
// with "c" would run together.
std::string makeKey(const std::string& a_name, const std::string& a_path, int a_id)
{
    // Lengths first, so that no two different triples give one key.
    std::string out = std::to_string(a_name.size());
    out += ':';
    out += a_name;
    out += std::to_string(a_path.size());
    out += ':';
    out += a_path;
    out += '#';
    out += std::to_string(a_id);
    return out;
}

std::string keyOf(const SMStoragePoolInfo& a_pool) { return makeKey(a_pool.getName(), "", a_pool.getClientId()); }
std::string keyOf(const SMArrayVolumeInfo& a_volume)
{
    return makeKey(a_volume.getName(), a_volume.getPath(), a_volume.getClientId());
}
std::string keyOf(const SMLUNInfo& a_lun) { return makeKey(a_lun.getName(), a_lun.getPath(), a_lun.getArrayVolumeId()); }

template <class Map, class Element>
void rebuild(Map& a_map, Element a_begin, int a_count)
{
    // The old entries must go first, because emplace would keep a stale position for a key that is
    // still in use.
    a_map.first.clear();
    for (long position = 0; position < a_count; ++position, ++a_begin)
        a_map.first.emplace(keyOf(*a_begin), position);  // the first keeps its place
    a_map.size = static_cast<size_t>(a_count);
    a_map.built = true;
}

template <class Map, class Element>
long find(Map& a_map, Element a_begin, int a_count, const std::string& a_key)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!a_map.built || a_map.size != static_cast<size_t>(a_count))
            rebuild(a_map, a_begin, a_count);
        auto it = a_map.first.find(a_key);
        // A miss is final and is not checked against the list, so a key field changed without a
        // notice can hide an element while the count stays the same.
        if (it == a_map.first.end())
            return -1;
        if (it->second < a_count && keyOf(*(a_begin + it->second)) == a_key)
            return it->second;
        // Clearing the flag makes the second attempt rebuild; there is no third.
        a_map.built = false;  // changed behind the index's back
    }
    return -1;
}

template <class Map, class Element>
void added(Map& a_map, Element a_begin, int a_count)
{
    // With 4 elements indexed and 5 in the list, the new one goes in at position 4. Any other
    // difference leaves the work to the next look-up.
    if (!a_map.built || a_map.size + 1 != static_cast<size_t>(a_count)) {
        a_map.built = false;
        return;
    }
    a_map.first.emplace(keyOf(*(a_begin + (a_count - 1))), a_count - 1);
    a_map.size = static_cast<size_t>(a_count);
}

} // namespace

std::string InventoryIndex::key(const std::string& a_name, const std::string& a_path, int a_id)
{
    return makeKey(a_name, a_path, a_id);
}

long InventoryIndex::findStoragePool(const std::string& a_name, int a_clientId)
{
    return find(m_pools, m_request.StoragePoolListBegin(), m_request.getStoragePoolCount(), key(a_name, "", a_clientId));
}

long InventoryIndex::findArrayVolume(const std::string& a_name, const std::string& a_path, int a_clientId)
{
    return find(m_volumes, m_request.ArrayVolumeListBegin(), m_request.getArrayVolumeCount(),
                key(a_name, a_path, a_clientId));
}

long InventoryIndex::findLun(const std::string& a_name, const std::string& a_path, int a_arrayVolumeId)
{
    return find(m_luns, m_request.LUNListBegin(), m_request.getLunCount(), key(a_name, a_path, a_arrayVolumeId));
}

void InventoryIndex::storagePoolAdded()
{
    added(m_pools, m_request.StoragePoolListBegin(), m_request.getStoragePoolCount());
}

void InventoryIndex::arrayVolumeAdded()
{
    added(m_volumes, m_request.ArrayVolumeListBegin(), m_request.getArrayVolumeCount());
}

void InventoryIndex::lunAdded() { added(m_luns, m_request.LUNListBegin(), m_request.getLunCount()); }
