#pragma once

// What tests and the test engine plug-in share: tests script each entry
// point's answer and read back how it was called. The plug-in is built from
// one source in several variants; each has its own control.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace KXSO {
class KXOSUtil;
class SnapInfo;
} // namespace KXSO

struct TestEngineCall {
    std::string entry;               // "mapSnaps": the operation, without "kxso_"
    int count = 0;                   // the count argument (array entry points)
    std::vector<int> snapIds;        // getSnapNumber() of each snapshot object
    std::vector<std::string> texts;  // device (isSupported), paths (fileRevert)
    int intArg = 0;                  // the int argument (isSupported, identifyDevices)
    KXSO::KXOSUtil* osUtil = nullptr;
    unsigned long thread = 0;        // pthread_self() of the caller
    // Valid only during the call, for a handler:
    void* object = nullptr;          // the first argument as given (array or object)
    KXSO::SnapInfo** snaps = nullptr;
    int* results = nullptr;          // fileRevert's per-file results
    char* buffer = nullptr;          // isSupported's buffer
    short bufferLength = 0;
    void* devices = nullptr;         // identifyDevices' map
    short* shortOut = nullptr;       // identifyDevices' out number
};

class TestEngineControl {
public:
    using Handler = std::function<int(TestEngineCall&)>;

    // The answer of one entry point ("mapSnaps"); 0 when none is scripted.
    void setResult(const std::string& a_entry, int a_result)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_results[a_entry] = a_result;
    }
    // Runs inside the plug-in call, with the objects; its answer is returned.
    void setHandler(const std::string& a_entry, Handler a_handler)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handlers[a_entry] = std::move(a_handler);
    }
    void setVersion(short a_major, short a_minor, short a_build)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_version[0] = a_major;
        m_version[1] = a_minor;
        m_version[2] = a_build;
        m_versionSet = true;
    }
    std::vector<TestEngineCall> calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::vector<std::string> entries()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        for (const TestEngineCall& call : m_calls)
            out.push_back(call.entry);
        return out;
    }
    void reset()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_results.clear();
        m_handlers.clear();
        m_calls.clear();
        m_versionSet = false;
    }

    // For the plug-in.
    int answer(TestEngineCall& a_call)
    {
        Handler handler;
        int result = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            TestEngineCall kept = a_call;
            kept.object = nullptr;
            kept.snaps = nullptr;
            kept.results = nullptr;
            kept.buffer = nullptr;
            kept.devices = nullptr;
            kept.shortOut = nullptr;
            m_calls.push_back(kept);
            auto scripted = m_results.find(a_call.entry);
            if (scripted != m_results.end())
                result = scripted->second;
            auto found = m_handlers.find(a_call.entry);
            if (found != m_handlers.end())
                handler = found->second;
        }
        return handler ? handler(a_call) : result;
    }
    bool version(short& a_major, short& a_minor, short& a_build)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_versionSet)
            return false;
        a_major = m_version[0];
        a_minor = m_version[1];
        a_build = m_version[2];
        return true;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, int> m_results;
    std::map<std::string, Handler> m_handlers;
    std::vector<TestEngineCall> m_calls;
    short m_version[3] = {0, 0, 0};
    bool m_versionSet = false;
};

// The plug-in's control entry.
extern "C" typedef TestEngineControl* (*TestEngineControlFn)();
constexpr const char* kTestEngineControlEntry = "kxsotest_control";
