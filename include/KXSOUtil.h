#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KxSnapExport.h"

class SMMetaDataInfo;
class SMSnapInfo;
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

class KXSNAP_API isMetaDataId {
public:
    explicit isMetaDataId(int a_metaDataId) : m_metaDataId(a_metaDataId) {}
    bool operator()(const SMMetaDataInfo& a_meta) const;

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

// Orders volumes by the length of their source path: longest first with
// SORT_LONGEST_FIRST (1), shortest first with any other value.
class KXSNAP_API CmpPathByLength {
public:
    enum SORT_PARAM : uint32_t { SORT_SHORTEST_FIRST = 0, SORT_LONGEST_FIRST = 1 };

    explicit CmpPathByLength(SORT_PARAM a_order) : m_order(a_order) {}
    bool operator()(const SMVolumeInfo& a_left, const SMVolumeInfo& a_right) const;
    bool operator()(const std::string& a_left, const std::string& a_right) const;

private:
    uint32_t m_order;
};

// Appends the non-empty pieces of a_text between any of a_delimiters.
KXSNAP_API void Tokenize(const std::string& a_text, std::vector<std::string>& a_tokens,
                         const std::string& a_delimiters);

// The text followed by the number as "%d" writes it.
KXSNAP_API std::string operator+(const std::string& a_text, int a_number);
