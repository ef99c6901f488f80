#pragma once

#include <string>

#include "EvEvent.h"

// Severity of a posted job event.
enum class EvSeverity { Info = 0, Major = 1, Minor = 2 };

// What the library needs of the event manager: post one job event.
class EventService {
public:
    virtual ~EventService() = default;
    // True when the event was taken; otherwise a_error says why.
    virtual bool post(EvSeverity a_severity, unsigned int a_messageId, long long a_jobId, int a_flags,
                      const ArgumentInfo& a_arguments, std::string& a_error) = 0;
};

// What KXJobClient needs of the job system: a session for one job, and the
// job's pending cause.
class JobService {
public:
    virtual ~JobService() = default;
    virtual bool initialize(const std::string& a_host, long long a_jobId, int a_platformType,
                            std::string& a_error) = 0;
    virtual bool setPendingCause(long long a_jobId, unsigned int a_eventId, int a_messageType,
                                 const ArgumentInfo& a_arguments, std::string& a_error) = 0;
    // A numeric property of the job's task; false (a_value untouched) when
    // nothing answers.
    virtual bool getTaskNumericProperty(long long a_jobId, int a_propertyId, long long& a_value);
};

// The process-wide ones: they refuse every call, since no event manager or
// job system is configured here, unless a test installed others.
EventService& eventService();
JobService& jobService();

class ScopedEventService {
public:
    explicit ScopedEventService(EventService& a_service);
    ~ScopedEventService();
    ScopedEventService(const ScopedEventService&) = delete;
    ScopedEventService& operator=(const ScopedEventService&) = delete;

private:
    EventService* m_previous;
};

class ScopedJobService {
public:
    explicit ScopedJobService(JobService& a_service);
    ~ScopedJobService();
    ScopedJobService(const ScopedJobService&) = delete;
    ScopedJobService& operator=(const ScopedJobService&) = delete;

private:
    JobService* m_previous;
};
