#pragma once

// What tests and the test snap-handler plug-in share: a scripted ESX host
// and vCenter, and the log of every handler call.
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct TestSnapHandlerScript {
    // HBA discovery: names and one kind byte each (1 iSCSI).
    std::vector<std::string> hbaNames;
    std::vector<char> hbaKinds;
    bool hbaResult = true;
    bool hbaReportsNoSize = false;
    // The ESX host's devices; appearing[n] join after the n-th bus refresh.
    std::vector<std::string> devices;
    std::map<int, std::vector<std::string>> appearing;
    int refreshResult = 1;
    int deviceListResult = 0;          // non-zero: answered instead of the list
    // VM UUID -> ESX host.
    std::map<std::string, std::string> hostOfVm;
    // Attach: per LUN the code of each try (the last one repeats) and the
    // disk name given with code 0.
    std::map<std::string, std::vector<int>> attachCodes;
    std::map<std::string, std::string> diskOfLun;
    // Detach: per LUN the code of each try (the last one repeats); 0 by default.
    std::map<std::string, std::vector<int>> detachCodes;
    bool mountResult = true;
    bool unmountResult = true;
    std::string mountReply;            // when not empty, answered as it is
    std::string unmountReply;
    int pageResult = 7;
    std::vector<std::string> ipAddresses;
    bool discoverResult = true;
};

struct TestSnapHandlerCall {
    int kind = 0;
    std::string operation;
    std::vector<std::string> texts;    // the text arguments, in order
    long long jobId = 0;               // the last job id set before the call
    void* jobRecord = nullptr;         // what the init address held at the call
};

class TestSnapHandlerControl {
public:
    TestSnapHandlerScript script;

    void reset()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        script = TestSnapHandlerScript();
        m_calls.clear();
        m_created.clear();
        m_deleted = 0;
        m_refreshes = 0;
        m_tries.clear();
    }
    std::vector<TestSnapHandlerCall> calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::vector<std::string> operations()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        for (const TestSnapHandlerCall& call : m_calls)
            out.push_back(call.operation);
        return out;
    }
    std::vector<int> created()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_created;
    }
    int deleted()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deleted;
    }

    // For the plug-in.
    void record(const TestSnapHandlerCall& a_call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(a_call);
    }
    void create(int a_kind)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_created.push_back(a_kind);
    }
    void destroy()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_deleted;
    }
    int refreshed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return ++m_refreshes;
    }
    std::vector<std::string> visibleDevices()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out = script.devices;
        for (const auto& [after, names] : script.appearing)
            if (m_refreshes >= after)
                out.insert(out.end(), names.begin(), names.end());
        return out;
    }
    // The code of this try for a LUN of a_codes (0 when none is scripted).
    int nextCode(const std::string& a_what, const std::map<std::string, std::vector<int>>& a_codes,
                 const std::string& a_lun)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = a_codes.find(a_lun);
        const int tries = m_tries[a_what + a_lun]++;
        if (found == a_codes.end() || found->second.empty())
            return 0;
        const std::vector<int>& codes = found->second;
        return codes[static_cast<size_t>(tries) < codes.size() ? tries : codes.size() - 1];
    }

private:
    std::mutex m_mutex;
    std::vector<TestSnapHandlerCall> m_calls;
    std::vector<int> m_created;
    int m_deleted = 0;
    int m_refreshes = 0;
    std::map<std::string, int> m_tries;
};

// The VM-identity stand-in: the UUID it answers and how often it was asked.
struct TestVmIdentity {
    std::mutex mutex;
    std::string uuid = "4211-vm-uuid";
    int result = 1;
    int loads = 0;
};

extern "C" typedef TestSnapHandlerControl* (*TestSnapHandlerControlFn)();
extern "C" typedef TestVmIdentity* (*TestVmIdentityFn)();
constexpr const char* kTestSnapHandlerControlEntry = "kxsotest_vsa_control";
constexpr const char* kTestVmIdentityEntry = "kxsotest_vm_identity";
