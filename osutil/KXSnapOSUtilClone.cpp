/*
 * Doubles the snapshot entries of the current job record for a second array, saves the record
 * through the snap client and hands back objects for the new entries. The other functions read
 * array controller ids from a control host's reserve field, store a volume's size as metadata and
 * fetch the iSCSI initiator name. The member functions work on m_pVolSnapInfo, which has to be set
 * by an earlier call; without it they change no record.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "KXMMSnapAPI.h"
#include "KXSOSnapInfo.h"
#include "KXSnapOSUtil.h"
#include "SMVolSnapInfo.h"
#include "platform/services/MMSnapClient.h"
#include "platform/text/LeadingInt.h"

namespace {

// Bits 34 and 35, so a long has to be 64 bits wide here.
constexpr long kClonedSnapFlags = 0xC00000000L;
constexpr int kVolumeRefType = 1;
constexpr int kVolumeSizeMetaData = 47;
constexpr int kIQNLength = 1024;

// Builds the text of the whole record, which is why the calls on the successful path ask
// KxLogEnabled first.
std::string dumpText(const SMVolSnapInfo& a_job, const char* a_start)
{
    std::string text(a_start);
    std::string dump;
    a_job.dump(dump);
    return text + dump;
}

} // namespace

// The array handed out has room for at least half the grown record's
// snapshots and always ends with a null pointer after the new entries, so a
// plug-in that counts up to the null or up to that half stays inside it.
bool KXSnapOSUtil::cloneSnapEntriesForArray(KXSO::SnapInfo** a_snaps, KXSO::SnapInfo**& a_clones)
{
    const char* function = "virtual bool KXSnapOSUtil::cloneSnapEntriesForArray(KXSO::SnapInfo**, KXSO::SnapInfo**&)";
    // Cleared before the first check, so each failure return leaves the caller with a null array.
    a_clones = nullptr;
    if (!m_pVolSnapInfo || m_pVolSnapInfo->numOfSnap() == 0) {
        m_oDebug.DebugLvl(function, -1, m_jobId, "No snap entries to clone in the job");
        return false;
    }
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    // The snapshot list grows and moves: the snapshot objects of the other
    // groups of a grouped call wait meanwhile.
    KxCriticalSectionLock lock(&KXSOSnapInfo::snapCSLock);
    // The ids from before the cloning are the only means to tell new entries from old ones later:
    // with {4, 5} before and {4, 5, 9, 10} after the update, 9 and 10 are new.
    std::set<int> oldIds;
    for (auto it = job.snapListBegin(); it != job.snapListEnd(); ++it)
        oldIds.insert(it->getSMSnapId());

    if (job.cloneSnapEntriesForSecondaryArray(std::string(), std::string()) != 0) {
        m_oDebug.DebugLvl(function, -1, m_jobId, "Failed to clone the snap entries");
        return false;
    }
    if (KxLogEnabled(1))
        m_oDebug.DebugLvl(function, 1, m_jobId, "%s", dumpText(job, "After cloning the Snap entries").c_str());

    // A grouped call's array holds only its group's objects and ends with a
    // null: the walk stops there.
    int half = job.numOfSnap() / 2;
    // A null a_snaps skips this step. With 6 entries after cloning, at most the first 3 objects
    // are refreshed and flagged.
    for (int i = 0; a_snaps && i < half && a_snaps[i]; ++i) {
        a_snaps[i]->refreshSnap();
        a_snaps[i]->setFlagEx(kClonedSnapFlags);
    }

    if (!job.isDataValidForDB()) {
        m_oDebug.DebugLvl(function, -1, m_jobId, "Inconsistent data in SMVolSnapInfo object. Err [%d:%s].",
                          job.getErrorCode(), job.getErrorString().c_str());
        m_oDebug.DebugLvl(function, -1, m_jobId, "SMVolSnapInfo Dump - <<[%s]>>", dumpText(job, "").c_str());
        return false;
    }

    std::unique_ptr<KXMMSnapAPI> client = newMMSnapClient();
    if (!client->updateVolumeSnaps(job)) {
        std::string text;
        // The client's error is copied into this object, because the client is destroyed on
        // return.
        int code = client->getErrCodeAndString(text);
        setError(code, text);
        m_oDebug.DebugLvl(function, -1, m_jobId,
                          "Failed to update Volume Snaps. Err [%d:%s]. VolSnapInfo Status-[%d] Err-[%d:%s].", code,
                          text.c_str(), job.getStatus(), job.getErrorCode(), job.getErrorString().c_str());
        return false;
    }

    std::vector<int> newIds;
    for (auto it = job.snapListBegin(); it != job.snapListEnd(); ++it)
        if (!oldIds.count(it->getSMSnapId()))
            newIds.push_back(it->getSMSnapId());
    // The extra slot holds the closing null, and the parentheses in the new expression set the
    // slots to null. With half 3 and 2 new ids there are 4 slots, the last two null.
    size_t slots = std::max(static_cast<size_t>(half), newIds.size()) + 1;
    KXSO::SnapInfo** clones = new KXSO::SnapInfo*[slots]();
    for (size_t i = 0; i < newIds.size(); ++i) {
        m_oDebug.DebugLvl(function, 1, m_jobId, "Adding SnapId [%d]", newIds[i]);
        clones[i] = new KXSOSnapInfo(job, newIds[i], EvEvent());
    }
    // The array and its objects now belong to the caller. Assigning this late keeps a half-filled
    // array from being seen.
    a_clones = clones;
    if (KxLogEnabled(2))
        m_oDebug.DebugLvl(function, 2, m_jobId, "SMVolSnapInfo Dump after update - <<[%s]>>", dumpText(job, "").c_str());
    return true;
}

bool KXSnapOSUtil::getArrayControllersByArrayNum(int a_arrayNumber, std::vector<int>& a_controllers)
{
    const char* function = "bool KXSnapOSUtil::getArrayControllersByArrayNum(int, std::vector<int>&)";
    const SMControlHostInfo* host =
        m_pVolSnapInfo ? static_cast<const SMVolSnapInfo*>(m_pVolSnapInfo)->findControlHost(a_arrayNumber) : nullptr;
    // No control host for the number counts as success with nothing added, while a host with an
    // empty reserve field is a failure.
    if (!host)
        return true;
    std::string reserve = host->getReserveFieldStr();
    if (reserve.empty()) {
        m_oDebug.DebugLvl(function, 1, m_jobId, "Unable to get the array controller MA.");
        return false;
    }
    size_t pos = 0;
    // A field counts when a bar closes it: "12||x|7|" adds 12 and 7, passing over the empty field
    // and the one without a number. Ids are appended to what a_controllers already holds.
    for (size_t bar = reserve.find('|', pos); bar != std::string::npos; bar = reserve.find('|', pos)) {
        int id = 0;
        // A field that does not start with a number names no controller.
        if (pos < bar && leadingInt(std::string_view(reserve).substr(pos, bar - pos), id))
            a_controllers.push_back(id);
        pos = bar + 1;
        if (pos >= reserve.size())
            break;
    }
    m_oDebug.DebugLvl(function, 1, m_jobId, "Successfully fetched array controller MA [%s] from cache.",
                      reserve.c_str());
    return true;
}

void KXSnapOSUtil::setVolumeSize(SMVolumeInfo& a_volume, unsigned long long a_size, unsigned long long a_used)
{
    const char* function =
        "void KXSnapOSUtil::setVolumeSize(SMVolumeInfo&, long long unsigned int, long long unsigned int)";
    char text[1024] = {0};
    // Size first, then used: 1000 and 250 become "1000|250". Two 64-bit numbers and the bar need
    // at most 41 characters.
    std::snprintf(text, sizeof(text), "%llu|%llu", a_size, a_used);
    if (!m_pVolSnapInfo) {
        m_oDebug.DebugLvl(function, -1, m_jobId, "Calling KXSnapOSUtil::setVolumeSize with m_VolSnapInfo set to NULL");
        return;
    }
    int volumeId = a_volume.getSMVolumeId();
    // An existing size record is overwritten in place, so repeated calls do not pile up records
    // for the volume.
    for (auto it = m_pVolSnapInfo->metaDataListBegin(); it != m_pVolSnapInfo->metaDataListEnd(); ++it) {
        if (it->getRefType() == kVolumeRefType && it->getRefId() == volumeId &&
            it->getMetaDataType() == kVolumeSizeMetaData) {
            m_oDebug.DebugLvl(function, 2, m_jobId, "Volume size set to '%s'", text);
            it->setMetaData(text);
            return;
        }
    }
    SMMetaDataInfo meta;
    meta.setMetaDataId(0);
    meta.setMetaDataType(kVolumeSizeMetaData);
    meta.setMetaData(text);
    meta.setRefId(volumeId);
    meta.setRefType(kVolumeRefType);
    m_pVolSnapInfo->addMetaData(meta, true);
    m_oDebug.DebugLvl(function, 2, m_jobId, "Volume size '%s' added", text);
}

bool isColon(char a_c) { return a_c == ':'; }

bool KXSnapOSUtilGetiSCSIIQN(std::string* a_iqn)
{
    std::unique_ptr<KXSnapOSUtil> util(KXSnapOSUtil::getInstance(0, 0, nullptr));
    if (!util)
        return false;
    char buffer[kIQNLength] = {0};
    // The length is passed as a short, so kIQNLength may not exceed 32767.
    short length = kIQNLength;
    if (!util->getiSCSIInitiatorNodeName(nullptr, buffer, length)) {
        std::string text;
        util->getErrCodeAndStr(text);
        KxLogWrite(-1, "KXSnapOSUtilGetiSCSIIQN", __LINE__, -1, "Failed to get the iSCSI initiator name. %s",
                   text.c_str());
        return false;
    }
    // Ends the text inside the buffer even if the call filled it completely.
    buffer[kIQNLength - 1] = '\0';
    // A null a_iqn is allowed; the result then just tells whether a name could be read.
    if (a_iqn)
        *a_iqn = buffer;
    return true;
}
