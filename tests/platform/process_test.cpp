#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "BoundedChild.h"
#include "FakeClock.h"
#include "FakeCommandRunner.h"
#include "KxProcess.h"
#include "PlantedProgram.h"
#include "ROSleep.h"
#include "ScopedEnv.h"
#include "SystemCallFilter.h"
#include "TempDir.h"
#include "platform/Clock.h"
#include "platform/paths/TrustedCode.h"
#include "platform/process/CommandRunner.h"

namespace fs = std::filesystem;

namespace {

// Runs the test body inside a folder and goes back afterwards.
class InFolder {
public:
    explicit InFolder(const std::string& a_path) : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(a_path);
    }
    ~InFolder() { std::filesystem::current_path(m_previous); }

private:
    std::filesystem::path m_previous;
};

} // namespace

TEST(KxProcess, ArgumentsNeverReachAShell)
{
    TempDir dir;
    InFolder inside(dir.path());
    std::string out, err;
    EXPECT_EQ(KxProcess::system({"/bin/echo", "$(touch pwned)"}, out, err, 0, false), 0);
    EXPECT_EQ(out, "$(touch pwned)\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("pwned")));

    EXPECT_EQ(KxProcess::system({"echo", "a;touch pwned", "`touch pwned`", "|", "&&"}, out, err), 0);
    EXPECT_EQ(out, "a;touch pwned `touch pwned` | &&\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("pwned")));
}

TEST(KxProcess, CollectsStatusOutputAndErrorApart)
{
    struct Case {
        const char* line;
        int status;
        const char* out;
        const char* err;
    };
    const Case kCases[] = {
        {"echo out; echo err >&2; exit 3", 3, "out\n", "err\n"},
        {"exit 0", 0, "", ""},
        {"kill -9 $$", 128 + SIGKILL, "", ""},
        {"cat", 0, "", ""},  // stdin is empty, not the caller's
    };
    for (const Case& c : kCases) {
        std::string out = "old", err = "old";
        EXPECT_EQ(KxProcess::system(shellCommand(c.line), &out, &err), c.status) << c.line;
        EXPECT_EQ(out, c.out) << c.line;
        EXPECT_EQ(err, c.err) << c.line;
    }
}

TEST(KxProcess, AProgramThatCannotStartGivesMinusOne)
{
    TempDir dir;
    std::string plain = dir.file("not-executable");
    { std::ofstream(plain) << "#!/bin/sh\n"; }
    for (const std::string& program : {std::string("kxsnap-no-such-program"), plain, dir.path(), std::string()}) {
        std::string out, err;
        EXPECT_EQ(KxProcess::system({program}, out, err), -1) << program;
        EXPECT_FALSE(err.empty()) << program;
    }
    std::string out, err;
    EXPECT_EQ(KxProcess::system(std::vector<std::string>{}, out, err), -1);
}

namespace {

// A script that leaves a mark in a_mark when it runs and prints a_says.
std::string markingScript(const std::string& a_mark, const std::string& a_says)
{
    return "#!/bin/sh\ntouch '" + a_mark + "'\necho " + a_says + "\n";
}

// The system folder a tool lives in, as findProgram looks in them; "" when none.
std::string systemTool(const std::string& a_name)
{
    for (const char* folder : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"})
        if (::access((std::string(folder) + "/" + a_name).c_str(), X_OK) == 0)
            return std::string(folder) + "/" + a_name;
    return "";
}

} // namespace

// A folder of the caller's PATH never stands before the system folders, and
// PATH's relative and empty entries (the working folder) are never used: a
// planted losetup or tool is not what runs. A tool of the system folders
// still runs, whatever PATH holds.
TEST(FindProgram, SystemFoldersFirstAndNeverTheWorkingFolder)
{
    const std::string losetup = systemTool("losetup");
    if (losetup.empty())
        GTEST_SKIP() << "no losetup in the system folders";
    TempDir dir;
    const std::string planted = dir.file("planted"), mark = dir.file("planted-ran");
    std::filesystem::create_directory(planted);
    for (const char* name : {"losetup", "kxsnap-planted-tool"}) {
        std::ofstream(planted + "/" + name) << markingScript(mark, "planted");
        ::chmod((planted + "/" + name).c_str(), 0755);
    }
    InFolder inside(planted);
    struct Case {
        const char* path;
        std::string losetupIs;
    };
    const Case kCases[] = {
        {"", losetup},
        {"first", losetup},  // the planted folder first
        {".:/usr/bin:/bin", losetup},
        {"::/usr/bin", losetup},
        {"../planted:/usr/bin", losetup},
    };
    for (const Case& c : kCases) {
        const std::string path = std::string(c.path) == "first" ? planted + ":/usr/bin:/bin" : c.path;
        SCOPED_TRACE("PATH=" + path);
        ScopedEnv env{{"PATH", path.c_str()}};
        EXPECT_EQ(findProgram("losetup"), std::optional<std::string>(c.losetupIs));
        CommandResult result = commandRunner().run({"losetup", "--version"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find("util-linux"), std::string::npos) << result.out;
        if (path.find(planted) == std::string::npos) {
            // Only the working folder holds it: not found.
            EXPECT_EQ(findProgram("kxsnap-planted-tool"), std::nullopt);
            EXPECT_EQ(commandRunner().run({"kxsnap-planted-tool"}).status, -1);
        }
        EXPECT_FALSE(std::filesystem::exists(mark));
    }
    // A relative program path names the working folder too.
    std::string why;
    EXPECT_EQ(findProgram("./kxsnap-planted-tool", &why), std::nullopt);
    EXPECT_NE(why.find("relative"), std::string::npos) << why;
    EXPECT_FALSE(std::filesystem::exists(mark));
}

// As root, a program found in a folder of PATH outside the system folders
// runs only when the trust rule lets it; a trusted one still runs.
TEST(FindProgram, AsRootAProgramOutsideTheSystemFoldersPassesTheTrustRule)
{
    const std::string skip = placementSkipReason();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    for (const PlacementCase& c : kPlacements) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string mark = dir.file("ran");
        const std::string tool = placeProgram(dir, c.where, "kxsnap-placed-tool", markingScript(mark, "placed"));
        const std::string folder = std::filesystem::path(tool).parent_path();
        ScopedEnv env{{"PATH", (folder + ":/usr/bin:/bin").c_str()}};
        std::string why;
        EXPECT_EQ(findProgram("kxsnap-placed-tool", &why), c.runs ? std::optional<std::string>(tool) : std::nullopt);
        CommandResult result = commandRunner().run({"kxsnap-placed-tool"});
        EXPECT_EQ(result.status, c.runs ? 0 : -1) << result.err;
        EXPECT_EQ(result.out, c.runs ? "placed\n" : "");
        EXPECT_EQ(std::filesystem::exists(mark), c.runs);
        if (!c.runs) {
            EXPECT_NE(result.err.find("kxsnap-placed-tool: not run: "), std::string::npos) << result.err;
        }
    }
}

// A program the library runs finds its own tools through the PATH it is
// given: PATH's relative and empty entries never reach it, so a trusted
// script calling a tool by name does not run one planted in the working
// folder. The system folders come first, then the caller's other absolute
// folders, in their order.
TEST(FindProgram, ARunProgramGetsNoRelativeOrEmptyPathEntry)
{
    const std::string skip = placementSkipReason();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    TempDir dir;
    const std::string mark = dir.file("planted-ran");
    const std::string script =
        placeProgram(dir, Placement::Trusted, "site-script", "#!/bin/sh\necho \"$PATH\"\nkxsnap-planted-tool\n");
    const std::string planted = dir.file("planted");
    std::filesystem::create_directory(planted);
    std::ofstream(planted + "/kxsnap-planted-tool") << markingScript(mark, "planted");
    ::chmod((planted + "/kxsnap-planted-tool").c_str(), 0755);
    InFolder inside(planted);
    const std::string system = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    struct Case {
        std::string path;
        std::string given;
    };
    const std::string trusted = fs::canonical(fs::path(script).parent_path());
    const Case kCases[] = {
        {".:/usr/bin:/bin", system},
        {"/usr/bin::/bin:", system},
        {"../planted:/bin", system},
        {".", system},
        {"", system},
        {"/usr/bin:/bin", system},
        {trusted + ":.:/bin", system + ":" + trusted},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("PATH=") + c.path);
        ScopedEnv env{{"PATH", c.path.c_str()}};
        CommandResult result = commandRunner().run({script});
        EXPECT_EQ(result.out, c.given + "\n");
        EXPECT_FALSE(std::filesystem::exists(mark));
    }
}

// A program run gets the system folders first in PATH, so a trusted script
// calling id runs the system's, never one of a folder the caller's PATH
// names first. As root, a folder of PATH that the trust rule refuses (its
// programs another user's to choose) is left out; as a user, only the
// order changes.
TEST(FindProgram, ARunProgramGetsTheSystemFoldersFirst)
{
    const std::string id = systemTool("id");
    if (id.empty())
        GTEST_SKIP() << "no id in the system folders";
    const bool root = ::geteuid() == 0;
    const struct passwd* nobody = ::getpwnam("nobody");
    if (root && (!nobody || nobody->pw_uid == 0))
        GTEST_SKIP() << "no unprivileged user 'nobody' on this host";
    TempDir dir;
    const std::string mark = dir.file("planted-ran");
    auto folder = [&](const char* a_name, mode_t a_mode, bool a_theirs) {
        const std::string path = dir.file(a_name);
        fs::create_directory(path);
        ::chmod(path.c_str(), a_mode);
        std::ofstream(path + "/id") << markingScript(mark, "planted");
        ::chmod((path + "/id").c_str(), 0755);
        if (root && a_theirs) {
            EXPECT_EQ(::chown((path + "/id").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
            EXPECT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        return fs::canonical(path).string();
    };
    const std::string theirs = folder("theirs", 0755, true);
    const std::string sticky = folder("sticky", 01777, false);
    const std::string own = folder("own", 0755, false);
    // Root's folder whose real path holds a ":", named through a link: as
    // given it is one absolute folder, split at the ":" a relative one.
    const std::string colon = folder("tools:bin", 0755, false);
    const std::string tools = fs::canonical(dir.path()).string() + "/tools";
    fs::create_directory_symlink(colon, tools);
    const std::string scripts = folder("scripts", 0755, false);
    const std::string script = scripts + "/site-script";
    std::ofstream(script) << "#!/bin/sh\necho \"$PATH\"\nid -u\n";
    ::chmod(script.c_str(), 0755);
    std::string why, real;
    if (root && !isTrustedCodePath(script, why, real))
        GTEST_SKIP() << "the temporary folder fails the trust rule: " << why;
    const std::string system = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    struct Case {
        std::string path;
        std::string asRoot, asUser;  // PATH given after the system folders
    };
    const Case kCases[] = {
        {theirs + ":/usr/sbin:/usr/bin:/sbin:/bin", "", ":" + theirs},
        {sticky + ":/usr/bin", "", ":" + sticky},
        {own + ":/usr/bin:" + theirs + ":" + own, ":" + own, ":" + own + ":" + theirs},
        {tools + ":" + own, ":" + own, ":" + tools + ":" + own},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE("PATH=" + c.path);
        ScopedEnv env{{"PATH", c.path.c_str()}};
        CommandResult result = commandRunner().run({script});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, system + (root ? c.asRoot : c.asUser) + "\n" + std::to_string(::geteuid()) + "\n");
        EXPECT_FALSE(fs::exists(mark));
    }
}

TEST(KxProcess, LargeOutputOnBothStreams)
{
    std::string out, err;
    EXPECT_EQ(KxProcess::system(shellCommand("head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero"), out, err),
              0);
    EXPECT_EQ(out.size(), 2000000u);
    EXPECT_EQ(err.size(), 3000000u);
}

// A command has ended when its process has, not when its output closes: a
// background process it leaves holding the output (30 s of sleep) keeps the
// call no longer, whether the kernel gives a process descriptor or not (a
// kernel without pidfd_open, a seccomp profile without it, no descriptor
// free), and whether or not the host program leaves its children to the
// kernel to reap. What the command wrote, however much, is all there. Each
// host runs in a child of the test, ended and failed after 20 s, so that
// the fault coming back fails the test instead of holding it.
TEST(KxProcess, ACommandEndsWithItsProcessThoughAChildHoldsItsOutput)
{
#ifndef SYS_pidfd_open
    GTEST_SKIP() << "this build's headers give no number for pidfd_open";
#else
    struct Host {
        const char* name;
        int refused;           // pidfd_open's answer; 0: not refused
        bool ignoresChildren;  // SIGCHLD ignored: the kernel reaps
    };
    const Host hosts[] = {
        {"pidfd_open given", 0, false},
        {"pidfd_open refused with ENOSYS", ENOSYS, false},
        {"pidfd_open refused with EPERM", EPERM, false},
        {"pidfd_open refused with EMFILE", EMFILE, false},
        {"SIGCHLD ignored", 0, true},
        {"SIGCHLD ignored, pidfd_open refused with ENOSYS", ENOSYS, true},
    };
    struct Case {
        std::string line;
        int status;
        std::string out, err;
        bool yesBefore = false;  // the error begins with what background writers wrote
    };
    const Case cases[] = {
        {"sleep 30 & echo before; exit 4", 4, "before\n", ""},
        {"head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero; sleep 30 & exit 5", 5,
         std::string(2000000, '\0'), std::string(3000000, '\0')},
        {"echo out; echo err >&2; exit 3", 3, "out\n", "err\n"},
        // Writers that never stop: the call ends all the same.
        {"echo before; for i in 1 2 3 4; do yes >&2 & done; exit 6", 6, "before\n", "", true},
    };
    std::string skipped;
    for (const Host& host : hosts) {
        ChildEnd end = runBoundedChild(
            [&](std::string& a_said) {
                if (host.ignoresChildren)
                    ::signal(SIGCHLD, SIG_IGN);
                if (host.refused) {
                    if (!refuseSystemCall(SYS_pidfd_open, host.refused, a_said))
                        return ChildEnd::Skipped;
                    if (::syscall(SYS_pidfd_open, ::getpid(), 0u) >= 0 || errno != host.refused) {
                        a_said = "the filter did not refuse pidfd_open";
                        return ChildEnd::Failed;
                    }
                }
                for (const Case& c : cases) {
                    CommandResult got = commandRunner().run(shellCommand(c.line));
                    // Where the kernel reaps, the status is lost, as it
                    // always was.
                    const int status = host.ignoresChildren ? -1 : c.status;
                    const std::string lost = "cannot collect the exit status of /bin/sh: ";
                    const std::string err = host.ignoresChildren ? c.err + lost + std::strerror(ECHILD) : c.err;
                    if (c.yesBefore)
                        got.err.erase(0, got.err.find_first_not_of("y\n"));
                    if (got.status != status || got.out != c.out || got.err != err)
                        a_said += "[" + c.line + "]: status " + std::to_string(got.status) + ", " +
                                  std::to_string(got.out.size()) + " bytes out, error [" + got.err.substr(0, 200) +
                                  "]\n";
                }
                return a_said.empty() ? ChildEnd::Passed : ChildEnd::Failed;
            },
            std::chrono::seconds(20));
        if (end.kind == ChildEnd::Skipped) {
            skipped = end.said;
            continue;
        }
        EXPECT_EQ(end.kind, ChildEnd::Passed)
            << host.name << (end.kind == ChildEnd::TimedOut ? ": still running after 20 s " : ": ") << end.said;
    }
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
#endif
}

TEST(KxProcess, TheChildGetsNoOtherDescriptor)
{
    int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 0);
    std::string out, err;
    // ls opens the listed folder itself, as descriptor 3.
    EXPECT_EQ(KxProcess::system({"ls", "/proc/self/fd"}, out, err), 0);
    EXPECT_EQ(out, "0\n1\n2\n3\n");
    ::close(leaked);
}

TEST(KxProcess, TheChildStartsWithDefaultSignals)
{
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    std::string out, err;
    int status = KxProcess::system({"grep", "-E", "^Sig(Ign|Blk)", "/proc/self/status"}, out, err);
    ::sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(KxProcess, RunsFromManyThreads)
{
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 20; ++i) {
                std::string word = std::to_string(t) + "-" + std::to_string(i), out, err;
                if (KxProcess::system({"echo", word}, out, err) != 0 || out != word + "\n")
                    ++wrong[t];
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

TEST(KxProcess, RunsAsAnotherUserOnlyWhenRoot)
{
    std::string out, err;
    EXPECT_EQ(KxProcess::system({"id", "-un"}, out, err, 0, true, "kxsnap-no-such-user", "secret"), -1);
    EXPECT_NE(err.find("kxsnap-no-such-user"), std::string::npos);

    // Root runs it as nobody; any other user cannot switch to a user it is not.
    const struct passwd* nobody = ::getpwnam("nobody");
    const bool root = ::geteuid() == 0;
    const std::string other = !root && nobody && nobody->pw_uid == ::geteuid() ? "root" : "nobody";
    int status = KxProcess::system({"id", "-un"}, out, err, 0, true, other, "secret");
    if (root) {
        EXPECT_EQ(status, 0) << err;
        EXPECT_EQ(out, "nobody\n");
    } else {
        EXPECT_EQ(status, -1);
        EXPECT_NE(err.find("only root can switch users"), std::string::npos) << err;
    }
}

TEST(ShellQuote, TheShellTakesTheWordLiterally)
{
    struct Case {
        const char* in;
        const char* quoted;
    };
    const Case kCases[] = {
        {"", "''"},
        {"plain", "'plain'"},
        {"it's", "'it'\\''s'"},
        {"$(touch pwned)", "'$(touch pwned)'"},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(shellQuote(c.in), c.quoted) << c.in;

    TempDir dir;
    InFolder inside(dir.path());
    for (const char* nasty : {"a b", "it's", "$(touch pwned)", "`touch pwned`", "x\ny", "\\", "'\"'", "-n"}) {
        std::string out, err;
        EXPECT_EQ(KxProcess::system(shellCommand("printf '%s' " + shellQuote(nasty)), out, err), 0) << nasty;
        EXPECT_EQ(out, nasty);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("pwned")));
}

TEST(FakeCommandRunner, AnswersInTurnAndRecordsEveryCall)
{
    FakeCommandRunner host;
    host.answer({"umount", "/mnt/snap"}, {16, "", "umount: /mnt/snap: target is busy"});
    host.answer({"umount", "/mnt/snap"}, {0, "", ""});

    std::string out, err;
    EXPECT_EQ(KxProcess::system({"umount", "/mnt/snap"}, out, err), 16);
    EXPECT_EQ(err, "umount: /mnt/snap: target is busy");
    EXPECT_EQ(KxProcess::system({"umount", "/mnt/snap"}, out, err), 0);
    EXPECT_EQ(KxProcess::system({"umount", "/mnt/snap"}, out, err), 0);
    EXPECT_EQ(KxProcess::system({"mount"}, out, err, 0, true, "oracle", "secret"), 127);
    EXPECT_EQ(host.calls(), (Calls{{"umount", "/mnt/snap"}, {"umount", "/mnt/snap"}, {"umount", "/mnt/snap"},
                                   {"mount"}}));
    EXPECT_EQ(host.users(), (std::vector<std::string>{"", "", "", "oracle"}));
    EXPECT_EQ(commandText({"umount", "-f", "/mnt/snap"}), "umount -f /mnt/snap");
}

TEST(ROSLEEP, SleepsThroughTheClock)
{
    FakeClock clock;
    auto start = platformClock().now();
    ROSLEEP_InTeRnAl(1500, __FILE__, __LINE__);
    ROSLEEP(20);
    EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1500),
                                                                       std::chrono::milliseconds(20)}));
    EXPECT_EQ(platformClock().now() - start, std::chrono::milliseconds(1520));
}

// A signal the thread handles (a stop asked for: Ctrl-C) ends a sleep that
// a wait of the library may cut short; a plain sleep runs on. The signal is
// sent again every few milliseconds until the sleep has ended, so the test
// sleeps no longer than that.
TEST(SystemClock, ASignalHandledMeanwhileEndsASleepUnlessSignalled)
{
    struct sigaction action {}, previous {};
    action.sa_handler = [](int) {};
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR2, &action, &previous), 0);
    std::atomic<bool> ended{false};
    const pthread_t sleeper = ::pthread_self();
    std::thread stopper([&] {
        while (!ended.load()) {
            ::pthread_kill(sleeper, SIGUSR2);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const bool slept = platformClock().sleepUnlessSignalled(std::chrono::hours(1));
    ended = true;
    stopper.join();
    ::sigaction(SIGUSR2, &previous, nullptr);
    EXPECT_FALSE(slept);
}

// Work that does not sleep is ended by a stop as a sleep is: while a
// SignalWatch lives, a signal the thread handles waits for
// Clock::signalled, which finds it and lets it go to its handler; one not
// looked for goes to its handler at the watch's end. Without a watch
// nothing is found.
namespace {
volatile sig_atomic_t g_handled = 0;
} // namespace

TEST(SystemClock, ASignalHandledWhileASignalWatchLivesIsFoundBySignalled)
{
    struct sigaction action {}, previous {};
    action.sa_handler = [](int) { g_handled = g_handled + 1; };
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR2, &action, &previous), 0);
    g_handled = 0;
    Clock& clock = platformClock();
    {
        SignalWatch watch;
        EXPECT_FALSE(clock.signalled());
        ::pthread_kill(::pthread_self(), SIGUSR2);
        EXPECT_EQ(g_handled, 0);
        EXPECT_TRUE(clock.signalled());
        EXPECT_EQ(g_handled, 1);
        EXPECT_TRUE(clock.signalled());
    }
    EXPECT_FALSE(clock.signalled());
    {
        SignalWatch watch;
        EXPECT_FALSE(clock.signalled());
        ::pthread_kill(::pthread_self(), SIGUSR2);
        EXPECT_EQ(g_handled, 1);
    }
    EXPECT_EQ(g_handled, 2);
    ::pthread_kill(::pthread_self(), SIGUSR2);
    EXPECT_EQ(g_handled, 3);
    EXPECT_FALSE(clock.signalled());
    ::sigaction(SIGUSR2, &previous, nullptr);
}

TEST(KxProcess, AProgramRunAsAnotherUserGetsThatUsersEnvironment)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run as another user";
    ScopedEnv env{{"KXSNAP_CALLERS_OWN", "root only"}, {"TZ", "Europe/Paris"}, {"LANG", "C.UTF-8"},
                  {"LC_TIME", "C"}, {"PATH", "/root/bin:/usr/bin:/bin"}};
    CommandResult result = commandRunner().runAs({"env"}, "nobody");
    ASSERT_EQ(result.status, 0) << result.err;
    std::istringstream lines(result.out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);)
        got.push_back(line);
    const struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const std::string home = std::string("HOME=") + nobody->pw_dir, shell = std::string("SHELL=") + nobody->pw_shell;
    for (const std::string& wanted : {home, shell, std::string("USER=nobody"), std::string("LOGNAME=nobody"),
                                      std::string("PATH=/usr/local/bin:/usr/bin:/bin"), std::string("TZ=Europe/Paris"),
                                      std::string("LANG=C.UTF-8"), std::string("LC_TIME=C")})
        EXPECT_NE(std::find(got.begin(), got.end(), wanted), got.end()) << wanted;
    // Nothing else of the caller's: only its other language settings may follow.
    for (const std::string& line : got)
        EXPECT_TRUE(line.rfind("LC_", 0) == 0 || line.rfind("HOME=", 0) == 0 || line.rfind("SHELL=", 0) == 0 ||
                    line.rfind("USER=", 0) == 0 || line.rfind("LOGNAME=", 0) == 0 || line.rfind("PATH=", 0) == 0 ||
                    line.rfind("TZ=", 0) == 0 || line.rfind("LANG=", 0) == 0)
            << line;
}
