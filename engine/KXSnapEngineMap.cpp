/*
 * Runs map, unmap and revert for a whole job, and the revert of single files. The first three
 * share runLockedPhase, where a constant LockedOp record names the entry point, the lock and the
 * grouped form; it builds the plug-in array, takes the lock, calls the library and stores the
 * outcome in the job status. On the SCSI-server engine an extra route runs before the library's
 * map and after a successful unmap. fileRevert goes its own way, with one snapshot, a list of
 * paths and no KXEngineOpLock.
 */
#include <list>
#include <memory>
#include <vector>

#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXSnapEngine.h"
#include "KXSnapOSUtil.h"
#include "SMVolSnapInfo.h"
#include "engine/HeldArrays.h"
#include "engine/KXEngineOpLock.h"
#include "engine/KXSOEntryPoints.h"
#include "engine/KXSnapEngineFlags.h"

// What map, unmap and revert differ in.
struct KXSnapEngine::LockedOp {
    const char* name;
    const char* signature;
    KXSOEntry entry;
    // Also tells runLockedPhase which operation it is running: its map and unmap branches test
    // this value.
    KXEngineOp lock;
    // Called without a null check when the job carries kActionGrouped, so a record must name a
    // method here.
    CRoError (KXSnapEngine::*grouped)(SMVolSnapInfo&);
};

namespace {

const char* kSource = "KXSnapEngine";
const char* kFileRevertSig = "CRoError KXSnapEngine::fileRevert(SMVolSnapInfo&, std::list<FileInfo_t>&)";
using LockedOp = KXSnapEngine::LockedOp;

const LockedOp kMapSnaps{"KXSnapEngine::mapSnaps", "CRoError KXSnapEngine::mapSnaps(SMVolSnapInfo&)",
                         KXSOEntry::MapSnaps, KXEngineOp::Map, &KXSnapEngine::mapAllSnaps};
const LockedOp kUnmapSnaps{"KXSnapEngine::unmapSnaps", "CRoError KXSnapEngine::unmapSnaps(SMVolSnapInfo&)",
                           KXSOEntry::UnmapSnaps, KXEngineOp::Unmap, &KXSnapEngine::unmapAllSnaps};
const LockedOp kRevertSnaps{"KXSnapEngine::revertSnaps", "CRoError KXSnapEngine::revertSnaps(SMVolSnapInfo&)",
                            KXSOEntry::RevertSnaps, KXEngineOp::Revert, &KXSnapEngine::revertAllSnaps};

} // namespace

// Map looks its entry point up under the lock, after the engine-70 step;
// unmap and revert look it up before anything else.
CRoError KXSnapEngine::runLockedPhase(SMVolSnapInfo& a_job, const LockedOp& a_op)
{
    FXCodeLocation where(kSource, a_op.signature, __LINE__);
    if (a_job.getSnapActionFlagsEx() & kActionGrouped)
        return (this->*a_op.grouped)(a_job);

    bool map = a_op.lock == KXEngineOp::Map;
    void* address = nullptr;
    CRoError error = CRoError::Success();
    // For unmap and revert a missing entry point ends the call before an array is built or a lock
    // is taken.
    if (!map) {
        error = getEntryPoint(a_op.entry, address, a_op.name);
        if (error.IsError())
            return error.Push(where);
    }

    int count = 0;
    KXSO::SnapInfo** array = prepareArray(a_job, count);
    HeldSnapArray release(array, count);
    // Nothing to send counts as success: no lock, no library call, and the job status stays as it
    // was.
    if (count == 0)
        return CRoError::Success();
    // Must come before the count is cast to short in the library call, where 40000, for one, would
    // arrive as -25536.
    error = checkArrayCount(count, a_op.signature);
    if (error.IsError()) {
        a_job.setStatus(FXErrorUtil::GetMM(error));
        return error.Push(where);
    }

    KXEngineOpLock lock(*this, a_op.lock, a_job.getJobId());
    error = lock.lockForOperation();
    if (error.IsError()) {
        a_job.setStatus(FXErrorUtil::GetMM(error));
        return error.Push(where);
    }
    if (map) {
        // The mount on the child engine has to succeed before this library is asked to map
        // anything.
        if (m_nEngineId == kEngineSCSIServer) {
            error = runSCSIServerOperation(a_job, SM_OP_MOUNT);
            if (error.IsError()) {
                lock.releaseNamedMutex();
                return error.Push(where);
            }
        }
        error = getEntryPoint(a_op.entry, address, a_op.name);
        if (error.IsError())
            return error.Push(where);
    }

    int result = entryPointAs<KXSO_SnapArrayFn>(address)(array, static_cast<short>(count), getOSUtilObject(a_job));
    error = mapEngineResult(result, a_op.signature, __LINE__);
    // Unlocked as soon as the result is known, so the status, the dump and the unmount route below
    // run outside the lock.
    lock.unlock();
    a_job.setStatus(FXErrorUtil::GetMM(error));
    if (map)
        a_job.dump("After KXSnapEngine::mapSnaps");
    // Runs only after the library's own unmap returned 0; the route's outcome then becomes the
    // error returned.
    if (a_op.lock == KXEngineOp::Unmap && result == 0 && m_nEngineId == kEngineSCSIServer)
        error = runSCSIServerOperation(a_job, SM_OP_UNMOUNT);
    return error.IsError() ? error.Push(where) : error;
}

CRoError KXSnapEngine::mapSnaps(SMVolSnapInfo& a_job) { return runLockedPhase(a_job, kMapSnaps); }
CRoError KXSnapEngine::unmapSnaps(SMVolSnapInfo& a_job) { return runLockedPhase(a_job, kUnmapSnaps); }
CRoError KXSnapEngine::revertSnaps(SMVolSnapInfo& a_job) { return runLockedPhase(a_job, kRevertSnaps); }

CRoError KXSnapEngine::fileRevert(SMVolSnapInfo& a_job, std::list<FileInfo_t>& a_files)
{
    FXCodeLocation where(kSource, kFileRevertSig, __LINE__);
    // Zero is refused here as well as two or more, which is what allows snapListBegin to be
    // dereferenced below.
    if (a_job.numOfSnap() != 1)
        return FXErrorUtil::ErrorMM(where, 60500, "More than 1 snap in the argument; Required only 1 snap");

    // Skipped once m_pfnFileRevert is set. Version 1.1 passes by its minor number and 2.0 by its
    // major; 1.0 and 0.9 are turned away before the lookup.
    if (!m_pfnFileRevert) {
        short major = 0, minor = 0, build = 0;
        version(&major, &minor, &build);
        if (!((major == 1 && minor >= 1) || major >= 2))
            return FXErrorUtil::ErrorMM(where, 60500, "Selected engine does not provide file level revert");
        EvDebug log(m_oEvent);
        log.DebugLvl("KXSnapEngine::fileRevert", 0, a_job.getJobId(), "Library supports file revert (major %d  minor %d)",
                     major, minor);
    }
    void* address = nullptr;
    CRoError error = getEntryPoint(KXSOEntry::FileRevert, address, "KXSnapEngine::fileRevert");
    if (error.IsError())
        return error.Push(where);
    // The plug-in takes the count as a 16-bit number.
    if (a_files.size() > static_cast<size_t>(kMaxPluginCount))
        return FXErrorUtil::ErrorMM(where, 60500, "Too many files [%zu] for one file revert, at most [%d]",
                                    a_files.size(), kMaxPluginCount);

    const SMVolSnapInfo& job = a_job;
    int override = checkForKXSOSnapInfoVersionOverride(a_job.getJobId(), m_oEvent);
    std::unique_ptr<KXSO::SnapInfo> snap(
        createKXSOSnapInfoFactory(a_job, job.snapListBegin()->getSMSnapId(), m_oEvent, override));
    // The pointers borrow the strings inside a_files, so the list must not change until the
    // library returns. Paths, results and files are matched by position alone: the third path's
    // code ends up in the third file.
    std::vector<const char*> paths;
    paths.reserve(a_files.size());
    for (const FileInfo_t& file : a_files)
        paths.push_back(file.m_path.c_str());
    // Filled with zeros, so a file for which the library writes no code ends with status 0.
    std::vector<int> results(a_files.size(), 0);

    int result = entryPointAs<KXSO_FileRevertFn>(address)(snap.get(), paths.data(), results.data(),
                                                           static_cast<short>(a_files.size()), getOSUtilObject(a_job));
    error = mapEngineResult(result, kFileRevertSig, __LINE__);
    a_job.setStatus(FXErrorUtil::GetMM(error));
    size_t i = 0;
    // Done after a failed call too, so the caller gets the code of each file beside the overall
    // error.
    for (FileInfo_t& file : a_files)
        file.m_nStatus = results[i++];
    return error.IsError() ? error.Push(where) : error;
}
