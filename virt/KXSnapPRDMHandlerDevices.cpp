/*
 * Builds the device list for a physical-RDM attach or detach from the snapshots' mount records,
 * and asks the VMware utility for ESX device lists and bus refreshes. Results meant for later
 * steps go into the job's metadata: refresh paths, newly seen devices and SCSI controller numbers
 * are each saved as bar-terminated items under their own key. The controller list that
 * saveSCSIControllersForRefresh writes is the one getCachedSCSIControllers reads back. The mount
 * index is a cached view of the mount records, so the methods that delete those records or have
 * the snap engine write them drop it afterwards.
 */
#include <cstdlib>
#include <memory>
#include <new>
#include <unordered_set>

#include "KXSnapEngine.h"
#include "KXSnapOSUtilVMware.h"
#include "PRDMMountDevices.h"
#include "SMVolSnapInfo.h"
#include "virt/KXSnapPRDMHandler.h"
#include "virt/PRDMMountIndex.h"
#include "virt/PRDMText.h"

namespace {

constexpr int kAttachMode = 2;
constexpr int kDetachMode = 3;
// First buffer size tried by getDeviceListForRDMInternal; a larger one is taken from the utility's
// own result.
constexpr int kDeviceListSize = 4096;
constexpr int kDeviceListResizes = 3;
// Subtracted from the controller key inside a disk name, so key 1001 becomes controller 1.
constexpr int kControllerKeyBase = 1000;

// Reads the number at the start and ignores what follows it; text that does not start with a
// number gives 0.
int leadingInt(const std::string& a_text) { return static_cast<int>(std::strtol(a_text.c_str(), nullptr, 10)); }

} // namespace

// Appends to a_devices and keeps what is already there. A false return can leave the entries of
// earlier snapshots in the list, so after a failure it must not be taken as complete.
bool KXSnapPRDMHandler::preparePRDMMountDevices(int a_mode, PRDMMountDevices& a_devices)
{
    const char* function = "KXSnapPRDMHandler::prepareForPRDMMountOfDevices";
    if (!m_pVolSnapInfo)
        return false;
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    std::string refresh;
    a_devices.devices.reserve(a_devices.devices.size() + static_cast<size_t>(job.numOfSnap()));
    for (auto snap = std::as_const(job).snapListBegin(); snap != std::as_const(job).snapListEnd(); ++snap) {
        std::string text;
        // A missing record ends an attach, which cannot go on without the device path, while a
        // detach skips that snapshot because it has nothing recorded to detach.
        if (!job.getMetaData(kPRDMSnapRefType, snap->getSMSnapId(), kPRDMMountMetaData, text)) {
            if (a_mode == kAttachMode) {
                m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to get the device info from Snap metadata.");
                return false;
            }
            if (a_mode == kDetachMode) {
                m_oDebug.DebugLvl(function, 2, m_lJobId, "pRDM mount metadata is empty for the snap-[%d]",
                                  snap->getSMSnapId());
                continue;
            }
        }
        size_t begin = 0, end = 0;
        if (!prdmFindEntry(text, "$1mdPath", begin, end)) {
            m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to get the device path info from Snap metadata.");
            return false;
        }
        const std::string path = text.substr(begin, end - begin);
        PRDMSnapDevice device;
        // An empty disk name is logged but is no error: together with the mode it decides the
        // status set below.
        if (!prdmFindValue(text, "$2mdName", device.diskName))
            m_oDebug.DebugLvl(function, -1, m_lJobId, "disk name info is empty for the snap-[%d]", snap->getSMSnapId());
        if (!prdmLunOfPath(path, device.lunUuid)) {
            m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to get the Lun UUID from the device details.");
            return false;
        }
        // -1 marks a device that still needs work, 0 one that is done. A device without a disk
        // name therefore stays at -1 for an attach and becomes 0 for a detach.
        device.status = -1;
        // Attached already when preparing an attach; detached already when preparing a detach.
        if (a_mode == kAttachMode && !device.diskName.empty())
            device.status = 0;
        if (a_mode == kDetachMode && device.diskName.empty())
            device.status = 0;
        a_devices.devices.push_back(std::move(device));
        // Paths are collected whatever the device's status, so two snapshots with paths p1 and p2
        // give "p1|p2|". Only a detach saves the result.
        refresh += path + "|";
    }
    if (a_mode == kDetachMode && !saveInfoToPRDMMetadata("$12rfed", refresh))
        return false;
    return true;
}

bool KXSnapPRDMHandler::resetPRDMMountMetadata(PRDMMountDevices& a_devices)
{
    const char* function = "KXSnapPRDMHandler::resetPRDMMountMetadata";
    if (!m_pVolSnapInfo)
        return false;
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    // Snapshot ids are gathered first so that one pass over the metadata can delete all their
    // mount records; a set also absorbs two devices that lead to the same snapshot.
    std::unordered_set<int> snaps;
    bool ok = true;
    {
        // The enclosing block ends the life of this reference before m_mountIndex.reset() below
        // destroys the index it refers to.
        PRDMMountIndex& index = mountIndex();
        for (const PRDMSnapDevice& device : a_devices.devices) {
            const size_t position = index.positionOf(device.lunUuid);
            if (position == PRDMMountIndex::kNone) {
                m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to find the snap corresponding to the device-[%s]",
                                  device.lunUuid.c_str());
                ok = false;
                break;
            }
            snaps.insert(index.snapIdAt(position));
        }
    }
    // What was found for the devices before a failing one is deleted all the same.
    if (!snaps.empty()) {
        job.deleteMetaDataIf([&snaps](const SMMetaDataInfo& a_record) {
            return a_record.getRefType() == kPRDMSnapRefType && a_record.getMetaDataType() == kPRDMMountMetaData &&
                   snaps.count(a_record.getRefId()) != 0;
        });
        m_mountIndex.reset();
    }
    return ok;
}

bool KXSnapPRDMHandler::getDeviceListForRDMInternal(const std::string& a_vcenter, const std::string& a_listType,
                                                    const std::string& a_delimiter, std::string& a_deviceList)
{
    const char* function = "KXSnapPRDMHandler::getDeviceListForRDMInternal";
    if (!vmwareUtility(function))
        return false;
    const char delimiter = a_delimiter.empty() ? '\0' : a_delimiter[0];
    int size = kDeviceListSize;
    // A positive result is taken as the buffer size to use next, a negative one as failure. If the
    // first call with 4096 returns 9000, the second gets a buffer of 9000. Three resizes allow
    // four calls at most, so a list that keeps growing cannot loop forever.
    for (int resizes = 0;; ++resizes) {
        // The trailing parentheses zero the buffer, so a call that succeeds without writing gives
        // an empty list.
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(size)]());
        if (!buffer) {
            m_oDebug.DebugLvl(function, -1, m_lJobId, "Unable to allocate memory for device list.");
            return false;
        }
        const int result = m_pLocalOSUtil->getDeviceList(a_vcenter.c_str(), a_listType.c_str(), delimiter, size,
                                                         buffer.get());
        if (result == 0) {
            // The length is bounded by the buffer size, so a list that fills the buffer without a
            // terminator is not read past its end.
            a_deviceList.assign(buffer.get(), strnlen(buffer.get(), static_cast<size_t>(size)));
            return true;
        }
        if (result < 0 || resizes == kDeviceListResizes)
            break;
        size = result;
    }
    m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to get device list from ESX host.");
    return false;
}

bool KXSnapPRDMHandler::doRefreshBusOnESXForPRDM(const std::string& a_vcenter, const std::string&, const std::string&)
{
    const char* function = "KXSnapPRDMHandler::doRefreshBusOnESXForPRDM";
    if (!vmwareUtility(function))
        return false;
    if (m_pLocalOSUtil->refreshBusForPRDM(a_vcenter))
        return true;
    m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to refresh bus.");
    return false;
}

// Saves and processes the items of the new list that the old one lacks: with a and b before and a,
// b and c now, the saved value is "c|". Finding nothing new returns false, just as an error does,
// but is logged as information.
bool KXSnapPRDMHandler::checkForNewlyMappedDevices(const std::string& a_oldList, const std::string& a_newList,
                                                   const std::string& a_delimiter)
{
    const char* function = "KXSnapPRDMHandler::checkForNewlyMappedDevices";
    const std::vector<std::string> oldItems = prdmDelimitedItems(a_oldList, a_delimiter);
    const std::unordered_set<std::string> known(oldItems.begin(), oldItems.end());
    std::string devices;
    size_t count = 0;
    for (const std::string& item : prdmDelimitedItems(a_newList, a_delimiter)) {
        if (known.count(item))
            continue;
        devices += item + "|";
        ++count;
    }
    if (count == 0) {
        m_oDebug.DebugLvl(function, 2, m_lJobId, "No new device found after ESX bus refresh.");
        return false;
    }
    // Must come before the engine call: processVPDInfo is handed only the job, so the device list
    // can reach it only through the metadata.
    if (!saveInfoToPRDMMetadata("$10devd", devices))
        return false;
    m_oDebug.DebugLvl(function, 2, m_lJobId, "Total of [%zu] devices added after system bus refresh.", count);
    m_oDebug.DebugLvl(function, 2, m_lJobId,
                      "------------------------ Sending devices to snap engine for discovery ------------------------");
    if (!m_pSnapEngine) {
        m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to inquire device details from the snap engine.");
        return false;
    }
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    CRoError error = m_pSnapEngine->processVPDInfo(job);
    // The engine writes the mount records of the snapshots it identified.
    m_mountIndex.reset();
    m_oDebug.DebugLvl(function, 2, m_lJobId, "From Snap Engine VolSnap:Status-[%d] Err-[%d:%s]: %s", job.getStatus(),
                      job.getErrorCode(), job.getErrorString().c_str(), error.AsString().c_str());
    // Tested after the index is dropped, because the engine may have written some mount records
    // before it failed.
    if (error.IsError()) {
        m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to inquire device details from the snap engine.");
        return false;
    }
    return true;
}

bool KXSnapPRDMHandler::saveSCSIControllersForRefresh()
{
    const char* function = "KXSnapPRDMHandler::saveSCSIControllersForRefresh";
    if (!m_pVolSnapInfo)
        return false;
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    std::vector<int> controllers;
    std::unordered_set<int> seen;
    // A snapshot without a usable record or disk name is logged and skipped; the call fails only
    // when no snapshot yields a controller, or when the final save fails.
    for (auto snap = std::as_const(job).snapListBegin(); snap != std::as_const(job).snapListEnd(); ++snap) {
        std::string text, disk;
        if (!job.getMetaData(kPRDMSnapRefType, snap->getSMSnapId(), kPRDMMountMetaData, text)) {
            m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to get the device info from snap-[%d] metadata.",
                              snap->getSMSnapId());
            continue;
        }
        if (!prdmFindValue(text, "$2mdName", disk)) {
            m_oDebug.DebugLvl(function, -1, m_lJobId, "disk name info is empty for the snap-[%d]", snap->getSMSnapId());
            continue;
        }
        const size_t at = disk.find("scsi-");
        if (at == std::string::npos) {
            m_oDebug.DebugLvl(function, -1, m_lJobId, "Unable to find scsi controller info from disk name-[%s]",
                              disk.c_str());
            continue;
        }
        // Skips the five characters of "scsi-" and takes the text up to the next dash, or to the
        // end if there is none. "scsi-1001-3" gives key "1001" and so controller 1.
        const size_t begin = at + 5;
        const size_t end = disk.find('-', begin);
        const std::string key = disk.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (key.empty()) {
            m_oDebug.DebugLvl(function, -1, m_lJobId, "Invalid scsi controller key in disk name-[%s]", disk.c_str());
            continue;
        }
        const int controller = leadingInt(key) - kControllerKeyBase;
        // Several disks can share a controller; it is kept once, in the order first met, so that
        // its host is rescanned once.
        if (seen.insert(controller).second)
            controllers.push_back(controller);
    }
    std::string cache;
    for (int controller : controllers)
        cache += std::to_string(controller) + "|";
    if (cache.empty()) {
        m_oDebug.DebugLvl(function, -1, m_lJobId, "SCSI controller information is empty. Cannot save to pRDM metadata.");
        return false;
    }
    return saveInfoToPRDMMetadata("$14scctn", cache);
}

// Appends to a_controllers without clearing it, and leaves it untouched on failure.
bool KXSnapPRDMHandler::getCachedSCSIControllers(std::vector<int>& a_controllers)
{
    const char* function = "KXSnapPRDMHandler::getCachedSCSIControllers";
    std::string state, cache;
    if (!readState(function, state))
        return false;
    const bool found = prdmFindValue(state, "$14scctn", cache);
    // Wiped before the result is tested, so that both the found and the not-found path clear the
    // state text.
    prdmWipe(state);
    if (!found) {
        m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to get the cached scsi controller list from pRDM metadata.");
        return false;
    }
    for (const std::string& item : prdmBarItems(cache))
        a_controllers.push_back(leadingInt(item));
    return true;
}
