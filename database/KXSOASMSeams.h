#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class SMMetaDataInfo;
class SMVolSnapMapInfo;

// Internal to the ASM code, and its test seams.

// The wait for the host-wide lock "OSUTILASM_OPERATION" in milliseconds:
// "OSASMWaitTimeMins" of "Pellam" in minutes, 60 minutes when unset or 0.
unsigned long long GetOSUtilASMTimeOut();

// The parameter reader's lock wait (milliseconds) and "snapdb.touch" marker
// path, for the life of the object.
class ScopedASMParameterSeam {
public:
    ScopedASMParameterSeam(long long a_waitMilliseconds, std::string a_markerPath);
    ~ScopedASMParameterSeam();
    ScopedASMParameterSeam(const ScopedASMParameterSeam&) = delete;
    ScopedASMParameterSeam& operator=(const ScopedASMParameterSeam&) = delete;
};

// Forgets the loader's state (entry points, the load-failed flag) and the
// parameter cache, so a test starts as a fresh process does. A loaded
// library stays mapped.
void resetASMStateForTest();

// The rebuild's id translation: every link and metadata entry takes the new
// ids of the snapshot (a_snaps) and volume (a_volumes) ids it was read with,
// each entry once, however the pairs overlap.
void translateASMLayoutIds(const std::map<int, int>& a_snaps, const std::map<int, int>& a_volumes,
                           std::vector<SMVolSnapMapInfo>& a_links, std::vector<SMMetaDataInfo>& a_meta,
                           int64_t a_jobId);
