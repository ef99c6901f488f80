#pragma once

#include <cstddef>
#include <unordered_set>
#include <utility>
#include <vector>

#include "SMVolSnapInfo.h"
#include "osutil/KXSOPositionIndex.h"

// The job record's lists as the job-level mount and unmount walk them:
// elements by id, metadata by reference, maps by metadata record and by
// volume, each in list order, so the first position is the first match.
class KXSOJobLists {
public:
    explicit KXSOJobLists(SMVolSnapInfo& a_job);

    const std::vector<size_t>& volumes(int a_volumeId);
    const std::vector<size_t>& snaps(int a_snapId);
    long metaData(int a_metaDataId);
    const std::vector<size_t>& metaDataOf(int a_refType, int a_refId);
    const std::vector<size_t>& mapsOfMetaData(int a_metaDataId);
    const std::vector<size_t>& mapsOfVolume(int a_volumeId);

    SMVolumeInfo& volumeAt(size_t a_position) { return m_job.volumeListBegin()[static_cast<long>(a_position)]; }
    SMSnapInfo& snapAt(size_t a_position) { return m_job.snapListBegin()[static_cast<long>(a_position)]; }
    SMMetaDataInfo& metaDataAt(size_t a_position)
    {
        return m_job.metaDataListBegin()[static_cast<long>(a_position)];
    }
    const SMVolSnapMapInfo& mapAt(size_t a_position) const
    {
        return m_job.volSnapMapListBegin()[static_cast<long>(a_position)];
    }

    // Copies a_record over the job's record with its id, or adds it to the
    // job (with a new id) when the job has none.
    void storeMetaData(const SMMetaDataInfo& a_record);

private:
    const SMVolSnapInfo& job() const { return m_job; }

    SMVolSnapInfo& m_job;
    KXSOPositionIndex<SMVolumeInfo, int> m_volumes;
    KXSOPositionIndex<SMSnapInfo, int> m_snaps;
    KXSOPositionIndex<SMMetaDataInfo, int> m_metaData;
    KXSOPositionIndex<SMMetaDataInfo, std::pair<int, int>, KXSOIntPairHash> m_metaDataByRef;
    KXSOPositionIndex<SMVolSnapMapInfo, int> m_mapsByMetaData;
    KXSOPositionIndex<SMVolSnapMapInfo, int> m_mapsByVolume;
};

// The working set of one group mount or unmount call: the grouping record
// and copies of the group's volumes, snapshots and metadata, each list
// unique by id and in the order its entries were first met.
class KXSOMountGroup {
public:
    void reset(const SMMetaDataInfo& a_group);
    // Room for a group as large as the whole job, in one allocation each.
    void reserveFor(const SMVolSnapInfo& a_job);

    bool holdsSnap(int a_snapId) const { return m_snapIds.count(a_snapId) != 0; }
    bool holdsVolume(int a_volumeId) const { return m_volumeIds.count(a_volumeId) != 0; }
    // Each appends a copy unless an entry with the same id is held.
    void addVolume(const SMVolumeInfo& a_volume);
    void addSnap(const SMSnapInfo& a_snap);
    void addMetaData(const SMMetaDataInfo& a_record);
    // Appends every metadata record of the job with that reference.
    void addMetaDataOf(KXSOJobLists& a_lists, int a_refType, int a_refId);

    SMMetaDataInfo m_group;
    std::vector<SMVolumeInfo> m_volumes;
    std::vector<SMSnapInfo> m_snaps;
    std::vector<SMMetaDataInfo> m_metaData;

private:
    std::unordered_set<int> m_volumeIds;
    std::unordered_set<int> m_snapIds;
    std::unordered_set<int> m_metaDataIds;
};
