/*
 * Test doubles for the event and job interfaces of the job system. Apart from the task property
 * look-up, the overrides append what they receive to a list under a mutex, then succeed or fail as
 * the public flags say. A test sets the flags, runs the code under test and reads back a copy of
 * the list. The flags and taskProperties are plain members written without the mutex, so set them
 * before other threads start making requests.
 */
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/services/JobSystem.h"

// Records every posted job event; refuses them all when refuse is set.
// Installed for its lifetime.
class FakeEventService : public EventService {
public:
    struct Posted {
        EvSeverity severity;
        unsigned int messageId;
        long long jobId;
        std::vector<EvArgument> arguments;
    };

    FakeEventService() : m_use(*this) {}

    bool refuse = false;

    bool post(EvSeverity a_severity, unsigned int a_messageId, long long a_jobId, int,
              const ArgumentInfo& a_arguments, std::string& a_error) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stored before the refusal is reported, so posted() holds refused events too. The unnamed
        // int parameter is not kept.
        m_posted.push_back(Posted{a_severity, a_messageId, a_jobId, a_arguments.items});
        if (refuse)
            a_error = "refused by the fake";
        return !refuse;
    }

    std::vector<Posted> posted()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_posted;
    }

private:
    std::mutex m_mutex;
    std::vector<Posted> m_posted;
    // Declared last, so it is built after the mutex and the list and destroyed before them: the
    // fake is not installed while its storage is missing.
    ScopedEventService m_use;
};

// Records the sessions and pending causes of the job system; answers as
// the flags say. Installed for its lifetime.
class FakeJobService : public JobService {
public:
    struct Session {
        std::string host;
        long long jobId;
        int platformType;
    };
    struct Cause {
        long long jobId;
        unsigned int eventId;
        int messageType;
        std::vector<EvArgument> arguments;
    };

    FakeJobService() : m_use(*this) {}

    bool initializeOk = true;
    bool setPendingCauseOk = true;
    // Task properties by (job id, property id); a missing one is not answered.
    std::map<std::pair<long long, int>, long long> taskProperties;

    bool getTaskNumericProperty(long long a_jobId, int a_propertyId, long long& a_value) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = taskProperties.find({a_jobId, a_propertyId});
        // A missing property leaves a_value as the caller had it, and no look-up is recorded,
        // found or not.
        if (it == taskProperties.end())
            return false;
        a_value = it->second;
        return true;
    }

    bool initialize(const std::string& a_host, long long a_jobId, int a_platformType, std::string& a_error) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A refused initialize still leaves a session in the list; a_error is written only on
        // refusal.
        m_sessions.push_back(Session{a_host, a_jobId, a_platformType});
        if (!initializeOk)
            a_error = "refused by the fake";
        return initializeOk;
    }
    bool setPendingCause(long long a_jobId, unsigned int a_eventId, int a_messageType,
                         const ArgumentInfo& a_arguments, std::string& a_error) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_causes.push_back(Cause{a_jobId, a_eventId, a_messageType, a_arguments.items});
        if (!setPendingCauseOk)
            a_error = "refused by the fake";
        return setPendingCauseOk;
    }

    std::vector<Session> sessions()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sessions;
    }
    std::vector<Cause> causes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_causes;
    }

private:
    std::mutex m_mutex;
    std::vector<Session> m_sessions;
    std::vector<Cause> m_causes;
    ScopedJobService m_use;
};
