/*
 * Answers, for a snapshot job worked on by several hosts, what to do about the step just asked
 * for. WhatNext sets up one shared arbiter with two step tables on first use and passes the
 * question to _WhatNext. That brings the job's stored operation and status into line with the
 * asked step, finds the matching table row, writes the row's next state into the job and returns
 * the row's command. For a forward, prepareForward also picks the host and attaches mount paths.
 * Progress lives in the job, so the caller must pass the same job state from one question to the
 * next.
 */
#include "KXMultiHostArbiter.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "FXErrorUtil.h"
#include "KXSnapOSUtil.h"
#include "KxCriticalSection.h"
#include "SMVolSnapInfo.h"

namespace {

// The order is the step, the operation and status stored for the next question, and the command
// returned now. The casts let the tables be written as plain numbers.
constexpr StepInfo_t row(int a_op, int a_nextOp, int a_nextStatus, int a_cmd)
{
    return StepInfo_t{static_cast<MMSMRemoteOpType>(a_op), static_cast<MMSMRemoteOpType>(a_nextOp),
                      static_cast<MMSMRemoteOpStatus>(a_nextStatus), static_cast<NextStep_t>(a_cmd)};
}

// Only compared for equality: it marks that no arbiter has been published yet, and 0 replaces it
// afterwards.
constexpr int32_t kNotSetUp = static_cast<int32_t>(0xCD7E04F3u);
constexpr int kDDREngine = 15;
constexpr int kVolumeRefType = 1;
// Together with kVolumeRefType and the volume id this is the key under which prepareForward looks
// up and stores a volume's mount paths.
constexpr int kVolumeMountPathsMetaData = 14;
constexpr const char* kSource = "KXMultiHost";
constexpr const char* kWhatNext = "KXMultiHostArbiter::WhatNext";
constexpr const char* kGetStepTable = "KXMultiHostArbiter::getStepTable";
constexpr const char* kDecide = "KXMultiHostArbiter::_WhatNext";

// A step number is read by its hex digits: 0x2115 has family 0x2000, group 0x2100 and sub-step
// 0x2110.
uint32_t group(uint32_t a_step) { return a_step & 0xFFFFFF00u; }
uint32_t family(uint32_t a_step) { return a_step & 0xFFFFF000u; }
uint32_t subStep(uint32_t a_step) { return a_step & 0xFFFFFFF0u; }

// Engine id of the job and original engine id of its first snapshot.
void engineIds(const SMVolSnapInfo& a_job, int& a_engineId, int& a_originalEngineId)
{
    a_engineId = a_job.getSnapShotEngineId();
    // A job without snapshots gets 0, as there is no first entry to read.
    a_originalEngineId = a_job.numOfSnap() > 0 ? a_job.snapListBegin()->getOriginalSnapEngineId() : 0;
}

// The same test as in getStepTable; the two must agree, or a job would follow one table and look
// up its host by the other's rule.
bool isDDRJob(const SMVolSnapInfo& a_job)
{
    int engineId = 0;
    int originalEngineId = 0;
    engineIds(a_job, engineId, originalEngineId);
    return engineId == kDDREngine || originalEngineId == kDDREngine;
}

// Guards only the first question's set-up.
KxCriticalSection MultiHostArbiter_instanceLock;

} // namespace

int32_t KXMultiHostArbiter_instance_inited = kNotSetUp;

// Starting at 0x0100, a job goes through 0x0120, 0x0200 and 0x0210 to 0x0230, whose row points to
// itself. The row with -1 ends both loops of findRow and must stay last; its other columns are not
// read.
const StepInfo_t __default_tbl[54] = {
    row(0x0100, 0x0120, 0, 3), row(0x0120, 0x0200, 0, 1), row(0x0130, 0x0140, 0, 3), row(0x0140, 0x0200, 0, 1),
    row(0x0200, 0x0210, 0, 3), row(0x0210, 0x0230, 0, 1), row(0x0230, 0x0230, 3, 4),
    row(0x1000, 0x1010, 0, 3), row(0x1010, 0x1040, 0, 3), row(0x1030, 0x1040, 0, 3), row(0x1040, 0x1050, 0, 1),
    row(0x1050, 0x1050, 3, 4),
    row(0x2000, 0x2010, 0, 3), row(0x2010, 0x2100, 0, 1), row(0x2100, 0x2110, 0, 3), row(0x2110, 0x2200, 0, 1),
    row(0x2200, 0x2220, 0, 3), row(0x2210, 0x2200, 0, 4), row(0x2220, 0x2230, 0, 1), row(0x2230, 0x2230, 3, 4),
    row(0x3000, 0x3010, 0, 3), row(0x3010, 0x3100, 0, 1), row(0x3100, 0x3110, 0, 3), row(0x3110, 0x3200, 0, 1),
    row(0x3200, 0x3210, 0, 3), row(0x3210, 0x3300, 0, 1), row(0x3300, 0x3310, 0, 3), row(0x3310, 0x3320, 0, 1),
    row(0x3320, 0x3320, 3, 4),
    row(0x4000, 0x4010, 0, 3), row(0x4010, 0x4100, 0, 1), row(0x4100, 0x4110, 0, 3), row(0x4110, 0x4200, 0, 1),
    row(0x4200, 0x4210, 0, 3), row(0x4210, 0x4220, 0, 1), row(0x4220, 0x4220, 3, 4),
    row(0x5000, 0x5010, 0, 3), row(0x5010, 0x5100, 0, 1), row(0x5100, 0x5110, 0, 3), row(0x5110, 0x5200, 0, 1),
    row(0x5200, 0x5220, 0, 3), row(0x5210, 0x5200, 0, 4), row(0x5220, 0x5230, 0, 1), row(0x5230, 0x5230, 3, 4),
    row(0x6000, 0x6010, 0, 3), row(0x6010, 0x6020, 0, 1), row(0x6020, 0x6020, 3, 4),
    row(0x7000, 0x7010, 0, 3), row(0x7010, 0x7020, 0, 1), row(0x7020, 0x7020, 3, 4),
    row(0x8000, 0x8010, 0, 3), row(0x8010, 0x8020, 0, 1), row(0x8020, 0x8020, 3, 4),
    row(-1, 0, 4, 0),
};

// Differs from the default table in a few paths: 0x0100 leads to 0x0110, 0x0210 passes through
// 0x0220, and 0x1000 goes straight to 0x1030. There is no row for 0x1010, 0x2210 or 0x5210, so a
// job stored at one of these gets an error under this table.
const StepInfo_t __default_ddr_tbl[53] = {
    row(0x0100, 0x0110, 0, 2), row(0x0110, 0x0120, 0, 3), row(0x0120, 0x0200, 0, 1), row(0x0130, 0x0140, 0, 3),
    row(0x0140, 0x0200, 0, 1),
    row(0x0200, 0x0210, 0, 3), row(0x0210, 0x0220, 0, 3), row(0x0220, 0x0230, 0, 1), row(0x0230, 0x0230, 3, 4),
    row(0x1000, 0x1030, 0, 2), row(0x1030, 0x1040, 0, 3), row(0x1040, 0x1050, 0, 1), row(0x1050, 0x1050, 3, 4),
    row(0x2000, 0x2010, 0, 3), row(0x2010, 0x2100, 0, 1), row(0x2100, 0x2110, 0, 3), row(0x2110, 0x2200, 0, 1),
    row(0x2200, 0x2220, 0, 3), row(0x2220, 0x2230, 0, 1), row(0x2230, 0x2230, 3, 4),
    row(0x3000, 0x3010, 0, 3), row(0x3010, 0x3100, 0, 1), row(0x3100, 0x3110, 0, 3), row(0x3110, 0x3200, 0, 1),
    row(0x3200, 0x3210, 0, 3), row(0x3210, 0x3300, 0, 1), row(0x3300, 0x3310, 0, 3), row(0x3310, 0x3320, 0, 1),
    row(0x3320, 0x3320, 3, 4),
    row(0x4000, 0x4010, 0, 3), row(0x4010, 0x4100, 0, 1), row(0x4100, 0x4110, 0, 3), row(0x4110, 0x4200, 0, 1),
    row(0x4200, 0x4210, 0, 3), row(0x4210, 0x4220, 0, 1), row(0x4220, 0x4220, 3, 4),
    row(0x5000, 0x5010, 0, 3), row(0x5010, 0x5100, 0, 1), row(0x5100, 0x5110, 0, 3), row(0x5110, 0x5200, 0, 1),
    row(0x5200, 0x5220, 0, 3), row(0x5220, 0x5230, 0, 1), row(0x5230, 0x5230, 3, 4),
    row(0x6000, 0x6010, 0, 3), row(0x6010, 0x6020, 0, 1), row(0x6020, 0x6020, 3, 4),
    row(0x7000, 0x7010, 0, 3), row(0x7010, 0x7020, 0, 1), row(0x7020, 0x7020, 3, 4),
    row(0x8000, 0x8010, 0, 3), row(0x8010, 0x8020, 0, 1), row(0x8020, 0x8020, 3, 4),
    row(-1, 0, 4, 0),
};

std::atomic<KXMultiHostArbiter*> KXMultiHostArbiter::_instance{nullptr};

KXMultiHostArbiter::KXMultiHostArbiter() = default;

KXMultiHostArbiter::~KXMultiHostArbiter() = default;

// Null when memory runs out; WhatNext then answers with an error and leaves the marker alone, so a
// later question tries again.
KXMultiHostArbiter* KXMultiHostArbiter::createInstance() { return new (std::nothrow) KXMultiHostArbiter(); }

// Keeps only the pointer, so the table must outlive the arbiter. A second table of the same kind
// replaces the first.
void KXMultiHostArbiter::AddStepTable(VM_TABLE_TYPES a_kind, const StepInfo_t* a_table) { m_tables[a_kind] = a_table; }

NextStep_t KXMultiHostArbiter::WhatNext(MMSMRemoteOpType a_step, SMVolSnapInfo& a_job)
{
    // Once set up, questions take no lock. The acquire pairs with the release store below, so a
    // thread that sees the pointer also sees the filled tables.
    KXMultiHostArbiter* arbiter = _instance.load(std::memory_order_acquire);
    if (arbiter)
        return arbiter->_WhatNext(a_step, a_job);

    {
        KxCriticalSectionLock lock(&MultiHostArbiter_instanceLock);
        // Asked again under the lock: a thread that waited while another did the set-up must not
        // build a second arbiter.
        if (KXMultiHostArbiter_instance_inited == kNotSetUp) {
            KXMultiHostArbiter* created = createInstance();
            if (!created)
                return NEXT_STEP_ERROR;
            EvDebug debug;
            long long jobId = a_job.getJobId();
            debug.DebugLvl(kWhatNext, 2, jobId, "Dictionary size is %d", created->dictionarySize());
            if (!created->m_tables.count(VM_TABLE_DEFAULT)) {
                created->AddStepTable(VM_TABLE_DEFAULT, __default_tbl);
                debug.DebugLvl(kWhatNext, 2, jobId, "added default table");
            }
            if (!created->m_tables.count(VM_TABLE_DDR)) {
                created->AddStepTable(VM_TABLE_DDR, __default_ddr_tbl);
                debug.DebugLvl(kWhatNext, 2, jobId, "added DDR table");
            }
            debug.DebugLvl(kWhatNext, 2, jobId, "Dictionary size is %d", created->dictionarySize());
            KXMultiHostArbiter_instance_inited = 0;
            // Published only now that both tables are in: no thread sees a
            // half-built dictionary.
            _instance.store(created, std::memory_order_release);
        }
        // Serves both the thread that did the set-up and those that waited for it.
        arbiter = _instance.load(std::memory_order_acquire);
    }
    return arbiter ? arbiter->_WhatNext(a_step, a_job) : NEXT_STEP_ERROR;
}

// One of the two engine ids being kDDREngine is enough for the DDR table. If that table is not
// registered the default one serves, and null is returned when neither is there.
const StepInfo_t* KXMultiHostArbiter::getStepTable(SMVolSnapInfo& a_job)
{
    long long jobId = a_job.getJobId();
    m_debug.DebugLvl(kGetStepTable, 2, jobId, "Dictionary size is %d", dictionarySize());
    int engineId = 0;
    int originalEngineId = 0;
    engineIds(a_job, engineId, originalEngineId);
    auto ddr = m_tables.find(VM_TABLE_DDR);
    if ((engineId == kDDREngine || originalEngineId == kDDREngine) && ddr != m_tables.end()) {
        m_debug.DebugLvl(kGetStepTable, 2, jobId, " for EngineId %d/%d will use DDR table", engineId,
                         originalEngineId);
        return ddr->second;
    }
    m_debug.DebugLvl(kGetStepTable, 2, jobId, " for EngineId %d/%d (DDR lookup is %d) will get default table",
                     engineId, originalEngineId, kDDREngine);
    auto standard = m_tables.find(VM_TABLE_DEFAULT);
    return standard != m_tables.end() ? standard->second : nullptr;
}

// The index of the row of a_subStep within a_group, or -1. Each row looked at
// is traced, but only when its level is written at all.
int KXMultiHostArbiter::findRow(const StepInfo_t* a_table, uint32_t a_group, uint32_t a_subStep, long long a_jobId)
{
    const bool trace = KxLogEnabled(2);
    int index = 0;
    // Stops at the first row of the group. If the group is missing it stops at the end row, so the
    // second loop does not run and the answer is -1.
    for (; a_table[index].op != -1; ++index) {
        uint32_t op = static_cast<uint32_t>(a_table[index].op);
        if (trace)
            m_debug.DebugLvl(kDecide, 2, a_jobId, "G:step[%d]:%04X-%04X _OpGroup:%04X\n", index, op, group(op),
                             a_group);
        if (group(op) == a_group)
            break;
    }
    // Goes on from the row found above and needs the exact sub-step, for example 0x2110 within
    // 0x2100.
    for (; a_table[index].op != -1; ++index) {
        uint32_t op = static_cast<uint32_t>(a_table[index].op);
        if (trace)
            m_debug.DebugLvl(kDecide, 2, a_jobId, "O:step[%d]:%04X _Op:%04X\n", index, op, a_subStep);
        if (op == a_subStep)
            return index;
    }
    return -1;
}

// Works in three stages: bring the job's step and status into line with the asked step, find the
// row, then store the row's next state and return its command. The job is changed even when the
// answer is an error.
NextStep_t KXMultiHostArbiter::_WhatNext(MMSMRemoteOpType a_step, SMVolSnapInfo& a_job)
{
    const long long jobId = a_job.getJobId();
    const uint32_t asked = static_cast<uint32_t>(a_step);
    uint32_t step = static_cast<uint32_t>(a_job.getRemoteOp());
    int32_t status = a_job.getRemoteOpStatus();
    const int vmHostId = a_job.getVmHostId();
    // The old id is kept aside for prepareForward. Answers other than a forward leave the job with
    // 0.
    a_job.setVmHostId(0);
    m_debug.DebugLvl(kDecide, 2, jobId, "INPUT: Op:%04X OpStatus:%d currStep:%04X", step, status, asked);

    if (step == 0) {
        // A job that has no operation yet begins at the group of the asked step.
        step = group(asked);
        status = SM_ROS_BEGIN;
    } else if (family(step) != family(asked)) {
        // A job left at 0x1050 and asked for 0x2100 restarts at 0x2000; the check for a lagging
        // group further down then moves it on to 0x2100.
        step = family(asked);
        status = SM_ROS_BEGIN;
    }
    if (status == SM_ROS_COMPLETE) {
        // A finished group hands over to the next one: 0x2110 becomes 0x2200. A change of family
        // has already reset the status, so it does not also skip a group.
        step = group(step) + 0x100;
        status = SM_ROS_BEGIN;
    }
    if (group(step) < group(asked)) {
        m_debug.DebugLvl(kDecide, 2, jobId,
                         "WARNING: Requested operation (%04X) ahead of RemoteOp (%04X). Moving to requested "
                         "operation to requested (%04X)",
                         asked, step, asked);
        // Only the step moves; the status is carried over as it is.
        step = asked;
    }
    // The normalised state is the job's from here on, whatever the answer.
    auto store = [&a_job](uint32_t a_newStep, int32_t a_newStatus) {
        a_job.setRemoteOp(static_cast<MMSMRemoteOpType>(a_newStep));
        a_job.setRemoteOpStatus(static_cast<MMSMRemoteOpStatus>(a_newStatus));
    };
    store(step, status);

    const uint32_t stepGroup = group(step);
    const uint32_t sub = subStep(step);
    m_debug.DebugLvl(kDecide, 2, jobId, "_OpGroup:%04X _Op:%04X", stepGroup, sub);
    // The job can no longer be behind here, so a different group means it is ahead: stored at
    // 0x2200 and asked for 0x2100, the step counts as done.
    if (stepGroup != group(asked)) {
        m_debug.DebugLvl(kDecide, 2, jobId,
                         "will skip step [%04X] as it was already processed before. Expecting next step [%04d]",
                         asked, sub);
        return NEXT_STEP_DONE;
    }

    const StepInfo_t* table = getStepTable(a_job);
    int index = -1;
    if (table) {
        index = findRow(table, stepGroup, sub, jobId);
        // Checked before the status is looked at, so below this point a table comes with a valid
        // index.
        if (index < 0) {
            m_debug.DebugLvl(kDecide, -1, jobId, "Can't find step [%04d]", sub);
            return NEXT_STEP_ERROR;
        }
    }

    switch (status) {
    case SM_ROS_LOCAL:
        m_debug.DebugLvl(kDecide, 2, jobId, "local _opIdx:%04X", index);
        // The step was left to the caller, as in the branch without a table below. Now it counts
        // as done and the job moves to the next sub-step, 0x2010 to 0x2020.
        store(sub + 0x10, SM_ROS_BEGIN);
        return NEXT_STEP_DONE;
    // This status and the next two differ only in their trace; they all go on to the row.
    case SM_ROS_BEGIN:
        m_debug.DebugLvl(kDecide, 2, jobId, "begin _opIdx:%04X", index);
        break;
    case SM_ROS_REXEC:
        m_debug.DebugLvl(kDecide, 2, jobId, "rexec _opIdx:%04X", index);
        break;
    case SM_ROS_RETURN:
        m_debug.DebugLvl(kDecide, 2, jobId, "return _opIdx:%04X", index);
        break;
    default:
        break;
    }
    // Without a table a step at its beginning is given to the caller and marked local, so the next
    // question moves past it. Other statuses have nothing to go by.
    if (!table) {
        if (status == SM_ROS_BEGIN) {
            store(step, SM_ROS_LOCAL);
            return NEXT_STEP_LOCAL;
        }
        return NEXT_STEP_ERROR;
    }

    const StepInfo_t& found = table[index];
    // Stored before the command is carried out, and before prepareForward, which reads the new
    // operation to choose the host. A job asked at 0x2000 already holds 0x2010 when the caller
    // gets its answer.
    store(static_cast<uint32_t>(found.nextOp), found.nextStatus);
    m_debug.DebugLvl(kDecide, 2, jobId, "RETURN: Op:%04X OpStatus:%d CMD:%d", static_cast<uint32_t>(found.nextOp),
                     static_cast<int>(found.nextStatus), static_cast<int>(found.cmd));
    if (found.cmd != NEXT_STEP_FORWARD)
        return found.cmd;
    try {
        prepareForward(a_job, vmHostId);
    } catch (const CRoError& error) {
        // The failure is reported through the job's error code and text; the next state stored
        // above stays in place.
        a_job.setErrorCode(FXErrorUtil::GetMM(error));
        a_job.setErrorString(error.AsString());
        return NEXT_STEP_ERROR;
    }
    return NEXT_STEP_FORWARD;
}

// Names the host that is to run the forwarded step and gives every volume
// the mount paths the other host needs. Throws CRoError on failure.
void KXMultiHostArbiter::prepareForward(SMVolSnapInfo& a_job, int a_vmHostId)
{
    const long long jobId = a_job.getJobId();
    int hostId = a_vmHostId;
    // An id the job brought along is used as it is, and the lookup with its checks is skipped.
    if (hostId == 0) {
        int subclientId = a_job.numOfVolume() > 0 ? std::as_const(a_job).volumeListBegin()->getAppId() : 0;
        uint32_t stepFamily = family(static_cast<uint32_t>(a_job.getRemoteOp()));
        // Families 0x2000 and 0x3000 start from the mount host, the others from the source client.
        // With the next operation at 0x2010 the mount host is taken.
        int clientId = (stepFamily == 0x2000 || stepFamily == 0x3000) ? a_job.getMountHostId()
                                                                       : a_job.getSourceClientId();
        m_debug.DebugLvl(kDecide, 2, jobId, "hostId:%d subClientID:%d", clientId, subclientId);
        // Both ids are required, although the DDR lookup uses only the subclient and the other
        // lookup only the client.
        if (clientId == 0 || subclientId == 0)
            throw FXErrorUtil::ErrorMM(FXCodeLocation(kSource, kDecide, __LINE__), 60622, "%s",
                                       "FAILED current host id or subClient id is not set");
        if (isDDRJob(a_job)) {
            m_debug.DebugLvl(kDecide, 2, jobId, "calling getDDRHostID for subClientID is %d", subclientId);
            hostId = static_cast<int>(KXSnapOSUtil::getDDRHostID(static_cast<unsigned long>(subclientId)));
        } else {
            m_debug.DebugLvl(kDecide, 2, jobId, "calling getVMHostID for hostId is %d", clientId);
            hostId = static_cast<int>(KXSnapOSUtil::getVMHostID(static_cast<unsigned long>(clientId)));
        }
        // A lookup that yields 0 found no host; the throw becomes NEXT_STEP_ERROR in _WhatNext.
        if (hostId == 0)
            throw FXErrorUtil::ErrorMM(FXCodeLocation(kSource, kDecide, __LINE__), 60627, "%s",
                                       "The proxy/VM host is not set");
    }
    a_job.setVmHostId(hostId);
    m_debug.DebugLvl(kDecide, 2, jobId, "VmHostId is set to %d", a_job.getVmHostId());

    const std::string vmId = KXSnapOSUtil::getVMID();
    std::string existing;
    std::string root;  // registered once per job, on the first volume that needs it
    // Gives the loop const iterators while a_job itself receives metadata, so adding metadata must
    // leave the volume list in place.
    const SMVolSnapInfo& job = a_job;
    for (auto volume = job.volumeListBegin(); volume != job.volumeListEnd(); ++volume) {
        // A volume that already has its paths is passed over, so forwarding the same job again
        // adds no second entry. Only the presence matters; the text read is not used.
        if (a_job.getMetaData(kVolumeRefType, volume->getSMVolumeId(), kVolumeMountPathsMetaData, existing))
            continue;
        if (root.empty())
            root = KXSnapOSUtil::getDefaultMountRoot();
        std::string text =
            vmId + ":" + volume->getMountPath() + ":" + KXSnapOSUtil::getDefaultMountPath(*volume, root);
        // Turns the separators of the whole text to forward slashes, so a mount path D:\data is
        // stored as D:/data. The colon of a drive letter stays beside those that separate the
        // parts.
        std::replace(text.begin(), text.end(), '\\', '/');
        SMMetaDataInfo paths;
        paths.setDbOpMode(SM_DBOP_TRANSIENT);
        paths.setMetaDataType(kVolumeMountPathsMetaData);
        // The volume id and the two types must match the lookup at the top of the loop, or the
        // entry would not be found next time.
        paths.setRefId(volume->getSMVolumeId());
        paths.setRefType(kVolumeRefType);
        paths.setMetaData(std::move(text));
        a_job.addMetaData(std::move(paths), true);
    }
}
