/*
 * Serves single values of a snapshot by numeric key, as an int, a long, a caller's character
 * buffer or a std::string. A getter first checks that the snapshot entry exists, then fetches the
 * volume, by way of the snapshot's map entry, for the keys listed as needing it, and then picks
 * the source by key. Both string getters go through valueText, so a key added there reaches both.
 * A missing entry or refused key is logged under the getter's name and returned as 1 or false.
 */
#include <cstdlib>
#include <string>

#include "KXSOSnapInfo.h"
#include "engineinfo/CallerBuffer.h"
#include "engineinfo/MetaDataList.h"
#include "platform/services/KXTessel.h"

namespace {

constexpr const char* kNotInitialized = "Snap element not initialized.";
constexpr const char* kNoMapEntry = "Unable to find snap in the volSnapMap list.";
constexpr const char* kNoVolume = "Unable to find volume in the Volume list.";
constexpr const char* kBadKey = "Incorrect key [%d] passed.";

// Integer keys that read the snapshot's volume.
bool intKeyNeedsVolume(int a_nKey)
{
    // Each key whose case in getValueInt dereferences volume has to be listed here, because the
    // pointer stays null for the others. Listing a key also makes it fail when the snapshot has no
    // map entry or volume.
    switch (a_nKey) {
    case 1: case 3: case 8: case 11: case 13: case 14: case 15: case 16: case 17: case 18: case 22: case 23: case 29:
        return true;
    default:
        return false;
    }
}

bool textKeyNeedsVolume(int a_nKey) { return a_nKey == 9 || a_nKey == 10 || a_nKey == 19 || a_nKey == 20 || a_nKey == 21; }

// The hypervisor type of a VM job's mount travels in transient job metadata.
constexpr int kMountOperation = 7;
constexpr int kHypervisorEngine = 58;
constexpr int kHypervisorKey = 22;
constexpr int kHypervisorTypeMetaData = 92;
constexpr int kOtherSnapTextMetaData = 6;

} // namespace

// Goes from the snapshot to its map entry and from there, by volume id, to the volume. A break in
// either step is logged under the caller's function name and gives null, so callers need not log
// again.
SMVolumeInfo* KXSOSnapInfo::snapVolume(const char* a_pszFunction)
{
    VolSnapMapEntry map = volSnapMapEntry();
    if (!map) {
        logMessage(-1, a_pszFunction, kNoMapEntry);
        return nullptr;
    }
    SMVolumeInfo* volume = volumeEntry(map->getSMVolumeId());
    if (!volume)
        logMessage(-1, a_pszFunction, kNoVolume);
    return volume;
}

// Returns 0 with a_nValue set, or 1 after logging, with a_nValue left as it was.
int KXSOSnapInfo::getValueInt(short a_nKey, int& a_nValue)
{
    static const char* const kFunction = "KXSOSnapInfo::getValueInt";
    SnapEntry snap = snapEntry();
    if (!snap) {
        logMessage(-1, kFunction, kNotInitialized);
        return 1;
    }
    // Operation, key and engine must all agree. The type is then read from job metadata, so this
    // path works without a map entry or volume. Key 22 with another operation or engine goes on to
    // the switch and needs the volume.
    if (m_volSnapInfo.getSnapOpType() == kMountOperation && a_nKey == kHypervisorKey &&
        m_volSnapInfo.getSnapShotEngineId() == kHypervisorEngine) {
        std::string text;
        {
            // The iterator points into the shared list, so the text is copied out before the lock
            // ends with this block; the parsing below no longer needs it.
            KxCriticalSectionLock lock(&snapCSLock);
            auto it = MetaDataList::find(m_volSnapInfo, MetaDataList::kRefJob, 0, kHypervisorTypeMetaData);
            if (it == m_volSnapInfo.metaDataListEnd()) {
                logMessage(-1, kFunction, "Unable to find hypervisor type transient metadata.");
                return 1;
            }
            text = it->getMetaData();
        }
        // strtol reads the leading number only: "12x" gives 12, and a text that starts with no
        // number gives 0, which is still returned as success.
        a_nValue = static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
        return 0;
    }
    SMVolumeInfo* volume = nullptr;
    if (intKeyNeedsVolume(a_nKey) && !(volume = snapVolume(kFunction)))
        return 1;
    switch (a_nKey) {
    case 1: a_nValue = volume->getAppId(); break;
    case 2: a_nValue = m_volSnapInfo.getSourceClientId(); break;
    case 3: a_nValue = volume->getMountProxyId(); break;
    case 4: a_nValue = m_volSnapInfo.getMountHostId(); break;
    case 6: a_nValue = snap->getCreationTime(); break;
    case 7: a_nValue = m_volSnapInfo.getOpSource(); break;
    case 8: a_nValue = volume->getMountPathFlag(); break;
    case 11: a_nValue = volume->getTesselId(); break;
    case 12: a_nValue = m_volSnapInfo.getJobId(); break;
    case 13: a_nValue = volume->getJobId(); break;
    case 14: a_nValue = static_cast<int>(volume->getVolumeFlags()); break;
    case 15: a_nValue = volume->getAppTypeId(); break;
    case 16: a_nValue = volume->getCopyId(); break;
    case 17: a_nValue = volume->getCreationTime(); break;
    case 18: {
        int number = 0;
        // The number goes to a local first, so a failed call leaves a_nValue untouched.
        if (KXTessel(volume->getTesselId()).getTesselNumber(number, nullptr) != 0) {
            logMessage(-1, kFunction, "Unable to get Tessel number for TesselId[%d].", volume->getTesselId());
            return 1;
        }
        a_nValue = number;
        break;
    }
    case 22: {
        KxCriticalSectionLock lock(&snapCSLock);  // read from the metadata list
        a_nValue = m_volSnapInfo.getHypervisorType(volume->getSMVolumeId());
        break;
    }
    case 23: a_nValue = m_volSnapInfo.getMountJobId(); break;
    case 24: a_nValue = m_volSnapInfo.getSnapActionFlags(); break;
    case 25: a_nValue = m_volSnapInfo.getCopyType(); break;
    case 28: a_nValue = m_volSnapInfo.getSCSIServerMountHostId(); break;
    case 29: a_nValue = volume->getArchFileId(); break;
    case 31: a_nValue = m_volSnapInfo.getIsSourceCopyPrimarySnap(); break;
    case 32: a_nValue = m_volSnapInfo.getSourceCopyType(); break;
    case 33: a_nValue = m_volSnapInfo.getOpSource(); break;
    default:
        logMessage(-1, kFunction, kBadKey, a_nKey);
        return 1;
    }
    return 0;
}

// The text of a string key, for both string slots; false with the reason
// logged when the key is refused or its source is missing.
bool KXSOSnapInfo::valueText(short a_nKey, const char* a_pszFunction, std::string& a_strValue)
{
    SMVolumeInfo* volume = nullptr;
    if (textKeyNeedsVolume(a_nKey) && !(volume = snapVolume(a_pszFunction)))
        return false;
    switch (a_nKey) {
    case 5: a_strValue = m_volSnapInfo.getMountHostName(); break;
    case 9: a_strValue = volume->getMountPath(); break;
    case 10: a_strValue = volume->getSourcePath(); break;
    case 19: a_strValue = volume->getSourceDevice(); break;
    case 20: a_strValue = volume->getSourceGUID(); break;
    case 21: a_strValue = m_volSnapInfo.getESXServerCredentials(volume->getSMVolumeId()); break;
    case 26: a_strValue = m_volSnapInfo.getArrayReplGroupInfo(); break;
    case 27: a_strValue = m_volSnapInfo.getArrayReplPairInfo(); break;
    // Key 30 ends here when it comes from getValueString, since getValueStringv2 handles it
    // without calling valueText.
    default:
        logMessage(-1, a_pszFunction, kBadKey, a_nKey);
        return false;
    }
    return true;
}

int KXSOSnapInfo::getValueString(short a_nKey, char* a_pszValue, short& a_nLen)
{
    static const char* const kFunction = "KXSOSnapInfo::getValueString";
    if (!snapEntry()) {
        logMessage(-1, kFunction, kNotInitialized);
        return 1;
    }
    // Runs ahead of valueText so that it also takes effect when the key is refused.
    CallerBuffer::zero(a_pszValue, a_nLen);
    std::string value;
    if (!valueText(a_nKey, kFunction, value))
        return 1;
    return CallerBuffer::copyOut(value, a_pszValue, a_nLen);
}

bool KXSOSnapInfo::getValueStringv2(short a_nKey, std::string& a_strValue)
{
    static const char* const kFunction = "KXSOSnapInfo::getValueStringv2";
    // Cleared before any check, so each failing path leaves an empty string rather than an earlier
    // value.
    a_strValue.clear();
    if (!snapEntry()) {
        logMessage(-1, kFunction, kNotInitialized);
        return false;
    }
    if (a_nKey != 30) {
        std::string value;
        if (!valueText(a_nKey, kFunction, value))
            return false;
        a_strValue = value;
        return true;
    }
    // The text kept with the other snapshot of the same volume.
    VolSnapMapEntry own = volSnapMapEntry();
    if (!own) {
        logMessage(-1, kFunction, kNoMapEntry);
        return false;
    }
    int volumeId = own->getSMVolumeId();
    int ownMapId = own->getSMVolSnapMapId();
    int otherSnapId = 0;
    bool found = false;
    // An entry counts when it has the same volume but another snapshot id and another map id. With
    // volume 5, snapshot 10 and map id 100 here, an entry with volume 5, snapshot 11 and map id
    // 101 matches; one with volume 6 or snapshot 10 does not. The first match in list order is
    // used.
    for (auto it = m_volSnapInfo.volSnapMapListBegin(); it != m_volSnapInfo.volSnapMapListEnd(); ++it) {
        if (it->getSMVolumeId() == volumeId && it->getSMSnapId() != m_nSnapId && it->getSMVolSnapMapId() != ownMapId) {
            otherSnapId = it->getSMSnapId();
            found = true;
            break;
        }
    }
    if (!found) {
        logMessage(-1, kFunction, kNoMapEntry);
        return false;
    }
    KxCriticalSectionLock lock(&snapCSLock);
    auto it = MetaDataList::find(m_volSnapInfo, MetaDataList::kRefSnap, otherSnapId, kOtherSnapTextMetaData);
    if (it == m_volSnapInfo.metaDataListEnd()) {
        logMessage(-1, kFunction, "Unable to find meta data in the list.");
        return false;
    }
    a_strValue = it->getMetaData();
    return true;
}

// Counterpart of getValueInt for the two keys with extended flags, 14 and 24. It returns 0 or 1 in
// the same way and refuses other keys.
int KXSOSnapInfo::getValueExInt(short a_nKey, long& a_nValue)
{
    static const char* const kFunction = "KXSOSnapInfo::getValueExInt";
    if (!snapEntry()) {
        logMessage(-1, kFunction, kNotInitialized);
        return 1;
    }
    if (a_nKey == 14) {
        SMVolumeInfo* volume = snapVolume(kFunction);
        if (!volume)
            return 1;
        a_nValue = volume->getVolumeFlagsEx();
        return 0;
    }
    if (a_nKey == 24) {
        a_nValue = m_volSnapInfo.getSnapActionFlagsEx();
        return 0;
    }
    logMessage(-1, kFunction, kBadKey, a_nKey);
    return 1;
}
