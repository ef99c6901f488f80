#pragma once

#include <vector>

#include "SMMetaDataInfo.h"
#include "SMSnapInfo.h"
#include "SMVolSnapInfo.h"
#include "SMVolumeInfo.h"

class KXSnapOSUtilUNIX;

// What one group call of KXSnapOSUtilUNIX works on: the utility, the group's
// record with its volumes, snapshots and metadata, and the job they belong
// to (an empty one when the utility holds none).
class UNIXGroupCall {
protected:
    UNIXGroupCall(KXSnapOSUtilUNIX& a_util, SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                  std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData);

    KXSnapOSUtilUNIX& m_util;
    SMMetaDataInfo& m_group;
    std::vector<SMVolumeInfo>& m_volumes;
    std::vector<SMSnapInfo>& m_snaps;
    std::vector<SMMetaDataInfo>& m_metaData;
    SMVolSnapInfo m_noJob;
    SMVolSnapInfo& m_job;
    long m_jobId;
};
