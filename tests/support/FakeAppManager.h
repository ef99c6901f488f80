/*
 * Answers manager queries from in-memory tables, so that the code under test needs no real
 * manager. Most overrides are thin: they hand their table to one of three lookup helpers, chosen
 * by what it holds (a number, a name or a property). A result of 0 means success; a lookup that
 * fails sets the error text and leaves the output value as it was. The mutex covers the list of
 * calls but not the tables, so a test fills those before other threads start asking.
 */
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/services/AppManager.h"

// Answers from tables a test fills; an id without an entry fails with
// kUnknown. Records every call as "<call> <id>". Installed for its lifetime.
class FakeAppManager : public AppManager {
public:
    // An entry may carry -1 as its own code too; then only the error text tells it from a missing
    // one.
    static constexpr int kUnknown = -1;

    // A default entry is a success with value 0: writing vmHosts[5] alone makes getVMHostId for 5
    // return 0 with host id 0.
    struct Answer {
        int code = 0;
        unsigned long value = 0;
        std::string error;
    };

    FakeAppManager() : m_use(*this) {}

    std::map<unsigned long, Answer> clientProperties;  // only code and error are used
    std::map<unsigned long, Answer> vmHosts;
    std::map<unsigned long, Answer> repSets;
    std::map<unsigned long, Answer> destinationHosts;
    std::map<std::string, Answer> clientIdsByName;
    std::map<unsigned long, std::string> clientNames;
    std::map<unsigned long, std::string> subclientNames;
    // Network host names by client; a client without an entry answers its
    // client name, as the manager's default does.
    std::map<unsigned long, std::string> clientHostNames;
    struct Property {
        int code = 0;
        std::string value;  // the answer when code is 0, else the error text
    };
    // Subclient properties by (subclient id, name); a missing one fails with kUnknown.
    std::map<std::pair<unsigned long, std::string>, Property> subclientProperties;

    // ASM instance ids by client (application type 22); a client without an
    // entry fails with kUnknown. Instance properties by (instance id, name).
    std::map<unsigned long, Answer> asmInstanceErrors;
    std::map<unsigned long, std::vector<long long>> asmInstances;
    std::map<std::pair<long long, std::string>, Property> instanceProperties;

    int getASMInstanceList(unsigned long a_id, int a_appType, std::vector<long long>& a_ids,
                           std::string& a_error) override
    {
        note("getASMInstanceList " + std::to_string(a_id) + " " + std::to_string(a_appType));
        // The error table is asked first, so a client in both tables gets its code from there and
        // no ids. a_appType is noted but selects nothing: client 5 with type 22 gives
        // "getASMInstanceList 5 22", and another type would get the same ids.
        auto failed = asmInstanceErrors.find(a_id);
        if (failed != asmInstanceErrors.end()) {
            a_error = failed->second.error;
            return failed->second.code;
        }
        auto it = asmInstances.find(a_id);
        if (it == asmInstances.end()) {
            a_error = "unknown client";
            return kUnknown;
        }
        a_ids = it->second;
        return 0;
    }
    int getInstanceProperty(long long a_id, const std::string& a_name, std::string& a_value,
                            std::string& a_error) override
    {
        note("getInstanceProperty " + std::to_string(a_id) + " " + a_name);
        return property(instanceProperties, {a_id, a_name}, a_value, a_error);
    }

    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

    int getClientProperties(unsigned long a_id, std::string& a_error) override
    {
        unsigned long ignored = 0;
        return answer("getClientProperties", clientProperties, a_id, ignored, a_error);
    }
    int getVMHostId(unsigned long a_id, unsigned long& a_hostId, std::string& a_error) override
    {
        return answer("getVMHostId", vmHosts, a_id, a_hostId, a_error);
    }
    int getDDRRepSetId(unsigned long a_id, unsigned long& a_repSetId, std::string& a_error) override
    {
        return answer("getDDRRepSetId", repSets, a_id, a_repSetId, a_error);
    }
    int getDestinationHostId(unsigned long a_id, int& a_hostId, std::string& a_error) override
    {
        // answer() fills an unsigned long, so the value goes through a local and is narrowed to
        // int only on success; a failed call leaves a_hostId alone.
        unsigned long value = 0;
        int code = answer("getDestinationHostId", destinationHosts, a_id, value, a_error);
        if (code == 0)
            a_hostId = static_cast<int>(value);
        return code;
    }

    int getClientIdByName(const std::string& a_name, unsigned long& a_id, std::string& a_error) override
    {
        note("getClientIdByName " + a_name);
        auto it = clientIdsByName.find(a_name);
        // This table is keyed by name, so answer() does not fit and both failures are handled
        // here: no entry gives kUnknown and "unknown name", an entry with a non-zero code gives
        // that code and its text.
        if (it == clientIdsByName.end() || it->second.code != 0) {
            a_error = it == clientIdsByName.end() ? "unknown name" : it->second.error;
            return it == clientIdsByName.end() ? kUnknown : it->second.code;
        }
        a_id = it->second.value;
        return 0;
    }
    int getClientName(unsigned long a_id, std::string& a_name, std::string& a_error) override
    {
        return name("getClientName", clientNames, a_id, a_name, a_error);
    }
    int getClientHostName(unsigned long a_id, std::string& a_name, std::string& a_error) override
    {
        // Without an entry, nothing is noted here under this call's own name before the base class
        // answers.
        if (clientHostNames.count(a_id) == 0)
            return AppManager::getClientHostName(a_id, a_name, a_error);
        return name("getClientHostName", clientHostNames, a_id, a_name, a_error);
    }
    int getSubclientName(unsigned long a_id, std::string& a_name, std::string& a_error) override
    {
        return name("getSubclientName", subclientNames, a_id, a_name, a_error);
    }

    int getSubclientProperty(unsigned long a_id, const std::string& a_name, std::string& a_value,
                             std::string& a_error) override
    {
        note("getSubclientProperty " + std::to_string(a_id) + " " + a_name);
        return property(subclientProperties, {a_id, a_name}, a_value, a_error);
    }

private:
    void note(const std::string& a_call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(a_call);
    }
    // A name table holds no codes, so a missing id is the only failure it can give; an empty name
    // is a success.
    int name(const char* a_call, const std::map<unsigned long, std::string>& a_table, unsigned long a_id,
             std::string& a_name, std::string& a_error)
    {
        note(std::string(a_call) + " " + std::to_string(a_id));
        auto it = a_table.find(a_id);
        if (it == a_table.end()) {
            a_error = "unknown id";
            return kUnknown;
        }
        a_name = it->second;
        return 0;
    }
    // Key is deduced from the table alone, since a braced argument takes no part in deduction;
    // this lets callers pass {id, name} directly.
    template <class Key>
    static int property(const std::map<Key, Property>& a_table, const Key& a_key, std::string& a_value,
                        std::string& a_error)
    {
        auto it = a_table.find(a_key);
        if (it == a_table.end()) {
            a_error = "unknown property";
            return kUnknown;
        }
        // The one string serves both ways: {7, "denied"} returns 7 with a_error "denied" and
        // a_value unchanged, while {0, "on"} returns 0 with a_value "on".
        if (it->second.code != 0) {
            a_error = it->second.value;
            return it->second.code;
        }
        a_value = it->second.value;
        return 0;
    }
    int answer(const char* a_call, const std::map<unsigned long, Answer>& a_table, unsigned long a_id,
               unsigned long& a_value, std::string& a_error)
    {
        {
            // Noted before the lookup, so failed calls are recorded too; the inner block frees the
            // lock before the table is read.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back(std::string(a_call) + " " + std::to_string(a_id));
        }
        auto it = a_table.find(a_id);
        if (it == a_table.end()) {
            a_error = "unknown id";
            return kUnknown;
        }
        if (it->second.code != 0) {
            a_error = it->second.error;
            return it->second.code;
        }
        a_value = it->second.value;
        return 0;
    }

    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    // Declared last, so the fake is in use only while its tables, mutex and call list exist.
    ScopedAppManager m_use;
};
