/*
 * Takes a job through its unlocked phases, from preparing devices through snapping, deleting and
 * reconciling to the remote snapshot steps. Each public phase method is one runPhase call with a
 * constant PhaseOp record, and special cases that the record cannot express are tested in runPhase
 * by entry point. The order is fixed: grouped form, device tree check, entry point, array, library
 * call, then result and job status. VPLEX and SCSI-server work branches off to routes that use
 * child engines. The grouped remote forms only report that the feature is not implemented.
 */
#include <functional>
#include <memory>

#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXSnapEngine.h"
#include "KXSnapOSUtil.h"
#include "SMVolSnapInfo.h"
#include "engine/HeldArrays.h"
#include "engine/KXSOEntryPoints.h"
#include "engine/KXSnapEngineFlags.h"

// What one single-engine phase differs in.
struct KXSnapEngine::PhaseOp {
    const char* name;       // log label, "KXSnapEngine::snapDevices"
    const char* signature;  // code locations
    KXSOEntry entry;
    CRoError (KXSnapEngine::*grouped)(SMVolSnapInfo&);  // the form for 0x80000000, or none
    bool verifyTree;        // verifyDeviceTree before anything else
    const char* dumpPrefix; // record dumps around the array and the call, or none
    const char* dumpAfterCall;
};

namespace {

const char* kSource = "KXSnapEngine";
using PhaseOp = KXSnapEngine::PhaseOp;

// These records fill PhaseOp by position, so a field inserted in the middle of the struct shifts
// the values after it in each of them.
const PhaseOp kPrepareDevices{"KXSnapEngine::prepareDevices", "CRoError KXSnapEngine::prepareDevices(SMVolSnapInfo&)",
                              KXSOEntry::PrepareDevices, &KXSnapEngine::prepareAllDevices, true, nullptr, nullptr};
const PhaseOp kUnprepareDevices{"KXSnapEngine::unprepareDevices",
                                "CRoError KXSnapEngine::unprepareDevices(SMVolSnapInfo&)", KXSOEntry::UnprepareDevices,
                                nullptr, false, nullptr, nullptr};
const PhaseOp kPreSnapDevices{"KXSnapEngine::preSnapDevices", "CRoError KXSnapEngine::preSnapDevices(SMVolSnapInfo&)",
                              KXSOEntry::PreSnapDevices, nullptr, false, "KXSnapEngine::preSnapDevices",
                              "after kxso_preSnapDevices"};
const PhaseOp kSnapDevices{"KXSnapEngine::snapDevices", "CRoError KXSnapEngine::snapDevices(SMVolSnapInfo&)",
                           KXSOEntry::SnapDevices, &KXSnapEngine::snapAllDevices, false, "KXSnapEngine::snapDevices",
                           "after kxso_snapDevices"};
const PhaseOp kPostSnapDevices{"KXSnapEngine::postSnapDevices",
                               "CRoError KXSnapEngine::postSnapDevices(SMVolSnapInfo&)", KXSOEntry::PostSnapDevices,
                               nullptr, false, "KXSnapEngine::postSnapDevices", "after kxso_postSnapDevices"};
const PhaseOp kIsMapped{"KXSnapEngine::isMapped", "CRoError KXSnapEngine::isMapped(SMVolSnapInfo&)",
                        KXSOEntry::IsMapped, nullptr, false, nullptr, nullptr};
const PhaseOp kDeleteSnaps{"KXSnapEngine::deleteSnaps", "CRoError KXSnapEngine::deleteSnaps(SMVolSnapInfo&)",
                           KXSOEntry::DeleteSnaps, &KXSnapEngine::deleteAllSnaps, false, nullptr, nullptr};
const PhaseOp kReconcileSnaps{"KXSnapEngine::reconcileSnaps", "CRoError KXSnapEngine::reconcileSnaps(SMVolSnapInfo&)",
                              KXSOEntry::ReconcileSnaps, &KXSnapEngine::reconcileAllSnaps, false, nullptr, nullptr};
const PhaseOp kExecSnapEngineOp{"KXSnapEngine::execSnapEngineOp",
                                "CRoError KXSnapEngine::execSnapEngineOp(SMVolSnapInfo&)", KXSOEntry::ExecSnapEngineOp,
                                nullptr, false, nullptr, nullptr};
const PhaseOp kPrepareRemoteSnaps{"KXSnapEngine::prepareRemoteSnaps",
                                  "CRoError KXSnapEngine::prepareRemoteSnaps(SMVolSnapInfo&)",
                                  KXSOEntry::PrepareRemoteSnaps, &KXSnapEngine::prepareAllRemoteSnaps, true, nullptr,
                                  nullptr};
const PhaseOp kCreateRemoteSnaps{"KXSnapEngine::createRemoteSnaps",
                                 "CRoError KXSnapEngine::createRemoteSnaps(SMVolSnapInfo&)",
                                 KXSOEntry::CreateRemoteSnaps, &KXSnapEngine::createAllRemoteSnaps, false,
                                 "KXSnapEngine::createRemoteSnaps", "after createRemoteSnaps"};
const PhaseOp kDeleteRemoteSnaps{"KXSnapEngine::deleteRemoteSnaps",
                                 "CRoError KXSnapEngine::deleteRemoteSnaps(SMVolSnapInfo&)",
                                 KXSOEntry::DeleteRemoteSnaps, &KXSnapEngine::deleteAllRemoteSnaps, false, nullptr,
                                 nullptr};

// Asked about two different ids: a snapshot's original engine id before a delete, and this
// engine's own id after a prepare.
bool isVplex(int a_engineId) { return a_engineId == kEngineVplex45 || a_engineId == kEngineVplex46; }

void dump(const SMVolSnapInfo& a_job, const char* a_prefix, const char* a_what)
{
    // A null prefix ends the call before a_what is used, so records without dumps may leave
    // dumpAfterCall null. The level test also spares building the text when it would not be
    // logged.
    if (a_prefix && KxLogEnabled(3))
        a_job.dump((std::string(a_prefix) + " - " + a_what).c_str());
}

CRoError notImplemented(const char* a_signature)
{
    // The line number is the same for each caller, so the signature is what tells the grouped
    // forms apart in the error.
    return FXErrorUtil::ErrorMM(FXCodeLocation(kSource, a_signature, __LINE__), 60156, "Feature not implemented");
}

} // namespace

// The SCSI-server execute, a refused count and a finished library call each set the job status
// here. The other early returns leave it alone in this method, though a grouped form or a route
// may set it.
CRoError KXSnapEngine::runPhase(SMVolSnapInfo& a_job, const PhaseOp& a_op)
{
    FXCodeLocation where(kSource, a_op.signature, __LINE__);
    // A phase without a grouped form ignores the flag and runs the ordinary way even for a grouped
    // job.
    if (a_op.grouped && (a_job.getSnapActionFlagsEx() & kActionGrouped))
        return (this->*a_op.grouped)(a_job);

    CRoError error = CRoError::Success();
    // On this engine the route does the whole execute step and the engine's own entry point is not
    // looked up. The status is stored here because the route itself stores one only when the
    // child's entry point or the count check fails.
    if (a_op.entry == KXSOEntry::ExecSnapEngineOp && m_nEngineId == kEngineSCSIServer) {
        error = runSCSIServerOperation(a_job, SM_OP_EXECUTE);
        a_job.setStatus(FXErrorUtil::GetMM(error));
        return error.IsError() ? error.Push(where) : error;
    }
    // Runs ahead of the lookup, so a device tree error is reported even if the library lacks the
    // entry point.
    if (a_op.verifyTree) {
        error = verifyDeviceTree(a_job);
        if (error.IsError())
            return error.Push(where);
    }
    void* address = nullptr;
    // Looked up before the array is built, so a library without this phase costs no array. A VPLEX
    // delete needs it as well: this lookup must succeed although the route below calls the child's
    // entry point.
    error = getEntryPoint(a_op.entry, address, a_op.name);
    if (error.IsError())
        return error.Push(where);

    if (a_op.entry == KXSOEntry::DeleteSnaps) {
        // The route is chosen by the first snapshot: an empty job has none.
        if (a_job.numOfSnap() == 0)
            return FXErrorUtil::ErrorMM(where, 60500, "No snapshot in the job to delete");
        // The first snapshot decides for the whole job. On a match the route regroups all the
        // snapshots and this library's delete is not called.
        if (isVplex(static_cast<const SMVolSnapInfo&>(a_job).snapListBegin()->getOriginalSnapEngineId())) {
            error = runVplexOperation(a_job, SM_OP_DELETE);
            return error.IsError() ? error.Push(where) : error;
        }
    }

    dump(a_job, a_op.dumpPrefix, "before prepareArray");
    int count = 0;
    KXSO::SnapInfo** array = prepareArray(a_job, count);
    HeldSnapArray held(array, count);
    dump(a_job, a_op.dumpPrefix, "after prepareArray");
    // An empty array is a success without a library call, so neither the job status nor the
    // replicas are updated.
    if (count == 0)
        return CRoError::Success();
    // Guards the narrowing to short in the call below, where a count above 32767 would no longer
    // fit.
    error = checkArrayCount(count, a_op.signature);
    if (error.IsError()) {
        a_job.setStatus(FXErrorUtil::GetMM(error));
        return error.Push(where);
    }

    int result = entryPointAs<KXSO_SnapArrayFn>(address)(array, static_cast<short>(count), getOSUtilObject(a_job));
    dump(a_job, a_op.dumpPrefix, a_op.dumpAfterCall);
    error = mapEngineResult(result, a_op.signature, __LINE__);
    // Done after a failed snap too: result 0 gives the replicas status 5, anything else -1. The
    // two calls divide the work by mode, the first writing only for synchronous replication and
    // the second only for asynchronous, so at most one of them changes a given job.
    if (a_op.entry == KXSOEntry::SnapDevices) {
        updateReplicaStatus(a_job, static_cast<KXSO::SnapStatus>(result == 0 ? 5 : -1));
        copyReplicationMetadata(a_job);
    }
    a_job.setStatus(FXErrorUtil::GetMM(error));
    // Let go before the VPLEX step, which builds its own array for each group.
    held.reset();

    // A VPLEX prepare has two stages: this library first and, only if it returned 0, the child
    // engine of each group. The second stage's error is the one returned, and the route updates
    // the job status as it goes.
    if (a_op.entry == KXSOEntry::PrepareDevices && result == 0 && isVplex(m_nEngineId))
        error = runVplexOperation(a_job, SM_OP_PREPARE);
    return error.IsError() ? error.Push(where) : error;
}

CRoError KXSnapEngine::prepareDevices(SMVolSnapInfo& a_job) { return runPhase(a_job, kPrepareDevices); }
CRoError KXSnapEngine::unprepareDevices(SMVolSnapInfo& a_job) { return runPhase(a_job, kUnprepareDevices); }
CRoError KXSnapEngine::preSnapDevices(SMVolSnapInfo& a_job) { return runPhase(a_job, kPreSnapDevices); }
CRoError KXSnapEngine::snapDevices(SMVolSnapInfo& a_job) { return runPhase(a_job, kSnapDevices); }
CRoError KXSnapEngine::postSnapDevices(SMVolSnapInfo& a_job) { return runPhase(a_job, kPostSnapDevices); }
// The answer is the library's mapped result as a CRoError, also stored in the job status, not a
// yes or no.
CRoError KXSnapEngine::isMapped(SMVolSnapInfo& a_job) { return runPhase(a_job, kIsMapped); }
CRoError KXSnapEngine::deleteSnaps(SMVolSnapInfo& a_job) { return runPhase(a_job, kDeleteSnaps); }
CRoError KXSnapEngine::reconcileSnaps(SMVolSnapInfo& a_job) { return runPhase(a_job, kReconcileSnaps); }
CRoError KXSnapEngine::execSnapEngineOp(SMVolSnapInfo& a_job) { return runPhase(a_job, kExecSnapEngineOp); }

CRoError KXSnapEngine::prepareRemoteSnaps(SMVolSnapInfo& a_job) { return runPhase(a_job, kPrepareRemoteSnaps); }
CRoError KXSnapEngine::createRemoteSnaps(SMVolSnapInfo& a_job) { return runPhase(a_job, kCreateRemoteSnaps); }
CRoError KXSnapEngine::deleteRemoteSnaps(SMVolSnapInfo& a_job) { return runPhase(a_job, kDeleteRemoteSnaps); }

// Reached through runPhase when a grouped job asks for a remote prepare; such a job ends with
// 60156 before its device tree is checked.
CRoError KXSnapEngine::prepareAllRemoteSnaps(SMVolSnapInfo&)
{
    return notImplemented("CRoError KXSnapEngine::prepareAllRemoteSnaps(SMVolSnapInfo&)");
}
CRoError KXSnapEngine::createAllRemoteSnaps(SMVolSnapInfo&)
{
    return notImplemented("CRoError KXSnapEngine::createAllRemoteSnaps(SMVolSnapInfo&)");
}
// Like the other two, it returns before runPhase sets a status, so the job keeps the one it had.
CRoError KXSnapEngine::deleteAllRemoteSnaps(SMVolSnapInfo&)
{
    return notImplemented("CRoError KXSnapEngine::deleteAllRemoteSnaps(SMVolSnapInfo&)");
}
