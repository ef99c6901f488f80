/*
 * Finds entries of a job's lists by key through position indexes, and collects one mount group's
 * entries as copies. Lookups return positions, which the At accessors turn back into elements of
 * the job's own lists. Changes to metadata go through storeMetaData so that both metadata indexes
 * keep agreeing with the list, while KXSOMountGroup keeps an id set beside each vector to refuse
 * duplicates.
 */
#include "osutil/KXSOJobLists.h"

#include <utility>

// The job is held by reference and must outlive this object. Each lambda tells its index which key
// an element is filed under.
KXSOJobLists::KXSOJobLists(SMVolSnapInfo& a_job)
    : m_job(a_job),
      m_volumes([](const SMVolumeInfo& a_volume, int& a_key) {
          a_key = a_volume.getSMVolumeId();
          return true;
      }),
      m_snaps([](const SMSnapInfo& a_snap, int& a_key) {
          a_key = a_snap.getSMSnapId();
          return true;
      }),
      m_metaData([](const SMMetaDataInfo& a_record, int& a_key) {
          a_key = a_record.getMetaDataId();
          return true;
      }),
      m_metaDataByRef([](const SMMetaDataInfo& a_record, std::pair<int, int>& a_key) {
          a_key = {a_record.getRefType(), a_record.getRefId()};
          return true;
      }),
      m_mapsByMetaData([](const SMVolSnapMapInfo& a_map, int& a_key) {
          a_key = a_map.getMetaDataId();
          return true;
      }),
      m_mapsByVolume([](const SMVolSnapMapInfo& a_map, int& a_key) {
          a_key = a_map.getSMVolumeId();
          return true;
      })
{
}

const std::vector<size_t>& KXSOJobLists::volumes(int a_volumeId)
{
    return m_volumes.find(job().volumeListBegin(), job().volumeListEnd(), a_volumeId);
}

const std::vector<size_t>& KXSOJobLists::snaps(int a_snapId)
{
    return m_snaps.find(job().snapListBegin(), job().snapListEnd(), a_snapId);
}

long KXSOJobLists::metaData(int a_metaDataId)
{
    // Gives a single position instead of a list; a negative value means that no record has the id.
    return m_metaData.first(job().metaDataListBegin(), job().metaDataListEnd(), a_metaDataId);
}

const std::vector<size_t>& KXSOJobLists::metaDataOf(int a_refType, int a_refId)
{
    return m_metaDataByRef.find(job().metaDataListBegin(), job().metaDataListEnd(), {a_refType, a_refId});
}

const std::vector<size_t>& KXSOJobLists::mapsOfMetaData(int a_metaDataId)
{
    return m_mapsByMetaData.find(job().volSnapMapListBegin(), job().volSnapMapListEnd(), a_metaDataId);
}

const std::vector<size_t>& KXSOJobLists::mapsOfVolume(int a_volumeId)
{
    return m_mapsByVolume.find(job().volSnapMapListBegin(), job().volSnapMapListEnd(), a_volumeId);
}

void KXSOJobLists::storeMetaData(const SMMetaDataInfo& a_record)
{
    long position = metaData(a_record.getMetaDataId());
    if (position >= 0) {
        SMMetaDataInfo& stored = metaDataAt(static_cast<size_t>(position));
        // Compared before the assignment below, which overwrites the old reference.
        const bool moved = stored.getRefType() != a_record.getRefType() || stored.getRefId() != a_record.getRefId();
        stored = a_record;
        // A record moved from reference (2, 7) to (2, 9) would still be found under the old pair.
        // The id index stays valid, since the id and the position are unchanged.
        if (moved)
            m_metaDataByRef.invalidate();
        return;
    }
    m_job.addMetaData(a_record, true);
    // The list has grown, so both metadata indexes are told; leaving one out would let it miss the
    // new record.
    m_metaData.appended(job().metaDataListBegin(), job().metaDataListEnd());
    m_metaDataByRef.appended(job().metaDataListBegin(), job().metaDataListEnd());
}

void KXSOMountGroup::reset(const SMMetaDataInfo& a_group)
{
    // Copied before the lists are cleared, so a_group may even refer to an entry of m_metaData.
    m_group = a_group;
    m_volumes.clear();
    m_snaps.clear();
    m_metaData.clear();
    // The id sets must be emptied together with the vectors, or entries of the previous group
    // would be refused as duplicates.
    m_volumeIds.clear();
    m_snapIds.clear();
    m_metaDataIds.clear();
}

void KXSOMountGroup::reserveFor(const SMVolSnapInfo& a_job)
{
    m_volumes.reserve(static_cast<size_t>(a_job.numOfVolume()));
    m_snaps.reserve(static_cast<size_t>(a_job.numOfSnap()));
    m_metaData.reserve(static_cast<size_t>(a_job.numOfMetaData()));
}

void KXSOMountGroup::addVolume(const SMVolumeInfo& a_volume)
{
    // insert reports false in second when the id is already held, so adding volume 5 twice keeps
    // the first copy and ignores the later one.
    if (m_volumeIds.insert(a_volume.getSMVolumeId()).second)
        m_volumes.push_back(a_volume);
}

void KXSOMountGroup::addSnap(const SMSnapInfo& a_snap)
{
    if (m_snapIds.insert(a_snap.getSMSnapId()).second)
        m_snaps.push_back(a_snap);
}

void KXSOMountGroup::addMetaData(const SMMetaDataInfo& a_record)
{
    if (m_metaDataIds.insert(a_record.getMetaDataId()).second)
        m_metaData.push_back(a_record);
}

void KXSOMountGroup::addMetaDataOf(KXSOJobLists& a_lists, int a_refType, int a_refId)
{
    // addMetaData changes only the group, not the job's list or its index, so the positions being
    // walked stay valid.
    for (size_t position : a_lists.metaDataOf(a_refType, a_refId))
        addMetaData(a_lists.metaDataAt(position));
}
