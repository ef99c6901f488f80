// A volume-monitoring library for the tests: records every call.
#include "TestMonitorControl.h"

namespace {
TestMonitorControl g_control;
}

extern "C" __attribute__((visibility("default"))) TestMonitorControl* testMonitorControl() { return &g_control; }

extern "C" __attribute__((visibility("default"))) int volumeMonitoringCtrl(const char* a_focus, int a_jobId,
                                                                          int a_volumeId, const char* a_mountPath,
                                                                          int a_operation)
{
    // Null strings are recorded as empty ones, because a std::string must not be built from a null
    // pointer. The call is stored before the answer is chosen, so a refused volume still counts.
    g_control.calls.push_back({a_focus ? a_focus : "", a_jobId, a_volumeId, a_mountPath ? a_mountPath : "",
                               a_operation});
    // After reset, volume 0 matches too, but failResult is then 0 as well.
    return a_volumeId == g_control.failVolumeId ? g_control.failResult : 0;
}
