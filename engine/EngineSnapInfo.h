#pragma once

#include "EvEvent.h"

class SMVolSnapInfo;
namespace KXSO {
class SnapInfo;
}

// The snapshot object an engine hands its plug-in for one snapshot of a
// job: the one place where its class is chosen.
KXSO::SnapInfo* newEngineSnapInfo(SMVolSnapInfo& a_job, int a_snapId, const EvEvent& a_event);
