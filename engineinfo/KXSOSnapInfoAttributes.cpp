/*
 * Reads and writes the attributes of one snapshot in the job's record, such as type, flags,
 * status, devices and errors. Nearly every method looks the snapshot up anew; when it is missing,
 * getters give 0 or report failure, and setters return 1 or do nothing. Type, status and device
 * names are translated between the plug-ins' form and the record's on the way in and out. The host
 * identifier is worked out from the volume that the snapshot is mapped to.
 */
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "KXSOSnapInfo.h"
#include "engineinfo/CallerBuffer.h"
#include "engineinfo/DescriptorText.h"
#include "linux/KXSOUtilUnix.h"

namespace {

// Flag bits the library keeps for itself; plug-ins may neither set nor clear them.
constexpr uint64_t kReservedFlags = 0x3FE;
// This bit lies inside kReservedFlags, so setFlag refuses it; setSourceDevice writes it to the
// record directly.
constexpr int kSourceDeviceChanged = 0x4;
constexpr int kReplicated = 0x01000000;
constexpr int kReplicatedAsync = 0x02000000;

// The record keeps snapshot types 1 and 2 the other way round.
int swapSnapType(int a_nType)
{
    // The swap is its own inverse, 1 to 2 and back to 1, so the getter and the setter share it.
    // Other types pass unchanged.
    if (a_nType == 1)
        return 2;
    if (a_nType == 2)
        return 1;
    return a_nType;
}

// State 24 of the plug-ins is stored as 97.
constexpr int kPluginStatus24 = 24;
constexpr int kRecordStatus97 = 97;
constexpr int kDeleteFailedStatus = 21;
constexpr int kDeleteOperation = 1;

// A text opening with '{' is formatted on the way out and unescaped on the way in; anything else
// is handled as a plain name.
bool isDescriptor(const std::string& a_text) { return !a_text.empty() && a_text[0] == '{'; }

// A descriptor that contains native_netapp goes out unformatted. Only source devices have this
// exception; snapDeviceForPlugin formats every descriptor.
std::string sourceDeviceForPlugin(const std::string& a_device)
{
    if (isDescriptor(a_device) && a_device.find("native_netapp") == std::string::npos)
        return formatString(a_device);
    return a_device;
}

std::string snapDeviceForPlugin(const std::string& a_device)
{
    return isDescriptor(a_device) ? formatString(a_device) : a_device;
}

// A device name as given by a plug-in, unescaped and turned from a character
// device into its block device where there is one.
std::string deviceFromPlugin(KXSOSnapInfo& a_info, const char* a_pszName, const char* a_pszFunction)
{
    std::string device = a_pszName ? a_pszName : "";
    if (isDescriptor(device))
        device = deformatString(device);
    // Unescaping has to come first, so that the conversion sees the real name. A name that cannot
    // be converted is no error: it is logged and kept.
    std::string block;
    if (ConvertCharToBlockDevice(device, block))
        return block;
    a_info.logMessage(1, a_pszFunction, "can't convert device name '%s'. using as-is", device.c_str());
    return device;
}

} // namespace

short KXSOSnapInfo::getSnapType()
{
    SnapEntry snap = snapEntry();
    return snap ? static_cast<short>(swapSnapType(snap->getSnapType())) : 0;
}

int KXSOSnapInfo::setSnapType(short a_nType)
{
    SnapEntry snap = snapEntry();
    if (!snap)
        return 1;
    snap->setSnapType(swapSnapType(a_nType));
    return 0;
}

// True only when every bit of a_nFlag is set: flags 0x400 fail a test for 0xC00. A mask of 0 gives
// true if the snapshot exists.
bool KXSOSnapInfo::isFlagSet(int a_nFlag)
{
    SnapEntry snap = snapEntry();
    return snap && (snap->getSnapFlags() & a_nFlag) == a_nFlag;
}

int KXSOSnapInfo::setFlag(int a_nFlag)
{
    // Widened without its sign: bit 31 must not spill into bits 32 to 63.
    return setFlagEx(static_cast<long>(static_cast<uint32_t>(a_nFlag)));
}

int KXSOSnapInfo::getFlag()
{
    SnapEntry snap = snapEntry();
    return snap ? snap->getSnapFlags() : 0;
}

// One reserved bit refuses the whole mask: 0x402 returns 2 and clears nothing, because 0x2 is
// reserved. That test comes before the snapshot look-up, so 2 wins over 1. With flags 0xC00,
// clearing 0x400 leaves 0x800.
int KXSOSnapInfo::clearFlag(int a_nFlag)
{
    if (static_cast<uint32_t>(a_nFlag) & kReservedFlags)
        return 2;
    SnapEntry snap = snapEntry();
    if (!snap)
        return 1;
    int flags = snap->getSnapFlags();
    if (flags & a_nFlag)
        snap->setSnapFlags(flags & ~a_nFlag);
    return 0;
}

bool KXSOSnapInfo::isFlagSetEx(long a_nFlag)
{
    SnapEntry snap = snapEntry();
    return snap && (snap->getSnapFlagsEx() & a_nFlag) == a_nFlag;
}

// Adds the given bits and keeps the others; the record is written only if one of them is missing.
// setFlag comes through here too, so both return 1 for no snapshot and 2 for a reserved bit.
int KXSOSnapInfo::setFlagEx(long a_nFlag)
{
    if (static_cast<uint64_t>(a_nFlag) & kReservedFlags)
        return 2;
    SnapEntry snap = snapEntry();
    if (!snap)
        return 1;
    long flags = snap->getSnapFlagsEx();
    if ((flags & a_nFlag) != a_nFlag)
        snap->setSnapFlagsEx(flags | a_nFlag);
    return 0;
}

long KXSOSnapInfo::getFlagEx()
{
    SnapEntry snap = snapEntry();
    return snap ? snap->getSnapFlagsEx() : 0;
}

int KXSOSnapInfo::clearFlagEx(long a_nFlag)
{
    if (static_cast<uint64_t>(a_nFlag) & kReservedFlags)
        return 2;
    SnapEntry snap = snapEntry();
    if (!snap)
        return 1;
    long flags = snap->getSnapFlagsEx();
    if (flags & a_nFlag)
        snap->setSnapFlagsEx(flags & ~a_nFlag);
    return 0;
}

// The record's 97 comes back as 24, the reverse of setStatus.
KXSO::SnapStatus KXSOSnapInfo::getStatus()
{
    SnapEntry snap = snapEntry();
    int status = snap ? snap->getSnapStatus() : 0;
    return static_cast<KXSO::SnapStatus>(status == kRecordStatus97 ? kPluginStatus24 : status);
}

int KXSOSnapInfo::setStatus(KXSO::SnapStatus a_eStatus)
{
    SnapEntry snap = snapEntry();
    if (!snap)
        return 1;
    int status = static_cast<int>(a_eStatus);
    snap->setSnapStatus(status == kPluginStatus24 ? kRecordStatus97 : status);
    return 0;
}

int KXSOSnapInfo::getSourceDevice(char* a_pszDevice, short& a_nLen)
{
    CallerBuffer::zero(a_pszDevice, a_nLen);
    SnapEntry snap = snapEntry();
    if (!snap)
        return 1;
    return CallerBuffer::copyOut(sourceDeviceForPlugin(snap->getSnapSourceDevice()), a_pszDevice, a_nLen);
}

bool KXSOSnapInfo::getSourceDevicev2(std::string& a_strDevice)
{
    a_strDevice.clear();
    SnapEntry snap = snapEntry();
    if (!snap)
        return false;
    a_strDevice = sourceDeviceForPlugin(snap->getSnapSourceDevice());
    return true;
}

int KXSOSnapInfo::setSourceDevice(const char* a_pszDevice)
{
    SnapEntry snap = snapEntry();
    if (!snap)
        return 1;
    std::string device = deviceFromPlugin(*this, a_pszDevice, "KXSOSnapInfo::setSourceDevice");
    // The names are compared after unescaping and conversion, so giving the stored device again
    // writes nothing and raises no flag. The flag goes in through setSnapFlags because setFlag
    // would return 2 for it.
    if (device != snap->getSnapSourceDevice()) {
        snap->setSnapFlags(snap->getSnapFlags() | kSourceDeviceChanged);
        snap->setSnapSourceDevice(device);
    }
    return 0;
}

int KXSOSnapInfo::getSnapDevice(char* a_pszDevice, short& a_nLen)
{
    CallerBuffer::zero(a_pszDevice, a_nLen);
    SnapEntry snap = snapEntry();
    if (!snap)
        return 1;
    return CallerBuffer::copyOut(snapDeviceForPlugin(snap->getSnapDevice()), a_pszDevice, a_nLen);
}

bool KXSOSnapInfo::getSnapDevicev2(std::string& a_strDevice)
{
    a_strDevice.clear();
    SnapEntry snap = snapEntry();
    if (!snap)
        return false;
    a_strDevice = snapDeviceForPlugin(snap->getSnapDevice());
    return true;
}

// Converts the name like setSourceDevice, but raises no flag on a change.
int KXSOSnapInfo::setSnapDevice(const char* a_pszDevice)
{
    SnapEntry snap = snapEntry();
    if (!snap)
        return 1;
    std::string device = deviceFromPlugin(*this, a_pszDevice, "KXSOSnapInfo::setSnapDevice");
    if (device != snap->getSnapDevice())
        snap->setSnapDevice(device);
    return 0;
}

int KXSOSnapInfo::getShadowCopyId(char* a_pszId, short& a_nLen)
{
    CallerBuffer::zero(a_pszId, a_nLen);
    SnapEntry snap = snapEntry();
    if (!snap)
        return 1;
    return CallerBuffer::copyOut(snap->getShadowCopyId(), a_pszId, a_nLen);
}

bool KXSOSnapInfo::getShadowCopyIdv2(std::string& a_strId)
{
    a_strId.clear();
    SnapEntry snap = snapEntry();
    if (!snap)
        return false;
    a_strId = snap->getShadowCopyId();
    return true;
}

int KXSOSnapInfo::setShadowCopyId(const char* a_pszId)
{
    SnapEntry snap = snapEntry();
    if (!snap)
        return 1;
    snap->setShadowCopyId(a_pszId ? a_pszId : "");
    return 0;
}

// Records an error on the snapshot and on the job, so the job shows the latest one while each
// snapshot keeps its own. The job gets it even when the snapshot is missing. A null text is stored
// as "NULL".
void KXSOSnapInfo::setError(int a_nCode, const char* a_pszError)
{
    const char* text = a_pszError ? a_pszError : "NULL";
    logMessage(-1, "", "ERROR:%d:%s", a_nCode, text);
    // The groups of one grouped call report at the same moment.
    KxCriticalSectionLock lock(&snapCSLock);
    if (SnapEntry snap = snapEntry()) {
        snap->setErrorCode(a_nCode);
        snap->setErrorString(text);
        // Only a nonzero code in a delete operation marks the snapshot as failed; code 0 leaves
        // its status alone.
        if (m_volSnapInfo.getSnapOpType() == kDeleteOperation && a_nCode != 0)
            snap->setSnapStatus(kDeleteFailedStatus);
    }
    m_volSnapInfo.setErrorCode(a_nCode);
    m_volSnapInfo.setErrorString(text);
}

// Without a snapshot the text is emptied but a_nCode keeps the caller's value. A longer text is
// cut without notice: in a buffer of 8, "timed out" becomes "timed o" and a zero byte.
void KXSOSnapInfo::getError(int& a_nCode, char* a_pszError, int a_nLen)
{
    SnapEntry snap = snapEntry();
    if (!snap) {
        if (a_pszError && a_nLen > 0)
            a_pszError[0] = '\0';
        return;
    }
    a_nCode = snap->getErrorCode();
    if (a_pszError && a_nLen > 0) {
        // The whole buffer is written, so nothing of an earlier text stays
        // after this one.
        std::string text = snap->getErrorString();
        size_t n = std::min(text.size(), static_cast<size_t>(a_nLen) - 1);
        std::memcpy(a_pszError, text.data(), n);
        std::memset(a_pszError + n, 0, static_cast<size_t>(a_nLen) - n);
    }
}

int KXSOSnapInfo::setGroupId(int a_nGroupId)
{
    SnapEntry snap = snapEntry();
    if (!snap)
        return 1;
    snap->setGroupId(a_nGroupId);
    return 0;
}

int KXSOSnapInfo::getGroupId()
{
    SnapEntry snap = snapEntry();
    return snap ? snap->getGroupId() : 0;
}

int KXSOSnapInfo::getMountId()
{
    SnapEntry snap = snapEntry();
    return snap ? static_cast<int>(snap->getMountSnapId()) : 0;
}

int KXSOSnapInfo::getArrayVolumeId()
{
    SnapEntry snap = snapEntry();
    return snap ? snap->getArrayVolumeId() : 0;
}

int KXSOSnapInfo::getLunId()
{
    SnapEntry snap = snapEntry();
    return snap ? static_cast<int>(snap->getLunId()) : 0;
}

// The control host id that the setArrayInfo methods write; 0 means no array or no snapshot.
int KXSOSnapInfo::getArrayNumber()
{
    SnapEntry snap = snapEntry();
    return snap ? snap->getControlHostId() : 0;
}

long KXSOSnapInfo::getSnapReplicationStatus()
{
    SnapEntry snap = snapEntry();
    return snap ? snap->getSnapReplicationStatus() : 0;
}

// The mount host belongs to the job, so this works without the snapshot in the record.
int KXSOSnapInfo::getMountHostName(char* a_pszName, short& a_nLen)
{
    CallerBuffer::zero(a_pszName, a_nLen);
    return CallerBuffer::copyOut(m_volSnapInfo.getMountHostName(), a_pszName, a_nLen);
}

bool KXSOSnapInfo::getMountHostNamev2(std::string& a_strName)
{
    a_strName = m_volSnapInfo.getMountHostName();
    return true;
}

void KXSOSnapInfo::setSnapUsedSpaceBytes(long a_nBytes)
{
    if (SnapEntry snap = snapEntry())
        snap->setUsedSpaceBytes(a_nBytes);
}

// Keeps the engine id from before this call as the original one, so a second call replaces it:
// going from 3 to 5 and then to 7 leaves 5 as original.
void KXSOSnapInfo::setEngineId(short a_nEngineId)
{
    SnapEntry snap = snapEntry();
    if (!snap)
        return;
    int old = snap->getSnapShotEngineId();
    logMessage(0, "KXSOSnapInfo::setEngineId", "Setting engine type for snap [%d] to [%d] (old engine id [%d])",
               snap->getSMSnapId(), a_nEngineId, old);
    snap->setOriginalSnapEngineId(old);
    snap->setSnapShotEngineId(a_nEngineId);
}

short KXSOSnapInfo::getEngineId()
{
    SnapEntry snap = snapEntry();
    return snap ? static_cast<short>(snap->getSnapShotEngineId()) : 0;
}

int KXSOSnapInfo::getConnectionType()
{
    SnapEntry snap = snapEntry();
    return snap ? snap->getConnectionType() : 0;
}

int KXSOSnapInfo::setConnectionType(int a_nType)
{
    SnapEntry snap = snapEntry();
    if (a_nType < 0 || !snap)
        return 1;
    snap->setConnectionType(a_nType);
    return 0;
}

// Looks at the job's whole snapshot list, not only at this object's snapshot: one with the bit is
// enough.
bool KXSOSnapInfo::isReplicationEnabled()
{
    for (auto it = m_volSnapInfo.snapListBegin(); it != m_volSnapInfo.snapListEnd(); ++it)
        if (it->getSnapFlags() & kReplicated)
            return true;
    return false;
}

bool KXSOSnapInfo::isReplicationAsync()
{
    for (auto it = m_volSnapInfo.snapListBegin(); it != m_volSnapInfo.snapListEnd(); ++it)
        if (it->getSnapFlags() & kReplicatedAsync)
            return true;
    return false;
}

namespace {

constexpr int kAppTypeNeedingMountPath = 106;

// The host part of a source path "//host/path" or "//host:/path"; empty when
// the path names no host.
std::string hostOfSourcePath(const std::string& a_path)
{
    // For "//nas1:/vol/a" the search from 2 skips the leading slashes and finds the slash at 7;
    // the part between is "nas1:", and dropping the colon gives "nas1". A path such as "//nas1",
    // with no slash after the host, gives an empty text.
    if (a_path.compare(0, 2, "//") != 0)
        return std::string();
    size_t slash = a_path.find('/', 2);
    if (slash == std::string::npos)
        return std::string();
    std::string host = a_path.substr(2, slash - 2);
    if (!host.empty() && host.back() == ':')
        host.pop_back();
    return host;
}

} // namespace

// Goes from the snapshot to its map entry and from there to the volume by id. An empty identifier
// still counts as success here; getHostIdentifier turns it into a failure, while
// getHostIdentifierv2 returns true with an empty text.
bool KXSOSnapInfo::hostIdentifier(std::string& a_strHostId)
{
    static const char* const kFunction = "KXSOSnapInfo::getHostIdentifier";
    VolSnapMapEntry map = volSnapMapEntry();
    if (!map) {
        logMessage(-1, kFunction, "Unable to find snap in the volSnapMap list.");
        return false;
    }
    SMVolumeInfo* volume = volumeEntry(map->getSMVolumeId());
    if (!volume) {
        logMessage(-1, kFunction, "Unable to find volume in the Volume list.");
        return false;
    }
    // Application type 106 uses the volume's mount path, but only for operations 2 and 3; in other
    // cases the host is cut out of the source path.
    int opType = m_volSnapInfo.getSnapOpType();
    if (m_volSnapInfo.getAppTypeId() == kAppTypeNeedingMountPath && (opType == 2 || opType == 3))
        a_strHostId = volume->getMountPath();
    else
        a_strHostId = hostOfSourcePath(volume->getSourcePath());
    return true;
}

int KXSOSnapInfo::getHostIdentifier(char* a_pszHostId, short& a_nLen)
{
    static const char* const kFunction = "KXSOSnapInfo::getHostIdentifier";
    CallerBuffer::zero(a_pszHostId, a_nLen);
    std::string id;
    if (!snapEntry() || !hostIdentifier(id))
        return 1;
    if (id.empty()) {
        a_nLen = 0;
        logMessage(-1, kFunction, "Host identifier is empty.");
        return 1;
    }
    // Tested here before copyOut so that the log can show both lengths: a_nLen is overwritten with
    // the needed one only after the message.
    if (!CallerBuffer::fits(a_pszHostId, a_nLen, id.size())) {
        short needed = CallerBuffer::neededLength<short>(id.size());
        logMessage(-1, kFunction, "Buffer is too small. Needed %d, Provided %d", needed, a_nLen);
        a_nLen = needed;
        return 2;
    }
    return CallerBuffer::copyOut(id, a_pszHostId, a_nLen);
}

bool KXSOSnapInfo::getHostIdentifierv2(std::string& a_strHostId)
{
    a_strHostId.clear();
    if (!snapEntry())
        return false;
    return hostIdentifier(a_strHostId);
}
