#include "engine/EngineSnapInfo.h"

#include "KXPlatformInfo.h"
#include "KXSOSnapInfov2.h"

KXSO::SnapInfo* newEngineSnapInfo(SMVolSnapInfo& a_job, int a_snapId, const EvEvent& a_event)
{
    // "nKXSOSnapInfoVerOverride" = 1 keeps plug-ins on the first object.
    KXPlatformInfo info;
    int version = 0;
    if (info.getNumber("Pellam", "nKXSOSnapInfoVerOverride", &version) && version == 1)
        return new KXSOSnapInfo(a_job, a_snapId, a_event);
    return new KXSOSnapInfov2(a_job, a_snapId, a_event);
}
