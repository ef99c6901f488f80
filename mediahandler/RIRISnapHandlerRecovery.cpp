/*
 * Makes a second set of snapshots from the ones a job already holds. The entries are cloned, the
 * clones are pointed at the originals' snapshot devices, and a nested RIRISnapHandler prepares and
 * creates them while the originals wait in a_split. Both sets are then merged into the job and
 * sent through KXMMSnapAPI. The id list filled at the start tells originals from clones, both for
 * the rollback on failure and for splitOffRecoverySnap, which separates the two sets again.
 */
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "EvDebug.h"
#include "KXMMSnapAPI.h"
#include "RIRISnapHandler.h"
#include "SMVolSnapInfo.h"
#include "mediahandler/NestedCreate.h"
#include "mediahandler/RIRISnapHandlerInternal.h"

namespace {

constexpr const char* kUnmapLabel = "RIRISnapHandlerInternal::unmapSnaps";
// Carried by the clones only during the nested prepare and create and cleared before the merge,
// whereas kRecoverySnapFlag stays on them.
constexpr int kCreateRecoverySnapFlag = 0x400;
constexpr int kRecoverySnapFlag = 0x1000;
constexpr int kRecoveryBaseSnapFlag = 0x800;
constexpr int kRecoverySnapFailed = 60410;

// Until dismissed, puts the caller's base snapshots back into the job and
// takes out the copies made for the recovery snapshot: a failed or thrown
// nested phase never leaves the caller's record without its snapshots.
class RecoveryRollback {
public:
    RecoveryRollback(SMVolSnapInfo& a_job, SMVolSnapInfo& a_split, const std::vector<int>& a_baseIds)
        : m_job(a_job), m_split(a_split), m_baseIds(a_baseIds)
    {
    }
    ~RecoveryRollback()
    {
        if (m_dismissed)
            return;
        const std::unordered_set<int> bases(m_baseIds.begin(), m_baseIds.end());
        // Ids are collected first and moved afterwards, so the list does not change while it is
        // being walked. With base ids {11, 12} and a job holding -1 and -2, both entries are
        // absent from the set and are taken out.
        std::vector<int> copies;
        const SMVolSnapInfo& job = m_job;
        for (auto snap = job.snapListBegin(); snap != job.snapListEnd(); ++snap)
            if (!bases.count(snap->getSMSnapId()))
                copies.push_back(snap->getSMSnapId());
        SMVolSnapInfo discarded;
        m_job.moveSnapEntries(copies, discarded);
        // Cleared while the originals are still apart, so they return to the job without the mark
        // that prepareRecoverySnap gave them.
        m_split.resetSnapFlagsBitForAllSnaps(kRecoveryBaseSnapFlag);
        m_job.mergeFrom(m_split);
        m_split.reset(0);
    }
    RecoveryRollback(const RecoveryRollback&) = delete;
    RecoveryRollback& operator=(const RecoveryRollback&) = delete;
    void dismiss() { m_dismissed = true; }

private:
    SMVolSnapInfo& m_job;
    SMVolSnapInfo& m_split;
    // Held by reference like both records: the caller's vector must outlive this object unchanged,
    // or the destructor would take originals for copies.
    const std::vector<int>& m_baseIds;
    bool m_dismissed = false;
};

} // namespace

bool RIRISnapHandlerInternal::prepareRecoverySnap(std::vector<int>& a_baseIds, SMVolSnapInfo& a_split)
{
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    auto dumpAt = [this](const SMVolSnapInfo& a_record, const char* a_format) {
        if (!KxLogEnabled(3))
            return;
        std::string text;
        a_record.dump(text);
        debugLvl(kUnmapLabel, 3, a_format, text.c_str());
    };

    dumpAt(job, "Dump of Source Object:\n%s\n");
    a_baseIds.clear();
    const SMVolSnapInfo& view = job;
    // The ids have to be read before the cloning below, while the job holds nothing but originals.
    for (auto snap = view.snapListBegin(); snap != view.snapListEnd(); ++snap)
        a_baseIds.push_back(snap->getSMSnapId());
    job.cloneSnapEntries();
    // Has to run before the split, because it matches clones against originals and needs both in
    // the same record.
    setSnapSourceDeviceForRecoverySnap(job);
    dumpAt(job, "Dump of Source Object after snap clone:\n%s\n");
    job.moveSnapEntries(a_baseIds, a_split);
    // Constructed only once a_split holds the originals, since its destructor refills the job from
    // there. Every return before dismiss() goes through it.
    RecoveryRollback rollback(job, a_split, a_baseIds);
    dumpAt(job, "Dump of Source Object after snap split:\n%s\n");
    dumpAt(a_split, "Dump of Snap Split Object:\n%s\n");

    // From the split to the merge the job holds only clones, so the calls that touch all snapshots
    // cannot mark an original.
    job.setSnapFlagsBitForAllSnaps(kCreateRecoverySnapFlag);
    debugLvl(kUnmapLabel, 1, "Set create recovery snap flag[%d].", kCreateRecoverySnapFlag);
    job.setSnapFlagsBitForAllSnaps(kRecoverySnapFlag);
    debugLvl(kUnmapLabel, 1, "Set Recovery Snap flag for new snaps[%d].", kRecoverySnapFlag);
    a_split.setSnapFlagsBitForAllSnaps(kRecoveryBaseSnapFlag);
    debugLvl(kUnmapLabel, 1, "Set Recovery Base Snap flag for original snaps[%d].", kRecoveryBaseSnapFlag);

    {
        RIRISnapHandler nested;
        std::string text;
        debugLvl(kUnmapLabel, 0, "Preparing for recovery snap");
        if (!nested.prepareVolumeSnaps(job)) {
            const int code = nested.getErrCodeAndStr(text);
            debugLvl(kUnmapLabel, -1, "Failed to prepare recovery snap. Err [%d:%s].", code, text.c_str());
            job.setStatus(kRecoverySnapFailed);
            job.setErrorString("Failed to prepare recovery snap");
            return false;
        }
        debugLvl(kUnmapLabel, 0, "Creating for recovery snap");
        int code = 0;
        // The lambda fetches the error from the nested handler while that handler is still alive,
        // and leaves it in code and text for the log below.
        const bool created = runNestedCreate(job, [&] {
            if (nested.createVolumeSnaps(job))
                return true;
            code = nested.getErrCodeAndStr(text);
            return false;
        }, code, text);
        if (!created) {
            debugLvl(kUnmapLabel, -1, "Failed to create recovery snap. Err [%d:%s].", code, text.c_str());
            job.setStatus(kRecoverySnapFailed);
            job.setErrorString("Failed to create recovery snap");
            return false;
        }
    }
    job.resetSnapFlagsBitForAllSnaps(kCreateRecoverySnapFlag);
    debugLvl(kUnmapLabel, 1, "Set create recovery snap flag[%d].", kCreateRecoverySnapFlag);
    job.mergeFrom(a_split);
    // After the merge a rollback would throw away entries of snapshots that now exist, so it is
    // switched off here. A failed update below therefore returns false with originals and clones
    // both still in the job.
    rollback.dismiss();
    dumpAt(job, "Dump of Source Object after snap merge:\n%s\n");

    debugLvl(kUnmapLabel, 0, "Updating snap of original & clone to DB");
    KXMMSnapAPI client(getPlatformType());
    if (!client.updateVolumeSnaps(job)) {
        m_errCode = client.getErrCodeAndString(m_errStr);
        if (KxLogEnabled(-1)) {
            std::string jobText = job.getErrorString();
            debugLvl(kUnmapLabel, -1,
                     "Failed to update Volume Snaps. Err [%d:%s]. VolSnapInfo Status-[%d] Err-[%d:%s].", m_errCode,
                     m_errStr.c_str(), job.getStatus(), job.getErrorCode(), jobText.c_str());
        }
        return false;
    }
    return true;
}

void RIRISnapHandlerInternal::splitOffRecoverySnap(const std::vector<int>& a_baseIds, SMVolSnapInfo& a_split)
{
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    // Emptied first so that entries left from an earlier split do not mix with the ones moved now.
    // The job keeps whatever a_baseIds does not name.
    a_split.reset(0);
    job.moveSnapEntries(a_baseIds, a_split);
    if (!KxLogEnabled(3))
        return;
    std::string text;
    job.dump(text);
    debugLvl(kUnmapLabel, 3, "Dump of Source Object after snap split:\n%s\n", text.c_str());
    text.clear();
    a_split.dump(text);
    debugLvl(kUnmapLabel, 3, "Dump of Snap Split Object:\n%s\n", text.c_str());
}

bool RIRISnapHandlerInternal::setSnapSourceDeviceForRecoverySnap(SMVolSnapInfo& a_job)
{
    // Copies by their current source device. A copy pointed at one base
    // snapshot's device is filed under that device, where only a later base
    // snapshot of that source device finds it again.
    std::unordered_map<std::string, std::vector<SMSnapInfo*>> copiesOf;
    // A negative id marks a clone and a positive one an original; zero is neither and is passed
    // over by both loops. The stored pointers stay usable because nothing is added to or removed
    // from the job's list in this method.
    for (auto snap = a_job.snapListBegin(); snap != a_job.snapListEnd(); ++snap)
        if (snap->getSMSnapId() < 0)
            copiesOf[snap->getSnapSourceDevice()].push_back(&*snap);
    const SMVolSnapInfo& view = a_job;
    for (auto base = view.snapListBegin(); base != view.snapListEnd(); ++base) {
        if (base->getSMSnapId() <= 0)
            continue;
        const std::string source = base->getSnapSourceDevice();
        const std::string device = base->getSnapDevice();
        auto found = copiesOf.find(source);
        if (found == copiesOf.end() || found->second.empty() || source == device)
            continue;
        // Example: original 1 goes from A to B, original 2 from B to C, with one clone on A and
        // one on B. Visiting 1 first files the A clone under B, and visiting 2 then moves both
        // clones to C. Visiting 2 first leaves the clones on C and B.
        std::vector<SMSnapInfo*> moved = std::move(found->second);
        copiesOf.erase(found);
        for (SMSnapInfo* copy : moved)
            copy->setSnapSourceDevice(device);
        std::vector<SMSnapInfo*>& target = copiesOf[device];
        target.insert(target.end(), moved.begin(), moved.end());
    }
    return true;
}
