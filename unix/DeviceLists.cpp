/*
 * Lists the host's disks and describes single devices for callers. Both getDeviceList and
 * getDeviceListv2 get their names from deviceNames, which tries a configured script, an installed
 * script and at last treeDeviceList; the first then packs the names into a caller's buffer, the
 * second hands back the vector. getDeviceInfo turns one name into its block name, character name
 * and children through the device tree. getOSDeviceList stands apart and takes its names from the
 * output of fdisk. The two methods that fill a buffer answer with a byte count when it is absent
 * or too small.
 */
#include <limits.h>

#include <climits>
#include <cstring>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "CRoPath.h"
#include "KXPI_PlatformBase.h"
#include "KXSnapOSUtilUNIX.h"
#include "KxDeviceTree.h"
#include "KxProcess.h"
#include "SMVolSnapInfo.h"
#include "linux/KXSOUtilLinux.h"
#include "unix/DeviceQueries.h"
#include "virt/KXSnapPRDMGuest.h"

namespace {

constexpr int kMountOperation = 2;
constexpr size_t kScriptPathSize = 2048;

// The SCSI disks with every multipath device standing in for its paths:
// the multipath devices in reverse tree order, then the SCSI disks left, in
// tree order. Indexes by name keep each look-up O(1).
bool treeDeviceList(EvDebug& a_log, long a_jobId, const char* a_function, std::vector<std::string>& a_names)
{
    CRoError error;
    std::list<SP<KxDevice>> devices = KxDeviceTree::getAllDevices(KxDevice::DISK_SCSI, &error);
    if (error.IsError()) {
        a_log.DebugLvl(a_function, -1, a_jobId, "KxDeviceTree::getAllDevices(KxDevice::DISK_SCSI) failed, error=%s",
                       error.AsString().c_str());
        return false;
    }
    std::list<SP<KxDevice>> multipath = KxDeviceTree::getAllDevices(KxDevice::DISK_MPIO, &error);
    if (error.IsError()) {
        a_log.DebugLvl(a_function, -1, a_jobId, "KxDeviceTree::getAllDevices(KxDevice::DISK_MPIO) failed, error=%s",
                       error.AsString().c_str());
        return false;
    }
    using Position = std::list<SP<KxDevice>>::iterator;
    // Holds iterators into the list itself. Erasing one std::list node or pushing another leaves
    // the remaining iterators valid, so this index survives the edits below; a vector would not
    // allow that.
    std::unordered_map<std::string, std::list<Position>> scsiByName;  // SCSI nodes by name, in list order
    std::unordered_map<std::string, size_t> namesInList;
    for (Position it = devices.begin(); it != devices.end(); ++it) {
        // A null node stays in the list without an index entry, and the final loop then fails the
        // whole call on it.
        if (!*it)
            continue;
        scsiByName[(*it)->getName()].push_back(it);
        ++namesInList[(*it)->getName()];
    }
    // With SCSI disks sda, sdb, sdc and a multipath device mpatha over sda and sdb, the two paths
    // are erased and mpatha is pushed to the front, giving mpatha, sdc. A second multipath device
    // would land before mpatha.
    for (const SP<KxDevice>& device : multipath) {
        if (!device)
            continue;
        for (const SP<KxDevice>& child : device->getChildren()) {
            if (!child || child->getType() != KxDevice::DISK_SCSI)
                continue;
            auto found = scsiByName.find(child->getName());
            if (found == scsiByName.end() || found->second.empty())
                continue;
            // The node goes first and its iterator is popped at once, since it dangles after the
            // erase. Of several nodes with the same name, the earliest in the list is removed.
            devices.erase(found->second.front());
            found->second.pop_front();
            --namesInList[child->getName()];
        }
        // A name not seen before starts at 0 here. The count keeps a multipath device from being
        // added twice, or beside a SCSI node of the same name that is still listed.
        size_t& present = namesInList[device->getName()];
        if (present == 0) {
            devices.push_front(device);
            ++present;
        }
    }
    for (const SP<KxDevice>& device : devices) {
        if (!device) {
            // Names appended before this point stay in a_names. getDeviceListv2 clears them on
            // failure and getDeviceList drops its local vector.
            a_log.DebugLvl(a_function, -1, a_jobId, "*it is NULL");
            return false;
        }
        a_names.push_back(device->getName());
    }
    return true;
}

} // namespace

// The host's disks: from the "GetDeviceList" script, else the install
// directory's script, else the device tree. On a physical-RDM mount job the
// proxy presents the snapshot LUNs first (and the local bus is refreshed
// when it asks).
bool KXSnapOSUtilUNIX::deviceNames(const char* a_arg1, const std::string& a_listType, char a_separator,
                                   const char* a_function, std::vector<std::string>& a_names)
{
    // A nested call skips this block and goes straight to the listing.
    if (m_bRDMActive && m_pVolSnapInfo && m_pVolSnapInfo->getSnapOpType() == kMountOperation &&
        !IsNestedPRDMCall()) {
        enterPRDMCntx();
        // Each way out after enterPRDMCntx, be it the early return, an exception or the normal
        // end, must run exitPRDMCntx exactly once. A new return inside the block needs its own
        // call.
        try {
            std::unique_ptr<KXSnapPRDMGuest> handler = newPRDMGuestHandler(this, m_pVolSnapInfo, false);
            bool refresh = false;
            std::list<std::string> targets, deletions;
            if (!handler->getDeviceListFromESXForPRDM(a_listType, a_separator, refresh, targets, deletions)) {
                m_oDebug.DebugLvl(a_function, -1, m_jobId, "Failed to get device list from ESX host for pRDM operation.");
                exitPRDMCntx();
                return false;
            }
            if (refresh) {
                // The arrays only borrow the characters of targets and deletions, so both lists
                // must stay unchanged until refreshBus returns. A null pointer ends each array,
                // and an empty list yields just that null.
                std::vector<const char*> targetArray, deletionArray;
                for (const std::string& target : targets)
                    targetArray.push_back(target.c_str());
                for (const std::string& deletion : deletions)
                    deletionArray.push_back(deletion.c_str());
                targetArray.push_back(nullptr);
                deletionArray.push_back(nullptr);
                refreshBus(a_arg1, targetArray.data(), deletionArray.data());
            }
        } catch (...) {
            exitPRDMCntx();
            throw;
        }
        exitPRDMCntx();
    }

    char configured[kScriptPathSize] = {};
    // The tests run left to right, and the first one that fails passes control to the installed
    // script. A script that fails is therefore not an error of this method, only a reason to try
    // the next source.
    if (GetRegStr(nullptr, "GetDeviceList", configured, sizeof configured) && configured[0] &&
        CRoPath::IsFile(configured) && runListingScript(m_oDebug, m_jobId, a_function, configured, a_names))
        return true;
    KXPI_PlatformBase platform;
    const std::string installed = std::string(platform.getHomeDirectory()) + "/getDevideList.sh";
    if (CRoPath::IsFile(installed.c_str()) && runListingScript(m_oDebug, m_jobId, a_function, installed, a_names))
        return true;
    // Drops whatever a failed script left behind, so that the tree's names stand alone.
    a_names.clear();
    return treeDeviceList(m_oDebug, m_jobId, a_function, a_names);
}

// Returns 0 when the list was copied, -1 on failure, and otherwise the bytes the buffer must have,
// terminating NUL included. A null a_listType counts as an empty one.
int KXSnapOSUtilUNIX::getDeviceList(const char* a_arg1, const char* a_listType, char a_separator, int a_length,
                                    char* a_buffer)
{
    static const char* kFunction = "KXSnapOSUtilUNIX::getDeviceList";
    std::vector<std::string> names;
    if (!deviceNames(a_arg1, a_listType ? a_listType : "", a_separator, kFunction, names))
        return -1;
    // Each name gets a separator in front, so the size already equals the joined text plus its
    // NUL. With ',' the names sda and sdb give ",sda,sdb", 8 bytes, and the caller receives
    // "sda,sdb" and a NUL, also 8.
    std::string working;
    for (const std::string& name : names)
        (working += a_separator) += name;
    m_oDebug.DebugLvl(kFunction, 2, m_jobId, "device list [%s]", working.c_str());
    const size_t length = working.size();
    if (length > static_cast<size_t>(INT_MAX)) {
        m_oDebug.DebugLvl(kFunction, -1, m_jobId, "The device list needs %zu bytes; refused", length);
        return -1;
    }
    if (!a_buffer) {
        m_oDebug.DebugLvl(kFunction, -1, m_jobId, "buf is NULL. length of the result is %llu",
                          static_cast<unsigned long long>(length));
        return static_cast<int>(length);
    }
    // The sign is tested before the cast, because a negative length would become a huge size_t and
    // pass as large enough.
    if (a_length < 0 || static_cast<size_t>(a_length) < length) {
        m_oDebug.DebugLvl(kFunction, -1, m_jobId, "buf is too small. provided:%d needed:%llu", a_length,
                          static_cast<unsigned long long>(length));
        return static_cast<int>(length);
    }
    // Without names there is no leading separator to step over, so the copy below would read past
    // the end. A zero-length buffer is left untouched.
    if (length == 0) {
        if (a_length > 0)
            a_buffer[0] = '\0';
        return 0;
    }
    std::memcpy(a_buffer, working.c_str() + 1, length);  // without the leading separator, with the NUL
    return 0;
}

bool KXSnapOSUtilUNIX::getDeviceListv2(const std::string& a_arg1, const std::string& a_listType,
                                       std::vector<std::string>& a_names)
{
    static const char* kFunction = "KXSnapOSUtilUNIX::getDeviceListv2";
    // The vector is emptied on entry and again on failure, so a caller never sees old or partial
    // names. The joined string serves only the log line.
    a_names.clear();
    if (!deviceNames(a_arg1.c_str(), a_listType, '|', kFunction, a_names)) {
        a_names.clear();
        return false;
    }
    std::string working;
    for (const std::string& name : a_names)
        (working += '|') += name;
    m_oDebug.DebugLvl(kFunction, 2, m_jobId, "device list [%s]", working.c_str());
    return true;
}

KXSO::DeviceInfo KXSnapOSUtilUNIX::getDeviceInfo(const char*, const char* a_device)
{
    KXSO::DeviceInfo info;
    std::memset(&info, 0, sizeof info);
    if (!a_device)
        return info;
    // The conversions write up to a path's length; the fields hold 1,023 characters.
    auto copyField = [](char* a_field, const char* a_text) {
        // The cap is taken from blockDevice for each target, so charDevice and the childDevices
        // entries must not be smaller than that field.
        const size_t length = ::strnlen(a_text, sizeof(info.blockDevice) - 1);
        std::memcpy(a_field, a_text, length);
        a_field[length] = '\0';
    };
    char converted[PATH_MAX] = {};
    ConvertCharToBlockDevice(a_device, converted);
    copyField(info.blockDevice, converted);
    // Clearing keeps the block name from showing up as the character device should the conversion
    // write nothing.
    std::memset(converted, 0, sizeof converted);
    ConvertBlockToCharDevice(info.blockDevice, converted);
    copyField(info.charDevice, converted);

    CRoError error;
    SP<KxDevice> device = KxDeviceTree::getDevice(info.blockDevice, &error);
    // A failed look-up still returns the two names found so far, with the child fields left
    // zeroed.
    if (!device || error.IsError())
        return info;
    size_t field = 0;
    for (const SP<KxDevice>& child : device->getChildren()) {
        // At most four children are reported. A null child uses up its slot and leaves it empty,
        // so the others keep their positions.
        if (field == 4)
            break;
        if (child)
            copyField(info.childDevices[field], child->getName());
        ++field;
    }
    return info;
}

int KXSnapOSUtilUNIX::CheckDiskStatus(const char*) { return 0; }

int KXSnapOSUtilUNIX::getOSDeviceList(const char*, const char*, char a_separator, short a_length, char* a_buffer)
{
    static const char* kFunction = "KXSnapOSUtilUNIX::getOSDeviceList";
    std::string output;
    int status = KxProcess::system({"/sbin/fdisk", "-l"}, &output, nullptr);
    if (status != 0 || output.empty()) {
        EvDebug log;
        log.DebugLvl("getDeviceList", -1, m_jobId, "\"/sbin/fdisk -l\" failed: unable to dump partition tables.");
        return -1;
    }
    std::string result;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        // The caller reads the list as a C string: a line's text ends at a NUL.
        const std::string whole = output.substr(start, end - start);
        const std::string line = whole.substr(0, whole.find('\0'));
        start = end + 1;
        std::string name;
        if (line.compare(0, 5, "/dev/") == 0) {
            name = skipToSpace(line.c_str());
        } else {
            // Handles lines with the device inside the text. In "Disk /dev/sda: 20 GiB" the path
            // starts at 5 and the colon after it is at 13, so 8 characters, "/dev/sda", are taken.
            // A line without both parts gives no name and is skipped.
            size_t dev = line.find("/dev/");
            size_t colon = dev == std::string::npos ? std::string::npos : line.find(':', dev);
            if (colon != std::string::npos)
                name = line.substr(dev, colon - dev);
        }
        if (name.empty())
            continue;
        if (!result.empty())
            result += a_separator;
        result += name;
    }
    m_oDebug.DebugLvl(kFunction, 2, m_jobId, "Result string is:\n[%s]", result.c_str());
    const size_t needed = result.size() + 1;
    // The caller states its buffer size as a short, so a list above that range could never be
    // fetched and is refused rather than reported as a size.
    if (!fitsShortSize(m_oDebug, m_jobId, kFunction, needed))
        return -1;
    if (!a_buffer || a_length < 0 || static_cast<size_t>(a_length) < needed)
        return static_cast<int>(needed);
    std::memcpy(a_buffer, result.c_str(), needed);
    return 0;
}
