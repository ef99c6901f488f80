#include "engine/EngineSnapInfo.h"

#include "KXSOSnapInfo.h"

KXSO::SnapInfo* newEngineSnapInfo(SMVolSnapInfo& a_job, int a_snapId, const EvEvent& a_event)
{
    return new KXSOSnapInfo(a_job, a_snapId, a_event);
}
