/*
 * Sends a caller's SCSI command block to the device behind a path and reports the outcome as 0 or
 * a negative code. The path is first resolved to a device number, which selects a device object
 * from a cache shared between calls and guarded by a lock. The command then goes out through that
 * object's SCSI interface, after the lock is released.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "FXErrorUtil.h"
#include "KXSnapOSUtilUNIX.h"
#include "KxDeviceTree.h"
#include "KxException.h"
#include "platform/devices/DeviceNodes.h"

namespace {
// What a device without a SCSI interface answers, on every platform.
constexpr int kNotScsiDevice = -95;
} // namespace

int KXSnapOSUtilUNIX::_sendScsiCDB(const char* a_device, void* a_cdb, int a_cdbLength, void* a_data,
                                   int a_dataLength, bool a_write, bool a_read, void* a_sense, int a_senseLength,
                                   int a_timeout)
{
    static const char* kFunction = "KXSnapOSUtilUNIX::_sendScsiCDB";
    const std::string path = a_device ? a_device : "";
    DeviceNode node;
    if (int e = deviceNodes().status(path, node)) {
        m_oDebug.DebugLvl(kFunction, -1, m_jobId, "unable stat device '%s'. errno:%d-%s", path.c_str(), e,
                          std::strerror(e));
        return -e;
    }

    // Declared outside the locked block because the send below uses it once the lock is gone, so a
    // slow command does not hold up other lookups.
    SP<KxDevice> device;
    {
        KxCriticalSectionLock lock(&m_oDeviceCacheCS);
        // The key is the device number, not the path, so two paths to one device share an entry.
        auto cached = m_deviceCache.find(node.rdev);
        if (cached != m_deviceCache.end()) {
            // A node may have been re-created for another device since the
            // object was cached; only a node that still names this device
            // keeps its object.
            DeviceNode current;
            if (deviceNodes().status(cached->second->getName(), current) == 0 && current.rdev == node.rdev)
                device = cached->second;
        }
        if (!device) {
            CRoError error;
            device = KxDeviceTree::getDevice(path.c_str(), &error);
            if (!device) {
                m_oDebug.DebugLvl(kFunction, -1, m_jobId, "Failed to obtain KxDevice object for device '%s':%s.",
                                  path.c_str(), error.AsString().c_str());
                const int e = FXErrorUtil::GetErrNo(error);
                // A lookup error without a positive errno still has to read as failure, hence
                // -ENODEV.
                return e > 0 ? -e : -ENODEV;
            }
            // Overwrites an entry rejected above; a failed lookup returns earlier and leaves the
            // old one in place.
            m_deviceCache[node.rdev] = device;
        }
    }

    try {
        KxDeviceScsiIface* scsi = device->getInterface<KxDeviceScsiIface>();
        if (!scsi) {
            m_oDebug.DebugLvl(kFunction, -1, m_jobId, "device '%s' (target:%s) is not SCSI device", path.c_str(),
                              device->getName());
            return kNotScsiDevice;
        }
        CRoError error;
        if (scsi->send(a_cdb, a_cdbLength, a_data, a_dataLength, a_write, a_read, a_sense, a_senseLength, a_timeout,
                       &error) == -1) {
            m_oDebug.DebugLvl(kFunction, -1, m_jobId, "Failed to send scsi inqury cdb for '%s' (target:%s): %s",
                              path.c_str(), device->getName(), error.AsString().c_str());
            // Either sign is accepted: 5 and -5 both return -5, while 0 becomes -EIO so that
            // failure never looks like success.
            const int code = std::abs(error.GetErrorCode());
            return code > 0 ? -code : -EIO;
        }
        return 0;
    } catch (const KxException& e) {
        m_oDebug.DebugLvl(kFunction, -1, m_jobId,
                          "Failed to send scsi inqury cdb for '%s' (target:%s), caught exception: %s", path.c_str(),
                          device->getName(), e.getMessage().c_str());
        return e.getErrno() > 0 ? -e.getErrno() : -EIO;
    }
}
