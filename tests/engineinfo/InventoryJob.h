/*
 * Builds single inventory records in one expression, so a test can pass them straight to an add
 * call of the request. Each function fills a default-constructed record and returns it by value;
 * fields without a parameter keep their defaults.
 */
#pragma once

#include <string>

#include "SMVolSnapInfo2.h"

// Small inventory requests for the inventory tests.
namespace InventoryJob {

inline SMStoragePoolInfo pool(int a_nId, const std::string& a_strName, int a_nClientId)
{
    SMStoragePoolInfo p;
    p.setId(a_nId);
    p.setName(a_strName);
    p.setClientId(a_nClientId);
    return p;
}

inline SMArrayVolumeInfo volume(int a_nId, const std::string& a_strName, const std::string& a_strPath,
                                int a_nClientId, int a_nPoolId = 0)
{
    SMArrayVolumeInfo v;
    v.setId(a_nId);
    v.setName(a_strName);
    v.setPath(a_strPath);
    v.setClientId(a_nClientId);
    v.setStoragePoolId(a_nPoolId);
    return v;
}

// The last argument ties the LUN to its volume by id; no check is made that such a volume exists.
inline SMLUNInfo lun(int a_nId, const std::string& a_strName, const std::string& a_strPath, int a_nArrayVolumeId)
{
    SMLUNInfo l;
    l.setId(a_nId);
    l.setName(a_strName);
    l.setPath(a_strPath);
    l.setArrayVolumeId(a_nArrayVolumeId);
    return l;
}

// The reserve text is what getDeviceList later parses, for example "{Devices:[{/dev/sdb},]}" for
// one device.
inline SMArrayMountPathMapInfo magPath(const std::string& a_strPath, const std::string& a_strReserve, int a_nFlags = 0)
{
    SMArrayMountPathMapInfo m;
    m.setMountPath(a_strPath);
    m.setReserveFieldStr(a_strReserve);
    m.setFlags(a_nFlags);
    return m;
}

} // namespace InventoryJob
