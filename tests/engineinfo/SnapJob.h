/*
 * Builds volumes, snapshots, links and metadata from a few ids and joins them into one small job
 * that tests then extend. Records refer to each other by id only, so the ids given to a link must
 * match those of the records added.
 */
#pragma once

#include <string>

#include "SMVolSnapInfo.h"

// Small job records for the snapshot information tests.
namespace SnapJob {

inline SMVolumeInfo volume(int a_nId, const std::string& a_strSourcePath = "//filer1:/vol", int a_nTesselId = 5)
{
    SMVolumeInfo v;
    v.setSMVolumeId(a_nId);
    v.setSourcePath(a_strSourcePath);
    v.setTesselId(a_nTesselId);
    return v;
}

inline SMSnapInfo snap(int a_nId)
{
    SMSnapInfo s;
    s.setSMSnapId(a_nId);
    return s;
}

inline SMVolSnapMapInfo map(int a_nMapId, int a_nVolumeId, int a_nSnapId)
{
    SMVolSnapMapInfo m;
    m.setSMVolSnapMapId(a_nMapId);
    m.setSMVolumeId(a_nVolumeId);
    m.setSMSnapId(a_nSnapId);
    return m;
}

// The arguments run id, reference type, reference id, type: metaData(0, 5, 7, 45, "configs")
// refers to id 7 under reference type 5.
inline SMMetaDataInfo metaData(int a_nId, int a_nRefType, int a_nRefId, int a_nType, const std::string& a_strText)
{
    SMMetaDataInfo m;
    m.setMetaDataId(a_nId);
    m.setRefType(a_nRefType);
    m.setRefId(a_nRefId);
    m.setMetaDataType(a_nType);
    m.setMetaData(a_strText);
    return m;
}

// Job 812 of Tessel 2: volume 10 (Tessel 5) with snapshot 7 linked to it,
// and snapshot 8 with no volume.
inline SMVolSnapInfo basic()
{
    SMVolSnapInfo job;
    job.setJobId(812);
    job.setTesselId(2);
    job.addVolume(volume(10), false);
    job.addSnap(snap(7), false);
    job.addSnap(snap(8), false);
    job.addVolSnapMap(map(100, 10, 7), false);
    return job;
}

// The snapshot must be in the job, because the result of findSnap is dereferenced unchecked. The
// reference leads into the job, so a setter called on it changes the job itself.
inline SMSnapInfo& snapOf(SMVolSnapInfo& a_job, int a_nSnapId) { return *a_job.findSnap(a_nSnapId); }

inline int countMetaData(SMVolSnapInfo& a_job, int a_nRefType, int a_nRefId, int a_nType)
{
    int n = 0;
    for (auto it = a_job.metaDataListBegin(); it != a_job.metaDataListEnd(); ++it)
        if (it->getRefType() == a_nRefType && it->getRefId() == a_nRefId && it->getMetaDataType() == a_nType)
            ++n;
    return n;
}

} // namespace SnapJob
