/*
 * Collects snapshot objects for a plug-in call into a null-ended array. The caller applies the
 * metro rules to the job's snapshots, adds or skips each, then takes the array with release(); a
 * builder destroyed before that frees it.
 */
#include "engine/SnapArrayBuilder.h"

#include "EvDebug.h"
#include "KXSnapEngine.h"
#include "SMVolSnapInfo.h"
#include "engine/KXSnapEngineFlags.h"

SnapArrayBuilder::SnapArrayBuilder(SMVolSnapInfo& a_job, EvEvent& a_event, const char* a_function)
    : m_job(a_job), m_event(a_event), m_function(a_function),
      m_override(checkForKXSOSnapInfoVersionOverride(a_job.getJobId(), a_event)),
      m_array(new KXSO::SnapInfo*[a_job.numOfSnap() + 1]())  // ends with a null
{
}

SnapArrayBuilder::~SnapArrayBuilder() { KXSnapEngine::releaseArray(m_array, m_count); }

void SnapArrayBuilder::add(const SMSnapInfo& a_snap, const char* a_label)
{
    EvDebug log(m_event);
    log.DebugLvl(m_function, 1, m_event.getJobId(), "Adding %s SnapId [%d]", a_label, a_snap.getSMSnapId());
    // No bounds test is made: there is one slot per snapshot of the job, so each may be added at
    // most once. The count rises after the object exists.
    m_array[m_count] = createKXSOSnapInfoFactory(m_job, a_snap.getSMSnapId(), m_event, m_override);
    ++m_count;
}

void SnapArrayBuilder::add(const SMSnapInfo& a_snap)
{
    add(a_snap, (a_snap.getSnapFlags() & kSnapFlagReplica) ? "replica" : "primary");
}

void SnapArrayBuilder::skip(const char* a_format, int a_snapId)
{
    EvDebug log(m_event);
    log.DebugLvl(m_function, 1, m_event.getJobId(), a_format, a_snapId);
}

// True means the slots are used up, so the caller must not add the same snapshots again.
bool SnapArrayBuilder::addAllOfMetroJob(bool a_metro)
{
    const SMVolSnapInfo& job = m_job;
    if (!a_metro || job.numOfSnap() == 0)
        return false;
    const SMSnapInfo& first = *job.snapListBegin();
    int engine = first.getSnapShotEngineId();
    if (!(engine == 63 || engine == 42 || engine == 43) || first.getOriginalSnapEngineId() != 0)
        return false;
    for (auto it = job.snapListBegin(); it != job.snapListEnd(); ++it)
        add(*it, isMetroPrimary(*it) ? "metro primary" : "metro secondary");
    return true;
}

bool SnapArrayBuilder::skipForMetroEngineOp(const SMSnapInfo& a_snap, bool a_secondaryLinked)
{
    int id = a_snap.getSMSnapId();
    if (a_secondaryLinked) {
        if (!isMetroPrimary(a_snap))
            return false;
        skip("Skipping primary SnapId [%d]", id);
        return true;
    }
    if (isMetroPrimary(a_snap))
        return false;
    bool engine52 = a_snap.getSnapShotEngineId() == 52;
    // -1 means not yet read; the answer, 0 or 1, is then kept for the builder's life. With 1, an
    // engine 52 snapshot that is not a metro primary goes on to be added.
    if (engine52 && m_lastLinkFive < 0)
        m_lastLinkFive = lastMetroLinkIsFive(m_job) ? 1 : 0;
    if (engine52 && m_lastLinkFive == 1) {
        skip("Not skipping SnapId [%d]", id);
        return false;
    }
    skip("Skipping primary SnapId [%d]", id);
    return true;
}

KXSO::SnapInfo** SnapArrayBuilder::release(int& a_count)
{
    a_count = m_count;
    KXSO::SnapInfo** array = m_array;
    // Cleared so that the destructor does not free what the caller now owns; nothing may be added
    // after this.
    m_array = nullptr;
    m_count = 0;
    return array;
}
