/*
 * Binds one group call to the caller's records by reference and picks its job; m_noJob must be
 * declared before m_job, which may refer to it.
 */
#include "unix/GroupCall.h"

#include "KXSnapOSUtilUNIX.h"

UNIXGroupCall::UNIXGroupCall(KXSnapOSUtilUNIX& a_util, SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                             std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData)
    : m_util(a_util),
      m_group(a_group),
      m_volumes(a_volumes),
      m_snaps(a_snaps),
      m_metaData(a_metaData),
      m_job(a_util.m_pVolSnapInfo ? *a_util.m_pVolSnapInfo : m_noJob),
      m_jobId(a_util.m_jobId)
{
}
