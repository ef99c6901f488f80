#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/services/HostResolver.h"

// Answers host names from a table a test fills; a name without an entry
// does not resolve. Records every name asked. Installed for its lifetime.
class FakeHostResolver : public HostResolver {
public:
    FakeHostResolver() : m_use(*this) {}

    std::map<std::string, std::vector<std::string>> addresses;

    bool resolveIPv4(const std::string& a_host, std::vector<std::string>& a_addresses) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_asked.push_back(a_host);
        auto it = addresses.find(a_host);
        if (it == addresses.end())
            return false;
        a_addresses = it->second;
        return true;
    }
    std::vector<std::string> asked()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_asked;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_asked;
    ScopedHostResolver m_use;
};
