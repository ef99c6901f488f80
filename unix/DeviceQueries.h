#pragma once

#include <string>
#include <vector>

#include "EvDebug.h"

// Shared by the initiator and device-list call-backs of the UNIX utility.

// Runs a configured listing script as [path] when the trust rule lets it
// run (false, logged, when it does not): on exit status 0 a_lines holds
// every non-empty output line (the last one also without a newline) and the
// result is true; otherwise the failure is logged as "%s failing with error
// %d:\n%s" and the result is false.
bool runListingScript(EvDebug& a_log, long a_jobId, const char* a_function, const std::string& a_path,
                      std::vector<std::string>& a_lines);

// Sizes handed back to plug-ins as 16-bit counts; a larger one is refused
// with a level -1 line naming it.
constexpr size_t kMaxShortSize = 32767;
bool fitsShortSize(EvDebug& a_log, long a_jobId, const char* a_function, size_t a_needed);
