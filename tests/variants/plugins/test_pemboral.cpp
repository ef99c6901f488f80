/*
 * Stands in for the Isilon export library: the export call records its arguments in one shared
 * control object and answers from that object's settings, both under its mutex. Tests reach the
 * same object through the exported accessor.
 */
#include <string>

#include "PemboralControl.h"

namespace {
PemboralControl g_control;
}

extern "C" PemboralControl* testPemboralControl() { return &g_control; }

extern "C" bool CreateNfsExportIsilon(long long& a_jobId, std::string& a_target, std::string& a_user,
                                      std::string& a_password, std::string& a_snapPath, std::string& a_exportPath,
                                      std::string& a_client, std::string& a_output, std::string& a_error)
{
    std::lock_guard<std::mutex> lock(g_control.mutex);
    g_control.calls.push_back({a_jobId, a_target, a_user, a_password, a_snapPath, a_exportPath, a_client});
    // The output text is filled even when the call is refused.
    a_output = "export of " + a_snapPath;
    if (!g_control.answer)
        a_error = g_control.errorText;
    return g_control.answer;
}
