/*
 * Creates and removes the device node that stands for a device-file volume in its mount folder.
 * Mounting a block volume makes a node with the snapshot device's own number; mounting a character
 * volume first binds the snapshot to a raw device, or reuses a binding, and makes a node with the
 * raw device's number. Unmounting works back from that node to the binding, releases it, then
 * deletes the node and tidies up folders. Both directions get the node's path from getNodeName and
 * read the same volume flag, so record and flags must agree between the two calls.
 */
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CRoDirectory.h"
#include "CRoPath.h"
#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXSnapOSUtilUNIX.h"
#include "KxProcess.h"
#include "SMVolumeInfo.h"
#include "linux/KXSOUtilUnix.h"
#include "platform/Clock.h"
#include "platform/devices/DeviceFiles.h"
#include "platform/paths/FXPath.h"
#include "platform/process/CommandRunner.h"

namespace {

using Argv = std::vector<std::string>;

constexpr const char* kSource = "KXSOUtilUnix";
constexpr const char* kMount = "virtual CRoError KXSnapOSUtilUNIX::DoRawMount(SMVolumeInfo&, const string&)";
constexpr const char* kUnmount = "virtual CRoError KXSnapOSUtilUNIX::DoRawUnMount(SMVolumeInfo&, const string&)";
constexpr const char* kNodeName = "CRoError getNodeName(SMVolumeInfo&, std::string&)";
// Bit of the volume flags that selects the raw device path. Mount and unmount both test it, and a
// volume mounted with it set needs it set again for its binding to be released.
constexpr int kCharacterVolume = 0x1;
constexpr int kNoRawName = 60606;
constexpr int kRawDeviceMissing = 60604;
constexpr int kNodeDeleteFailed = 60605;
constexpr int kRawFailed = 60608;
constexpr int kHighestRawNumber = 255;
// With the pause below this gives 40 checks 500 ms apart, the 20 seconds named in the error texts.
constexpr int kRawFileChecks = 40;
constexpr std::chrono::milliseconds kRawFilePause{500};
constexpr std::chrono::milliseconds kUnbindPause{5000};
constexpr int kDefaultUnbindAttempts = 4;
const std::string kRawPrefix = "/dev/raw/raw";

// The text goes in as an argument of "%s", so a percent sign in a path or in command output is not
// read as a format.
CRoError productError(const char* a_function, int a_line, int a_code, const std::string& a_text)
{
    return FXErrorUtil::ErrorMM(FXCodeLocation(kSource, a_function, a_line), a_code, "%s", a_text.c_str());
}

// Takes the error number as a parameter because the DeviceFiles calls hand it back as their
// result; callers pass that on and do not read errno.
CRoError systemError(const char* a_function, int a_line, int a_errno, const std::string& a_text)
{
    return FXErrorUtil::ErrorOS(FXCodeLocation(kSource, a_function, a_line), a_errno, a_text);
}

// The size test comes first because the subtraction would wrap round for a text shorter than the
// ending.
bool endsWith(const std::string& a_text, const std::string& a_end)
{
    return a_text.size() >= a_end.size() && a_text.compare(a_text.size() - a_end.size(), a_end.size(), a_end) == 0;
}

// The raw devices bound to the block device of that number, in listing
// order: the first word of every "raw -qa" line that ends in the binding,
// up to its last ":". A word without ":" ends the list there.
std::vector<std::string> rawBindings(unsigned long long a_device)
{
    // Has to match at the end of the line: "bound to major 8, minor 1" also occurs inside a line
    // for minor 17, but does not end it.
    const std::string binding = "bound to major " + std::to_string(kx_fs_major(a_device)) + ", minor " +
                                std::to_string(kx_fs_minor(a_device));
    std::string output, error;
    // The exit status is not looked at. A run that prints no matching line gives an empty list,
    // which callers take as "not bound".
    KxProcess::system({"raw", "-qa"}, output, error);
    std::vector<std::string> bound;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!endsWith(line, binding))
            continue;
        std::string word;
        std::istringstream(line) >> word;
        size_t colon = word.rfind(':');
        if (colon == std::string::npos)
            break;
        bound.push_back(word.substr(0, colon));
    }
    return bound;
}

// The raw device bound to the block device, the first one listed.
std::optional<std::string> rawDeviceFor(unsigned long long a_device)
{
    std::vector<std::string> bound = rawBindings(a_device);
    if (bound.empty())
        return std::nullopt;
    return bound.front();
}

// The node takes its file type from the device whose number it carries, and
// only permission bits from the record.
unsigned nodeMode(unsigned a_deviceMode, int a_devMode)
{
    // A block device of mode 060640 with a record mode of 0100755 gives 060755: the type bits of
    // the record are dropped, so it cannot turn the node into a regular file.
    return (a_deviceMode & S_IFMT) | (static_cast<unsigned>(a_devMode) & 0777u);
}

// The record's permission bits, which mknod filtered through the umask,
// then its owner and group. Failures are only logged.
void setOwnerAndMode(const std::string& a_node, SMVolumeInfo& a_volume, EvDebug& a_log, long a_jobId)
{
    DeviceFiles& files = deviceFiles();
    if (files.chmod(a_node, static_cast<unsigned>(a_volume.getDevMode()) & 0777u) != 0)
        a_log.DebugLvl(kMount, 0, a_jobId, "Device node '%s' is created but chmod failed.", a_node.c_str());
    if (files.chown(a_node, a_volume.getUserId(), a_volume.getGroupId()) != 0)
        a_log.DebugLvl(kMount, 0, a_jobId, "Device node '%s' is created but chown failed.", a_node.c_str());
}

} // namespace

// Source "/dev/vg/lv1" with mount path "/mnt/snap" or "/mnt/snap/" gives "/mnt/snap/lv1". On an
// error a_nodePath keeps its old value.
CRoError getNodeName(SMVolumeInfo& a_volume, std::string& a_nodePath)
{
    const std::string source = a_volume.getSourcePath();
    size_t slash = source.rfind('/');
    if (slash == std::string::npos)
        return productError(kNodeName, __LINE__, kNoRawName, "Unable to get raw file name from [" + source + "]");
    std::string node = a_volume.getMountPath();
    if (node.empty() || node.back() != '/')
        node += '/';
    a_nodePath = node + source.substr(slash + 1);
    return CRoError();
}

// Works in steps that each return on failure: node path, snapshot device, then either a plain node
// or a raw binding followed by a node for it. The path and the device are checked before anything
// is created. A failure is logged and returned, except for owner and mode, which do not fail the
// mount.
CRoError KXSnapOSUtilUNIX::DoRawMount(SMVolumeInfo& a_volume, const std::string& a_device)
{
    std::string node;
    CRoError error = getNodeName(a_volume, node);
    if (error.IsError()) {
        m_oDebug.DebugLvl(kMount, 2, m_jobId, "%s", error.AsString().c_str());
        return error.Push(FXCodeLocation(kSource, kMount, __LINE__));
    }
    DeviceFiles& files = deviceFiles();
    DeviceFileStatus device;
    if (files.stat(a_device, device) != 0) {
        const std::string text = "Device file [" + a_device + "] not found";
        m_oDebug.DebugLvl(kMount, 2, m_jobId, "%s", text.c_str());
        return productError(kMount, __LINE__, kNoRawName, text);
    }

    // Without the character flag no raw device is involved: the node gets the snapshot's own type
    // and number, and the mount ends in this branch.
    if (!(a_volume.getVolumeFlags() & kCharacterVolume)) {
        m_oDebug.DebugLvl(kMount, 2, m_jobId, "calling mknod( '%s', %o, 0x%llX", node.c_str(), device.mode,
                          device.device);
        int failed = files.mknod(node, nodeMode(device.mode, a_volume.getDevMode()), device.device);
        // A node left by an earlier mount is accepted if it carries the same device number, which
        // makes a repeated mount succeed. One with another number stays as it is and the mount
        // fails.
        if (failed == EEXIST) {
            DeviceFileStatus existing;
            if (files.stat(node, existing) != 0) {
                const std::string text = "Failed while checking the raw device file " + node;
                m_oDebug.DebugLvl(kMount, 2, m_jobId, "%s", text.c_str());
                return systemError(kMount, __LINE__, EEXIST, text);
            }
            if (existing.device == device.device)
                failed = 0;
        }
        if (failed != 0) {
            const std::string text = "Failed while creating the device node " + node;
            m_oDebug.DebugLvl(kMount, 2, m_jobId, "%s", text.c_str());
            return productError(kMount, __LINE__, kRawFailed, text);
        }
        // Also reached for a node that was already there, so its mode and owner are brought in
        // line with the record too.
        setOwnerAndMode(node, a_volume, m_oDebug, m_jobId);
        m_oDebug.DebugLvl(kMount, 2, m_jobId, "Created node [%s] for clone [%s]", node.c_str(), a_device.c_str());
        return CRoError();
    }

    std::string rawPath;
    // An existing binding is reused, so mounting the same snapshot again does not take up a second
    // raw number.
    if (std::optional<std::string> bound = rawDeviceFor(device.device)) {
        rawPath = *bound;
    } else {
        const Argv list = {"raw", "-qa"};
        std::string output, errorText;
        if (KxProcess::system(list, output, errorText) != 0)
            m_oDebug.DebugLvl(kMount, 2, m_jobId, "'raw -qa' failed. Assume no device mapped by rawctrl");
        int number = 1;
        // Finds the lowest number not listed: with raw1 and raw2 in the output it stops at 3. The
        // colon keeps "raw1:" from matching "raw10:". Empty output gives 1.
        while (number <= kHighestRawNumber && output.find("raw" + std::to_string(number) + ":") != std::string::npos)
            ++number;
        if (number > kHighestRawNumber) {
            const std::string text = "Failed to create raw device file [" + commandText(list) + "] in 20 seconds";
            m_oDebug.DebugLvl(kMount, 2, m_jobId, "%s", text.c_str());
            return productError(kMount, __LINE__, kRawFailed, text);
        }
        const unsigned major = static_cast<unsigned>(kx_fs_major(device.device));
        const unsigned minor = static_cast<unsigned>(kx_fs_minor(device.device));
        rawPath = kRawPrefix + std::to_string(number);
        const Argv bind = {"raw", rawPath, std::to_string(major), std::to_string(minor)};
        m_oDebug.DebugLvl(kMount, 2, m_jobId, "Executing command raw /dev/raw/raw%d %u %u", number, major, minor);
        output.clear();
        if (KxProcess::system(bind, output, errorText) != 0) {
            const std::string text = "Failed to create raw device file [" + commandText(bind) + "] in 20 seconds";
            m_oDebug.DebugLvl(kMount, 2, m_jobId, "%s", text.c_str());
            return productError(kMount, __LINE__, kRawFailed, text);
        }
        m_oDebug.DebugLvl(kMount, 2, m_jobId, "Successfully created the raw device /dev/raw/raw%d output= %s", number,
                          output.c_str());
        bool present = false;
        // The command's success does not show that the device file is there yet, so its presence
        // is polled before the stat further down depends on it. No pause is made when the first
        // check finds it.
        for (int check = 0; check < kRawFileChecks && !present; ++check) {
            present = files.exists(rawPath);
            if (!present)
                platformClock().sleep(kRawFilePause);
        }
        if (!present) {
            const std::string text = "Failed to create raw device file [" + rawPath + "] in 20 seconds";
            m_oDebug.DebugLvl(kMount, 2, m_jobId, "%s", text.c_str());
            return productError(kMount, __LINE__, kRawDeviceMissing, text);
        }
    }

    // An earlier node is replaced; a file, folder or block device of that
    // name in the mount folder is not this volume's to remove.
    DeviceFileStatus present;
    // Removed ahead of mknod because an old character node may carry the number of another raw
    // device, which would end in the EEXIST mismatch below.
    if (files.stat(node, present) == 0 && S_ISCHR(present.mode))
        files.unlink(node);
    DeviceFileStatus raw;
    if (int failed = files.stat(rawPath, raw)) {
        const std::string text = "Failed while checking the raw device file " + rawPath;
        m_oDebug.DebugLvl(kMount, 2, m_jobId, "%s", text.c_str());
        return systemError(kMount, __LINE__, failed, text);
    }
    const std::string parent = CRoPath::GetParent(node.c_str());
    if (!parent.empty()) {
        if (CRoPath::Exists(parent.c_str()) && !CRoPath::IsDirectory(parent.c_str())) {
            const std::string text = "Parent path for " + node + " is not directory";
            m_oDebug.DebugLvl(kMount, 2, m_jobId, "%s", text.c_str());
            return systemError(kMount, __LINE__, ENOTDIR, text);
        }
        if (!CRoPath::Exists(parent.c_str())) {
            CRoError created = CRoDirectory::Create(parent.c_str(), true);
            if (created.IsError())
                return created.Push(FXCodeLocation(kSource, kMount, __LINE__));
        }
    }
    // The node is a second device file with the raw device's number, not a link to rawPath. Its
    // minor is what unmounting later uses to work out the raw name.
    int failed = files.mknod(node, nodeMode(raw.mode, a_volume.getDevMode()), raw.device);
    if (failed == 0)
        m_oDebug.DebugLvl(kMount, 2, m_jobId, "%s", ("Successfully created the node " + node).c_str());
    if (failed == EEXIST) {
        DeviceFileStatus existing;
        if (int lookup = files.stat(node, existing)) {
            const std::string text = "Failed while checking the raw device file " + node;
            m_oDebug.DebugLvl(kMount, 2, m_jobId, "%s", text.c_str());
            return systemError(kMount, __LINE__, lookup, text);
        }
        // As with block volumes, a node that already has the wanted number counts as created.
        if (existing.device == raw.device)
            failed = 0;
    }
    if (failed != 0) {
        const std::string text = "Failed while creating the symbolic link " + node + " -> " + rawPath;
        m_oDebug.DebugLvl(kMount, 2, m_jobId, "%s", text.c_str());
        return productError(kMount, __LINE__, kRawFailed, text);
    }
    setOwnerAndMode(node, a_volume, m_oDebug, m_jobId);
    return CRoError();
}

// Releases the raw binding before it deletes the node. If the release fails the node stays, so a
// later call can still derive the raw name from it.
CRoError KXSnapOSUtilUNIX::DoRawUnMount(SMVolumeInfo& a_volume, const std::string& a_device)
{
    std::string node;
    CRoError error = getNodeName(a_volume, node);
    if (error.IsError())
        return error.Push(FXCodeLocation(kSource, kUnmount, __LINE__));
    DeviceFiles& files = deviceFiles();
    const bool characterVolume = (a_volume.getVolumeFlags() & kCharacterVolume) != 0;

    DeviceFileStatus device;
    if (files.stat(a_device, device) != 0) {
        m_oDebug.DebugLvl(kUnmount, 0, m_jobId, "Device file [%s] not found.", a_device.c_str());
        // Zero marks the snapshot device as missing from here on. Unmounting still goes ahead, but
        // without its number no binding can be matched to it.
        device.device = 0;
    }

    std::string rawPath;
    bool nodeFound = false;
    bool releasable = false;  // the binding is known to reach this snapshot
    DeviceFileStatus nodeStatus;
    int lookup = files.stat(node, nodeStatus);
    // With the node gone, the binding can only be found through the snapshot's number. When there
    // is one, the first listed is released and the folder cleanup still runs.
    if (lookup == ENOENT) {
        m_oDebug.DebugLvl(kUnmount, 0, m_jobId, "RAW device '%s' is not found", node.c_str());
        // A block-device volume has no binding to look for.
        if (device.device == 0 || !characterVolume)
            return CRoError();
        std::optional<std::string> bound = rawDeviceFor(device.device);
        if (!bound) {
            KxLogWrite(0, kUnmount, __LINE__, m_jobId, "No file found in /dev/raw that using block device %s.",
                       a_device.c_str());
            return CRoError();
        }
        rawPath = *bound;
        // This name was just read from the listing for this snapshot's number, so the ownership
        // check below is not needed.
        releasable = true;
        KxLogWrite(0, kUnmount, __LINE__, m_jobId, "Found %s using block device %s. Will remove.", rawPath.c_str(),
                   a_device.c_str());
    } else if (lookup != 0) {
        // Any other stat failure leaves the node's state unknown, so nothing is unbound or
        // deleted.
        return systemError(kUnmount, __LINE__, lookup, "Stat call for device file [" + a_device + "] has failed.");
    } else {
        nodeFound = true;
        // The minor of a raw device is its number: a node with minor 3 leads to /dev/raw/raw3. For
        // a block volume the name is computed as well but not used.
        rawPath = kRawPrefix + std::to_string(kx_fs_minor(nodeStatus.device));
    }

    if (characterVolume && !rawPath.empty()) {
        // Another process may have bound the number since: only this
        // snapshot's binding is released.
        if (!releasable && device.device != 0) {
            // Compares with every binding, since one block device can have several: with raw2 and
            // raw3 listed, a node for raw3 is still recognised.
            for (const std::string& bound : rawBindings(device.device))
                releasable = releasable || bound == rawPath;
        }
        // Leaving the binding is not an error; the node and folders are still cleaned up below.
        if (!releasable) {
            m_oDebug.DebugLvl(kUnmount, 0, m_jobId, "%s is not known to bind %s; the binding is left in place",
                              rawPath.c_str(), a_device.c_str());
        } else {
            KxLogWrite(0, kUnmount, __LINE__, m_jobId, "Removing device %s pointing to %s...", rawPath.c_str(),
                       a_device.c_str());
            int attempts = 0;
            if (!GetRegInt(nullptr, "nUnmountRetries", &attempts))
                attempts = kDefaultUnbindAttempts;
            // Binding a raw device to major 0, minor 0 is how the raw command releases it.
            const Argv unbind = {"raw", rawPath, "0", "0"};
            for (;;) {
                std::string output, errorText;
                if (KxProcess::system(unbind, output, errorText) == 0)
                    break;
                m_oDebug.DebugLvl(kUnmount, 2, m_jobId, "'%s' failed.\ncmdout:\n%s\ncmderr:\n%s\nretries=[%d]",
                                  commandText(unbind).c_str(), output.c_str(), errorText.c_str(), attempts);
                // The count is of runs, not of repeats: 4 gives four runs with three pauses of 5
                // seconds between them. A setting of 0 or less still gives one run.
                if (--attempts < 1)
                    return productError(kUnmount, __LINE__, kRawFailed,
                                        "Failed to delete raw device '" + rawPath + "' (" + output + ":" + errorText +
                                            ")");
                platformClock().sleep(kUnbindPause);
            }
        }
    }

    if (nodeFound && nodeStatus.device != 0) {
        int failed = files.unlink(node);
        // ENOENT means the node has gone since the stat above, which is the result wanted.
        if (failed != 0 && failed != ENOENT) {
            const std::string text = "Failed to delete device file " + node + ", errno=" + std::to_string(failed);
            m_oDebug.DebugLvl(kUnmount, 2, m_jobId, "%s", text.c_str());
            return productError(kUnmount, __LINE__, kNodeDeleteFailed, text);
        }
    }

    const std::string mountPath = a_volume.getMountPath();
    std::string folder = CRoPath::GetParent(node.c_str());
    // Climbs from the node's folder for as long as the mount path counts as its ancestor, and
    // stops at the first folder that cannot be removed. The length test keeps an empty mount path
    // and "/" out of this. A failed removal does not fail the unmount.
    while (mountPath.size() >= 2 && FXPath::IsAncestorOf(mountPath, folder, false)) {
        if (CRoDirectory::Remove(folder.c_str(), false, false).IsError())
            break;
        folder = CRoPath::GetParent(folder.c_str());
    }
    return CRoError();
}
