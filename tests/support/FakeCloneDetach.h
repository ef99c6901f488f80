/*
 * Lets a test run clone clean-up without detaching anything. Each override passes its own name and
 * the record to one private helper, which logs the call and picks the answer. A test fills the
 * answers first and reads the log afterwards through a copy.
 */
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "SMVolSnapInfo.h"
#include "unix/CloneDetach.h"

// Records which clean-up ran for which job and answers from `results` (by
// operation name; true when absent). Installed for its lifetime.
class FakeCloneDetach : public CloneDetach {
public:
    FakeCloneDetach() : m_use(*this) {}

    std::map<std::string, bool> results;

    bool detachOracleDB(SMVolSnapInfo& a_record) override { return note("detachOracleDB", a_record); }
    bool detachDb2DB(SMVolSnapInfo& a_record) override { return note("detachDb2DB", a_record); }
    bool detachMySql(SMVolSnapInfo& a_record) override { return note("detachMySql", a_record); }
    bool detachPg(SMVolSnapInfo& a_record) override { return note("detachPg", a_record); }
    bool detachHana(SMVolSnapInfo& a_record) override { return note("detachHana", a_record); }
    bool cleanupAppForTestEnvFileSystem(SMVolSnapInfo& a_record) override
    {
        return note("cleanupAppForTestEnvFileSystem", a_record);
    }
    // "<operation> <job id>" per call.
    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    // The entry is logged before the answer is looked up, so an operation scripted to fail still
    // shows up in calls().
    bool note(const std::string& a_operation, SMVolSnapInfo& a_record)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(a_operation + " " + std::to_string(a_record.getJobId()));
        const auto it = results.find(a_operation);
        return it == results.end() || it->second;
    }

    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    // Declared last so that the mutex and the log exist before the object is installed and outlive
    // the installation on destruction.
    ScopedCloneDetach m_use;
};
