#pragma once

#include <string>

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
