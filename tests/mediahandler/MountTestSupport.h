#pragma once

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "HandlerTestSupport.h"
#include "TempDir.h"
#include "plugins/TestMonitorControl.h"

// The test volume-monitoring library, as built.
inline std::string testMonitorFile() { return std::string(KXSNAP_TEST_PLUGIN_DIR) + "/libKxTestMonitor.so"; }

// The control of the test monitor (the same loaded copy the handler uses).
inline TestMonitorControl& testMonitor()
{
    void* handle = ::dlopen(testMonitorFile().c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << ::dlerror();
    auto control = reinterpret_cast<TestMonitorControlFn>(::dlsym(handle, kTestMonitorControlEntry));
    return *control();
}

// A handler over a product home and a mount root of the test's own; the
// handler is bound to a job of the test engine.
class MountTest : public HandlerTest {
protected:
    MountTest()
    {
        m_home.store().set("Platform", "dInstallDirectory", m_root.path() + "/install");
        m_home.store().set("Platform", "dProductionMountDirectory", m_root.path() + "/registered");
        m_home.store().set("Pellam", "sSnapMountDir", m_root.path());
        std::filesystem::create_directories(m_root.path() + "/install");
        testMonitor().reset();
    }

    // A bound job of a_volumes volumes (ids from 1) of the test engine.
    SMVolSnapInfo& bindJob(int a_volumes = 2, int a_opType = SM_OP_MOUNT)
    {
        SMSnapShotEngineInfo engine = m_engines[placeEngine()];
        m_job = makeJob(5, engine.getSnapShotEngineId(), a_volumes);
        m_job.addSnapShotEngine(engine);
        m_job.setSnapShotEngineId(engine.getSnapShotEngineId());
        m_job.setSourceClientId(3);
        EXPECT_TRUE(m_handler->initialize(a_opType, "m", m_job));
        return m_job;
    }
    // Places the test monitor where the handler loads it from.
    void placeMonitor()
    {
        std::filesystem::remove(monitorPath());
        std::filesystem::create_symlink(testMonitorFile(), monitorPath());
    }
    std::string monitorPath() const { return m_home.home() + "/libSelvaric.so"; }
    std::string root() const { return m_root.path(); }
    // The captured lines, for failure messages.
    std::string logText()
    {
        std::string text;
        for (const LogLine& line : m_log.lines())
            text += "[" + std::to_string(line.level) + "] " + line.function + ": " + line.text + "\n";
        return text;
    }

    TempDir m_root;
    SMVolSnapInfo m_job;
};
