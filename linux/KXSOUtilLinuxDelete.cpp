/*
 * Removes devices from this host. deleteDevice turns a name into a path, moves to the parent
 * device, and splits a multipath device into its underlying paths. Each path then goes to the
 * site's script or, when that does not remove it, to deleteOSDevice, which flushes the device and
 * has SysBlock remove the SCSI disk. A wait for the device manager closes the run, and
 * deleteDevices repeats all this for a list and gathers the failures.
 */
#include <cerrno>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "CRoPath.h"
#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXSnapOSUtilUNIX.h"
#include "KxDeviceTree.h"
#include "KxException.h"
#include "KxProcess.h"
#include "unix/UNIXHostData.h"
#include "platform/devices/SysBlock.h"
#include "platform/paths/TrustedCode.h"
#include "records/PasswordMask.h"

namespace {

constexpr int kDeleteFailed = 60608;
const std::string kDev = "/dev/";

// An NFS snapshot device (host:/path, or its "{...}" record text) has no
// device on this host to remove.
bool isNFSDevice(const std::string& a_device) { return !a_device.empty() && (a_device[0] == '{' || NFSConvert::isNFSName(a_device)); }

// A name given without "/dev/": the device sysfs lists under that one
// component, else none.
std::optional<std::string> asDevicePath(const std::string& a_device)
{
    // A text with "/dev/" in it is passed on without a look at whether the device exists;
    // deleteOSDevice finds that out later.
    if (a_device.find(kDev) != std::string::npos)
        return a_device;
    if (SysBlock::byName(a_device))
        return kDev + a_device;
    return std::nullopt;
}

// The line number is a parameter because __LINE__ in here would name this helper instead of the
// place that failed.
CRoError deleteFailed(int a_line, const std::string& a_text)
{
    return FXErrorUtil::ErrorMM(FXCodeLocation("KXSnapOSUtilUNIX", "deleteDevice", a_line), kDeleteFailed, "%s",
                                a_text.c_str());
}

} // namespace

CRoError KXSnapOSUtilUNIX::deleteDevice(const std::string& a_device)
{
    static const char* kFunction = "KXSnapOSUtilUNIX::deleteDevice";
    // An empty name is logged but counts as success, as does an NFS device below; a plain name
    // unknown to sysfs is an error.
    if (a_device.empty()) {
        m_oDebug.DebugLvl(kFunction, 0, m_jobId, "Device name is empty.");
        return CRoError();
    }
    if (isNFSDevice(a_device)) {
        m_oDebug.DebugLvl(kFunction, 1, m_jobId, "NFS device '%s' has no host device to delete", a_device.c_str());
        return CRoError();
    }
    std::optional<std::string> path = asDevicePath(a_device);
    if (!path) {
        m_oDebug.DebugLvl(kFunction, 0, m_jobId, "'%s' names no device of this host", a_device.c_str());
        return deleteFailed(__LINE__, "Failed delete device " + a_device);
    }
    std::string device = *path;

    // Zero-filled, so the test of its first character also works when the setting is present but
    // empty.
    char scriptBuffer[2048] = {};
    std::string script;
    // A script the trust rule refuses counts as none: the built-in removal runs.
    if (GetRegStr(nullptr, "DeleteDevice", scriptBuffer, sizeof scriptBuffer) && scriptBuffer[0] &&
        CRoPath::IsFile(scriptBuffer) && !trustedProgram(scriptBuffer, kFunction, m_jobId).empty())
        script = scriptBuffer;
    // The site's script removes one device; false when it did not, or when
    // the check before this run refused it.
    auto runScript = [&](const std::string& a_target) {
        if (script.empty())
            return false;
        // Checked again before each run, because the file can change between the first check and a
        // later path. The path that the check returns is the one executed.
        const std::string program = trustedProgram(script, kFunction, m_jobId);
        if (program.empty())
            return false;
        // The device is an argument of its own, so blanks or shell characters in its name need no
        // quoting.
        const std::vector<std::string> command = {program, a_target};
        std::string output, error;
        int status = KxProcess::system(command, output, error);
        if (status == 0)
            return true;
        m_oDebug.DebugLvl(kFunction, -1, m_jobId, "%s failed with error %d:\n%s", kxMaskedCommandText(command).c_str(),
                          status, error.c_str());
        return false;
    };

    // Declared outside the try block: paths collected and a removal recorded before an exception
    // are still used by the loop below.
    std::list<std::string> paths;
    bool removed = false;
    try {
        KxMPIO mpio;
        CRoError error;
        SP<KxDevice> parent = KxDeviceTree::getParentDevice(device.c_str(), &error);
        // When the parent lookup fails the given name stays in use, so the removal is still
        // attempted.
        if (!error.IsError() && parent) {
            m_oDebug.DebugLvl(kFunction, 2, m_jobId, "will be using device '%s' instead of '%s'", parent->getName(),
                              device.c_str());
            device = parent->getName();
        } else {
            m_oDebug.DebugLvl(kFunction, 2, m_jobId,
                              "getParentDevice failed for device name '%s', will use device name as is",
                              device.c_str());
        }
        CRoError mpError;
        MPIOVendor_Context* context = mpio.isMPIODevice(device, &mpError);
        // No context means the device is not multipath, and it becomes the only entry of the list.
        if (!context) {
            paths.push_back(device);
        } else {
            // The underlying paths are read while the multipath device still exists, before the
            // script or the library removes it.
            paths = mpio.getUnderlyingDevices(context, device, &mpError);
            removed = runScript(device);
            if (!removed) {
                // Zero means removed. Otherwise the multipath device joins the list behind its own
                // paths, and the loop offers it to the script once more; deleteOSDevice refuses
                // multipath devices.
                if (mpio.deleteMPIODevice(context, device, &mpError) == 0)
                    removed = true;
                else
                    paths.push_back(device);
            }
        }
    } catch (const KxException& e) {
        m_oDebug.DebugLvl(kFunction, -1, m_jobId, "MPIO exception on dev %s. Error %s", device.c_str(), e.what());
        paths.push_back(device);
    }
    for (const std::string& one : paths) {
        // The script goes first; deleteOSDevice runs only when there is no script or it did not
        // succeed.
        if (runScript(one) || deleteOSDevice(one.c_str()))
            removed = true;
    }
    // Runs after failed removals too. Zero asks for no wait of its own, but the configured delay
    // can still add one.
    waitForSettle(0);
    if (removed)
        return CRoError();
    return deleteFailed(__LINE__, "Failed delete device " + device);
}

CRoError KXSnapOSUtilUNIX::deleteDevices(std::list<std::string> a_devices)
{
    std::string failed;
    // One failure does not stop the rest; the failed names are collected into a single error.
    for (const std::string& device : a_devices)
        if (deleteDevice(device).IsError())
            failed += " " + device;
    if (failed.empty())
        return CRoError();
    return FXErrorUtil::ErrorMM(FXCodeLocation("KXSnapOSUtilUNIX", "deleteDevices", __LINE__), kDeleteFailed,
                                "failed delete devices: %s", failed.c_str());
}

bool KXSnapOSUtilUNIX::deleteOSDevice(const char* a_device)
{
    static const char* kFunction = "KXSnapOSUtilUNIX::deleteOSDevice";
    const std::string given = a_device ? a_device : "";
    if (given.empty() || isNFSDevice(given))
        return true;  // nothing of this host to remove
    std::optional<std::string> path = asDevicePath(given);
    if (!path) {
        m_oDebug.DebugLvl(kFunction, 0, m_jobId, "Failed to delete device :%s names no device of this host",
                          given.c_str());
        return false;
    }
    // A device that is already gone counts as deleted, so a second call for the same path
    // succeeds.
    std::optional<BlockDevice> block = SysBlock::byPath(*path);
    if (!block) {
        m_oDebug.DebugLvl(kFunction, 1, m_jobId, "Device %s no longer exists; nothing to delete", path->c_str());
        return true;
    }
    // A partition goes with its whole disk.
    const std::string kernelName = block->partition > 0 && !block->disk.empty() ? block->disk : block->name;
    m_oDebug.DebugLvl(kFunction, 2, m_jobId, "Flushing device %s", kernelName.c_str());
    // Buffered data is written out while the device is still there. The flush addresses the given
    // path, whereas the removal below uses the kernel name: for /dev/sdb1 these are /dev/sdb1 and
    // sdb. A failed flush is logged and does not stop the removal.
    const std::vector<std::string> flush = {"/sbin/blockdev", "--flushbufs", *path};
    std::string output, error;
    int status = KxProcess::system(flush, output, error);
    if (status != 0)
        m_oDebug.DebugLvl(kFunction, 0, m_jobId, "Failed to flush device %s:%d:%s", path->c_str(), status,
                          error.c_str());
    // Multipath devices are removed through KxMPIO in deleteDevice; here they are refused.
    if (block->isMultipath()) {
        m_oDebug.DebugLvl(kFunction, 0, m_jobId, "Failed to delete device :%s is a multipath device",
                          path->c_str());
        return false;
    }
    // Without a delete file there is nothing for the SCSI removal to act on. The device stays, and
    // the result is still true.
    if (!block->scsiDelete) {
        m_oDebug.DebugLvl(kFunction, 1, m_jobId, "Device %s has no SCSI delete file; left to its owner",
                          kernelName.c_str());
        return true;
    }
    m_oDebug.DebugLvl(kFunction, 2, m_jobId, "Deleting device %s", kernelName.c_str());
    std::string why;
    if (SysBlock::removeScsiDevice(kernelName, why))
        return true;
    m_oDebug.DebugLvl(kFunction, 0, m_jobId, "Failed to delete device :%s", why.c_str());
    return false;
}
