#pragma once

#include <mutex>

#include "CRoError.h"

class SMSnapShotEngineInfo;
class SMVolSnapInfo;

// The simulator's snapshot engine: one object for the whole process, shared
// by every handler in simulator mode and never deleted. Every operation
// succeeds; only prepareDevices changes the job.
class KXSnapEngineStub {
public:
    // The process's engine, re-targeted at this job and engine.
    static KXSnapEngineStub* getInstance(int a_jobId, const SMSnapShotEngineInfo& a_engine);

    int getSnapShotEngineId() const;
    int getJobId() const;

    CRoError prepareDevices(SMVolSnapInfo& a_job);
    CRoError unprepareDevices(SMVolSnapInfo& a_job);
    CRoError preSnapDevices(SMVolSnapInfo& a_job);
    CRoError snapDevices(SMVolSnapInfo& a_job);
    CRoError postSnapDevices(SMVolSnapInfo& a_job);
    CRoError isMapped(SMVolSnapInfo& a_job);
    CRoError mapSnaps(SMVolSnapInfo& a_job);
    CRoError unmapSnaps(SMVolSnapInfo& a_job);
    CRoError deleteSnaps(SMVolSnapInfo& a_job);
    CRoError revertSnaps(SMVolSnapInfo& a_job);
    CRoError isSupported(char const* a_device, int a_selector, char* a_buffer, int a_length);

private:
    KXSnapEngineStub() = default;

    // Two handlers on two threads may re-target it at once.
    mutable std::mutex m_lock;
    int m_engineId = 0;
    int m_jobId = 0;
};
