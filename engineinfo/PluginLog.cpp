/*
 * Passes plug-in messages to the job's log through EvDebug, with both writers taking their level
 * from the same mapping.
 */
#include "engineinfo/PluginLog.h"

#include "EvDebug.h"

int mapPluginLevel(int a_nLevel)
{
    switch (a_nLevel) {
    case 0: return 2;
    case 1: return 0;
    case 2:
    case 3: return -1;
    default: return 0;
    }
}

void pluginLogText(const EvEvent& a_event, long long a_jobId, int a_nLevel, const char* a_pszMessage)
{
    EvDebug(a_event).DebugJob(mapPluginLevel(a_nLevel), "", a_jobId, "%s", a_pszMessage ? a_pszMessage : "NULL");
}

void pluginLogFormat(const EvEvent& a_event, long long a_jobId, int a_nLevel, const char* a_pszFunction,
                     const char* a_pszFormat, va_list a_args)
{
    // a_args is used but not ended here, so the caller keeps the va_start and va_end pair around
    // the call.
    EvDebug(a_event).handleMsgEventDebug_NEW(mapPluginLevel(a_nLevel), nullptr, 0, -1, a_jobId,
                                             a_pszFunction ? a_pszFunction : "", a_pszFormat, a_args);
}
