/*
 * Picks which of two snapshot classes to create, going by a number that is read from the platform
 * settings or passed in by the caller. Both factory functions end in build(), so the rule stands
 * in one place. The check function returns the same setting, so a caller can read it once and pass
 * it to the factory for many snapshots.
 */
#include "engine/EngineSnapInfo.h"

#include "EvDebug.h"
#include "KXPlatformInfo.h"
#include "KXSOSnapInfov2.h"
#include "KXSnapEngine.h"

namespace {

const char* kOverrideKey = "nKXSOSnapInfoVerOverride";

unsigned long readOverride()
{
    unsigned int value = 0;  // a missing setting reads as 0
    KXPlatformInfo info;
    info.getNumber("Pellam", kOverrideKey, &value);
    return value;
}

// Override 1 keeps plug-ins on the first object class.
KXSO::SnapInfo* build(SMVolSnapInfo& a_job, int a_snapId, const EvEvent& a_event, int a_override)
{
    if (a_override == 1)
        return new KXSOSnapInfo(a_job, a_snapId, a_event);
    // Any number but 1 ends here: 0 from a missing setting as much as 2 or 7.
    return new KXSOSnapInfov2(a_job, a_snapId, a_event);
}

} // namespace

KXSO::SnapInfo* newEngineSnapInfo(SMVolSnapInfo& a_job, int a_snapId, const EvEvent& a_event)
{
    return build(a_job, a_snapId, a_event, static_cast<int>(readOverride()));
}

int checkForKXSOSnapInfoVersionOverride(long a_jobId, EvEvent& a_event)
{
    unsigned long value = readOverride();
    if (value == 1) {
        EvDebug log(a_event);
        log.DebugLvl("", 0, a_jobId, "KXSOSnapInfo version override present [~Pellam/%s] - value [%lu]", kOverrideKey,
                     value);
    }
    return static_cast<int>(value);
}

KXSO::SnapInfo* createKXSOSnapInfoFactory(SMVolSnapInfo& a_job, int a_snapId, EvEvent& a_event, int a_override)
{
    if (a_override == 1) {
        EvDebug log(a_event);
        log.DebugLvl("", 0, a_job.getJobId(), "Override flag[%d] - using new array mgmt interface", a_override);
    }
    return build(a_job, a_snapId, a_event, a_override);
}
