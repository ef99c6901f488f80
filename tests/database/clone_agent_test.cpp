// Oracle and DB2 clones: the test agent libraries stand in for the product's.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "CaptureLog.h"
#include "CloneCleanupTestSupport.h"
#include "KXSnapCloneCleanup.h"
#include "MemoryConfigStore.h"
#include "TempDir.h"
#include "plugins/TestAgentControl.h"

namespace {

struct Agent {
    bool (*detach)(SMVolSnapInfo&);
    const char* library;
    const char* entry;
    const char* callingLine;
};

const Agent kAgents[] = {
    {&detachOracleDB, "libDunmere.so", "shutDownOracleDatabase", "calling Dunmere function shutDownOracleDatabase to cleanup.."},
    {&detachDb2DB, "libQuasten.so", "shutDownDb2Database", "calling Quasten function shutDownDb2Database to cleanup.."},
};

const std::string kAgents_ = std::string(KXSNAP_TEST_PLUGIN_DIR) + "/agents";
const std::string kBareAgents = std::string(KXSNAP_TEST_PLUGIN_DIR) + "/agents-noentry";

// The control of the agent library at a_folder, loaded as the clean-up loads it.
TestAgentControl& control(const std::string& a_folder, const Agent& a_agent)
{
    void* handle = ::dlopen((a_folder + "/" + a_agent.library).c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << ::dlerror();
    auto get = reinterpret_cast<TestAgentControl* (*)()>(::dlsym(handle, "kxsotest_agent_control"));
    return *get();
}

class CloneAgent : public ::testing::Test {
protected:
    void useAgents(const std::string& a_folder) { m_config.set("Platform", "dBaseHomeDirectory", a_folder); }

    MemoryConfigStore m_config;
    CaptureLog m_log;
};

} // namespace

TEST_F(CloneAgent, TheEntryPointsAnswerDecides)
{
    useAgents(kAgents_);
    const std::string info = "agent text <with> \"anything\"";
    for (const Agent& agent : kAgents) {
        TestAgentControl& state = control(kAgents_, agent);
        struct Case {
            int answer;
            bool want;
            std::string line;
        };
        const Case kCases[] = {
            {0, true, std::string("cleanupProcedure ") + agent.entry + " returned success"},
            {1, false, std::string("cleanupProcedure ") + agent.entry + "  returned 1"},
            {-1, false, std::string("cleanupProcedure ") + agent.entry + "  returned -1"},
        };
        for (const Case& c : kCases) {
            m_log.clear();
            state.answer = c.answer;
            int calls = state.calls;
            SMVolSnapInfo record = cloneRecord({{2, "lvm"}, {38, info}}, 815);
            EXPECT_EQ(agent.detach(record), c.want) << agent.entry << " " << c.answer;
            EXPECT_EQ(state.calls, calls + 1);
            EXPECT_EQ(state.info, info);
            EXPECT_EQ(state.jobId, 815);
            EXPECT_TRUE(m_log.contains(agent.callingLine));
            EXPECT_TRUE(m_log.contains(c.line)) << c.line;
            // The agent's text is not decoded, so the log shows its length only.
            EXPECT_TRUE(m_log.contains("MetaData Received: <" + std::to_string(info.size()) + " bytes>"));
            EXPECT_FALSE(m_log.contains(info));
        }
    }
}

TEST_F(CloneAgent, TheFirstApplicationInformationIsUsed)
{
    useAgents(kAgents_);
    for (const Agent& agent : kAgents) {
        TestAgentControl& state = control(kAgents_, agent);
        state.answer = 0;
        SMVolSnapInfo record = cloneRecord({{38, "first"}, {38, "second"}});
        EXPECT_TRUE(agent.detach(record));
        EXPECT_EQ(state.info, "first");
        SMVolSnapInfo empty = cloneRecord({{38, ""}});
        EXPECT_TRUE(agent.detach(empty));
        EXPECT_EQ(state.info, "");
    }
}

TEST_F(CloneAgent, WithoutApplicationInformationNothingIsLoaded)
{
    TempDir nowhere;
    useAgents(nowhere.path());
    for (const Agent& agent : kAgents) {
        m_log.clear();
        SMVolSnapInfo record = cloneRecord({{2, "lvm"}});
        EXPECT_FALSE(agent.detach(record));
        EXPECT_TRUE(m_log.contains("Unable to get MetaData of type SM_MDT_TEST_ENV_APP_INFO from VolSnapInfo"));
        EXPECT_FALSE(m_log.contains("Unable to load"));
        EXPECT_FALSE(m_log.contains(" Meta data type ["));
    }
}

TEST_F(CloneAgent, ALibraryThatIsMissingOrLacksTheEntryPointFails)
{
    TempDir nowhere;
    for (const Agent& agent : kAgents) {
        int calls = control(kAgents_, agent).calls;
        m_log.clear();
        useAgents(kBareAgents);
        SMVolSnapInfo record = cloneRecord("options");
        EXPECT_FALSE(agent.detach(record));
        EXPECT_TRUE(m_log.contains(std::string("GetAddress failed to get ") + agent.entry + " from library " +
                                   agent.library + " | Error="));
        EXPECT_EQ(control(kBareAgents, agent).calls, 0);
        EXPECT_FALSE(m_log.contains(agent.callingLine));

        m_log.clear();
        useAgents(nowhere.path());
        EXPECT_FALSE(agent.detach(record));
        EXPECT_TRUE(m_log.contains(std::string("Unable to load the library ") + agent.library + " | Error="));
        EXPECT_EQ(control(kAgents_, agent).calls, calls);
    }
}
