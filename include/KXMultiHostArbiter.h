#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "EvDebug.h"
#include "KxSnapExport.h"
#include "SMRecordTypes.h"

class SMVolSnapInfo;

// The arbiter's answer to "what happens to this step on this host".
enum NextStep_t : int32_t {
    NEXT_STEP_ERROR = 0,       // stop: the step failed
    NEXT_STEP_DONE = 1,        // stop: nothing more to do here
    NEXT_STEP_FORWARD = 2,     // forward through the media manager, then ask again
    NEXT_STEP_LOCAL = 3,       // run here, then ask again
    NEXT_STEP_RETURN = 4,      // stop: the job goes back to the media manager
    NEXT_STEP_LOCAL_LAST = 5,  // run here and stop
};

// One row of a step table: for sub-step op, the step and status written into
// the job and the answer. A row with op -1 ends a table.
struct StepInfo_t {
    MMSMRemoteOpType op;
    MMSMRemoteOpType nextOp;
    MMSMRemoteOpStatus nextStatus;
    NextStep_t cmd;
};

enum VM_TABLE_TYPES : int32_t {
    VM_TABLE_DEFAULT = 0,
    VM_TABLE_DDR = 1,
};

// The built-in tables: the default one and the one of the DDR engine (15).
KXSNAP_API extern const StepInfo_t __default_tbl[54];
KXSNAP_API extern const StepInfo_t __default_ddr_tbl[53];

// Holds 0xCD7E04F3 until the arbiter and its tables are set up, then 0.
extern "C" KXSNAP_API int32_t KXMultiHostArbiter_instance_inited;

// Decides, from the multi-host step state a job record carries (step,
// status, VM host id), whether a step runs on this host, is forwarded, is
// handed back or is skipped, and moves that state on. It keeps nothing per
// job, so any thread may ask; after the first question no lock is taken.
class KXSNAP_API KXMultiHostArbiter {
public:
    // The only entry callers use; sets the arbiter up on the first question.
    static NextStep_t WhatNext(MMSMRemoteOpType a_step, SMVolSnapInfo& a_job);
    static KXMultiHostArbiter* createInstance();

    KXMultiHostArbiter();
    virtual ~KXMultiHostArbiter();
    KXMultiHostArbiter(const KXMultiHostArbiter&) = delete;
    KXMultiHostArbiter& operator=(const KXMultiHostArbiter&) = delete;

    // Registers the table of a kind, replacing an earlier one; the arbiter
    // does not own it.
    void AddStepTable(VM_TABLE_TYPES a_kind, const StepInfo_t* a_table);
    const StepInfo_t* getStepTable(SMVolSnapInfo& a_job);
    NextStep_t _WhatNext(MMSMRemoteOpType a_step, SMVolSnapInfo& a_job);

    // The number of registered tables.
    int dictionarySize() const { return static_cast<int>(m_tables.size()); }

private:
    static std::atomic<KXMultiHostArbiter*> _instance;

    void prepareForward(SMVolSnapInfo& a_job, int a_vmHostId);
    int findRow(const StepInfo_t* a_table, uint32_t a_group, uint32_t a_subStep, long long a_jobId);

    std::map<VM_TABLE_TYPES, const StepInfo_t*> m_tables;
    EvDebug m_debug;
};
