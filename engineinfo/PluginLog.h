#pragma once

#include <cstdarg>

#include "EvEvent.h"

// Log lines a plug-in writes through an information object, into the job's
// log. Plug-in levels map to the library's: 0 detail (2), 1 ordinary (0),
// 2 and 3 failures (-1), anything else ordinary (0).
int mapPluginLevel(int a_nLevel);

// The text as it is, "NULL" for none.
void pluginLogText(const EvEvent& a_event, long long a_jobId, int a_nLevel, const char* a_pszMessage);
void pluginLogFormat(const EvEvent& a_event, long long a_jobId, int a_nLevel, const char* a_pszFunction,
                     const char* a_pszFormat, va_list a_args);
