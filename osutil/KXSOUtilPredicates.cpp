#include "KXSOUtil.h"
#include "SMMetaDataInfo.h"
#include "SMSnapInfo.h"
#include "SMVolSnapMapInfo.h"
#include "SMVolumeInfo.h"

namespace {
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

bool isSnapId::operator()(const SMSnapInfo& a_snap) const { return a_snap.getSMSnapId() == m_snapId; }

bool isSnapId::operator()(const SMVolSnapMapInfo& a_map) const { return a_map.getSMSnapId() == m_snapId; }

bool CmpPathByLength::operator()(const SMVolumeInfo& a_left, const SMVolumeInfo& a_right) const
{
    return (*this)(a_left.getSourcePath(), a_right.getSourcePath());
}
