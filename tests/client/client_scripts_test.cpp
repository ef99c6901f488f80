/*
 * Checks how the client chooses, builds and runs a subclient's pre- and post-snapshot commands: on
 * this host, through the proxy, from an environment override or under another user. Tests fill the
 * fake subclient properties and settings, call runPrePostSnapTask, and then read the recorded
 * command lines, users, events, job causes and log. With a FakeCommandRunner in scope nothing is
 * really executed; tests without one start real shells to see what a script receives. The last
 * tests cover the two text helpers for quotes and delimiters.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "BoundedChild.h"
#include "CaptureLog.h"
#include "FakeAppManager.h"
#include "FakeCommandRunner.h"
#include "FakeJobSystem.h"
#include "FakeMMSnapService.h"
#include "KXPassword.h"
#include "KXPrePostSnapCmd.h"
#include "KXSnapClientAPIInternal.h"
#include "MMS2BaseError.h"
#include "MemoryConfigStore.h"
#include "ScopedEnv.h"
#include "Subclient.h"
#include "SystemCallFilter.h"
#include "TempDir.h"

namespace {

constexpr unsigned long kSubclient = 5;
constexpr int kJob = 17;
const KXBkpLevel kIncremental = static_cast<KXBkpLevel>(2);

// The whole line is one argument after -c, so splitting it into words is left to the shell. That
// is why appended values need quoting.
Argv shellArgv(const std::string& a_line) { return {"/bin/sh", "-c", a_line}; }

// Members are built in the order written: the override variables are dealt with first, so a
// developer's own environment cannot change which command runs, and the client comes last, after
// the fakes it talks to.
struct Scripts : ::testing::Test {
    ScopedEnv noOverrides{{"PreSnapOverrideCommand", nullptr}, {"PostSnapOverrideCommand", nullptr}};
    FakeMMSnapService service;
    FakeAppManager apps;
    FakeEventService events;
    FakeJobService jobs;
    MemoryConfigStore config;
    CaptureLog log;
    KXSnapClientAPIInternal client;

    // A second call for the same name replaces the value, which lets a test change one property
    // after the common setup. A non-zero code stands for a property that could not be read.
    void property(const char* a_name, const std::string& a_value, int a_code = 0)
    {
        apps.subclientProperties[{kSubclient, a_name}] = FakeAppManager::Property{a_code, a_value};
    }
    // A subclient whose scripts run here as the agent's own account.
    void localScripts(const std::string& a_pre, const std::string& a_post, int a_option = 0)
    {
        property(KX_PREPOST_OPTION, std::to_string(a_option));
        property(KX_PRECOMMAND_SNAP, a_pre);
        property(KX_POSTCOMMAND_SNAP, a_post);
        property(KX_USE_PREPOST_USER, std::to_string(KX_USE_LOCAL_SYS_ADMIN));
    }
    // Call this after localScripts and not before it, because localScripts sets the user mode back
    // to the local account.
    void impersonate(const std::string& a_user, const std::string& a_storedPassword)
    {
        property(KX_USE_PREPOST_USER, std::to_string(KX_USE_IMPERSONATION));
        property(KX_PREPOST_USER_NAME, a_user);
        property(KX_PREPOST_USER_PASSWORD, a_storedPassword);
    }
    // The client name holds a shell separator on purpose: without quoting, the shell would run the
    // part after the semicolon as a second command.
    void standardArguments(const char* a_value = "1")
    {
        config.set("~Pellam/", "nEnablePrePostSnapStdArgs", a_value);
        config.set("Platform", "sClientName", "x; touch /tmp/p");
        config.set("Platform", "sInstanceName", "Instance001");
    }
    int run(KXPrePostSnapCmdPhase a_phase, int a_snapStatus = 0)
    {
        return client.runPrePostSnapTask(kSubclient, a_phase, a_snapStatus, kIncremental, kJob);
    }
    std::vector<unsigned int> eventIds()
    {
        std::vector<unsigned int> out;
        for (const auto& posted : events.posted())
            out.push_back(posted.messageId);
        return out;
    }
    // Event arguments are typed; kind 5 is read as a number and everything else as text, so that
    // tests can compare one flat list of strings.
    static std::vector<std::string> words(const std::vector<EvArgument>& a_arguments)
    {
        std::vector<std::string> out;
        for (const EvArgument& argument : a_arguments)
            out.push_back(argument.kind == 5 ? std::to_string(ArgumentInfo::intOf(argument))
                                             : ArgumentInfo::textOf(argument));
        return out;
    }
};

// Settings with a password key file of the test's own.
struct WithPasswordKey : Scripts {
    TempDir dir;
    // The base class is complete by now, so config can be used. The key is written through a
    // temporary stream that closes at once, before the mode is narrowed to the owner.
    WithPasswordKey()
    {
        { std::ofstream(dir.file("key")) << "script password key\n"; }
        ::chmod(dir.file("key").c_str(), 0600);
        config.set("Platform", "sPasswordKeyFile", dir.file("key"));
    }
    std::string encrypt(const char* a_plain)
    {
        char area[2048] = {};
        // Passed by address with the capacity of the area in it. The area starts zero-filled, so
        // the text returned below ends at the first zero byte after the stored form.
        unsigned long length = sizeof(area);
        KXPassword cipher(0);
        EXPECT_TRUE(cipher.encrypt(a_plain, area, &length)) << cipher.getLastError();
        return area;
    }
};

std::string currentUser()
{
    // The lookup yields null for an account without a passwd entry; the empty name returned then
    // is no usable user for impersonation.
    struct passwd* entry = ::getpwuid(::geteuid());
    return entry ? entry->pw_name : "";
}

} // namespace

TEST_F(Scripts, TheLocalLineIsTheCommandAndTheQuotedStandardArguments)
{
    struct Case {
        KXPrePostSnapCmdPhase phase;
        const char* stdArgs;
        const char* line;
    };
    // The order of the rows matters. The settings belong to the fixture and last across rows, so
    // the row with no setting at all has to come before the first one that writes it.
    const Case cases[] = {
        {KX_PRE_SNAP_CMD, nullptr, "/opt/pre.sh a"},
        {KX_PRE_SNAP_CMD, "0", "/opt/pre.sh a"},
        {KX_PRE_SNAP_CMD, "1", "/opt/pre.sh a -bkplevel '2' -job '17'  -cn 'x; touch /tmp/p' -vm 'Instance001'"},
        {KX_POST_SNAP_CMD, "1",
         "/opt/post.sh -bkplevel '2' -status '0' -job '17'  -cn 'x; touch /tmp/p' -vm 'Instance001'"},
        // Any other phase reads as post but never carries the status.
        {static_cast<KXPrePostSnapCmdPhase>(3), "1",
         "/opt/post.sh -bkplevel '2' -job '17'  -cn 'x; touch /tmp/p' -vm 'Instance001'"},
    };
    localScripts("/opt/pre.sh a", "/opt/post.sh");
    for (const Case& c : cases) {
        // A new runner for each row keeps the recorded calls apart, so each comparison sees
        // exactly one command.
        FakeCommandRunner host;
        host.otherwise({0, "", ""});
        if (c.stdArgs)
            standardArguments(c.stdArgs);
        EXPECT_EQ(run(c.phase), 0) << c.line;
        EXPECT_EQ(host.calls(), (Calls{shellArgv(c.line)})) << c.line;
        // An empty user means that the command runs as the agent's own account.
        EXPECT_EQ(host.users(), (std::vector<std::string>{""}));
    }
    EXPECT_TRUE(events.posted().empty());
}

// No command runner is faked here, so a real shell parses the line. The script prints each
// argument on a line of its own, and the client name has to come back as a single line, blanks and
// semicolon included.
TEST_F(Scripts, AnAppendedNameStaysOneWordForTheShell)
{
    TempDir dir;
    standardArguments();
    const std::string name = "x; touch " + dir.file("p");
    config.set("Platform", "sClientName", name);
    std::ofstream(dir.file("s.sh")) << "printf '%s\\n' \"$@\" > " << dir.file("args") << "\n";
    localScripts("sh " + dir.file("s.sh"), "");
    ASSERT_EQ(run(KX_PRE_SNAP_CMD), 0);
    EXPECT_EQ(readFile(dir.file("args")), "-bkplevel\n2\n-job\n17\n-cn\n" + name + "\n-vm\nInstance001\n");
    // The file would exist if the shell had run the touch inside the name, so access has to fail.
    EXPECT_NE(::access(dir.file("p").c_str(), F_OK), 0);
}

// The script's exit code does not become the result: 3 turns into 1, and the 3 itself is reported
// in the event and the job's cause. The event's arguments include the job number 17, which the
// cause leaves out.
TEST_F(Scripts, ANonZeroExitCodeRaisesTheFailureEventAndReason)
{
    FakeCommandRunner host;
    host.otherwise({3, "", "bad"});
    localScripts("/opt/pre.sh", "");
    EXPECT_EQ(run(KX_PRE_SNAP_CMD), 1);
    ASSERT_EQ(eventIds(), (std::vector<unsigned int>{0x200001AD}));
    EXPECT_EQ(words(events.posted()[0].arguments),
              (std::vector<std::string>{"/opt/pre.sh", "Pre", "local", "17", "3"}));
    EXPECT_EQ(events.posted()[0].jobId, kJob);
    ASSERT_EQ(jobs.causes().size(), 1u);
    EXPECT_EQ(jobs.causes()[0].eventId, MMS2BaseError::getEvEventErrorCodeID(60155));
    EXPECT_EQ(words(jobs.causes()[0].arguments), (std::vector<std::string>{"/opt/pre.sh", "Pre", "local", "3"}));
    EXPECT_TRUE(log.contains("Successfully execute command. Exit code for Batch File - [3]"));
    EXPECT_TRUE(log.contains("Done Running Pre-Post Snap Tasks. Return Code - [1]"));
}

// A runner result of -1 means that the shell never started, so there is no exit code to report.
// This takes a different event from a script that ran and failed, with the phase ahead of the
// command and the start error as the last argument.
TEST_F(Scripts, ACommandThatCannotStartReportsMinusOneNeverAnUnsetExitCode)
{
    FakeCommandRunner host;
    host.otherwise({-1, "", "cannot run /bin/sh: No such file"});
    localScripts("", "/opt/post.sh");
    EXPECT_EQ(run(KX_POST_SNAP_CMD), 1);
    EXPECT_TRUE(log.contains("Failed to execute command RetVal[-1] CmdExitCode[-1]."));
    ASSERT_EQ(eventIds(), (std::vector<unsigned int>{0x200001AC}));
    EXPECT_EQ(words(events.posted()[0].arguments),
              (std::vector<std::string>{"Post", "/opt/post.sh", "local", "17", "cannot run /bin/sh: No such file"}));
    ASSERT_EQ(jobs.causes().size(), 1u);
    EXPECT_EQ(jobs.causes()[0].eventId, MMS2BaseError::getEvEventErrorCodeID(60154));
}

// An empty command counts as success and starts nothing. Subclient 0 and an option that cannot be
// read both give 1, but raise no event, since no command was at fault.
TEST_F(Scripts, NothingToRunOrNothingToAskIsSettled)
{
    FakeCommandRunner host;
    localScripts("", "");
    EXPECT_EQ(run(KX_PRE_SNAP_CMD), 0);
    EXPECT_TRUE(host.calls().empty());

    EXPECT_EQ(client.runPrePostSnapTask(0, KX_PRE_SNAP_CMD, 0, kIncremental, kJob), 1);
    EXPECT_TRUE(log.contains("Invalid SubClientId [0]."));
    EXPECT_TRUE(log.contains("Failed to check if pre/post script is to be executed on proxy host."));

    property(KX_PREPOST_OPTION, "", 7);
    EXPECT_EQ(run(KX_PRE_SNAP_CMD), 1);
    EXPECT_TRUE(events.posted().empty());
    EXPECT_TRUE(host.calls().empty());
}

// The override replaces the command and also drops the configured user, so x runs as the agent
// although impersonation is set. An empty override counts as none, and then the subclient's own
// command runs as svc.
TEST_F(Scripts, AnOverrideRunsAsTheAgentAndAnEmptyOneIsIgnored)
{
    FakeCommandRunner host;
    host.otherwise({0, "", ""});
    localScripts("/opt/pre.sh", "");
    impersonate("svc", "");
    {
        ScopedEnv override{{"PreSnapOverrideCommand", "x"}};
        EXPECT_EQ(run(KX_PRE_SNAP_CMD), 0);
    }
    {
        ScopedEnv override{{"PreSnapOverrideCommand", ""}};
        EXPECT_EQ(run(KX_PRE_SNAP_CMD), 0);
    }
    EXPECT_EQ(host.calls(), (Calls{shellArgv("x"), shellArgv("/opt/pre.sh")}));
    // An empty stored password is passed on as it is.
    EXPECT_EQ(host.users(), (std::vector<std::string>{"", "svc"}));
    EXPECT_TRUE(log.contains("Pre Snap Cmd Override Enabled. Cmd-[x]."));
    EXPECT_TRUE(log.contains("Pre Snap Cmd Override found with empty command. So override is ignored."));
}

TEST_F(Scripts, TheProxyRunsTheCommandWhenTheOptionSaysSo)
{
    struct Case {
        int option;
        KXPrePostSnapCmdPhase phase;
        int status, exitCode;
        int result;
        std::vector<unsigned int> events;
    };
    // Option 0x4 sends the pre command to the proxy and 0x8 the post command. A non-zero status
    // means the proxy could not run it and raises 0x200001AC; status 0 with exit code 5 means it
    // ran and failed, which raises 0x200001AD.
    const Case cases[] = {
        {0x4, KX_PRE_SNAP_CMD, 0, 0, 0, {}},
        {0x8, KX_POST_SNAP_CMD, 0, 0, 0, {}},
        {0x4, KX_PRE_SNAP_CMD, 2, 0, 1, {0x200001AC}},
        {0x4, KX_PRE_SNAP_CMD, 0, 5, 1, {0x200001AD}},
    };
    standardArguments();
    ScopedEnv override{{"PreSnapOverrideCommand", "x"}, {"PostSnapOverrideCommand", "x"}};
    for (const Case& c : cases) {
        // These stand in for the fixture's fakes during one row, and the client reaches them
        // although it was built earlier. Each row therefore sees only its own events and requests.
        FakeEventService posted;
        FakeMMSnapService proxy;
        FakeCommandRunner host;
        localScripts("/opt/pre.sh", "/opt/post.sh", c.option);
        proxy.onExecutePrePostCommandOnProxy = [&](unsigned long, int, int, int& a_status, int& a_exitCode,
                                                   std::string& a_text, MMSnapReply&) {
            a_status = c.status;
            a_exitCode = c.exitCode;
            a_text = "proxy said";
            return true;
        };
        EXPECT_EQ(run(c.phase), c.result) << c.option << " " << c.status << " " << c.exitCode;
        // The suffix for the proxy carries level, job and, for post, the status, but not the
        // client and instance names that a local run appends. The trailing blank is part of the
        // compared text.
        std::string suffix = c.phase == KX_PRE_SNAP_CMD ? " -bkplevel '2' -job '17' "
                                                        : " -bkplevel '2' -status '0' -job '17' ";
        ASSERT_EQ(proxy.calls().size(), 1u);
        // The request names the subclient, the phase and the job, and does not carry the command
        // text itself.
        EXPECT_EQ(proxy.calls()[0].args, (std::vector<std::string>{"5", std::to_string(c.phase), "17", suffix}));
        EXPECT_TRUE(host.calls().empty());  // the proxy run wins over the override
        std::vector<unsigned int> ids;
        for (const auto& p : posted.posted())
            ids.push_back(p.messageId);
        EXPECT_EQ(ids, c.events);
        if (!c.events.empty()) {
            // Both events order their first two arguments differently, but the place where the
            // command ran is the third in each.
            EXPECT_EQ(words(posted.posted()[0].arguments)[2], "proxy");
        }
    }
}

// Option 0xC is 0x4 and 0x8 together, so both phases belong to the proxy. With no command set the
// run succeeds without a request; with one set, a request that fails gives 1 and only a log line,
// no event.
TEST_F(Scripts, AProxyRunWithoutACommandOrAServiceIsSettled)
{
    localScripts("", "", 0xC);
    EXPECT_EQ(run(KX_PRE_SNAP_CMD), 0);
    EXPECT_TRUE(log.contains("Pre/post command not set."));
    EXPECT_TRUE(service.calls().empty());

    localScripts("/opt/pre.sh", "", 0x4);
    service.onExecutePrePostCommandOnProxy = [](unsigned long, int, int, int&, int&, std::string&,
                                                MMSnapReply& a_reply) {
        a_reply.code = 42;
        return false;
    };
    EXPECT_EQ(run(KX_PRE_SNAP_CMD), 1);
    EXPECT_TRUE(log.contains("Failed to send request to MM to execute pre/post command in proxy. Error [42]"));
    EXPECT_TRUE(events.posted().empty());
}

// Each phase looks at its own bit and ignores the other's. Phase 3 has no bit at all, so even 0xC
// leaves it on this host.
TEST_F(Scripts, OnlyTheOwnPhaseBitSendsTheCommandToTheProxy)
{
    struct Case {
        int option;
        KXPrePostSnapCmdPhase phase;
        bool onProxy;
    };
    const Case cases[] = {
        {0x4, KX_PRE_SNAP_CMD, true},   {0x8, KX_PRE_SNAP_CMD, false}, {0x8, KX_POST_SNAP_CMD, true},
        {0x4, KX_POST_SNAP_CMD, false}, {0xC, static_cast<KXPrePostSnapCmdPhase>(3), false},
    };
    localScripts("/opt/pre.sh", "/opt/post.sh");
    for (const Case& c : cases) {
        property(KX_PREPOST_OPTION, std::to_string(c.option));
        std::string command = "untouched";
        // Starts as the opposite of the expected answer, so a call that forgot to set it would
        // fail. The command text is seeded for a similar reason: it may change only when the proxy
        // is chosen.
        bool onProxy = !c.onProxy;
        EXPECT_EQ(client.shouldSnapCmdBeRunOnProxy(kSubclient, c.phase, command, onProxy), 0);
        EXPECT_EQ(onProxy, c.onProxy) << c.option << " " << c.phase;
        EXPECT_EQ(command, c.onProxy ? (c.phase == KX_PRE_SNAP_CMD ? "/opt/pre.sh" : "/opt/post.sh") : "untouched");
    }
}

// A user mode that needs a name fails without one. The unknown mode 9 is then treated as the local
// account, which needs no name, so the same empty properties are accepted.
TEST_F(Scripts, ImpersonationNeedsAUserName)
{
    localScripts("/opt/pre.sh", "");
    impersonate("", "");
    std::string command, user, password;
    int level = -7;
    EXPECT_EQ(client.getDetailsForSubclientId(kSubclient, KX_PRE_SNAP_CMD, command, level, user, password), 1);
    EXPECT_TRUE(log.contains("Impersonation User Name Not Set."));

    property(KX_USE_PREPOST_USER, "9");
    EXPECT_EQ(client.getDetailsForSubclientId(kSubclient, KX_PRE_SNAP_CMD, command, level, user, password), 0);
    EXPECT_EQ(level, KX_USE_LOCAL_SYS_ADMIN);
}

// An empty stored password is valid and leaves the output alone, and so does one that cannot be
// decrypted, though that returns 1. The 5000-character input checks that overlong text is refused
// as well. A bad password also makes the whole lookup of the subclient's details fail.
TEST_F(WithPasswordKey, TheStoredPasswordIsDecryptedAndAStrangeOneRefused)
{
    std::string plain = "untouched";
    EXPECT_EQ(client.decryptPassword("", plain), 0);
    EXPECT_EQ(plain, "untouched");
    EXPECT_EQ(client.decryptPassword("not a stored password", plain), 1);
    EXPECT_EQ(plain, "untouched");
    EXPECT_EQ(client.decryptPassword(encrypt("s3cret"), plain), 0);
    EXPECT_EQ(plain, "s3cret");
    EXPECT_EQ(client.decryptPassword(std::string(5000, 'a'), plain), 1);

    localScripts("/opt/pre.sh", "");
    impersonate("svc", "garbage");
    std::string command, user, password;
    int level = 0;
    EXPECT_EQ(client.getDetailsForSubclientId(kSubclient, KX_PRE_SNAP_CMD, command, level, user, password), 1);
    EXPECT_TRUE(log.contains("Failed to decrypt UserPassword."));
}

// Checks first the recorded command line of a faked run, then what a real script can see. The real
// script dumps its environment and the command line of its own shell; the echo at its end takes
// the standard arguments that get appended to the line.
TEST_F(WithPasswordKey, ACanaryPasswordReachesNoLogCommandLineOrEnvironment)
{
    const char* canary = "CANARY-pw-7f3e";
    standardArguments();
    localScripts("/opt/pre.sh", "");
    impersonate("svc", encrypt(canary));
    {
        FakeCommandRunner host;
        host.otherwise({0, "", ""});
        EXPECT_EQ(run(KX_PRE_SNAP_CMD), 0);
        ASSERT_EQ(host.users(), (std::vector<std::string>{"svc"}));
        Calls calls = host.calls();
        for (const std::string& word : calls.at(0))
            EXPECT_EQ(word.find(canary), std::string::npos) << word;
    }
    // A real run as the process's own user: what the script sees.
    localScripts("env > " + dir.file("env") + "; cat /proc/$$/cmdline > " + dir.file("cmdline") + "; echo", "");
    // Needed again because localScripts has just put the user mode back to the local account. The
    // process's own user is chosen so that the run does not depend on switching accounts.
    impersonate(currentUser(), encrypt(canary));
    EXPECT_EQ(run(KX_PRE_SNAP_CMD), 0);
    std::string env = readFile(dir.file("env")), cmdline = readFile(dir.file("cmdline"));
    // An empty capture would pass the searches below without proving anything, so both files must
    // have content first.
    EXPECT_FALSE(env.empty());
    EXPECT_FALSE(cmdline.empty());
    EXPECT_EQ(env.find(canary), std::string::npos);
    EXPECT_EQ(cmdline.find(canary), std::string::npos);
    // The log has gathered lines from both runs, so this one loop covers the faked and the real
    // one.
    for (const std::string& line : log.texts())
        EXPECT_EQ(line.find(canary), std::string::npos) << line;
}

// The return value says whether the command ran, and its exit code comes back separately: exit 3
// gives 0 and 3. If it could not start, the result is -1, the caller's exit code keeps its 99, and
// a missing error text reads N/A.
TEST_F(Scripts, ExecuteCommandGivesTheExitCodeOfACommandThatRan)
{
    std::string output, error;
    int exitCode = 99;
    EXPECT_EQ(client.executeCommand("echo out; echo err >&2; exit 3", output, exitCode, error, "", "", ""), 0);
    EXPECT_EQ(exitCode, 3);
    EXPECT_EQ(output, "out\n");
    EXPECT_EQ(error, "err\n");
    EXPECT_TRUE(log.contains("Successfully executed command [echo out; echo err >&2; exit 3] with exitCode [3]"));

    FakeCommandRunner host;
    host.otherwise({-1, "", ""});
    exitCode = 99;
    EXPECT_EQ(client.executeCommand("/opt/x", output, exitCode, error, "", "", ""), -1);
    EXPECT_EQ(exitCode, 99);
    EXPECT_EQ(error, "N/A");
    EXPECT_TRUE(log.contains("Failed to execute command [/opt/x]. Error [N/A]"));
}

TEST_F(Scripts, TheRunEndsWhenTheScriptExitsThoughItsChildHoldsTheOutput)
{
    TempDir dir;
    std::string fifo = dir.file("hold");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string output, error;
    int exitCode = -1;
    // The background reader keeps stdout and stderr open until the test
    // writes to its fifo, after the call has returned; it gives up after
    // 30 s, so a call that waits for it ends, and fails below.
    std::string line = "(timeout 30 head -n 1 " + shellQuote(fifo) + ") & echo before; exit 4";
    ASSERT_EQ(client.executeCommand(line, output, exitCode, error, "", "", ""), 0);
    EXPECT_EQ(exitCode, 4);
    EXPECT_EQ(output, "before\n");
    // The reader may not have opened the fifo yet; one that gave up never will.
    int fd = -1;
    // Opening a fifo for writing without blocking fails while no reader has it open. Trying 1000
    // times with 10 ms between gives a slow reader about 10 s to get there.
    for (int tries = 0; fd < 0 && tries < 1000; ++tries)
        if ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
            ::usleep(10000);
    ASSERT_GE(fd, 0) << "the background reader is gone: the call waited for it";
    // One line is all the reader waits for, so this lets it finish now and not linger until its
    // timeout.
    EXPECT_EQ(::write(fd, "\n", 1), 1);
    ::close(fd);
}

// The same where the kernel gives no process descriptor: pidfd_open refused
// as an old kernel, a seccomp profile or a full descriptor table would. Each
// runs in a child of the test, failed after 20 s rather than held for the
// background child's 30.
TEST_F(Scripts, TheRunEndsWhenTheScriptExitsThoughItsChildHoldsTheOutputWithoutAProcessDescriptor)
{
#ifndef SYS_pidfd_open
    GTEST_SKIP() << "this build's headers give no number for pidfd_open";
#else
    for (int refused : {ENOSYS, EPERM, EMFILE}) {
        // The refusal is made inside the child, so it touches neither the test process nor the
        // round for the next error number.
        ChildEnd end = runBoundedChild(
            [&](std::string& a_said) {
                if (!refuseSystemCall(SYS_pidfd_open, refused, a_said))
                    return ChildEnd::Skipped;
                std::string output, error;
                int exitCode = -1;
                int ran = client.executeCommand("sleep 30 & echo before; exit 4", output, exitCode, error, "", "", "");
                if (ran != 0 || exitCode != 4 || output != "before\n") {
                    // The child reports through this text, which the parent prints if the round
                    // does not pass.
                    a_said = "ran " + std::to_string(ran) + ", exit code " + std::to_string(exitCode) + ", output [" +
                             output + "], error [" + error + "]";
                    return ChildEnd::Failed;
                }
                return ChildEnd::Passed;
            },
            std::chrono::seconds(20));
        // Skipping leaves the whole test, so the remaining error numbers are not tried once one
        // child cannot set up the refusal.
        if (end.kind == ChildEnd::Skipped)
            GTEST_SKIP() << end.said;
        EXPECT_EQ(end.kind, ChildEnd::Passed)
            << std::strerror(refused) << (end.kind == ChildEnd::TimedOut ? ": still running after 20 s " : ": ")
            << end.said;
    }
#endif
}

TEST(ScriptText, RemoveDoubleQuotes)
{
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {{"\"\"\"", ""}, {"a\"b c\"d", "ab cd"}, {"plain", "plain"}, {"", ""}};
    for (const Case& c : cases) {
        std::string text = c.in;
        // The text is shortened in place and the string object does not learn its new length.
        // Comparing through c_str stops at the new terminator, where comparing the string itself
        // would include the leftover characters.
        KXSCRemoveDblQuotes(text.data());
        EXPECT_STREQ(text.c_str(), c.want) << c.in;
    }
    // A null pointer has to be accepted without effect; reaching the end of the test is the check.
    KXSCRemoveDblQuotes(nullptr);
}

TEST(ScriptText, FirstDelimiterOutsideQuotes)
{
    struct Case {
        const char* in;
        char delimiter;
        long at;  // -1: none
    };
    // Quoted parts are skipped, so in a"b"c the c is found at 4. The terminator counts as a match
    // even inside an unclosed quote, as in the row that gives 4, while a blank there is not found.
    // A quote asked for as the delimiter is found at its first place.
    const Case cases[] = {
        {"a \"b c\" d", ' ', 1}, {"\"a c\"", 'c', -1},     {"abc", '\0', 3},   {"\"a b", ' ', -1},
        {"\"a b", '\0', 4},      {"x\"y\"\"z", '"', 1},   {"\"y\" \"", '"', 0}, {"a\"b\"c", 'c', 4},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        char* found = KXSCFindFirstDelimiter(text.data(), c.delimiter);
        // The pointer is turned into an offset so that one number covers both outcomes, with -1
        // for a null result.
        EXPECT_EQ(found ? found - text.data() : -1, c.at) << c.in << " [" << c.delimiter << "]";
    }
    EXPECT_EQ(KXSCFindFirstDelimiter(nullptr, ' '), nullptr);
}
