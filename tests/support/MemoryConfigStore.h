/*
 * Keeps settings in a map keyed by section and name and answers lookups from it, with one mutex
 * around each access so that threads may set and read at the same time.
 */
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/settings/ConfigStore.h"

// Settings held in memory, installed for the life of the object.
class MemoryConfigStore : public ConfigStore {
public:
    MemoryConfigStore() : m_use(*this) {}

    void set(const std::string& a_section, const std::string& a_name, const std::string& a_value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_values[{a_section, a_name}] = a_value;
    }
    void erase(const std::string& a_section, const std::string& a_name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_values.erase({a_section, a_name});
    }
    std::optional<std::string> get(const std::string& a_section, const std::string& a_name) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_values.find({a_section, a_name});
        if (it == m_values.end())
            return std::nullopt;
        return it->second;
    }

private:
    std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, std::string> m_values;
    // Declared last, so it is built after the mutex and the map and destroyed before them.
    ScopedConfigStore m_use;
};
