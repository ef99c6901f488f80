#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KxSnapExport.h"

#include "ASMTypes.h"

class OsLvmMetaDataElement;
class SMControlHostInfo;
class SMMetaDataInfo;
struct MountInfo;
class SMSnapInfo;
class SMSnapShotEngineInfo;
class SMVolSnapMapInfo;
class SMVolumeInfo;

// Metadata of one reference: reference id first, then reference type.
class KXSNAP_API isMetaMatch {
public:
    isMetaMatch(int a_refId, int a_refType) : m_refId(a_refId), m_refType(a_refType) {}
    bool operator()(const SMMetaDataInfo& a_meta) const;

private:
    int m_refId;
    int m_refType;
};

// Metadata of one type attached to one volume (reference type 1).
class KXSNAP_API isMetaVolumeType {
public:
    isMetaVolumeType(int a_volumeId, int a_metaDataType) : m_volumeId(a_volumeId), m_metaDataType(a_metaDataType) {}
    bool operator()(const SMMetaDataInfo& a_meta) const;

private:
    int m_volumeId;
    int m_metaDataType;
};

// Metadata of one type attached to one snapshot (reference type 2).
class KXSNAP_API isMetaSnapType {
public:
    isMetaSnapType(int a_snapId, int a_metaDataType) : m_snapId(a_snapId), m_metaDataType(a_metaDataType) {}
    bool operator()(const SMMetaDataInfo& a_meta) const;

private:
    int m_snapId;
    int m_metaDataType;
};

// A metadata record of one metadata id, or a volume-snapshot link that names it.
class KXSNAP_API isMetaDataId {
public:
    explicit isMetaDataId(int a_metaDataId) : m_metaDataId(a_metaDataId) {}
    bool operator()(const SMMetaDataInfo& a_meta) const;
    bool operator()(const SMVolSnapMapInfo& a_map) const;

private:
    int m_metaDataId;
};

// A snapshot, or a volume-snapshot link, of one snapshot id.
class KXSNAP_API isSnapId {
public:
    explicit isSnapId(int a_snapId) : m_snapId(a_snapId) {}
    bool operator()(const SMSnapInfo& a_snap) const;
    bool operator()(const SMVolSnapMapInfo& a_map) const;

private:
    int m_snapId;
};

// A volume, or a volume-snapshot link, of one volume id.
class KXSNAP_API isVolumeId {
public:
    explicit isVolumeId(int a_volumeId) : m_volumeId(a_volumeId) {}
    bool operator()(const SMVolumeInfo& a_volume) const;
    bool operator()(const SMVolSnapMapInfo& a_map) const;

private:
    int m_volumeId;
};

// The link between one volume and one snapshot.
class KXSNAP_API isVolSnapMapId {
public:
    isVolSnapMapId(int a_volumeId, int a_snapId) : m_volumeId(a_volumeId), m_snapId(a_snapId) {}
    bool operator()(const SMVolSnapMapInfo& a_map) const;

private:
    int m_volumeId;
    int m_snapId;
};

// ASM metadata (type 5) of one volume.
class KXSNAP_API checkMDTASMType {
public:
    explicit checkMDTASMType(int a_volumeId) : m_volumeId(a_volumeId) {}
    bool operator()(const SMMetaDataInfo& a_meta) const;

private:
    int m_volumeId;
};

// Snapshot id 0: any metadata of the type. Otherwise metadata of that
// snapshot, of the type unless the type is 0.
class KXSNAP_API isSnapMetaDataAndType {
public:
    isSnapMetaDataAndType(int a_snapId, int a_metaDataType) : m_snapId(a_snapId), m_metaDataType(a_metaDataType) {}
    bool operator()(const SMMetaDataInfo& a_meta) const;

private:
    int m_snapId;
    int m_metaDataType;
};

class KXSNAP_API isControlHostId {
public:
    explicit isControlHostId(int a_controlHostId) : m_controlHostId(a_controlHostId) {}
    bool operator()(const SMControlHostInfo& a_host) const;

private:
    int m_controlHostId;
};

class KXSNAP_API isSnapShotEngineId {
public:
    explicit isSnapShotEngineId(int a_engineId) : m_engineId(a_engineId) {}
    bool operator()(const SMSnapShotEngineInfo& a_engine) const;

private:
    int m_engineId;
};

// Predicates whose second argument the caller fixes for a whole search.
class KXSNAP_API IsAsmMetaId {
public:
    bool operator()(const OsLvmMetaDataElement& a_element, int a_id) const;
};

class KXSNAP_API IsAsmVolSnapMapId {
public:
    bool operator()(const SMVolSnapMapInfo& a_map, int a_id) const;
};

class KXSNAP_API IsSameSourcePath {
public:
    bool operator()(const SMVolumeInfo& a_volume, const ASMDeviceMap& a_key) const;
};

// Logs every snapshot it tests.
class KXSNAP_API IsAsmSnapSourceDevice {
public:
    bool operator()(const SMSnapInfo& a_snap, const SnapSourceDeviceInfo& a_key) const;
};

class KXSNAP_API FindASMDiskGroup {
public:
    bool operator()(const ASMDiskGroup& a_group, const ASMVolumeInfo& a_key) const;
};

// By ASM volume id when the key has one (1 or more), else by a disk-group
// name in the entry's list.
class KXSNAP_API FindOrigInfo {
public:
    bool operator()(const OsLvmVolMap::value_type& a_entry, const ASMVolumeInfo& a_key) const;
};

// Orders volumes by the length of their source path: longest first with
// SORT_LONGEST_FIRST (1), shortest first with any other value.
class KXSNAP_API CmpPathByLength {
public:
    enum SORT_PARAM : uint32_t { SORT_SHORTEST_FIRST = 0, SORT_LONGEST_FIRST = 1 };

    explicit CmpPathByLength(SORT_PARAM a_order) : m_order(a_order) {}
    bool operator()(const SMVolumeInfo& a_left, const SMVolumeInfo& a_right) const;
    bool operator()(const std::string& a_left, const std::string& a_right) const;
    bool operator()(const MountInfo& a_left, const MountInfo& a_right) const;

private:
    uint32_t m_order;
};

// Appends the non-empty pieces of a_text between any of a_delimiters.
KXSNAP_API void Tokenize(const std::string& a_text, std::vector<std::string>& a_tokens,
                         const std::string& a_delimiters);

// The text followed by the number as "%d" writes it.
KXSNAP_API std::string operator+(const std::string& a_text, int a_number);
