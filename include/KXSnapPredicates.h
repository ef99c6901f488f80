#pragma once

#include "SMMetaDataInfo.h"
#include "SMSnapInfo.h"
#include "SMVolSnapMapInfo.h"
#include "SMVolumeInfo.h"

// Function objects over the job record's lists, for finds.

// A snapshot of one snapshot id.
class findSnapId {
public:
    explicit findSnapId(int a_nSnapId) : m_nSnapId(a_nSnapId) {}
    bool operator()(const SMSnapInfo& a_snap) const { return a_snap.getSMSnapId() == m_nSnapId; }

private:
    int m_nSnapId;
};

// A metadata record of one type and, unless the reference type is -1, of one
// reference type.
class isMetaType {
public:
    explicit isMetaType(int a_nType, int a_nRefType = -1) : m_nType(a_nType), m_nRefType(a_nRefType) {}
    bool operator()(const SMMetaDataInfo& a_meta) const
    {
        return a_meta.getMetaDataType() == m_nType && (m_nRefType == -1 || a_meta.getRefType() == m_nRefType);
    }

private:
    int m_nType;
    int m_nRefType;
};

// The link between one volume and one snapshot.
class isSnapDeviceForVolume {
public:
    isSnapDeviceForVolume(int a_nVolumeId, int a_nSnapId) : m_nVolumeId(a_nVolumeId), m_nSnapId(a_nSnapId) {}
    bool operator()(const SMVolSnapMapInfo& a_map) const
    {
        return a_map.getSMVolumeId() == m_nVolumeId && a_map.getSMSnapId() == m_nSnapId;
    }

private:
    int m_nVolumeId;
    int m_nSnapId;
};

// A volume, or a link of a volume, of one volume id.
class isVolumeId {
public:
    explicit isVolumeId(int a_nVolumeId) : m_nVolumeId(a_nVolumeId) {}
    bool operator()(const SMVolumeInfo& a_volume) const { return a_volume.getSMVolumeId() == m_nVolumeId; }
    bool operator()(const SMVolSnapMapInfo& a_map) const { return a_map.getSMVolumeId() == m_nVolumeId; }

private:
    int m_nVolumeId;
};

// The link of one volume and one snapshot; the snapshot id is compared first.
class isMapFor {
public:
    isMapFor(int a_volumeId, int a_snapId) : volumeId(a_volumeId), snapId(a_snapId) {}
    bool operator()(const SMVolSnapMapInfo& a_map) const
    {
        return a_map.getSMSnapId() == snapId && a_map.getSMVolumeId() == volumeId;
    }

    int volumeId;
    int snapId;
};
