/*
 * Tests one element of a job record's lists against ids or a key, so that searches and sorts can
 * take these objects as their condition. The one-argument forms compare with values stored in the
 * object beforehand; the two-argument forms receive the key with the call. Volumes are ordered by
 * path length through the overload for plain strings.
 */
#include "KXSOUtil.h"
#include "ASMMetaData.h"
#include "EvDebug.h"
#include "SMControlHostInfo.h"
#include "SMMetaDataInfo.h"
#include "SMSnapInfo.h"
#include "SMSnapShotEngineInfo.h"
#include "SMVolSnapMapInfo.h"
#include "SMVolumeInfo.h"

namespace {
// An owner is named by reference type and id together: id 7 with type 1 is volume 7, id 7 with
// type 2 is snapshot 7.
constexpr int kVolumeRef = 1;
constexpr int kSnapRef = 2;
}

bool isMetaMatch::operator()(const SMMetaDataInfo& a_meta) const
{
    return a_meta.getRefId() == m_refId && a_meta.getRefType() == m_refType;
}

bool isMetaVolumeType::operator()(const SMMetaDataInfo& a_meta) const
{
    return a_meta.getRefType() == kVolumeRef && a_meta.getRefId() == m_volumeId &&
           a_meta.getMetaDataType() == m_metaDataType;
}

bool isMetaSnapType::operator()(const SMMetaDataInfo& a_meta) const
{
    return a_meta.getRefType() == kSnapRef && a_meta.getRefId() == m_snapId &&
           a_meta.getMetaDataType() == m_metaDataType;
}

bool isMetaDataId::operator()(const SMMetaDataInfo& a_meta) const { return a_meta.getMetaDataId() == m_metaDataId; }

// One isMetaDataId object can search both the metadata list and the map list, since the element's
// type picks the overload.
bool isMetaDataId::operator()(const SMVolSnapMapInfo& a_map) const { return a_map.getMetaDataId() == m_metaDataId; }

bool isSnapId::operator()(const SMSnapInfo& a_snap) const { return a_snap.getSMSnapId() == m_snapId; }

bool isSnapId::operator()(const SMVolSnapMapInfo& a_map) const { return a_map.getSMSnapId() == m_snapId; }

bool isVolumeId::operator()(const SMVolumeInfo& a_volume) const { return a_volume.getSMVolumeId() == m_volumeId; }

bool isVolumeId::operator()(const SMVolSnapMapInfo& a_map) const { return a_map.getSMVolumeId() == m_volumeId; }

bool isVolSnapMapId::operator()(const SMVolSnapMapInfo& a_map) const
{
    return a_map.getSMVolumeId() == m_volumeId && a_map.getSMSnapId() == m_snapId;
}

bool checkMDTASMType::operator()(const SMMetaDataInfo& a_meta) const
{
    return a_meta.getMetaDataType() == 5 && a_meta.getRefId() == m_volumeId;
}

bool isSnapMetaDataAndType::operator()(const SMMetaDataInfo& a_meta) const
{
    // Snapshot id 0 means "no particular owner": the metadata type alone decides, for volume
    // records too. With a real id the type becomes the optional part: snapshot 12 with type 0
    // matches every record of snapshot 12, with type 43 just those of type 43.
    if (m_snapId == 0)
        return a_meta.getMetaDataType() == m_metaDataType;
    return a_meta.getRefType() == kSnapRef && a_meta.getRefId() == m_snapId &&
           (m_metaDataType == 0 || a_meta.getMetaDataType() == m_metaDataType);
}

bool isControlHostId::operator()(const SMControlHostInfo& a_host) const
{
    return a_host.getControlHostId() == m_controlHostId;
}

bool isSnapShotEngineId::operator()(const SMSnapShotEngineInfo& a_engine) const
{
    return a_engine.getSnapShotEngineId() == m_engineId;
}

bool IsAsmMetaId::operator()(const OsLvmMetaDataElement& a_element, int a_id) const
{
    return a_element.OsLvmMetaDataId == a_id;
}

bool IsAsmVolSnapMapId::operator()(const SMVolSnapMapInfo& a_map, int a_id) const
{
    return a_map.getSMVolSnapMapId() == a_id;
}

bool IsSameSourcePath::operator()(const SMVolumeInfo& a_volume, const ASMDeviceMap& a_key) const
{
    return a_volume.getSourcePath() == a_key.m_sourcePath;
}

bool IsAsmSnapSourceDevice::operator()(const SMSnapInfo& a_snap, const SnapSourceDeviceInfo& a_key) const
{
    // One local feeds the log line and the comparison, so the logged name is the compared one.
    const std::string device = a_snap.getSnapSourceDevice();
    KxLogWrite(1, "bool IsAsmSnapSourceDevice::operator()(const SMSnapInfo&, const SnapSourceDeviceInfo&) const",
               __LINE__, 0, "orig snap source device [%s] snapInfo [%s] ", a_key.snapSourceDevice.c_str(),
               device.c_str());
    return device == a_key.snapSourceDevice;
}

bool FindASMDiskGroup::operator()(const ASMDiskGroup& a_group, const ASMVolumeInfo& a_key) const
{
    return a_group.m_volumeId == static_cast<int64_t>(a_key.m_volumeId);
}

bool FindOrigInfo::operator()(const OsLvmVolMap::value_type& a_entry, const ASMVolumeInfo& a_key) const
{
    // A positive id settles the match and the disk group name is ignored. Below 1 the name takes
    // over, and one volume of the entry in that group is enough; a key with neither matches
    // nothing.
    if (a_key.m_volumeId >= 1)
        return a_entry.first == a_key.m_volumeId;
    if (!a_key.m_dgName)
        return false;
    for (const OsLvmVolInfo& volume : a_entry.second)
        if (volume.m_dgName == a_key.m_dgName)
            return true;
    return false;
}

bool CmpPathByLength::operator()(const SMVolumeInfo& a_left, const SMVolumeInfo& a_right) const
{
    return (*this)(a_left.getSourcePath(), a_right.getSourcePath());
}
