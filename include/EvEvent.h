#pragma once

#include <string>

#include "KxSnapExport.h"

// The job context that log lines and events are written in: a value, copied
// freely into the objects that log for a job.
class KXSNAP_API EvEvent {
public:
    EvEvent() = default;
    explicit EvEvent(long long a_jobId, std::string a_name = std::string())
        : m_jobId(a_jobId), m_name(std::move(a_name))
    {
    }

    long long getJobId() const { return m_jobId; }
    void setJobId(long long a_jobId) { m_jobId = a_jobId; }
    const std::string& getName() const { return m_name; }

private:
    long long m_jobId = 0;
    std::string m_name;
};
