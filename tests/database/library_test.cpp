/*
 * Runs the ASM library loader and the parameter lookup against prepared surroundings: settings,
 * instance records, a lock folder and a marker file. The results are judged by return values, by
 * log lines and by the recorded property calls, whose number tells a fresh read from a cached one.
 * A lock or marker that does not clear comes back as an error object before any property is read,
 * while a failed property lookup or decryption throws, so the tests check the two kinds
 * differently. One test forks a child to hold the lock from another process, and others start
 * threads to load the library or share the cache.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <thread>

#include "AsmTestSupport.h"
#include "CaptureLog.h"
#include "FakeClock.h"
#include "ForkedChild.h"
#include "FXNamedMutex.h"
#include "KXSOASM.h"
#include "KxException.h"

namespace {

// Counts lines whose whole text and level both match, so a longer line that merely contains the
// text is left out.
int countLines(CaptureLog& a_log, const std::string& a_text, int a_level)
{
    int count = 0;
    for (const LogLine& line : a_log.lines())
        if (line.text == a_text && line.level == a_level)
            ++count;
    return count;
}

// A call that does not throw yields a fixed text, so a missing exception shows up as an ordinary
// mismatch. Exceptions of other types pass through to the test.
std::string message(const std::function<void()>& a_call)
{
    try {
        a_call();
    } catch (const KxException& e) {
        return e.getMessage();
    }
    return "(no exception)";
}

} // namespace

TEST(ASMLibrary, LoadsAllEntryPointsOnce)
{
    AsmGround ground;
    CaptureLog log;
    EXPECT_EQ(KXSOASM::init_asmsnapapi(), 1);
    EXPECT_NE(KXSOASM::resizeDiskGroup, nullptr);
    EXPECT_NE(KXSOASM::CreateAsmSnapObj, nullptr);
    EXPECT_TRUE(log.contains("renameASMDiskGroup ["));
    EXPECT_TRUE(log.contains("DestroyAsmSnapObj ["));
    EXPECT_FALSE(log.contains("setCloneFlag ["));
    log.clear();
    // The log was cleared just before, so an empty log after this call shows that the entry points
    // were not looked up a second time.
    EXPECT_EQ(KXSOASM::init_asmsnapapi(), 1);
    EXPECT_TRUE(log.lines().empty());
    KXSOASM::free_asmsnapapi();
    EXPECT_EQ(KXSOASM::init_asmsnapapi(), 1);  // still loaded
}

TEST(ASMLibrary, MissingEntryPointDisablesASMForGood)
{
    AsmGround ground("asm-lacking");
    CaptureLog log;
    EXPECT_EQ(KXSOASM::init_asmsnapapi(), 0);
    // The missing symbol is logged once, at level -1, and an entry point the library does have
    // must not be reported.
    EXPECT_EQ(countLines(log, "resizeDiskGroup symbol load failed", -1), 1);
    EXPECT_FALSE(log.contains("readASMDiskHeader symbol load failed"));

    // Even with a complete library in place, nothing is loaded again.
    ground.config.set("Platform", "dBaseHomeDirectory", AsmGround::libraryFolder("asm"));
    log.clear();
    EXPECT_EQ(KXSOASM::init_asmsnapapi(), 0);
    EXPECT_TRUE(log.lines().empty());
}

TEST(ASMLibrary, NoLibraryIsTriedAgainAtEveryCall)
{
    AsmGround ground;
    // This folder holds no library to load. Unlike a library that lacks an entry point, this
    // failure is not remembered: two calls log two lines, and the third succeeds once the setting
    // points to a real one.
    ground.config.set("Platform", "dBaseHomeDirectory", ground.folder());
    CaptureLog log;
    EXPECT_EQ(KXSOASM::init_asmsnapapi(), 0);
    EXPECT_EQ(KXSOASM::init_asmsnapapi(), 0);
    EXPECT_EQ(countLines(log, "Could not load libTolvane.so \n", 1), 2);
    ground.config.set("Platform", "dBaseHomeDirectory", AsmGround::libraryFolder("asm"));
    EXPECT_EQ(KXSOASM::init_asmsnapapi(), 1);
}

TEST(ASMLibrary, TwoThreadsLoadingFirstTogether)
{
    AsmGround ground;
    // Each thread writes its own slot and the slots are read only after both joins, so the array
    // needs no lock. The thread that comes second must get 1 as well.
    int results[2] = {};
    std::thread first([&] { results[0] = KXSOASM::init_asmsnapapi(); });
    std::thread second([&] { results[1] = KXSOASM::init_asmsnapapi(); });
    first.join();
    second.join();
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], 1);
}

TEST(ASMLibrary, DiskGroupNameOfASourcePath)
{
    struct Case {
        const char* path;
        const char* want;
    };
    // The plus sign has to be the very first character, and only that one is removed: "++X" gives
    // "+X". Everything after it stays, including further path parts.
    const Case kCases[] = {{"", ""}, {"+", ""}, {"DATA", ""}, {"/+DATA", ""}, {"+DATA", "DATA"},
                           {"+DATA/db/file", "DATA/db/file"}, {"++X", "+X"}};
    for (const Case& c : kCases)
        EXPECT_EQ(KXSOASM::GetASMDgNameFromSourcePath(c.path), c.want) << c.path;
}

TEST(ASMParameters, LockWaitFromTheSettings)
{
    MemoryConfigStore config;
    struct Case {
        const char* minutes;
        unsigned long long want;
    };
    // Minutes become milliseconds, so 2 gives 120000. An unset value and 0 both fall back to 60
    // minutes. The largest case exceeds 32 bits once multiplied by 60000, so the product has to be
    // formed in a wider type.
    const Case kCases[] = {{nullptr, 3600000}, {"0", 3600000}, {"2", 120000}, {"5", 300000},
                           {"4294967295", 4294967295ULL * 60000}};
    for (const Case& c : kCases) {
        if (c.minutes)
            config.set("Pellam", "OSASMWaitTimeMins", c.minutes);
        else
            config.erase("Pellam", "OSASMWaitTimeMins");
        EXPECT_EQ(GetOSUtilASMTimeOut(), c.want) << (c.minutes ? c.minutes : "unset");
    }
}

TEST(ASMParameters, EachClientGetsItsOwnInstance)
{
    AsmGround ground;
    // The first number is the client id and the second the instance id under which the properties
    // are stored.
    ground.instance(11, 100, "+ASM1", "sys", AsmGround::encrypt("secret1"), "hostA");
    ground.instance(12, 200, "+ASM2", "sys", AsmGround::encrypt("secret2"));
    CaptureLog log;

    InitASM first;
    ASSERT_FALSE(KXSOASM::InitializeASMSpecificParameters(3, 11, first, 7).IsError());
    EXPECT_EQ(first.m_instanceName, "+ASM1");
    EXPECT_EQ(first.m_oracleHome, "/u01/+ASM1");
    EXPECT_EQ(first.m_oracleUser, "grid");
    // The form is user/password@machine. The second instance has no machine, so its string ends
    // after the password with no "@".
    EXPECT_EQ(first.m_connectString, "sys/secret1@hostA");
    EXPECT_EQ(first.m_tesselId, 3u);
    EXPECT_TRUE(first.m_reservedText.empty());
    EXPECT_TRUE(log.contains("locking OSUTILASM_OPERATION mutex(timeOut=300)"));

    InitASM second;
    ASSERT_FALSE(KXSOASM::InitializeASMSpecificParameters(3, 12, second, 7).IsError());
    EXPECT_EQ(second.m_instanceName, "+ASM2");
    EXPECT_EQ(second.m_connectString, "sys/secret2");

    // Served from the cache now, each its own; another Tessel id reads again.
    const size_t reads = ground.apps.calls().size();
    InitASM again;
    ASSERT_FALSE(KXSOASM::InitializeASMSpecificParameters(3, 11, again, 7).IsError());
    EXPECT_EQ(again.m_connectString, "sys/secret1@hostA");
    EXPECT_EQ(ground.apps.calls().size(), reads);
    // The client is the same but the Tessel id is not, so the entry for 3 and 11 must not serve 4
    // and 11.
    ASSERT_FALSE(KXSOASM::InitializeASMSpecificParameters(4, 11, again, 7).IsError());
    EXPECT_GT(ground.apps.calls().size(), reads);
    EXPECT_EQ(again.m_tesselId, 4u);

    // The password never reaches a log line.
    for (const std::string& text : log.texts())
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

TEST(ASMParameters, ClientZeroIsLookedUpAsZero)
{
    AsmGround ground;
    ground.instance(11, 100, "+ASM1");
    InitASM params;
    // Filling the cache for client 11 first makes the next check meaningful: client 0 must fail on
    // its own and not be given the entry that is already there.
    ASSERT_FALSE(KXSOASM::InitializeASMSpecificParameters(2, 11, params, 7).IsError());
    EXPECT_EQ(message([&] { KXSOASM::InitializeASMSpecificParameters(2, 0, params, 7); }),
              "Internal Error: Failed to fetch ASM Instance for the client 0 error = unknown client");
}

TEST(ASMParameters, ConnectStrings)
{
    struct Case {
        const char* user;
        const char* password;  // clear; stored encrypted
        const char* machine;
        const char* want;
    };
    // A user of "/" stands alone, without password or machine. An empty password still leaves the
    // slash, as in "sys/@host", while an empty machine drops the "@" as well. Blanks inside the
    // user or password are kept.
    const Case kCases[] = {
        {"/", "ignored", "host", "/"},
        {"sys", "", "host", "sys/@host"},
        {"sys", "pw", "", "sys/pw"},
        {"sys as sysasm", "p w", "h:1521", "sys as sysasm/p w@h:1521"},
    };
    for (const Case& c : kCases) {
        AsmGround ground;
        // An empty password is stored as empty text, not as the encryption of nothing.
        ground.instance(5, 50, "+ASM", c.user, *c.password ? AsmGround::encrypt(c.password) : "", c.machine);
        InitASM params;
        ASSERT_FALSE(KXSOASM::InitializeASMSpecificParameters(2, 5, params, 1).IsError()) << c.want;
        EXPECT_EQ(params.m_connectString, c.want);
        const bool slash = std::string(c.user) == "/";
        bool askedForPassword = false;
        for (const std::string& call : ground.apps.calls())
            askedForPassword |= call.find("SqlConnectPassword") != std::string::npos;
        EXPECT_EQ(askedForPassword, !slash) << c.want;

        // "/" is read again at every call.
        const size_t reads = ground.apps.calls().size();
        KXSOASM::InitializeASMSpecificParameters(2, 5, params, 1);
        // One comparison covers both outcomes: the count must grow for "/" and stay the same for
        // the other users, which the cache serves.
        EXPECT_EQ(ground.apps.calls().size() > reads, slash) << c.want;
    }
}

TEST(ASMParameters, LookupFailures)
{
    struct Case {
        const char* property;  // made to fail; null: no instance at all
        const char* want;
    };
    // Home, user and instance name share one message, so that text alone does not tell which of
    // them failed. The connect properties each have their own.
    const Case kCases[] = {
        {nullptr, "ASM Instance not configured for this client [9]"},
        {"OracleHome", "Failed to get ASM Oracle Home"},
        {"OracleUser", "Failed to get ASM Oracle Home"},
        {"InstanceName", "Failed to get ASM Oracle Home"},
        {"SqlConnect", "Failed to get ASM Connect string"},
        {"SqlConnectPassword", "Failed to get Oracle ASM Connect password"},
        {"SqlConnectMachine", "Failed to get Oracle Connect Machine"},
    };
    for (const Case& c : kCases) {
        AsmGround ground;
        CaptureLog log;
        ground.instance(9, 90, "+ASM", "sys", AsmGround::encrypt("pw"));
        if (c.property)
            ground.apps.instanceProperties[{90, c.property}] = {5, "refused"};
        else
            ground.apps.asmInstances[9] = {};
        InitASM params;
        // A value set beforehand shows whether a failed lookup writes to the caller's object. It
        // must stay even when the failure comes at a later property, after others were read.
        params.m_instanceName = "untouched";
        EXPECT_EQ(message([&] { KXSOASM::InitializeASMSpecificParameters(2, 9, params, 1); }), c.want);
        EXPECT_EQ(params.m_instanceName, "untouched");
        if (!c.property) {
            EXPECT_EQ(countLines(log,
                                 "Did not find any ASM instance configured for the given client id = [9] "
                                 "errorString= []",
                                 -1),
                      1);
        }
    }
}

TEST(ASMParameters, PasswordThatDoesNotDecryptFails)
{
    // Not a stored form; a clear text longer than the cipher's 256 bytes.
    const std::string kCases[] = {"not a stored password", std::string(257, 'x')};
    for (const std::string& c : kCases) {
        AsmGround ground;
        const std::string stored = c.size() > 256 ? AsmGround::encrypt(c) : c;
        // An empty stored password is a valid case that connects without one, so a failed
        // encryption here would test the wrong thing.
        ASSERT_FALSE(stored.empty());
        ground.instance(9, 90, "+ASM", "sys", stored);
        InitASM params;
        EXPECT_EQ(message([&] { KXSOASM::InitializeASMSpecificParameters(2, 9, params, 1); }),
                  "Failed while decrypting the Oracle connect password");
    }
    AsmGround ground;
    // Exactly 256 bytes still fit, which together with the 257 above pins the limit from both
    // sides.
    ground.instance(9, 90, "+ASM", "sys", AsmGround::encrypt(std::string(256, 'y')));
    InitASM params;
    KXSOASM::InitializeASMSpecificParameters(2, 9, params, 1);
    EXPECT_EQ(params.m_connectString, "sys/" + std::string(256, 'y'));
}

TEST(ASMParameters, DecryptThePassword)
{
    AsmGround ground;
    std::string buffer = AsmGround::encrypt("clear");
    // A second argument that is not null gives 3 and must leave the buffer alone, since the next
    // call decrypts the same text. Success gives 0 and replaces the buffer with the clear text.
    EXPECT_EQ(DecryptThePassword(buffer, L"x"), 3);
    EXPECT_EQ(DecryptThePassword(buffer, nullptr), 0);
    EXPECT_EQ(buffer, "clear");
    std::string bad = "garbage";
    // Text that cannot be decrypted gives 1, and the caller's buffer keeps what it held.
    EXPECT_EQ(DecryptThePassword(bad, nullptr), 1);
    EXPECT_EQ(bad, "garbage");
}

TEST(ASMParameters, LockHeldByAnotherProcessGivesTheLockError)
{
    AsmGround ground;
    ground.instance(11, 100, "+ASM1");
    // The child reports through the first pipe that it holds the lock, and waits on the second
    // until it may end. Both must exist before the fork so that each process has them.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    ForkedChild child;
    ASSERT_TRUE(child.started());
    // The child has to close its own copy of the release pipe's write end, or its read would never
    // see the parent's close. It then holds the lock while blocked in that read, and _exit ends it
    // without running the exit handlers and static destructors it inherited.
    if (child.inChild()) {
        ::close(release[1]);
        ::close(ready[0]);
        FXNamedMutex mutex("OSUTILASM_OPERATION");
        mutex.Lock();
        char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);  // until the parent closes its end
        ::_exit(0);
    }
    ::close(release[0]);
    // A child that ends before it writes then reads as the end of the pipe.
    ::close(ready[1]);
    char byte = 0;
    const ssize_t got = readWithin(ready[0], &byte, 1, std::chrono::seconds(30));
    ::close(ready[0]);
    // The assertion below leaves the test at once, so the pipe is closed first; otherwise a child
    // still waiting on it would stay blocked.
    if (got != 1)
        ::close(release[1]);
    ASSERT_EQ(got, 1) << "the child did not take the lock";
    CaptureLog log;
    InitASM params;
    const auto start = std::chrono::steady_clock::now();
    CRoError result = KXSOASM::InitializeASMSpecificParameters(2, 11, params, 1);
    const auto waited = std::chrono::steady_clock::now() - start;
    ::close(release[1]);
    int status = 0;
    EXPECT_TRUE(child.waitFor(std::chrono::seconds(30), status));

    EXPECT_TRUE(result.IsError());
    EXPECT_EQ(result.AsString(), "Error [Timed out] waiting for lock [OSUTILASM_OPERATION]");
    EXPECT_TRUE(log.contains("Error[Timed out] waiting for lock [OSUTILASM_OPERATION]"));
    // The default lock wait here is 300 milliseconds, as the logged timeOut shows. Checking for
    // 250 proves that the call really waited and leaves some slack.
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_TRUE(params.m_instanceName.empty());
    EXPECT_TRUE(ground.apps.calls().empty());
}

TEST(ASMParameters, ALockThatCannotBeTakenGivesTheMutexsReason)
{
    AsmGround ground;
    ground.instance(11, 100, "+ASM1");
    const std::string folder = ground.folder() + "/Locks";
    // A lock folder that everyone may write to is refused by the mutex. Its reason then takes the
    // place of "Timed out" in the same message.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    CaptureLog log;
    InitASM params;
    CRoError result = KXSOASM::InitializeASMSpecificParameters(2, 11, params, 1);
    const std::string reason =
        "Lock folder [" + folder + "] is not a private folder of this product (writable by others or a link)";
    EXPECT_EQ(result.AsString(), "Error [" + reason + "] waiting for lock [OSUTILASM_OPERATION]");
    EXPECT_TRUE(log.contains("Error[" + reason + "] waiting for lock [OSUTILASM_OPERATION]"));
    EXPECT_TRUE(ground.apps.calls().empty());
}

TEST(ASMParameters, MarkerLeftInPlaceEndsTheReadAfterTheWait)
{
    AsmGround ground;
    ground.instance(11, 100, "+ASM1");
    // An empty file is enough, since its presence is what holds up the read. The error has to name
    // its path.
    std::ofstream(ground.marker()) << "";
    InitASM params;
    CRoError result = KXSOASM::InitializeASMSpecificParameters(2, 11, params, 1);
    EXPECT_TRUE(result.IsError());
    EXPECT_NE(result.AsString().find(ground.marker()), std::string::npos) << result.AsString();
    EXPECT_TRUE(ground.apps.calls().empty());

    // Once it is gone the read goes on.
    ::unlink(ground.marker().c_str());
    // The earlier failure must not have been cached: the same ids now give a full result.
    EXPECT_FALSE(KXSOASM::InitializeASMSpecificParameters(2, 11, params, 1).IsError());
    EXPECT_EQ(params.m_instanceName, "+ASM1");
}

TEST(ASMParameters, TheLongestWaitStillWaitsForTheMarker)
{
    // "OSASMWaitTimeMins" at its largest is a wait beyond what the clock
    // counts: it stays a wait, never one that is over before it began.
    class MarkerRemover : public FakeClock {
    public:
        explicit MarkerRemover(std::string a_marker) : m_marker(std::move(a_marker)) {}
        void sleep(std::chrono::milliseconds a_duration) override
        {
            // The marker goes away at the third sleep, so the lookup has to keep polling that
            // long. A deadline that overflowed into the past would end the wait before then and
            // return an error.
            FakeClock::sleep(a_duration);
            if (++m_sleeps == 3)
                ::unlink(m_marker.c_str());
        }

    private:
        std::string m_marker;
        int m_sleeps = 0;
    };
    AsmGround ground("asm", LLONG_MAX);
    ground.instance(11, 100, "+ASM1");
    std::ofstream(ground.marker()) << "";
    // The clock is not handed to the lookup, so its construction alone has to put it in place, and
    // it must live until the call returns.
    MarkerRemover clock(ground.marker());
    InitASM params;
    CRoError result = KXSOASM::InitializeASMSpecificParameters(2, 11, params, 1);
    EXPECT_FALSE(result.IsError()) << result.AsString();
    EXPECT_EQ(params.m_instanceName, "+ASM1");
}

TEST(ASMParameters, MarkerThatIsALinkIsIgnored)
{
    AsmGround ground;
    ground.instance(11, 100, "+ASM1");
    // The link points to a file that exists, so it is ignored for being a link and not for leading
    // nowhere.
    std::ofstream(ground.folder() + "/target") << "";
    ASSERT_EQ(::symlink((ground.folder() + "/target").c_str(), ground.marker().c_str()), 0);
    CaptureLog log;
    InitASM params;
    EXPECT_FALSE(KXSOASM::InitializeASMSpecificParameters(2, 11, params, 1).IsError());
    EXPECT_TRUE(log.contains("Ignoring marker [" + ground.marker() + "]"));
}

TEST(ASMParameters, TwoThreadsShareTheCache)
{
    // Four threads may queue for the one lock, so the wait is set well above the default 300 to
    // keep the last of them from timing out.
    AsmGround ground("asm", 5000);
    ground.instance(11, 100, "+ASM1", "sys", AsmGround::encrypt("pw"));
    InitASM params[4];
    std::vector<std::thread> threads;
    // Each thread fills its own element through a reference, which stays valid because the array
    // outlives the joins below.
    for (InitASM& p : params)
        threads.emplace_back([&p] { KXSOASM::InitializeASMSpecificParameters(2, 11, p, 1); });
    for (std::thread& t : threads)
        t.join();
    for (InitASM& p : params)
        EXPECT_EQ(p.m_connectString, "sys/pw");
}
