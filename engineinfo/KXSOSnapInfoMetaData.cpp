/*
 * Reads and writes the job's metadata texts, which are found by reference type, reference id,
 * metadata type and, in some forms, an index. The short forms fill in the key from the object's
 * snapshot or its volume, while the Ex forms take it from the caller. Setters with a single value
 * per key share writeEntry, and addMetaData appends further entries under the same key. Every
 * public method works under snapCSLock, directly or through the method it forwards to, so an entry
 * that was found stays in place until it is read or changed.
 */
#include <cstring>
#include <string>

#include "KXSOSnapInfo.h"
#include "engineinfo/CallerBuffer.h"
#include "engineinfo/MetaDataList.h"

using namespace MetaDataList;

namespace {

constexpr int kVolumeSizeType = 47;  // kept with the volume, reached through its snapshots
constexpr int kHostInfoType = 10;
constexpr int kVsaEngine = 22;
constexpr int kVsaMountModeHidesHostInfo = 0x4;

// The keys by which the short forms find an entry of the object's snapshot:
// the volume key (type 47 only, when the snapshot has a volume) and the
// snapshot key.
struct ShortKey {
    int type;
    int snapId;
    const SMVolSnapMapInfo* map;

    bool volumeMatch(const SMMetaDataInfo& a_entry) const
    {
        // Only true for type 47 with a volume map, so for other types an entry counts as the
        // snapshot's.
        return type == kVolumeSizeType && map && matches(a_entry, kRefVolume, map->getSMVolumeId(), type);
    }
};

// The first entry with either key, through the index by reference id.
Iterator findShort(SMVolSnapInfo& a_job, const ShortKey& a_key)
{
    const SMVolSnapInfo& job = a_job;
    long first = job.findMetaDataPosition(kRefSnap, a_key.snapId, a_key.type, 0);
    if (a_key.type == kVolumeSizeType && a_key.map) {
        long volume = job.findMetaDataPosition(kRefVolume, a_key.map->getSMVolumeId(), a_key.type, 0);
        if (volume >= 0 && (first < 0 || volume < first))
            first = volume;
    }
    // The lookup yields a position, which is turned into an iterator on the non-const list so that
    // callers can change or delete the entry.
    return first < 0 ? a_job.metaDataListEnd() : a_job.metaDataListBegin() + first;
}

bool isEmptyText(const char* a_pszText) { return !a_pszText || !*a_pszText; }

// Delete (empty text), refuse (too long), update or create the entry found at
// a_it: the writing half of the short and Ex forms.
int writeEntry(SMVolSnapInfo& a_job, Iterator a_it, const char* a_pszText, int a_nRefType, int a_nRefId, int a_nType,
               bool a_bTransient)
{
    // Deleting an entry that does not exist counts as success.
    if (isEmptyText(a_pszText)) {
        if (a_it != a_job.metaDataListEnd())
            a_job.deleteMetaData(a_it);
        return 0;
    }
    // Checked before anything is changed, so a text that is too long leaves the old entry as it
    // was.
    if (std::strlen(a_pszText) > kMaxTextLength)
        return 2;
    // An existing entry only gets new text. a_bTransient, like the reference arguments, is used
    // just for an entry created here.
    if (a_it != a_job.metaDataListEnd())
        a_it->setMetaData(a_pszText);
    else
        append(a_job, a_nRefType, a_nRefId, a_nType, a_pszText, a_bTransient);
    return 0;
}

// All three parts start at 1. Entries kept under reference id 0, as the job's are, therefore
// cannot be written through setMetaDataEx or addMetaData.
bool validKey(int a_nRefType, int a_nType, int a_nRefId) { return a_nRefType >= 1 && a_nType >= 1 && a_nRefId >= 1; }

} // namespace

// Returns 1 only when the snapshot entry is missing. A missing text is not an error: the result is
// 0 with a_nLen set to 0.
int KXSOSnapInfo::getMetaData(short a_nType, char* a_pszMetaData, short& a_nLen)
{
    KxCriticalSectionLock lock(&snapCSLock);
    // Comes before the early returns, while a_nLen still holds the size given by the caller.
    CallerBuffer::zero(a_pszMetaData, a_nLen);
    if (!snapEntry())
        return 1;
    ShortKey key{a_nType, m_nSnapId, volSnapMapEntry().get()};
    Iterator it = findShort(m_volSnapInfo, key);
    if (it == m_volSnapInfo.metaDataListEnd()) {
        a_nLen = 0;
        return 0;
    }
    std::string value = it->getMetaData();
    // A VSA mount in this mode must not see the host information of the snapshot.
    if (!key.volumeMatch(*it) && a_nType == kHostInfoType && m_volSnapInfo.getSnapShotEngineId() == kVsaEngine &&
        (m_volSnapInfo.getVSAMountMode() & kVsaMountModeHidesHostInfo))
        value = "0";
    return CallerBuffer::copyOut(value, a_pszMetaData, a_nLen);
}

int KXSOSnapInfo::setMetaData(short a_nType, char* a_pszMetaData)
{
    KxCriticalSectionLock lock(&snapCSLock);
    if (!snapEntry())
        return 1;
    ShortKey key{a_nType, m_nSnapId, volSnapMapEntry().get()};
    // Decides where a new entry goes. Type 47 is filed under the volume when the snapshot has one,
    // otherwise under the snapshot; an entry already found under either key is updated where it
    // is.
    bool onVolume = a_nType == kVolumeSizeType && key.map;
    return writeEntry(m_volSnapInfo, findShort(m_volSnapInfo, key), a_pszMetaData, onVolume ? kRefVolume : kRefSnap,
                      onVolume ? key.map->getSMVolumeId() : m_nSnapId, a_nType, false);
}

// Uses the snapshot key alone, even for type 47, and marks a newly created entry as transient.
int KXSOSnapInfo::setTransMetaData(short a_nType, const char* a_pszMetaData)
{
    KxCriticalSectionLock lock(&snapCSLock);
    if (!snapEntry())
        return 1;
    return writeEntry(m_volSnapInfo, find(m_volSnapInfo, kRefSnap, m_nSnapId, a_nType), a_pszMetaData, kRefSnap,
                      m_nSnapId, a_nType, true);
}

int KXSOSnapInfo::getMetaDataEx(short a_nRefType, short a_nType, int a_nRefId, char* a_pszMetaData, short& a_nLen,
                                short a_nIndex)
{
    KxCriticalSectionLock lock(&snapCSLock);
    // Reference id 0 stands for the object's own snapshot, but only with the snapshot reference
    // type. For other types 0 is searched as given, which is how job entries are reached.
    if (a_nRefId == 0 && a_nRefType == kRefSnap)
        a_nRefId = m_nSnapId;
    CallerBuffer::zero(a_pszMetaData, a_nLen);
    Iterator it = find(m_volSnapInfo, a_nRefType, a_nRefId, a_nType, a_nIndex);
    if (it == m_volSnapInfo.metaDataListEnd()) {
        a_nLen = 0;
        return 0;
    }
    return CallerBuffer::copyOut(it->getMetaData(), a_pszMetaData, a_nLen);
}

// Unlike getMetaDataEx, this does not replace reference id 0 by the own snapshot; validKey refuses
// it with 1.
int KXSOSnapInfo::setMetaDataEx(short a_nRefType, short a_nType, int a_nRefId, char* a_pszMetaData)
{
    KxCriticalSectionLock lock(&snapCSLock);
    if (!validKey(a_nRefType, a_nType, a_nRefId)) {
        logMessage(-1, "KXSOSnapInfo::setMetaData3", "Invalid refType AND/OR metadtaTYpe AND/OR RefId)");
        return 1;
    }
    return writeEntry(m_volSnapInfo, find(m_volSnapInfo, a_nRefType, a_nRefId, a_nType), a_pszMetaData, a_nRefType,
                      a_nRefId, a_nType, false);
}

int KXSOSnapInfo::addMetaData(short a_nRefType, short a_nType, int a_nRefId, const char* a_pszMetaData)
{
    KxCriticalSectionLock lock(&snapCSLock);
    if (!validKey(a_nRefType, a_nType, a_nRefId)) {
        logMessage(-1, "KXSOSnapInfo::addMetaData", "Invalid refType AND/OR metadtaTYpe AND/OR RefId)");
        return 1;
    }
    // Empty text does not add anything but deletes, through writeEntry, the entry that find
    // returns for the key without an index.
    if (isEmptyText(a_pszMetaData))
        return writeEntry(m_volSnapInfo, find(m_volSnapInfo, a_nRefType, a_nRefId, a_nType), a_pszMetaData,
                          a_nRefType, a_nRefId, a_nType, false);
    // The limit is tested here because this path appends directly and does not pass through
    // writeEntry.
    if (std::strlen(a_pszMetaData) > kMaxTextLength)
        return 2;
    // Always a new entry: several texts may share one key; read them by index.
    append(m_volSnapInfo, a_nRefType, a_nRefId, a_nType, a_pszMetaData, false);
    return 0;
}

// A missing entry returns 1 here, whereas getMetaDataEx returns 0 for it. Both set a_nLen to 0.
int KXSOSnapInfo::getMetaDataExBuf32(int a_nRefType, int a_nType, int a_nRefId, char* a_pszMetaData,
                                     unsigned int& a_nLen, int a_nIndex)
{
    KxCriticalSectionLock lock(&snapCSLock);
    if (a_nRefId == 0 && a_nRefType == kRefSnap)
        a_nRefId = m_nSnapId;
    CallerBuffer::zero(a_pszMetaData, a_nLen);
    Iterator it = find(m_volSnapInfo, a_nRefType, a_nRefId, a_nType, a_nIndex);
    if (it == m_volSnapInfo.metaDataListEnd()) {
        a_nLen = 0;
        return 1;
    }
    return CallerBuffer::copyOut(it->getMetaData(), a_pszMetaData, a_nLen);
}

// Searches the snapshot key only, so a type 47 text filed under the volume is not found by this
// form.
int KXSOSnapInfo::getMetaDataBuf32(int a_nType, char* a_pszMetaData, unsigned int& a_nLen)
{
    return getMetaDataExBuf32(kRefSnap, a_nType, m_nSnapId, a_pszMetaData, a_nLen, 0);
}

bool KXSOSnapInfo::getMetaDatav2(short a_nType, std::string& a_strMetaData)
{
    KxCriticalSectionLock lock(&snapCSLock);
    a_strMetaData.clear();
    if (!snapEntry())
        return false;
    // For type 47 with a volume only the volume key is searched. There is no second look under the
    // snapshot, as getMetaData has through findShort.
    const SMVolSnapMapInfo* map = a_nType == kVolumeSizeType ? volSnapMapEntry().get() : nullptr;
    Iterator it = map ? find(m_volSnapInfo, kRefVolume, map->getSMVolumeId(), a_nType)
                      : find(m_volSnapInfo, kRefSnap, m_nSnapId, a_nType);
    if (it == m_volSnapInfo.metaDataListEnd())
        return false;
    a_strMetaData = it->getMetaData();
    return true;
}

// The string is cleared first, so false always comes with an empty text, and a stored empty text
// can be told from a missing entry by the result.
bool KXSOSnapInfo::getMetaDataExBuf32v2(int a_nRefType, int a_nType, int a_nRefId, std::string& a_strMetaData,
                                        int a_nIndex)
{
    KxCriticalSectionLock lock(&snapCSLock);
    a_strMetaData.clear();
    if (a_nRefId == 0 && a_nRefType == kRefSnap)
        a_nRefId = m_nSnapId;
    Iterator it = find(m_volSnapInfo, a_nRefType, a_nRefId, a_nType, a_nIndex);
    if (it == m_volSnapInfo.metaDataListEnd())
        return false;
    a_strMetaData = it->getMetaData();
    return true;
}

bool KXSOSnapInfo::getMetaDataBuf32v2(int a_nType, std::string& a_strMetaData)
{
    return getMetaDataExBuf32v2(kRefSnap, a_nType, m_nSnapId, a_strMetaData, 0);
}

// Reads any type under the volume's key, not just type 47. a_strMetaData is written only on
// success and keeps its former content otherwise.
bool KXSOSnapInfo::getVolumeMetaData(short a_nType, std::string& a_strMetaData)
{
    KxCriticalSectionLock lock(&snapCSLock);
    if (!snapEntry())
        return false;
    VolSnapMapEntry map = volSnapMapEntry();
    if (!map)
        return false;
    Iterator it = find(m_volSnapInfo, kRefVolume, map->getSMVolumeId(), a_nType);
    if (it == m_volSnapInfo.metaDataListEnd())
        return false;
    a_strMetaData = it->getMetaData();
    return true;
}
