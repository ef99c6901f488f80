/*
 * Runs snapshot steps against simulator objects. Engine steps go to the handler's engine stub and
 * fail through a CRoError, which is logged; host steps go to a KXSnapOSUtilStub made for the call
 * and succeed with a nonzero int. Both work on the handler's job record and end as a plain bool,
 * the form in which runStep calls a step's double in simulation mode.
 */
#include "SMVolSnapInfo.h"
#include "mediahandler/KXSnapEngineStub.h"
#include "mediahandler/KXSnapOSUtilStub.h"
#include "mediahandler/RIRISnapHandlerInternal.h"

namespace {

using StubEngineOp = CRoError (KXSnapEngineStub::*)(SMVolSnapInfo&);
using StubOSUtilOp = int (KXSnapOSUtilStub::*)(SMVolSnapInfo&);

} // namespace

KXSnapEngineStub* RIRISnapHandlerInternal::getSimulatorEngine(const SMSnapShotEngineInfo& a_engine)
{
    return KXSnapEngineStub::getInstance(m_jobId, a_engine);
}

// Each call allocates a new object and keeps no pointer to it here, so the receiver has to take
// ownership.
KXSnapOSUtilStub* RIRISnapHandlerInternal::newSimulatorOSUtil() { return new KXSnapOSUtilStub(); }

bool RIRISnapHandlerInternal::checkSnapEngineStubInstance()
{
    // A held stub is reused only while its engine id matches. With a stub for engine 3 and
    // m_engineId 5, the instance is requested again and that call's result becomes the answer.
    if (!m_pSnapEngineStub || m_pSnapEngineStub->getSnapShotEngineId() != m_engineId)
        return getSnapEngineInstance(0);
    return true;
}

bool RIRISnapHandlerInternal::checkSnapOSUtilStubInstance()
{
    // Creation runs only when no utility is held; unlike the engine check, no id is compared.
    return m_pSnapOSUtilStub != nullptr || createSnapOSUtilObject();
}

// An engine double: the simulator engine's operation on the job.
static bool runEngineStub(RIRISnapHandlerInternal& a_handler, const char* a_function, StubEngineOp a_op,
                          const char* a_failText)
{
    KXSnapEngineStub* engine = a_handler.snapEngineStub();
    SMVolSnapInfo* job = a_handler.volSnapInfo();
    if (!engine || !job) {
        // a_failText is the format here and below, so the fixed reason fills the same %s that an
        // engine error text would.
        a_handler.debugLvl(a_function, -1, a_failText, "no simulator engine or job");
        return false;
    }
    CRoError error = (engine->*a_op)(*job);
    if (error.IsError()) {
        std::string text = error.AsString();
        a_handler.debugLvl(a_function, -1, a_failText, text.c_str());
        return false;
    }
    return true;
}

// A host double: a simulator OS utility of the call's own.
static bool runOSUtilStub(RIRISnapHandlerInternal& a_handler, StubOSUtilOp a_op)
{
    SMVolSnapInfo* job = a_handler.volSnapInfo();
    // A missing job ends the step with false and no log line, unlike the engine path.
    if (!job)
        return false;
    // The utility lives only for this call, so nothing it keeps in itself carries over to the next
    // step.
    KXSnapOSUtilStub utility;
    // Zero means failure here, the reverse of the osutil call-backs, where 0 is success.
    return (utility.*a_op)(*job) != 0;
}

// The name serves three times: prepareDevices defines prepareDevicesStub, logs under that name and
// calls KXSnapEngineStub::prepareDevices. The text must hold exactly one %s, because runEngineStub
// passes one string.
#define KXSH_ENGINE_STUB(name, text)                                                                                   \
    bool RIRISnapHandlerInternal::name##Stub()                                                                         \
    {                                                                                                                  \
        return runEngineStub(*this, "RIRISnapHandlerInternal::" #name "Stub", &KXSnapEngineStub::name, text);          \
    }

KXSH_ENGINE_STUB(prepareDevices, "Failed to prepare devices, error=%s")
KXSH_ENGINE_STUB(unprepareDevices, "Failed to unprepare devices, error=%s")
KXSH_ENGINE_STUB(preSnapDevices, "Failed to presnap devices, error=%s")
KXSH_ENGINE_STUB(snapDevices, "Failed to snap devices, error=%s")
KXSH_ENGINE_STUB(postSnapDevices, "Failed to postsnap devices, error=%s")
KXSH_ENGINE_STUB(isMapped, "Failed to check whether device is mapped or not, error=%s")
KXSH_ENGINE_STUB(mapSnaps, "Failed to map snaps, error=%s")
KXSH_ENGINE_STUB(unmapSnaps, "Failed to unmap snaps, error=%s")
KXSH_ENGINE_STUB(deleteSnaps, "Failed to delete snaps, error=%s")
KXSH_ENGINE_STUB(revertSnaps, "Failed to revert snaps, error=%s")

#undef KXSH_ENGINE_STUB

bool RIRISnapHandlerInternal::mountVolumesStub() { return runOSUtilStub(*this, &KXSnapOSUtilStub::mountVolumes); }
bool RIRISnapHandlerInternal::unmountVolumesStub() { return runOSUtilStub(*this, &KXSnapOSUtilStub::unmountVolumes); }
bool RIRISnapHandlerInternal::removeDevicesStub() { return runOSUtilStub(*this, &KXSnapOSUtilStub::removeDevices); }
bool RIRISnapHandlerInternal::prepareRevertStub() { return runOSUtilStub(*this, &KXSnapOSUtilStub::prepareRevert); }
bool RIRISnapHandlerInternal::finishRevertStub() { return runOSUtilStub(*this, &KXSnapOSUtilStub::finishRevert); }
bool RIRISnapHandlerInternal::prepareDeleteStub() { return runOSUtilStub(*this, &KXSnapOSUtilStub::prepareDelete); }
bool RIRISnapHandlerInternal::finishDeleteStub() { return runOSUtilStub(*this, &KXSnapOSUtilStub::finishDelete); }
