#pragma once

#include <string>
#include <unordered_map>

class SMVolSnapInfo2;

// Positions of the first storage pool, array volume and LUN of an inventory
// request by the keys the plug-in looks them up by, so that a look-up costs
// the same whatever the size of the list.
//
// Each list's index is built on its first look-up, extended by appends, and
// rebuilt after a key field was written through an adapter (keysChanged) or
// when the list's size differs from what the index has seen. A hit is
// always checked against the element.
class InventoryIndex {
public:
    explicit InventoryIndex(SMVolSnapInfo2& a_request) : m_request(a_request) {}

    // Positions, or -1.
    long findStoragePool(const std::string& a_name, int a_clientId);
    long findArrayVolume(const std::string& a_name, const std::string& a_path, int a_clientId);
    long findLun(const std::string& a_name, const std::string& a_path, int a_arrayVolumeId);

    void storagePoolKeysChanged() { m_pools.built = false; }
    void arrayVolumeKeysChanged() { m_volumes.built = false; }
    void lunKeysChanged() { m_luns.built = false; }

    // The last element of the list was just appended.
    void storagePoolAdded();
    void arrayVolumeAdded();
    void lunAdded();

private:
    struct Map {
        std::unordered_map<std::string, long> first;
        size_t size = 0;
        bool built = false;
    };

    static std::string key(const std::string& a_name, const std::string& a_path, int a_id);

    SMVolSnapInfo2& m_request;
    Map m_pools;
    Map m_volumes;
    Map m_luns;
};
