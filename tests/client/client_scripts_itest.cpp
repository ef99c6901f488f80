/*
 * Runs a real pre-snapshot script under another account and checks from its output that both the
 * user and the groups were switched. It needs root and a local user nobody, and skips where either
 * is missing or where the host forbids the switch.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "CaptureLog.h"
#include "FakeAppManager.h"
#include "FakeJobSystem.h"
#include "KXPassword.h"
#include "KXSnapClientAPIInternal.h"
#include "MemoryConfigStore.h"
#include "ScopedEnv.h"
#include "Subclient.h"
#include "TempDir.h"

// A subclient's script configured to run as an unprivileged user really
// runs as that user, with that user's groups.
TEST(ScriptsAsAnotherUser, TheScriptRunsAsTheConfiguredUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "switching to another user needs root";
    struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody || nobody->pw_uid == 0)
        GTEST_SKIP() << "no unprivileged user 'nobody' on this host";

    // An override command in the environment would run in place of the subclient's script and as
    // the agent itself.
    ScopedEnv noOverride{{"PreSnapOverrideCommand", nullptr}};
    // The mode is opened to everyone because the script, running as nobody, has to create its
    // output files in here.
    TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    MemoryConfigStore config;
    { std::ofstream(dir.file("key")) << "itest key\n"; }
    ::chmod(dir.file("key").c_str(), 0600);
    config.set("Platform", "sPasswordKeyFile", dir.file("key"));
    char stored[2048] = {};
    unsigned long length = sizeof(stored);
    ASSERT_TRUE(KXPassword(0).encrypt("not needed by root", stored, &length));

    FakeAppManager apps;
    FakeEventService events;
    FakeJobService jobs;
    CaptureLog log;
    auto property = [&](const char* a_name, const std::string& a_value) {
        apps.subclientProperties[{5, a_name}] = FakeAppManager::Property{0, a_value};
    };
    property(KX_PREPOST_OPTION, "0");
    property(KX_PRECOMMAND_SNAP, "id -un > " + dir.file("who") + "; id -G > " + dir.file("groups"));
    property(KX_USE_PREPOST_USER, std::to_string(KX_USE_IMPERSONATION));
    property(KX_PREPOST_USER_NAME, "nobody");
    property(KX_PREPOST_USER_PASSWORD, stored);

    KXSnapClientAPIInternal client;
    int result = client.runPrePostSnapTask(5, KX_PRE_SNAP_CMD, 0, static_cast<KXBkpLevel>(1), 17);
    if (result != 0 && log.contains("cannot run"))
        GTEST_SKIP() << "this host does not let root switch users (a restricted container?)";
    ASSERT_EQ(result, 0);
    EXPECT_EQ(readFile(dir.file("who")), "nobody\n");
    std::string groups = readFile(dir.file("groups"));
    // The added blank lets a leading 0 match too: "0 65534" becomes " 0 65534". The next check
    // covers a 0 at the end of the line.
    EXPECT_EQ((" " + groups).find(" 0 "), std::string::npos) << groups;
    EXPECT_EQ((" " + groups).find(" 0\n"), std::string::npos) << groups;
    EXPECT_TRUE(events.posted().empty());
}
