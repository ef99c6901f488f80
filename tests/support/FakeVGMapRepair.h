#pragma once

#include <mutex>
#include <vector>

#include "SMVolSnapInfo.h"
#include "unix/VGMapRepair.h"

// Records the job id of every repair it is asked for; changes nothing.
// Installed for its lifetime.
class FakeVGMapRepair : public VGMapRepair {
public:
    FakeVGMapRepair() : m_use(*this) {}

    void verifyVGMapping(SMVolSnapInfo& a_record) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobIds.push_back(a_record.getJobId());
    }
    std::vector<long long> jobIds()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_jobIds;
    }

private:
    std::mutex m_mutex;
    std::vector<long long> m_jobIds;
    ScopedVGMapRepair m_use;
};
