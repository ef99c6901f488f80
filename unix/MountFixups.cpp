/*
 * Works out the final mount options for a volume and prepares its file system for mounting.
 * fixupMountOptions drives it: it merges the caller's options, forces read-only where asked, then
 * branches on the file system type, which either edits the option text or runs tools on the
 * device. An optional fsck comes last, whatever the type. Failing OCFS2 and GFS2 tools do not stop
 * the mount, whereas a device name that looks like an option, or a failed fsck, throws a
 * KxException.
 */
#include "unix/MountFixups.h"

#include <cctype>
#include <list>
#include <sstream>
#include <vector>

#include "EvDebug.h"
#include "KXPI_Focus.h"
#include "KXPlatformInfo.h"
#include "KxException.h"
#include "KxProcess.h"
#include "database/KXOCFS2Helper.h"
#include "database/OCFS2Cluster.h"
#include "platform/Clock.h"
#include "records/PasswordMask.h"
#include "unix/KXSnapUNIXUtil.h"

namespace {

constexpr const char* kFunction = "KXSnapOSUtilUNIX::mountVolumes";

// Runs of commas are not collapsed, so "a,,b" gives three items, the middle one empty, and joined
// restores the same text.
std::vector<std::string> items(const std::string& a_options)
{
    std::list<std::string> parts;
    Split(a_options, ",", parts, false);
    return std::vector<std::string>(parts.begin(), parts.end());
}

std::string joined(const std::vector<std::string>& a_items)
{
    std::string out;
    for (size_t i = 0; i < a_items.size(); ++i)
        out += (i ? "," : "") + a_items[i];
    return out;
}

// An empty a_options gets no leading comma. An empty a_item would still add one to a filled list,
// which is why fixupMountOptions tests a_additional first.
void append(std::string& a_options, const std::string& a_item)
{
    a_options += (a_options.empty() ? "" : ",") + a_item;
}

// The tools below take the device last: a name beginning with "-" would be
// read as an option (fsck -A checks every file system of the host).
void refuseOptionLikeDevice(const std::string& a_device)
{
    if (!a_device.empty() && a_device[0] == '-')
        throw KxException(kFunction, "Device name [" + a_device + "] cannot begin with '-'", __FILE__, __LINE__,
                          60614);
}

int run(const std::vector<std::string>& a_argv, std::string& a_out, std::string& a_err)
{
    // Callers pass the same strings to several commands in a row; clearing them keeps the text of
    // an earlier command out of later tests and log lines.
    a_out.clear();
    a_err.clear();
    return KxProcess::system(a_argv, a_out, a_err, 0, false);
}

// A private cluster when none is online; the first failing step ends it.
void startOwnCluster(bool& a_ownCluster)
{
    OCFS2Cluster& cluster = ocfs2Cluster();
    // Set before the query: where IsClusterActive leaves the flag alone, prepareOCFS2 takes the
    // cluster as its own and updates the cluster stack on the disk. A step that fails further down
    // returns without telling the caller.
    a_ownCluster = true;
    if (cluster.IsClusterActive(a_ownCluster))
        return;
    cluster.StopCluster();
    if (!cluster.CreateCluster(kOCFS2OwnCluster))
        return;
    char heartbeat[kOCFS2DeviceBuffer] = {};
    if (cluster.GetDeviceForHeartBeat(heartbeat) && cluster.AddHeartBeatToCluster(heartbeat, kOCFS2OwnCluster) &&
        cluster.AddNodeToCluster(kOCFS2OwnCluster, nullptr, nullptr, nullptr))
        cluster.StartCluster(kOCFS2OwnCluster);
}

// Gives the volume a new UUID and label through tunefs.ocfs2. Tool failures are only logged, so
// the caller goes on to mount either way.
void prepareOCFS2(const std::string& a_device, int64_t a_jobId)
{
    refuseOptionLikeDevice(a_device);
    EvDebug log;
    bool ownCluster = true;
    startOwnCluster(ownCluster);

    const std::vector<std::string> query = {"tunefs.ocfs2", "-Q", "UUID:%U:Label:%V:\n", a_device};
    const std::vector<std::string> fsck = {"fsck.ocfs2", "-y", a_device};
    std::string out, err;
    bool failed = true;
    if (run(query, out, err) == 0) {
        log.DebugLvl(kFunction, 0, a_jobId, "Found ocfs2 volume [%s] on disk [%s]", out.c_str(), a_device.c_str());
        if (ownCluster) {
            const int rc = run({"tunefs.ocfs2", "-y", "--update-cluster-stack", a_device}, out, err);
            // Status 11 is answered with a repairing fsck, here and after the clone step; the
            // tunefs command itself is not repeated.
            if (rc == 11) {
                std::string ignoredOut, ignoredErr;
                run(fsck, ignoredOut, ignoredErr);
            } else if (rc != 0) {
                log.DebugLvl(kFunction, -1, a_jobId,
                             "Failed to update on-disk [%s] cluster information to match the running cluster [%s] "
                             "error [%s] out [%s]",
                             a_device.c_str(), kOCFS2OwnCluster, err.c_str(), out.c_str());
            }
        }
        const int rc = run({"tunefs.ocfs2", "-y", "--cloned-volume", a_device}, out, err);
        if (rc != 0 && rc != 11) {
            log.DebugLvl(kFunction, -1, a_jobId, "Failed to reset uuid on ocfs volume on disk [%s] error [%s] out [%s]",
                         a_device.c_str(), err.c_str(), out.c_str());
        } else {
            if (rc == 11)
                run(fsck, out, err);
            run(query, out, err);
            // The exit status alone does not count as success: the volume is queried again and its
            // label must now show the suffix, as in "Label:data-cloned:". Otherwise failed stays
            // true and the closing line logs the error text of the last command run.
            if (out.find("-cloned") != std::string::npos) {
                log.DebugLvl(kFunction, 0, a_jobId, "UUID and label for clone of OCFS mount was reset [%s]",
                             out.c_str());
                failed = false;
            }
        }
    }
    if (failed)
        log.DebugLvl(kFunction, -1, a_jobId, "Can't obtain/reset ocfs volume UUID and label: %s", err.c_str());
}

std::string withoutClusterOptions(const std::string& a_options)
{
    std::vector<std::string> kept;
    // "cluster" and "crw" must match as whole items, "mntlock=" only as a beginning:
    // "rw,cluster,mntlock=3,crw" becomes "rw". The order of the rest is kept.
    for (const std::string& item : items(a_options))
        if (item != "cluster" && item != "crw" && item.compare(0, 8, "mntlock=") != 0)
            kept.push_back(item);
    return joined(kept);
}

// The lines of the tool's report that begin "Lock protocol:" in any case.
std::string lockProtocolLines(const std::string& a_report)
{
    static const std::string kPrefix = "lock protocol:";
    std::string out;
    std::istringstream lines(a_report);
    for (std::string line; std::getline(lines, line);) {
        // Keeps the loop below from reading past the end of a line shorter than the 14-character
        // prefix.
        if (line.size() < kPrefix.size())
            continue;
        bool match = true;
        for (size_t i = 0; i < kPrefix.size() && match; ++i)
            match = std::tolower(static_cast<unsigned char>(line[i])) == kPrefix[i];
        if (match)
            out += line + "\n";
    }
    return out;
}

void lockNoLock(const std::string& a_device, std::string& a_options, int64_t a_jobId)
{
    refuseOptionLikeDevice(a_device);
    EvDebug log;
    log.DebugLvl(kFunction, 0, a_jobId,
                 "Check for active/active by seeing if Lock protocol is lock_dlm, and change to lock_nolock and change "
                 "the name");
    const std::vector<std::string> argv = {"tunegfs2", "-l", a_device};
    std::string out, err;
    run(argv, out, err);
    const std::string line = lockProtocolLines(out);
    log.DebugLvl(kFunction, 0, a_jobId, "Cmd: %s, tunegfs2 Lock protocol line is %s",
                 kxMaskedCommandText(argv).c_str(), line.c_str());
    // The exit status of tunegfs2 is not looked at; a report without a lock protocol line leaves
    // the options as they were.
    if (line.find("dlm") == std::string::npos)
        return;
    const std::string stamp = std::to_string(static_cast<long>(platformClock().time())).substr(0, 31);
    // Without cluster locking the copy needs no DLM, and the new table name sets it apart from its
    // source. Job 42 at time 1700000000 adds
    // "lockproto=lock_nolock,locktable=kx_lt_42_1700000000".
    append(a_options, "lockproto=lock_nolock");
    append(a_options, "locktable=kx_lt_" + std::to_string(static_cast<long>(a_jobId)) + "_" + stamp);
}

void forcedFsck(const std::string& a_device, int64_t a_jobId)
{
    KXPlatformInfo settings;
    settings.setFocus(KXPI_Focus::getFocus());
    unsigned int force = 0;
    // A missing setting counts as 0 and skips the check. Once it is on, any nonzero fsck status
    // refuses the volume.
    if (!settings.getNumber("Pellam", "bForceFsckOnSnapBeforeMount", &force) || force == 0)
        return;
    refuseOptionLikeDevice(a_device);
    EvDebug log;
    log.DebugLvl(kFunction, 2, a_jobId, "Running fsck on[%s] as user chose to", a_device.c_str());
    const std::vector<std::string> argv = {"fsck", "-a", a_device};
    std::string out, err;
    if (run(argv, out, err) != 0) {
        log.DebugLvl(kFunction, 2, a_jobId, "[%s] failed: [%s]:[%s]", kxMaskedCommandText(argv).c_str(), out.c_str(),
                     err.c_str());
        throw KxException(kFunction, "fsck failed on " + a_device, __FILE__, __LINE__, 60614);
    }
}

} // namespace

std::string readOnlyOptions(const std::string& a_options)
{
    std::vector<std::string> parts = a_options.empty() ? std::vector<std::string>() : items(a_options);
    // Found in a pass of its own, because "ro" may stand after "rw": "rw,ro" becomes "ro". Without
    // any "ro", "rw,noatime" becomes "ro,noatime", and "noatime" or an empty text gets "ro" put in
    // front.
    bool hasRo = false;
    for (const std::string& item : parts)
        hasRo = hasRo || item == "ro";
    std::vector<std::string> out;
    for (std::string& item : parts) {
        if (item == "rw") {
            if (hasRo)
                continue;  // already read-only: a second "ro" would only repeat it
            item = "ro";
            hasRo = true;
        }
        out.push_back(item);
    }
    if (!hasRo)
        out.insert(out.begin(), "ro");
    return joined(out);
}

std::string fixupMountOptions(const std::string& a_device, const std::string& a_fsType, std::string a_options,
                              const std::string& a_additional, bool a_readOnly, int64_t a_jobId)
{
    // Merged before the read-only step, so that an "rw" among the additional options is rewritten
    // too: "noatime" with "rw" added gives "noatime,ro".
    if (!a_additional.empty())
        append(a_options, a_additional);
    if (a_readOnly)
        a_options = readOnlyOptions(a_options);

    // XFS refuses a second file system with a UUID that is already mounted, as a copy beside its
    // source would have; "nouuid" lifts that. "norecovery" skips the log replay, which would write
    // to the device. Read-only "noatime" ends as "ro,noatime,nouuid,norecovery".
    if (a_fsType == "xfs") {
        append(a_options, "nouuid");
        if (a_readOnly)
            a_options += ",norecovery";
    } else if (a_fsType == "ext4") {
        if (a_readOnly)
            a_options += ",norecovery";
    } else if (a_fsType == "ocfs2") {
        prepareOCFS2(a_device, a_jobId);
    } else if (a_fsType == "vxfs") {
        EvDebug log;
        log.DebugLvl(kFunction, 2, a_jobId, "Check for Cluster options of VXFS in :%s:",
                     kxMaskOptionPasswords(a_options).c_str());
        a_options = withoutClusterOptions(a_options);
    } else if (a_fsType == "gfs2") {
        lockNoLock(a_device, a_options, a_jobId);
    }
    // Has to follow the branches above, so that fsck sees an OCFS2 volume after its UUID and
    // cluster changes.
    forcedFsck(a_device, a_jobId);
    return a_options;
}
