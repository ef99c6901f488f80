#pragma once

#include <dlfcn.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "FakeAppManager.h"
#include "FakeJobSystem.h"
#include "KXPassword.h"
#include "MemoryConfigStore.h"
#include "TempDir.h"
#include "TestAsmLibrary.h"
#include "database/KXSOASMSeams.h"

// The ground of the ASM tests: settings in memory (the test ASM library as
// the product's base-home library, a private lock folder and password key),
// a fake application manager and job system, a short lock wait and a
// private "snapdb.touch" marker path. Loader state and cache start fresh.
class AsmGround {
public:
    static std::string libraryFolder(const char* a_variant = "asm")
    {
        return std::string(KXSNAP_TEST_PLUGIN_DIR) + "/" + a_variant;
    }

    explicit AsmGround(const char* a_variant = "asm", long long a_waitMilliseconds = 300)
        : m_seam(a_waitMilliseconds, m_dir.file("snapdb.touch"))
    {
        resetASMStateForTest();
        ::mkdir(m_dir.file("Locks").c_str(), 0700);
        config.set("Platform", "dLockDirectory", m_dir.file("Locks"));
        config.set("Platform", "dBaseHomeDirectory", libraryFolder(a_variant));
        std::ofstream(m_dir.file("key")) << "asm test key";
        ::chmod(m_dir.file("key").c_str(), 0600);
        config.set("Platform", kPasswordKeySetting, m_dir.file("key"));
        if (TestAsmState* s = library())
            s->reset();
    }
    ~AsmGround() { resetASMStateForTest(); }

    // The loaded test library's state; null while it is not loaded.
    TestAsmState* library() const
    {
        void* handle = ::dlopen((libraryFolder() + "/libTolvane.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!handle)
            return nullptr;
        auto get = reinterpret_cast<testAsmState_t>(::dlsym(handle, "testAsmState"));
        ::dlclose(handle);  // only drops the reference taken just now
        return get ? get() : nullptr;
    }

    std::string marker() const { return m_dir.file("snapdb.touch"); }
    std::string folder() const { return m_dir.path(); }

    static std::string encrypt(const std::string& a_plain)
    {
        char out[4096] = {};
        unsigned long length = sizeof(out);
        KXPassword cipher(0);
        return cipher.encrypt(a_plain.c_str(), out, &length) ? std::string(out, length) : std::string();
    }

    // Client a_clientId has one ASM instance a_instanceId with these properties.
    void instance(unsigned long a_clientId, long long a_instanceId, const std::string& a_name,
                  const std::string& a_connectUser = "sys", const std::string& a_storedPassword = "",
                  const std::string& a_machine = "")
    {
        apps.asmInstances[a_clientId] = {a_instanceId};
        auto set = [&](const char* a_property, const std::string& a_value) {
            apps.instanceProperties[{a_instanceId, a_property}] = {0, a_value};
        };
        set("OracleHome", "/u01/" + a_name);
        set("OracleUser", "grid");
        set("InstanceName", a_name);
        set("SqlConnect", a_connectUser);
        set("SqlConnectPassword", a_storedPassword);
        set("SqlConnectMachine", a_machine);
    }

    MemoryConfigStore config;
    FakeAppManager apps;
    FakeJobService jobs;

private:
    TempDir m_dir;
    ScopedASMParameterSeam m_seam;
};
