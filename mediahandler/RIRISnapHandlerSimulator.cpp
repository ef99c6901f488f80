#include "KXSnapOSUtil.h"
#include "mediahandler/RIRISnapHandlerInternal.h"

// The simulator's engine and OS utility are not part of this build yet:
// simulator mode fails the request clearly instead of touching arrays.

KXSnapEngineStub* RIRISnapHandlerInternal::getSimulatorEngine(const SMSnapShotEngineInfo&) { return nullptr; }

KXSnapOSUtil* RIRISnapHandlerInternal::newSimulatorOSUtil() { return nullptr; }

bool RIRISnapHandlerInternal::checkSnapEngineStubInstance() { return getSnapEngineInstance(0); }

bool RIRISnapHandlerInternal::checkSnapOSUtilStubInstance()
{
    return m_pSnapOSUtilStub != nullptr || createSnapOSUtilObject();
}
