#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "KXSnapEngine.h"
#include "MemoryConfigStore.h"
#include "SMSnapShotEngineInfo.h"
#include "TempDir.h"
#include "plugins/TestEngineControl.h"

// The test engine variants, as built.
inline std::string testEngineFile(const std::string& a_variant)
{
    return std::string(KXSNAP_TEST_PLUGIN_DIR) + "/" + a_variant + ".so";
}

// The control of a test engine variant (the same loaded copy the engines use).
inline TestEngineControl& testEngineControl(const std::string& a_variant)
{
    void* handle = ::dlopen(testEngineFile(a_variant).c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << ::dlerror();
    auto control = reinterpret_cast<TestEngineControlFn>(::dlsym(handle, kTestEngineControlEntry));
    return *control();
}

// The cache lives as long as the process: every test takes engine ids of its own.
inline int freshEngineId()
{
    static std::atomic<int> next{5000};
    return next++;
}

inline SMSnapShotEngineInfo engineRecord(int a_id, const std::string& a_library)
{
    SMSnapShotEngineInfo engine;
    engine.setSnapShotEngineId(a_id);
    engine.setSnapEngineDLL(a_library);
    engine.setSnapVendorName("vendor" + std::to_string(a_id));
    engine.setSnapEngineName("engine" + std::to_string(a_id));
    return engine;
}

// A product home of the test's own, with the snapshot package installed.
class EngineHome {
public:
    EngineHome() : m_home64(m_root.path() + "/Base64")
    {
        std::filesystem::create_directories(home());
        m_store.set("Platform", "dBaseHomeDirectory", home());
        m_store.set("Platform", "dLockDirectory", m_root.path());
        m_store.set("Platform", "sInstalledPackages", "1,1402");
    }

    std::string home() const { return m_root.path() + "/Base"; }
    const std::string& home64() const { return m_home64; }
    MemoryConfigStore& store() { return m_store; }

    // Places a variant as lib<a_name>.so in the plain (or the 64-bit) folder.
    std::string place(const std::string& a_variant, const std::string& a_name, bool a_in64 = false)
    {
        std::string folder = a_in64 ? m_home64 : home();
        std::filesystem::create_directories(folder);
        std::string path = folder + "/lib" + a_name + ".so";
        std::filesystem::remove(path);
        std::filesystem::create_symlink(testEngineFile(a_variant), path);
        return path;
    }
    std::string plainPath(const std::string& a_name) const { return home() + "/lib" + a_name + ".so"; }

private:
    TempDir m_root;
    std::string m_home64;
    MemoryConfigStore m_store;
};

using EnginePtr = std::unique_ptr<KXSnapEngine>;

// A fresh engine of a test engine variant, placed under a name of its own,
// with the variant's control reset first.
inline EnginePtr loadTestEngine(EngineHome& a_home, const std::string& a_variant, const EvEvent& a_event)
{
    testEngineControl(a_variant).reset();
    std::string name = a_variant + std::to_string(freshEngineId());
    a_home.place(a_variant, name);
    CRoError error;
    EnginePtr engine(KXSnapEngine::getInstance(1, engineRecord(freshEngineId(), name), a_event, &error));
    EXPECT_NE(engine, nullptr) << error.AsString();
    return engine;
}
