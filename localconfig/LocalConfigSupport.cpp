/*
 * Frees the C strings of an engine or control host record and nulls each pointer, so a second call
 * on the same record frees nothing twice. The strings must come from malloc or its relatives,
 * because they go to free.
 */
#include "localconfig/LocalConfigSupport.h"

#include <cstdlib>

namespace {

void release(char*& a_text)
{
    std::free(a_text);
    a_text = nullptr;
}

} // namespace

void KxFreeEngineTexts(MM_SMSnapShotEngineInfo& a_engine)
{
    release(a_engine.SnapVendorName);
    release(a_engine.SnapEngineName);
    release(a_engine.SnapEngineDLL);
    release(a_engine.Version);
    release(a_engine.SnapEngineExePath);
    release(a_engine.ReserveFieldStr);
}

void KxFreeControlHostTexts(MM_SMControlHostInfo& a_info)
{
    release(a_info.SnapVendorName);
    release(a_info.SMArrayId);
    release(a_info.SMHostIP);
    release(a_info.SMHostName);
    release(a_info.SMHostUserName);
    release(a_info.SMHostPassword);
    release(a_info.SMHostDescription);
    release(a_info.SnapShotEngineName);
    release(a_info.DeviceGroupName);
    release(a_info.ReserveFieldStr);
}
