/*
 * Carries out the mounts, unmounts, write suspension, device removal and SCSI rescans that a
 * snapshot job needs on a UNIX host. A mount given as separate arguments has its options adjusted
 * first; a GPFS type then goes on to the MountOpt overload, while other types go to the OS mount,
 * with retries for NFS. The unmount overloads split the same way on the file system kind.
 * Suspending and resuming writes build their volume lists with one shared helper, so both act on
 * GPFS volumes in the same order. Errors travel back as CRoError values whose codes callers may
 * test.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <sstream>
#include <string>
#include <map>
#include <unordered_map>
#include <vector>

#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXSnapOSUtilUNIX.h"
#include "KxProcess.h"
#include "LVM.h"
#include "SMVolSnapInfo.h"
#include "linux/KXSOUtilLinux.h"
#include "platform/Clock.h"
#include "platform/HostRoots.h"
#include "platform/devices/SysBlock.h"
#include "platform/mounts/KxMntTab.h"
#include "platform/paths/FXPath.h"
#include "records/PasswordMask.h"
#include "unix/UNIXLVInfo.h"

namespace {

constexpr const char* kSource = "KXSnapOSUtilUNIX";
constexpr int kMountFailed = 60614;
// RevertDiscovery::unmount tests for this code by its number to tell a busy mount point from other
// failures, so the two must change together.
constexpr int kMountPointBusy = 60615;
constexpr int kUnmountFailed = 60616;
constexpr int kResumeFailed = 60629;
constexpr int kSuspendFailed = 60630;
// Requests whose fsKind differs from this take the ordinary OS path in both MountOpt and
// UnMountOpt overloads.
constexpr int kGpfsKind = 2;
constexpr int kGroupingMetaData = 2;
// The pause falls between attempts only: 7 attempts that all fail sleep 6 times, which holds the
// caller for 180 seconds on top of the mounts themselves.
constexpr std::chrono::seconds kNfsRetryPause{30};

// The text is passed as an argument to "%s", so a percent sign in it is not read as a format.
CRoError failure(const char* a_function, int a_line, int a_code, const char* a_text)
{
    return FXErrorUtil::ErrorMM(FXCodeLocation(kSource, a_function, a_line), a_code, "%s", a_text);
}

bool isGpfsType(const std::string& a_type) { return a_type == "gpfs" || a_type == "mmfs"; }

// Matches by prefix and ignores case, so "nfs", "nfs4" and "NFS3" all qualify. The length test
// comes first because the indexing needs three characters, and the casts keep negative char values
// away from tolower, which is undefined for them.
bool isNfsType(const std::string& a_type)
{
    return a_type.size() >= 3 && std::tolower(static_cast<unsigned char>(a_type[0])) == 'n' &&
           std::tolower(static_cast<unsigned char>(a_type[1])) == 'f' &&
           std::tolower(static_cast<unsigned char>(a_type[2])) == 's';
}

// The mount phases and unmount modes the GPFS module is called for.
bool knownGpfsStep(int a_value) { return a_value >= 0 && a_value <= 3; }

// The remount of a source volume after a revert reports a file system that
// does not mount; it never repairs a production volume unasked.
int noRepairFor(MountPhase a_phase) { return a_phase == kMountPhaseRevert ? 1 : 0; }

// The lines of a_text that hold "node", as the query's filter kept them.
std::string nodeLines(const std::string& a_text)
{
    std::istringstream in(a_text);
    std::string line, kept;
    while (std::getline(in, line))
        if (line.find("node") != std::string::npos)
            kept += line + "\n";
    return kept;
}

// Lets "/dev/gpfs1" and "gpfs1" compare as equal, since either spelling may come from the request
// or the mount table.
std::string withoutDevPrefix(const std::string& a_name)
{
    static const std::string kDev = "/dev/";
    return a_name.compare(0, kDev.size(), kDev) == 0 ? a_name.substr(kDev.size()) : a_name;
}

// This host's mount table shows the GPFS file system on a_mountPath.
bool gpfsMountedHere(const std::string& a_device, const std::string& a_mountPath)
{
    // An unreadable mount table counts as not mounted, so the caller goes on to mount instead of
    // reporting success on a guess.
    std::vector<KxMntEntry> entries;
    if (KxMntTab::getAll(entries).IsError())
        return false;
    const std::string name = withoutDevPrefix(a_device);
    for (const KxMntEntry& entry : entries)
        if (entry.type == "gpfs" && withoutDevPrefix(entry.device) == name &&
            FXPath::IsSamePathAs(entry.dir, a_mountPath))
            return true;
    return false;
}

// mountFS arguments by mount phase 0 to 3.
struct GpfsMountCall {
    int revertPhase;
    bool flag;
};
// Indexed directly by the mount phase, so its four entries must stay in step with the range 0 to 3
// in knownGpfsStep. Phase 1 calls mountFS with 2 and false, phase 3 with 2 and true.
constexpr GpfsMountCall kGpfsMountCalls[] = {{6, false}, {2, false}, {6, false}, {2, true}};

} // namespace

CRoError KXSnapOSUtilUNIX::DoMount(const std::string& a_device, const std::string& a_mountPath,
                                   const std::string& a_options, const std::string& a_fsType, MountPhase a_phase)
{
    static const char* kFunction = "KXSnapOSUtilUNIX::DoMount";
    // Done before the type is examined, so the GPFS request and the OS mount both receive the
    // adjusted options.
    const std::string options = UpdateMountOptions(a_mountPath, a_options, a_fsType, a_phase);
    if (isGpfsType(a_fsType)) {
        MountOpt request;
        request.device = a_device;
        request.mountPath = a_mountPath;
        request.options = options;
        request.fsType = a_fsType;
        request.fsKind = kGpfsKind;
        request.phase = a_phase;
        std::string output;
        return DoMount(request, output);
    }
    int attempts = 1;
    if (isNfsType(a_fsType)) {
        // A setting of 3 gives 2 * 3 + 1 = 7 attempts. An absent, zero or negative setting leaves
        // the single attempt that other file systems get. The largest count that still fits is
        // 1073741823, which yields exactly INT_MAX.
        int retries = 0;
        // Clamped: twice a count above a billion does not fit an int.
        if (GetRegInt(nullptr, "retryNFSMount", &retries) && retries > 0)
            attempts = retries > (INT_MAX - 1) / 2 ? INT_MAX : 2 * retries + 1;
    }
    for (;;) {
        if (::DoMount(a_device.c_str(), a_mountPath.c_str(), options, a_fsType, noRepairFor(a_phase)))
            return CRoError();
        // Counting down before the test means a single attempt fails without sleeping, and the
        // number logged below is the tries still left.
        if (--attempts <= 0)
            break;
        m_oDebug.DebugLvl(kFunction, 0, m_jobId, "OS mount failed. Will retry %d more time(s)...", attempts);
        platformClock().sleep(kNfsRetryPause);
    }
    return failure(kFunction, __LINE__, kMountFailed, "OS mount failed");
}

CRoError KXSnapOSUtilUNIX::DoMount(const MountOpt& a_request, std::string&)
{
    static const char* kFunction = "KXSnapOSUtilUNIX::DoMount";
    // This path makes one attempt with the options as given; the NFS retries and the option update
    // belong to the overload with separate arguments.
    if (a_request.fsKind != kGpfsKind) {
        if (::DoMount(a_request.device.c_str(), a_request.mountPath.c_str(), a_request.options, a_request.fsType,
                      noRepairFor(a_request.phase)))
            return CRoError();
        return failure(kFunction, __LINE__, kMountFailed, "OS mount failed");
    }
    // Without a name the query lists every file system, a name beginning
    // with "-" reaches the GPFS commands as an option, and a phase the
    // module has no call for would report a mount that never happened.
    if (a_request.device.empty() || a_request.device[0] == '-' || !knownGpfsStep(a_request.phase)) {
        m_oDebug.DebugLvl(kFunction, -1, m_jobId, "GPFS mount of '%s' on '%s' refused: phase %d",
                          a_request.device.c_str(), a_request.mountPath.c_str(), a_request.phase);
        return failure(kFunction, __LINE__, kMountFailed, "OS mount failed");
    }

    std::string output, error;
    // Asks GPFS where the file system is mounted, so that one already mounted here on the wanted
    // path is left alone. Mounted on another node only, or here on another path, it still goes
    // through mmchfs and mountFS below.
    int status = KxProcess::system({"mmlsmount", a_request.device}, output, error);
    output = nodeLines(output);
    m_oDebug.DebugLvl(kFunction, 2, m_jobId, "GPFS mmlsmount err '%s' out '%s' ret '%d'", error.c_str(),
                      output.c_str(), status);
    // Any error text ends the mount, even with a zero status; a nonzero status without text goes
    // on to the mount.
    if (!error.empty())
        return failure(kFunction, __LINE__, kMountFailed, " mmlsmount for OS mount failed");
    // A status without an error text means no node has it mounted.
    if (status == 0 && !output.empty() && gpfsMountedHere(a_request.device, a_request.mountPath))
        return CRoError();

    // The strings are used again, and the error text of mmchfs is searched below, so nothing from
    // the query may remain in them.
    output.clear();
    error.clear();
    // The mount path reaches GPFS through this command only: mountFS below is not given it.
    // Setting it must therefore come first.
    const std::vector<std::string> mmchfs = {"mmchfs", a_request.device, "-T", a_request.mountPath};
    m_oDebug.DebugLvl(kFunction, 3, m_jobId, "Running [%s]", kxMaskedCommandText(mmchfs).c_str());
    status = KxProcess::system(mmchfs, output, error);
    m_oDebug.DebugLvl(kFunction, 2, m_jobId, "GPFS mmchfs err '%s' out '%s' ret '%d'", error.c_str(),
                      output.c_str(), status);
    if (status != 0 || error.find("failed") != std::string::npos)
        return failure(kFunction, __LINE__, kMountFailed, " mmchfs for OS mount failed");

    // The index is in range because the phase was checked with knownGpfsStep before any command
    // ran.
    const GpfsMountCall& call = kGpfsMountCalls[a_request.phase];
    LVM_gpfs gpfs;
    if (!gpfs.mountFS(a_request.device, "", call.revertPhase, call.flag))
        return failure(kFunction, __LINE__, kMountFailed, "OS mount failed");
    return CRoError();
}

CRoError KXSnapOSUtilUNIX::DoUnMount(const std::string&, const std::string& a_mountPath)
{
    static const char* kFunction = "KXSnapOSUtilUNIX::DoUnMount";
    // A result of 16, which is EBUSY on Linux, gets a code of its own so that callers can tell a
    // mount point in use from a failed unmount.
    switch (unMount(a_mountPath.c_str())) {
    case 0:
        return CRoError();
    case 16:
        return failure(kFunction, __LINE__, kMountPointBusy, "mount point is busy");
    default:
        return failure(kFunction, __LINE__, kUnmountFailed, "unmount failed");
    }
}

CRoError KXSnapOSUtilUNIX::DoUnMount(const UnMountOpt& a_request, std::string&)
{
    static const char* kFunction = "KXSnapOSUtilUNIX::DoUnMount";
    if (a_request.fsKind != kGpfsKind)
        return DoUnMount(a_request.device, a_request.mountPath);
    m_oDebug.DebugLvl(kFunction, 2, m_jobId, "GPFS unmount '%s'", a_request.device.c_str());
    // A mode the module has no call for would report an unmount that never happened.
    if (!knownGpfsStep(a_request.mode))
        return failure(kFunction, __LINE__, kUnmountFailed, "unmount failed");
    // Modes 0, 1 and 2 pass true and mode 3 passes false. The revert uses mode 0.
    LVM_gpfs gpfs;
    if (!gpfs.unmountFS(a_request.device, a_request.mode != 3))
        return failure(kFunction, __LINE__, kUnmountFailed, "unmount failed");
    return CRoError();
}

namespace {

struct GpfsVolume {
    int id;
    std::string sourceDevice;
};

// The job's GPFS volumes in ascending volume id: those whose first map
// leads to grouping metadata of the GPFS vendor.
std::vector<GpfsVolume> gpfsVolumes(SMVolSnapInfo& a_job, long a_jobId, EvDebug& a_log, const char* a_function)
{
    // emplace keeps the first entry, so a volume mapped to metadata 7 and then to 9 is judged by
    // record 7 alone.
    std::unordered_map<int, int> firstMetaData;  // volume id -> metadata id of its first map
    for (auto map = a_job.volSnapMapListBegin(); map != a_job.volSnapMapListEnd(); ++map)
        firstMetaData.emplace(map->getSMVolumeId(), map->getMetaDataId());
    // The ordered map gives the ascending ids and drops repeated volumes, keeping the device of
    // the first.
    std::map<int, std::string> found;
    std::vector<SMSnapInfo> noSnaps;
    // The volumes of a group share its record, whose text grows with the
    // group: each record is read once.
    std::unordered_map<int, bool> gpfsRecord;  // metadata id -> of the GPFS vendor
    for (auto volume = a_job.volumeListBegin(); volume != a_job.volumeListEnd(); ++volume) {
        auto map = firstMetaData.find(volume->getSMVolumeId());
        if (map == firstMetaData.end())
            continue;
        auto known = gpfsRecord.find(map->second);
        if (known == gpfsRecord.end()) {
            // A missing record, or one of another type, is remembered as not GPFS as well, so it
            // is not searched for again by the next volume of the group.
            const SMMetaDataInfo* record = a_job.findMetaData(map->second);
            bool gpfs = false;
            if (record && record->getMetaDataType() == kGroupingMetaData)
                gpfs = UNIXLVInfo(a_jobId, record->getMetaData(), noSnaps, a_job).vendor == LVM_gpfs::vendor;
            known = gpfsRecord.emplace(map->second, gpfs).first;
        }
        if (!known->second)
            continue;
        a_log.DebugLvl(a_function, 2, a_jobId, "GPFS volume id '%d' source device[%s]", volume->getSMVolumeId(),
                       volume->getSourceDevice().c_str());
        found.emplace(volume->getSMVolumeId(), volume->getSourceDevice());
    }
    std::vector<GpfsVolume> volumes;
    volumes.reserve(found.size());
    for (auto& [id, device] : found)
        volumes.push_back({id, std::move(device)});
    return volumes;
}

} // namespace

CRoError KXSnapOSUtilUNIX::suspendWrites(SMVolSnapInfo& a_job)
{
    static const char* kFunction = "virtual CRoError KXSnapOSUtilUNIX::suspendWrites(SMVolSnapInfo&)";
    const std::vector<GpfsVolume> volumes = gpfsVolumes(a_job, m_jobId, m_oDebug, kFunction);
    LVM_gpfs gpfs;
    // If the volume at index 2 cannot be suspended, index 1 and then 0 are resumed and the failure
    // is returned. A resume that fails on the way is logged and does not stop the rest.
    for (size_t at = 0; at < volumes.size(); ++at) {
        if (gpfs.suspendFS(volumes[at].sourceDevice))
            continue;
        // The caller returns at once: writes must not stay stopped.
        for (size_t back = at; back-- > 0;)
            if (!gpfs.resumeFS(volumes[back].sourceDevice))
                m_oDebug.DebugLvl(kFunction, -1, m_jobId, "Failed to resume GPFS volume id '%d' source device[%s]",
                                  volumes[back].id, volumes[back].sourceDevice.c_str());
        return failure(kFunction, __LINE__, kSuspendFailed, " suspend filesystem for gpfs failed");
    }
    return CRoError();
}

CRoError KXSnapOSUtilUNIX::resumeWrites(SMVolSnapInfo& a_job)
{
    static const char* kFunction = "virtual CRoError KXSnapOSUtilUNIX::resumeWrites(SMVolSnapInfo&)";
    LVM_gpfs gpfs;
    // One volume that does not resume must not leave the others stopped:
    // the caller does not call again.
    bool resumed = true;
    for (const GpfsVolume& volume : gpfsVolumes(a_job, m_jobId, m_oDebug, kFunction)) {
        if (gpfs.resumeFS(volume.sourceDevice))
            continue;
        m_oDebug.DebugLvl(kFunction, -1, m_jobId, "Failed to resume GPFS volume id '%d' source device[%s]", volume.id,
                          volume.sourceDevice.c_str());
        resumed = false;
    }
    if (!resumed)
        return failure(kFunction, __LINE__, kResumeFailed, " resume filesystem for gpfs failed");
    return CRoError();
}

CRoError KXSnapOSUtilUNIX::removeDevice(SMSnapInfo& a_snap)
{
    CRoError error = deleteDevice(a_snap.getSnapDevice());
    error.Push(FXCodeLocation(kSource, "KXSnapOSUtilUNIX::removeDevice", __LINE__));
    return error;
}

bool KXSnapOSUtilUNIX::refreshBusForRDM(int a_hostNumber)
{
    static const char* kFunction = "KXSnapOSUtilUNIX::refreshBusForRDM";
    // Refused before a path is built, since -1 would name an entry "host-1".
    if (a_hostNumber < 0) {
        m_oDebug.DebugLvl(kFunction, -1, m_jobId, "Failed to rescan scsi host-[%d]. ret-[%d] out-[%s] err-[%s]",
                          a_hostNumber, -1, "", "not a SCSI host number");
        return false;
    }
    const std::string scan = hostRoots().sys + "/class/scsi_host/host" + std::to_string(a_hostNumber) + "/scan";
    // Three dashes are wildcards for channel, target and LUN, so host number 3 rescans everything
    // behind host3. The result is used as an errno value, with 0 for success.
    const int error = SysBlock::writeAttribute(scan, "- - -");
    if (error == 0)
        return true;
    m_oDebug.DebugLvl(kFunction, -1, m_jobId, "Failed to rescan scsi host-[%d]. ret-[%d] out-[%s] err-[%s]",
                      a_hostNumber, error, "", std::strerror(error));
    return false;
}

// Accepts every volume; neither argument is looked at.
bool KXSnapOSUtilUNIX::checkMountVirtualHost(SMVolumeInfo&, std::vector<SMMetaDataInfo>&) { return true; }
