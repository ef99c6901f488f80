#pragma once

#include "EvEvent.h"

class SMSnapInfo;
class SMVolSnapInfo;
namespace KXSO {
class SnapInfo;
}

// Fills one array of snapshot objects for a plug-in call, in the job's list
// order, with one slot for every snapshot of the job, and logs each choice
// at level 1 under the caller's function name. What the builder has not
// handed out is freed with it.
class SnapArrayBuilder {
public:
    SnapArrayBuilder(SMVolSnapInfo& a_job, EvEvent& a_event, const char* a_function);
    ~SnapArrayBuilder();
    SnapArrayBuilder(const SnapArrayBuilder&) = delete;
    SnapArrayBuilder& operator=(const SnapArrayBuilder&) = delete;

    // "Adding <label> SnapId [id]" and a new object in the next slot.
    void add(const SMSnapInfo& a_snap, const char* a_label);
    // "Adding replica/primary SnapId [id]".
    void add(const SMSnapInfo& a_snap);
    void skip(const char* a_format, int a_snapId);

    // When the first snapshot is of engine 63, 42 or 43 with no original
    // engine and a_metro holds: every snapshot, labelled as a metro primary
    // or secondary; true when done so.
    bool addAllOfMetroJob(bool a_metro);
    // The engine-operation rule of a metro job for one snapshot; true when
    // it is skipped (logged), false when it goes on to be added.
    bool skipForMetroEngineOp(const SMSnapInfo& a_snap, bool a_secondaryLinked);

    // Hands the array over; the count it holds goes to a_count.
    KXSO::SnapInfo** release(int& a_count);

private:
    SMVolSnapInfo& m_job;
    EvEvent& m_event;
    const char* m_function;
    int m_override;
    KXSO::SnapInfo** m_array;
    int m_count = 0;
    int m_lastLinkFive = -1;  // read once, when engine 52 first needs it
};
