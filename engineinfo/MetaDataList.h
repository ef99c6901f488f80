#pragma once

#include <utility>

#include <cstddef>
#include <vector>

#include "SMVolSnapInfo.h"

// Walking a job record's metadata list, shared by the snapshot information
// operations. Callers hold KXSOSnapInfo::snapCSLock.
namespace MetaDataList {

using Iterator = std::vector<SMMetaDataInfo>::iterator;

// Reference types of the metadata entries.
constexpr int kRefVolume = 1;
constexpr int kRefSnap = 2;
constexpr int kRefJob = 4;

// Texts above 5 MiB are refused.
constexpr size_t kMaxTextLength = 5242880;

// Marks an entry that lives for the job only.
constexpr int kTransientDbOpMode = -1;

inline bool matches(const SMMetaDataInfo& a_entry, int a_nRefType, int a_nRefId, int a_nType)
{
    return a_entry.getRefType() == a_nRefType && a_entry.getRefId() == a_nRefId &&
           a_entry.getMetaDataType() == a_nType;
}

// The a_nIndex-th entry (from 0) with the key, or the end of the list,
// through the job's index of metadata by reference id.
inline Iterator find(SMVolSnapInfo& a_job, int a_nRefType, int a_nRefId, int a_nType, int a_nIndex = 0)
{
    const long position = std::as_const(a_job).findMetaDataPosition(a_nRefType, a_nRefId, a_nType, a_nIndex);
    return position < 0 ? a_job.metaDataListEnd() : a_job.metaDataListBegin() + position;
}

inline void append(SMVolSnapInfo& a_job, int a_nRefType, int a_nRefId, int a_nType, const std::string& a_text,
                   bool a_bTransient)
{
    SMMetaDataInfo entry;
    entry.setMetaDataId(0);
    entry.setMetaDataType(a_nType);
    entry.setRefType(a_nRefType);
    entry.setRefId(a_nRefId);
    entry.setMetaData(a_text);
    if (a_bTransient)
        entry.setDbOpMode(static_cast<MMSMDbOpMode>(kTransientDbOpMode));
    a_job.addMetaData(entry, true);
}

} // namespace MetaDataList
