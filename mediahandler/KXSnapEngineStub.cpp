/*
 * Stands in for a snapshot engine without touching any device. Handlers get the one shared object
 * from getInstance, which also records the current job and engine, and then call the operations on
 * it; preparing fills in the job's snapshots and the rest just report success.
 */
#include "mediahandler/KXSnapEngineStub.h"

#include "SMSnapShotEngineInfo.h"
#include "SMVolSnapInfo.h"

namespace {

KXSnapEngineStub* gSnapEngine = nullptr;
std::once_flag gSnapEngineOnce;

constexpr int kSimControlHostId = 1;
constexpr int kSimSnapStatus = 5;

} // namespace

KXSnapEngineStub* KXSnapEngineStub::getInstance(int a_jobId, const SMSnapShotEngineInfo& a_engine)
{
    // call_once lets racing first callers build just one object; the lock can be taken only
    // afterwards because it is a member of that object.
    std::call_once(gSnapEngineOnce, [] { gSnapEngine = new KXSnapEngineStub(); });
    std::lock_guard<std::mutex> hold(gSnapEngine->m_lock);
    // The last caller wins: after calls for job 7 and then job 9, getJobId answers 9 through
    // either pointer.
    gSnapEngine->m_jobId = a_jobId;
    gSnapEngine->m_engineId = a_engine.getSnapShotEngineId();
    return gSnapEngine;
}

int KXSnapEngineStub::getSnapShotEngineId() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_engineId;
}

int KXSnapEngineStub::getJobId() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_jobId;
}

CRoError KXSnapEngineStub::prepareDevices(SMVolSnapInfo& a_job)
{
    // A job without snapshots skips the loop and still succeeds.
    for (auto snap = a_job.snapListBegin(); snap != a_job.snapListEnd(); ++snap) {
        snap->setControlHostId(kSimControlHostId);
        snap->setSnapStatus(kSimSnapStatus);
    }
    return CRoError::Success();
}

CRoError KXSnapEngineStub::unprepareDevices(SMVolSnapInfo&) { return CRoError::Success(); }
CRoError KXSnapEngineStub::preSnapDevices(SMVolSnapInfo&) { return CRoError::Success(); }
CRoError KXSnapEngineStub::snapDevices(SMVolSnapInfo&) { return CRoError::Success(); }
CRoError KXSnapEngineStub::postSnapDevices(SMVolSnapInfo&) { return CRoError::Success(); }
CRoError KXSnapEngineStub::isMapped(SMVolSnapInfo&) { return CRoError::Success(); }
CRoError KXSnapEngineStub::mapSnaps(SMVolSnapInfo&) { return CRoError::Success(); }
CRoError KXSnapEngineStub::unmapSnaps(SMVolSnapInfo&) { return CRoError::Success(); }
CRoError KXSnapEngineStub::deleteSnaps(SMVolSnapInfo&) { return CRoError::Success(); }
CRoError KXSnapEngineStub::revertSnaps(SMVolSnapInfo&) { return CRoError::Success(); }
CRoError KXSnapEngineStub::isSupported(char const*, int, char*, int) { return CRoError::Success(); }
