/*
 * Stores arrays, storage pools, array volumes, LUNs and mount path maps in five independent
 * vectors. It offers them in two ways: iterator pairs with counts for walking, and references to
 * the vectors for code that adds or removes elements. Nothing here ties the lists together, so a
 * change to one leaves the other four as they are.
 */
#pragma once

#include <vector>

#include "KxSnapExport.h"
#include "SMArrayInfo.h"
#include "SMArrayMountPathMapInfo.h"
#include "SMArrayVolumeInfo.h"
#include "SMLUNInfo.h"
#include "SMStoragePoolInfo.h"

// The five lists of an array-inventory request, held by value.
class KXSNAP_API SMVolSnapArrayInfoIn {
public:
    // Take begin and end with no addition in between: growth through arrays() can reallocate the
    // vector and leave the earlier iterator dangling. The same holds for the other four pairs.
    std::vector<SMArrayInfo>::iterator ArrayListBegin() { return m_arrays.begin(); }
    std::vector<SMArrayInfo>::iterator ArrayListEnd() { return m_arrays.end(); }
    // Narrows size_t to int, so the result is right for up to INT_MAX elements. An empty list
    // gives 0.
    int getArrayCount() const { return static_cast<int>(m_arrays.size()); }

    std::vector<SMStoragePoolInfo>::iterator StoragePoolListBegin() { return m_storagePools.begin(); }
    std::vector<SMStoragePoolInfo>::iterator StoragePoolListEnd() { return m_storagePools.end(); }
    int getStoragePoolCount() const { return static_cast<int>(m_storagePools.size()); }

    std::vector<SMArrayVolumeInfo>::iterator ArrayVolumeListBegin() { return m_arrayVolumes.begin(); }
    std::vector<SMArrayVolumeInfo>::iterator ArrayVolumeListEnd() { return m_arrayVolumes.end(); }
    int getArrayVolumeCount() const { return static_cast<int>(m_arrayVolumes.size()); }

    std::vector<SMLUNInfo>::iterator LUNListBegin() { return m_luns.begin(); }
    std::vector<SMLUNInfo>::iterator LUNListEnd() { return m_luns.end(); }
    int getLunCount() const { return static_cast<int>(m_luns.size()); }

    std::vector<SMArrayMountPathMapInfo>::iterator MagPathListBegin() { return m_magPaths.begin(); }
    std::vector<SMArrayMountPathMapInfo>::iterator MagPathListEnd() { return m_magPaths.end(); }
    int getMagPathCount() const { return static_cast<int>(m_magPaths.size()); }

    // The lists themselves, for the request's adders, positions and dump.
    std::vector<SMArrayInfo>& arrays() { return m_arrays; }
    // Hands out the vector itself, so a push_back through it shows at once in the iterators and
    // counts above.
    std::vector<SMStoragePoolInfo>& storagePools() { return m_storagePools; }
    std::vector<SMArrayVolumeInfo>& arrayVolumes() { return m_arrayVolumes; }
    std::vector<SMLUNInfo>& luns() { return m_luns; }
    std::vector<SMArrayMountPathMapInfo>& magPaths() { return m_magPaths; }
    // Chosen for a const object, where the elements can be read but not changed or added to.
    const std::vector<SMArrayInfo>& arrays() const { return m_arrays; }
    const std::vector<SMStoragePoolInfo>& storagePools() const { return m_storagePools; }
    const std::vector<SMArrayVolumeInfo>& arrayVolumes() const { return m_arrayVolumes; }
    const std::vector<SMLUNInfo>& luns() const { return m_luns; }
    const std::vector<SMArrayMountPathMapInfo>& magPaths() const { return m_magPaths; }

private:
    // Held by value, so the implicit copy operations duplicate every element, which
    // SMVolSnapArrayInfo relies on for its own copies.
    std::vector<SMArrayInfo> m_arrays;
    std::vector<SMStoragePoolInfo> m_storagePools;
    std::vector<SMArrayVolumeInfo> m_arrayVolumes;
    std::vector<SMLUNInfo> m_luns;
    std::vector<SMArrayMountPathMapInfo> m_magPaths;
};
