#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include "AclGrant.h"
#include "CaptureLog.h"
#include "EvDebug.h"
#include "FXNamedMutex.h"
#include "FakeAccountDatabase.h"
#include "FakeClock.h"
#include "ForkedChild.h"
#include "KXPlatformInfo.h"
#include "KxException.h"
#include "LocalStatus.h"
#include "MemoryConfigStore.h"
#include "OtherUser.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "Watchdog.h"
#include "platform/logging/LogSink.h"
#include "platform/paths/PathWalk.h"

namespace fs = std::filesystem;
using KXSO::LocalStatus;

namespace {

// A store under a fresh home; lock files go to the same scratch folder.
class LocalStatusTest : public testing::Test {
protected:
    LocalStatusTest()
    {
        m_config.set("Pellam/", "dHOME", m_home.path());
        m_config.set("Platform", "dLockDirectory", m_home.path());
    }

    std::string key(int a_kind, int a_id) const
    {
        return m_home.path() + "/KX_SnapStatus/" + std::to_string(a_kind) + "/" + std::to_string(a_id) + "/";
    }
    std::vector<std::string> files(const std::string& a_directory) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(a_directory))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    void touch(const std::string& a_path) const { std::ofstream(a_path).flush(); }

    // A lock folder root:kGroup with a_folderMode holding the store's lock
    // file, made by a member of that group (kMember:kGroup 0660); its path.
    static constexpr uid_t kMember = 3900001;  // spare ids, as the account database's fake has them
    static constexpr gid_t kGroup = 3900100;
    std::string membersLockFile(mode_t a_folderMode)
    {
        const std::string locks = m_home.file("locks");
        EXPECT_EQ(::mkdir(locks.c_str(), 0700), 0);
        EXPECT_EQ(::chown(locks.c_str(), 0, kGroup), 0);
        EXPECT_EQ(::chmod(locks.c_str(), a_folderMode), 0);
        m_config.set("Platform", "dLockDirectory", locks);
        const std::string lock = FXNamedMutex("KX_SnapStatus").getPath();
        touch(lock);
        EXPECT_EQ(::chown(lock.c_str(), kMember, kGroup), 0);
        EXPECT_EQ(::chmod(lock.c_str(), 0660), 0);
        return lock;
    }

    TempDir m_home;
    MemoryConfigStore m_config;
    LocalStatus m_store;
};

} // namespace

TEST_F(LocalStatusTest, IntegerLivesInOneEmptyFileOfTheKeyFolder)
{
    EXPECT_TRUE(m_store.set(LocalStatus::ITEM_VOLUME, 417, 59));
    EXPECT_EQ(files(key(1, 417)), (std::vector<std::string>{"S59"}));
    EXPECT_TRUE(m_store.set(LocalStatus::ITEM_VOLUME, 417, 7));
    EXPECT_EQ(files(key(1, 417)), (std::vector<std::string>{"S7"}));
    EXPECT_EQ(m_store.get(LocalStatus::ITEM_VOLUME, 417), 7);
    EXPECT_TRUE(m_store.set(LocalStatus::ITEM_VOLUME, 417, 7));
    EXPECT_EQ(files(key(1, 417)), (std::vector<std::string>{"S7"}));
    EXPECT_EQ(fs::file_size(key(1, 417) + "S7"), 0u);

    EXPECT_TRUE(m_store.set(LocalStatus::ITEM_SNAP, -3, 0));
    EXPECT_EQ(files(key(2, -3)), (std::vector<std::string>{"S0"}));
    EXPECT_EQ(m_store.get(LocalStatus::ITEM_SNAP, -3), 0);
}

TEST_F(LocalStatusTest, ReadingAnItemNeverWrittenGivesZeroAndCreatesNothing)
{
    EXPECT_EQ(m_store.get(LocalStatus::ITEM_VOLUME, 5), 0);
    char buffer[8] = "x";
    EXPECT_EQ(m_store.get(LocalStatus::ITEM_VOLUME, 5, 0, sizeof(buffer), buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_FALSE(fs::exists(m_home.path() + "/KX_SnapStatus"));
}

TEST_F(LocalStatusTest, AWriteThatCannotCreateTheNewValueKeepsTheOldOne)
{
    EXPECT_TRUE(m_store.set(LocalStatus::ITEM_VOLUME, 417, 59));
    fs::create_directory(key(1, 417) + "S7");  // the new value's file cannot be made
    EXPECT_THROW(m_store.set(LocalStatus::ITEM_VOLUME, 417, 7), KxException);
    EXPECT_TRUE(fs::is_regular_file(key(1, 417) + "S59"));
}

TEST_F(LocalStatusTest, StrayFilesAreReadByTheirNames)
{
    fs::create_directories(key(1, 9));
    touch(key(1, 9) + "Sabc");
    EXPECT_EQ(m_store.get(LocalStatus::ITEM_VOLUME, 9), 0);
    touch(key(1, 9) + "S12");
    EXPECT_EQ(m_store.get(LocalStatus::ITEM_VOLUME, 9), 12);
}

TEST_F(LocalStatusTest, NegativeValueClearsTheWholeItem)
{
    EXPECT_TRUE(m_store.set(LocalStatus::ITEM_VOLUME, 3, 59));
    EXPECT_TRUE(m_store.set(LocalStatus::ITEM_VOLUME, 3, 1, "mounted"));
    EXPECT_TRUE(m_store.set(LocalStatus::ITEM_VOLUME, 3, -1));
    EXPECT_FALSE(fs::exists(key(1, 3)));
    EXPECT_EQ(m_store.get(LocalStatus::ITEM_VOLUME, 3), 0);

    EXPECT_TRUE(m_store.set(LocalStatus::ITEM_SNAP, 4, -1));
    EXPECT_FALSE(fs::exists(key(2, 4)));
}

TEST_F(LocalStatusTest, TextSlotsKeepTheirBytesExactly)
{
    EXPECT_TRUE(m_store.set(LocalStatus::ITEM_SNAP, 8, -2, "0123456789"));
    EXPECT_EQ(files(key(2, 8)), (std::vector<std::string>{"V-2"}));
    EXPECT_EQ(fs::file_size(key(2, 8) + "V-2"), 10u);

    char small[10];
    std::memset(small, 'x', sizeof(small));
    EXPECT_EQ(m_store.get(LocalStatus::ITEM_SNAP, 8, -2, sizeof(small), small), 10);
    EXPECT_STREQ(small, "");
    char fits[11];
    EXPECT_EQ(m_store.get(LocalStatus::ITEM_SNAP, 8, -2, sizeof(fits), fits), 0);
    EXPECT_STREQ(fits, "0123456789");
    EXPECT_EQ(m_store.get(LocalStatus::ITEM_SNAP, 8, 0, sizeof(fits), fits), 0);
    EXPECT_STREQ(fits, "");

    EXPECT_TRUE(m_store.set(LocalStatus::ITEM_SNAP, 8, 3, "x"));
    EXPECT_TRUE(m_store.set(LocalStatus::ITEM_SNAP, 8, 3, ""));
    EXPECT_TRUE(m_store.set(LocalStatus::ITEM_SNAP, 8, 4, nullptr));
    EXPECT_EQ(files(key(2, 8)), (std::vector<std::string>{"V-2"}));
    EXPECT_EQ(m_store.get(LocalStatus::ITEM_SNAP, 8, -2, 0, fits), 0);
}

TEST_F(LocalStatusTest, LongTextsArriveWhole)
{
    std::string text(5000, 'q');
    text[4999] = 'z';
    EXPECT_TRUE(m_store.set(LocalStatus::ITEM_VOLUME, 1, 0, text.c_str()));
    std::vector<char> buffer(5001);
    EXPECT_EQ(m_store.get(LocalStatus::ITEM_VOLUME, 1, 0, static_cast<int>(buffer.size()), buffer.data()), 0);
    EXPECT_EQ(std::string(buffer.data()), text);
}

TEST_F(LocalStatusTest, WithoutAHomeEveryOperationRefuses)
{
    m_config.erase("Pellam/", "dHOME");
    char buffer[8];
    auto refuses = [](auto a_operation) {
        try {
            a_operation();
        } catch (const KxException& error) {
            return error.getMessage().find("dHOME") != std::string::npos;
        }
        return false;
    };
    EXPECT_TRUE(refuses([&] { m_store.set(LocalStatus::ITEM_VOLUME, 1, 5); }));
    EXPECT_TRUE(refuses([&] { m_store.get(LocalStatus::ITEM_VOLUME, 1); }));
    EXPECT_TRUE(refuses([&] { m_store.set(LocalStatus::ITEM_VOLUME, 1, 0, "t"); }));
    EXPECT_TRUE(refuses([&] { m_store.get(LocalStatus::ITEM_VOLUME, 1, 0, sizeof(buffer), buffer); }));
}

TEST_F(LocalStatusTest, FailuresThrowWithTheOperationsSignature)
{
    fs::create_directories(m_home.path() + "/KX_SnapStatus/1");
    touch(m_home.path() + "/KX_SnapStatus/1/6");  // a file where the key folder belongs
    try {
        m_store.set(LocalStatus::ITEM_VOLUME, 6, 1);
        FAIL() << "no exception";
    } catch (const KxException& error) {
        EXPECT_EQ(error.getFunction(), "bool KXSO::LocalStatus::set(KXSO::LocalStatus::Item_t, int, int)");
        EXPECT_NE(error.getErrno(), 0);
    }
}

TEST_F(LocalStatusTest, ConcurrentWritersLeaveOneValueAndReadersAlwaysSeeOne)
{
    std::atomic<bool> sawNothing{false};
    std::atomic<bool> stop{false};
    m_store.set(LocalStatus::ITEM_VOLUME, 2, 1);
    std::thread reader([&] {
        LocalStatus store;
        while (!stop)
            if (store.get(LocalStatus::ITEM_VOLUME, 2) == 0)
                sawNothing = true;
    });
    std::vector<std::thread> writers;
    for (int w = 1; w <= 4; ++w)
        writers.emplace_back([w] {
            LocalStatus store;
            for (int i = 0; i < 50; ++i)
                store.set(LocalStatus::ITEM_VOLUME, 2, w * 100 + i);
        });
    for (std::thread& writer : writers)
        writer.join();
    stop = true;
    reader.join();
    EXPECT_FALSE(sawNothing);
    EXPECT_EQ(files(key(1, 2)).size(), 1u);
}

TEST_F(LocalStatusTest, AStoreLockThatCannotBeTakenFailsEveryOperation)
{
    fs::create_directories(m_home.path() + "/open");
    fs::permissions(m_home.path() + "/open", fs::perms::all);  // others could swap the lock file
    m_config.set("Platform", "dLockDirectory", m_home.path() + "/open");
    char buffer[8];
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"bool KXSO::LocalStatus::set(KXSO::LocalStatus::Item_t, int, int)",
         [&] { m_store.set(LocalStatus::ITEM_VOLUME, 1, 5); }},
        {"int KXSO::LocalStatus::get(KXSO::LocalStatus::Item_t, int)", [&] { m_store.get(LocalStatus::ITEM_VOLUME, 1); }},
        {"bool KXSO::LocalStatus::set(KXSO::LocalStatus::Item_t, int, int, const char*)",
         [&] { m_store.set(LocalStatus::ITEM_VOLUME, 1, 0, "t"); }},
        {"int KXSO::LocalStatus::get(KXSO::LocalStatus::Item_t, int, int, int, char*)",
         [&] { m_store.get(LocalStatus::ITEM_VOLUME, 1, 0, sizeof(buffer), buffer); }},
    };
    for (const auto& operation : operations) {
        try {
            operation.second();
            ADD_FAILURE() << operation.first << " ran without its lock";
        } catch (const KxException& error) {
            EXPECT_EQ(error.getFunction(), operation.first);
        }
    }
    EXPECT_FALSE(fs::exists(m_home.path() + "/KX_SnapStatus"));
}

TEST_F(LocalStatusTest, LinksInsideTheStoreAreNeverFollowed)
{
    TempDir elsewhere;
    std::string victim = elsewhere.file("victim");
    std::ofstream(victim) << "precious";
    auto refused = [](auto a_operation) {
        try {
            a_operation();
        } catch (const KxException&) {
            return true;
        }
        return false;
    };

    // A link where a folder of the store belongs.
    fs::create_directories(m_home.path() + "/KX_SnapStatus");
    fs::create_directory_symlink(elsewhere.path(), m_home.path() + "/KX_SnapStatus/1");
    EXPECT_TRUE(refused([&] { m_store.set(LocalStatus::ITEM_VOLUME, 3, 0, "text"); }));
    EXPECT_TRUE(refused([&] { m_store.set(LocalStatus::ITEM_VOLUME, 3, 4); }));
    EXPECT_TRUE(refused([&] { m_store.get(LocalStatus::ITEM_VOLUME, 3); }));
    EXPECT_FALSE(fs::exists(elsewhere.file("3")));
    fs::remove(m_home.path() + "/KX_SnapStatus/1");

    // Links where a value or a text belongs.
    m_store.set(LocalStatus::ITEM_VOLUME, 3, 1);
    fs::create_symlink(victim, key(1, 3) + "S9");
    fs::create_symlink(victim, key(1, 3) + "V2");
    EXPECT_TRUE(refused([&] { m_store.set(LocalStatus::ITEM_VOLUME, 3, 9); }));
    char buffer[32] = "x";
    EXPECT_EQ(m_store.get(LocalStatus::ITEM_VOLUME, 3, 2, sizeof(buffer), buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_TRUE(m_store.set(LocalStatus::ITEM_VOLUME, 3, 2, "new"));  // the link is replaced, not followed
    EXPECT_EQ(readFile(victim), "precious");
    EXPECT_EQ(readFile(key(1, 3) + "V2"), "new");
    EXPECT_FALSE(fs::is_symlink(key(1, 3) + "V2"));
}

TEST_F(LocalStatusTest, AnEntryWhoseNumberDoesNotFitIsIgnoredWithALogLine)
{
    m_store.set(LocalStatus::ITEM_VOLUME, 8, 12);
    touch(key(1, 8) + "S99999999999999999999");
    touch(key(1, 8) + "S-2147483649");
    CaptureLog log;
    EXPECT_EQ(m_store.get(LocalStatus::ITEM_VOLUME, 8), 12);
    EXPECT_TRUE(log.contains("S99999999999999999999]: its number does not fit"));
    EXPECT_TRUE(log.contains("S-2147483649]: its number does not fit"));
}

// An entry's name is another's text: one holding line feeds, logged by the
// log line above, starts no line of the log file; what follows each line
// feed goes on a line with the log's header and a continuation mark.
TEST_F(LocalStatusTest, AnEntryNameWithLineFeedsStartsNoLineOfTheLogFile)
{
    const std::string log = m_home.file("kxsnap.log");
    m_config.set(kLogSection, kLogFileSetting, log);
    m_config.set(kLogSection, kLogLevelSetting, "1");
    FakeClock clock;
    clock.advance(std::chrono::seconds(6));  // the log looks at its settings again
    m_store.set(LocalStatus::ITEM_VOLUME, 8, 12);
    touch(key(1, 8) + "S99999999999\n* * * * * root id >x\n#");
    EXPECT_EQ(m_store.get(LocalStatus::ITEM_VOLUME, 8), 12);
    m_config.erase(kLogSection, kLogFileSetting);
    clock.advance(std::chrono::seconds(6));
    KxLogWrite(0, "f", 1, 1, "closes the file");

    std::istringstream text(readFile(log));
    const std::string header = std::to_string(::getpid()) + " ";
    std::vector<std::string> continued;
    for (std::string line; std::getline(text, line);) {
        EXPECT_EQ(line.compare(0, header.size(), header), 0) << line;
        const size_t mark = line.find("+ ");
        if (mark != std::string::npos)
            continued.push_back(line.substr(mark + 2));
    }
    EXPECT_EQ(continued, (std::vector<std::string>{"* * * * * root id >x", "#]: its number does not fit"}));
}

// The real write runs in a child that is killed at random moments; what is
// left is always one whole text, never an empty or a partial one.
TEST_F(LocalStatusTest, ATextWriteKilledAtAnyMomentLeavesTheOldTextOrTheNew)
{
    const std::string texts[] = {std::string(60000, 'a'), std::string(90000, 'b')};
    ASSERT_TRUE(m_store.set(LocalStatus::ITEM_SNAP, 1, 0, texts[0].c_str()));
    std::mt19937 random(12345);
    std::vector<char> buffer(100000);
    for (int round = 0; round < 100; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        ForkedChild child;
        ASSERT_TRUE(child.started());
        if (child.inChild()) {
            ::close(ready[0]);
            LocalStatus store;
            for (unsigned i = 0;; ++i) {
                store.set(LocalStatus::ITEM_SNAP, 1, 0, texts[i % 2].c_str());
                if (i == 0)
                    (void)!::write(ready[1], "x", 1);
            }
        }
        ::close(ready[1]);
        char x;
        const ssize_t got = readWithin(ready[0], &x, 1, std::chrono::seconds(30));
        ::close(ready[0]);
        ASSERT_EQ(got, 1) << "round " << round << ": the writer did not start";
        for (volatile unsigned spin = random() % 2000000; spin > 0; --spin) {
        }
        child.end();

        ASSERT_EQ(m_store.get(LocalStatus::ITEM_SNAP, 1, 0, static_cast<int>(buffer.size()), buffer.data()), 0);
        std::string left = buffer.data();
        ASSERT_TRUE(left == texts[0] || left == texts[1]) << "round " << round << ": " << left.size() << " bytes";
        for (const std::string& name : files(key(2, 1)))
            ASSERT_TRUE(name == "V0" || name[0] == '.') << name;
    }
    m_store.set(LocalStatus::ITEM_SNAP, 1, 0, "done");
    EXPECT_EQ(files(key(2, 1)), (std::vector<std::string>{"V0"}));  // leftovers of killed writers are gone
}

TEST_F(LocalStatusTest, StoreFoldersAreTheProductsWhateverTheUmask)
{
    for (mode_t mask : {mode_t(0), mode_t(077)}) {
        const mode_t previous = ::umask(mask);
        const int id = 500 + static_cast<int>(mask);
        const bool set = m_store.set(LocalStatus::ITEM_VOLUME, id, 1);
        ::umask(previous);
        ASSERT_TRUE(set) << mask;
        for (const std::string& folder : {m_home.path() + "/KX_SnapStatus", m_home.path() + "/KX_SnapStatus/1",
                                          key(1, id)}) {
            struct stat status;
            ASSERT_EQ(::stat(folder.c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 0777, 0770u) << folder << " umask " << mask;
        }
    }
}

TEST_F(LocalStatusTest, AFolderOthersCanWriteIsNarrowedWhenOursAndRefusedWhenNot)
{
    ASSERT_TRUE(m_store.set(LocalStatus::ITEM_VOLUME, 7, 1));
    ASSERT_EQ(::chmod(key(1, 7).c_str(), 0777), 0);
    EXPECT_TRUE(m_store.set(LocalStatus::ITEM_VOLUME, 7, 2));
    struct stat status;
    ASSERT_EQ(::stat(key(1, 7).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0770u);

    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    ASSERT_EQ(::chown(key(1, 7).c_str(), 65534, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(key(1, 7).c_str(), 0777), 0);
    EXPECT_THROW(m_store.set(LocalStatus::ITEM_VOLUME, 7, 3), KxException);
    EXPECT_EQ(files(key(1, 7)), (std::vector<std::string>{"S2"}));
}

// A status folder another user made beforehand is not the store's: a write
// is refused at once instead of waiting on a FIFO planted as the value's
// file, and reads never return what that user put there.
TEST_F(LocalStatusTest, AFolderAnotherUserMadeBeforehandIsNeitherWrittenNorRead)
{
    OtherUser other;
    if (!other.skipReason().empty())
        GTEST_SKIP() << other.skipReason();
    ASSERT_EQ(::chmod(m_home.path().c_str(), 0755), 0);  // lets that user reach its folder
    const std::string store = m_home.path() + "/KX_SnapStatus";
    ASSERT_EQ(::mkdir(store.c_str(), 0755), 0);
    ASSERT_TRUE(other.own(store));
    ASSERT_TRUE(other.run([&] {
        return ::mkdir((store + "/1").c_str(), 0755) == 0 && ::mkdir(key(1, 417).c_str(), 0755) == 0 ? 0 : 1;
    }));
    ASSERT_TRUE(other.plantFile(key(1, 417) + "S99", 0644));
    ASSERT_TRUE(other.plantFile(key(1, 417) + "V0", 0644, "forged"));
    ASSERT_TRUE(other.plantFifo(key(1, 417) + "S59", 0666));

    const int answer = runWithin(10, [&] {
        try {
            LocalStatus().set(LocalStatus::ITEM_VOLUME, 417, 59);
            return 1;
        } catch (const KxException& error) {
            return error.getMessage().find("owned by another user") != std::string::npos ? 0 : 2;
        }
    });
    EXPECT_NE(answer, kHung) << "the write waited on the FIFO";
    EXPECT_EQ(answer, 0);

    int value = -1;
    EXPECT_THROW(value = m_store.get(LocalStatus::ITEM_VOLUME, 417), KxException);
    EXPECT_NE(value, 99);
    char buffer[16] = "x";
    EXPECT_THROW(m_store.get(LocalStatus::ITEM_VOLUME, 417, 0, sizeof(buffer), buffer), KxException);
    EXPECT_STREQ(buffer, "");
    EXPECT_THROW(m_store.set(LocalStatus::ITEM_VOLUME, 417, 0, "text"), KxException);
    EXPECT_EQ(files(key(1, 417)), (std::vector<std::string>{"S59", "S99", "V0"}));
}

// A hard link at a value's name, which a member of the store's group could
// plant to a file of root's, is refused and that file keeps its bytes.
TEST_F(LocalStatusTest, AHardLinkInTheStoreIsRefusedAndItsFileKeepsItsBytes)
{
    ASSERT_TRUE(m_store.set(LocalStatus::ITEM_VOLUME, 418, 7));
    const std::string kept = m_home.path() + "/shadow";
    std::ofstream(kept) << "root:secret";
    ASSERT_EQ(::link(kept.c_str(), (key(1, 418) + "S5").c_str()), 0);

    EXPECT_THROW(m_store.set(LocalStatus::ITEM_VOLUME, 418, 5), KxException);
    std::ifstream in(kept);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "root:secret");
}

// A value entry is taken as a text entry or a lock file is opened: one with
// a second name (a hard link a member could plant to a file of root's), or
// a member's whose ACL lets another user write it, is not read.
TEST_F(LocalStatusTest, AValueEntryWithASecondNameOrAnAclOthersMayWriteIsNotRead)
{
    ASSERT_TRUE(m_store.set(LocalStatus::ITEM_VOLUME, 419, 7));
    touch(key(1, 419) + "S5");
    ASSERT_EQ(::link((key(1, 419) + "S5").c_str(), m_home.file("second").c_str()), 0);
    EXPECT_EQ(m_store.get(LocalStatus::ITEM_VOLUME, 419), 7) << "an entry with two names was read";
    ASSERT_EQ(::unlink(m_home.file("second").c_str()), 0);
    ASSERT_EQ(::unlink((key(1, 419) + "S7").c_str()), 0);
    EXPECT_EQ(m_store.get(LocalStatus::ITEM_VOLUME, 419), 5);

    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give entries to other users and groups";
    constexpr uid_t kMember = 3900001;  // spare ids, a member by the test's account database
    constexpr uid_t kStranger = 3900002;
    constexpr gid_t kGroup = 3900100;
    FakeAccountDatabase accounts;
    accounts.members = {{kMember, kGroup}};
    for (const unsigned perm : {6u, 4u}) {
        SCOPED_TRACE(perm);
        const int id = 420 + static_cast<int>(perm);
        ASSERT_TRUE(m_store.set(LocalStatus::ITEM_VOLUME, id, 0, "root's"));
        const std::string folder = key(1, id);
        ASSERT_EQ(::chown(folder.c_str(), 0, kGroup), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 02770), 0);
        touch(folder + "S59");
        ASSERT_EQ(::chown((folder + "S59").c_str(), kMember, kGroup), 0);
        if (!grantByAcl(folder + "S59", kStranger, perm))
            GTEST_SKIP() << "the file system takes no ACL";
        EXPECT_EQ(m_store.get(LocalStatus::ITEM_VOLUME, id), perm == 6 ? 0 : 59);
    }
}

// The store is shared by the product's user and group: in a root:group 2770
// key folder, root reads the value and the text a member of that group
// wrote, and writes over them; what a non-member, or a member for another
// group, left there is not read.
TEST_F(LocalStatusTest, EntriesAMemberOfTheKeyFoldersGroupWroteAreShared)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give entries to other users and groups";
    // Spare ids; the test's account database makes 3900001 a member of
    // 3900100 and of 3900101.
    constexpr uid_t kMember = 3900001;
    constexpr uid_t kStranger = 3900002;
    constexpr gid_t kGroup = 3900100;
    constexpr gid_t kOtherGroup = 3900101;
    FakeAccountDatabase accounts;
    accounts.members = {{kMember, kGroup}, {kMember, kOtherGroup}};
    struct Case {
        const char* name;
        uid_t owner;
        gid_t group;
        bool read;
    };
    const Case kCases[] = {
        {"a member's entries", kMember, kGroup, true},
        {"a non-member's entries", kStranger, kGroup, false},
        {"a member's entries of another group", kMember, kOtherGroup, false},
    };
    int id = 600;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ++id;
        ASSERT_TRUE(m_store.set(LocalStatus::ITEM_VOLUME, id, 0, "root's"));
        const std::string folder = key(1, id);
        ASSERT_EQ(::chown(folder.c_str(), 0, kGroup), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 02770), 0);
        ASSERT_EQ(::unlink((folder + "V0").c_str()), 0);
        std::ofstream(folder + "S59").flush();
        std::ofstream(folder + "V0") << "shared";
        for (const char* entry : {"S59", "V0"}) {
            ASSERT_EQ(::chown((folder + entry).c_str(), c.owner, c.group), 0);
            ASSERT_EQ(::chmod((folder + entry).c_str(), 0660), 0);
        }

        EXPECT_EQ(m_store.get(LocalStatus::ITEM_VOLUME, id), c.read ? 59 : 0);
        char buffer[16] = "x";
        if (c.read) {
            EXPECT_EQ(m_store.get(LocalStatus::ITEM_VOLUME, id, 0, sizeof(buffer), buffer), 0);
            EXPECT_STREQ(buffer, "shared");
            EXPECT_TRUE(m_store.set(LocalStatus::ITEM_VOLUME, id, 59));
            EXPECT_EQ(files(folder), (std::vector<std::string>{"S59", "V0"}));
            EXPECT_TRUE(m_store.set(LocalStatus::ITEM_VOLUME, id, 60));
            EXPECT_EQ(m_store.get(LocalStatus::ITEM_VOLUME, id), 60);
        } else {
            EXPECT_EQ(m_store.get(LocalStatus::ITEM_VOLUME, id, 0, sizeof(buffer), buffer), 0);
            EXPECT_STREQ(buffer, "");
        }
    }
}

// A key folder every user could write held whatever anyone put there,
// a member's file under a name of the planter's choosing too: narrowing it
// to the product's user and group does not make those entries the store's,
// then or at any later read. Root's own entries there are kept.
TEST_F(LocalStatusTest, AMembersEntriesInAKeyFolderEveryUserCouldWriteStayUnusedAfterItIsNarrowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give entries to other users and groups";
    constexpr uid_t kMember = 3900001;  // spare ids, a member by the test's account database
    constexpr gid_t kGroup = 3900100;
    FakeAccountDatabase accounts;
    accounts.members = {{kMember, kGroup}};
    ASSERT_TRUE(m_store.set(LocalStatus::ITEM_VOLUME, 630, 1, "root's"));
    const std::string folder = key(1, 630);
    ASSERT_EQ(::chown(folder.c_str(), 0, kGroup), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    std::ofstream(folder + "S59").flush();
    std::ofstream(folder + "V0") << "planted";
    for (const char* entry : {"S59", "V0"}) {
        ASSERT_EQ(::chown((folder + entry).c_str(), kMember, kGroup), 0);
        ASSERT_EQ(::chmod((folder + entry).c_str(), 0660), 0);
    }

    for (int read = 0; read < 2; ++read) {
        SCOPED_TRACE(read == 0 ? "the read that narrows the folder" : "a later read");
        EXPECT_EQ(m_store.get(LocalStatus::ITEM_VOLUME, 630), 0);
        char buffer[16] = "x";
        EXPECT_EQ(m_store.get(LocalStatus::ITEM_VOLUME, 630, 0, sizeof(buffer), buffer), 0);
        EXPECT_STREQ(buffer, "");
        EXPECT_EQ(m_store.get(LocalStatus::ITEM_VOLUME, 630, 1, sizeof(buffer), buffer), 0);
        EXPECT_STREQ(buffer, "root's");
        struct stat status;
        ASSERT_EQ(::stat(folder.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0770u);
        EXPECT_EQ(status.st_gid, kGroup);
    }
}

// A text longer than any buffer an int can size (a sparse file a member of
// the store's group may leave) is never reported with a size that would fit.
TEST_F(LocalStatusTest, ATextNoIntCanSizeIsRefusedRatherThanGivenASizeThatFits)
{
    ASSERT_TRUE(m_store.set(LocalStatus::ITEM_VOLUME, 640, 0, "short"));
    for (const long long size : {(1LL << 32) + 5, (1LL << 31) + 5}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(::truncate((key(1, 640) + "V0").c_str(), size), 0);
        char buffer[16] = "x";
        int answer = 0;
        try {
            answer = m_store.get(LocalStatus::ITEM_VOLUME, 640, 0, sizeof(buffer), buffer);
        } catch (const KxException& error) {
            EXPECT_EQ(error.getErrno(), EFBIG) << error.getMessage();
            answer = -1;
        }
        EXPECT_EQ(answer, -1) << "the size given back";
        EXPECT_STREQ(buffer, "");
    }
}

// The store's home is reached by one walk and kept, as the store's lock is:
// no operation after the first walks to it again.
TEST_F(LocalStatusTest, TheHomeIsWalkedToOnceAndKept)
{
    ASSERT_TRUE(m_store.set(LocalStatus::ITEM_VOLUME, 20, 1));  // opens the kept lock and home
    char buffer[16];
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"set", [&] { m_store.set(LocalStatus::ITEM_VOLUME, 20, 2); }},
        {"get", [&] { m_store.get(LocalStatus::ITEM_VOLUME, 20); }},
        {"set text", [&] { m_store.set(LocalStatus::ITEM_VOLUME, 20, 1, "text"); }},
        {"get text", [&] { m_store.get(LocalStatus::ITEM_VOLUME, 20, 1, sizeof(buffer), buffer); }},
        {"clear", [&] { m_store.set(LocalStatus::ITEM_VOLUME, 20, -1); }},
        {"get of nothing", [&] { m_store.get(LocalStatus::ITEM_VOLUME, 20); }},
    };
    for (const auto& operation : operations) {
        const unsigned long long walks = pathWalksBegun();
        operation.second();
        EXPECT_EQ(pathWalksBegun() - walks, 0u) << operation.first;
    }
}

// The kept home is judged again at each operation from its own status, and
// must still be what its path names: one turned unsafe since is refused as a
// walk refuses it, and another folder at the path or another setting is
// walked to anew and used.
TEST_F(LocalStatusTest, TheKeptHomeIsJudgedAgainAtEachOperation)
{
    struct Case {
        const char* name;
        // Changes the home a_home; false when it cannot here.
        std::function<bool(const std::string& a_home, MemoryConfigStore& a_config)> change;
        int value;  // read next, -1: refused
        const char* reason;
    };
    const Case kCases[] = {
        {"made writable by every user", [](const std::string& h, MemoryConfigStore&) {
             return ::chmod(h.c_str(), 0777) == 0;
         }, -1, "writable by every user; not a home of the store"},
        {"its ACL lets another user write", [](const std::string& h, MemoryConfigStore&) {
             return grantByAcl(h, anotherUserId(), 7);
         }, -1, "writable by a user or group its ACL names; not a home of the store"},
        {"given to another user", [](const std::string& h, MemoryConfigStore&) {
             return ::geteuid() == 0 && ::chown(h.c_str(), anotherUserId(), static_cast<gid_t>(-1)) == 0;
         }, -1, "owned by another user"},
        {"moved away and another made in its place", [](const std::string& h, MemoryConfigStore&) {
             return ::rename(h.c_str(), (h + ".old").c_str()) == 0 && ::mkdir(h.c_str(), 0700) == 0;
         }, 0, ""},
        {"another home set", [](const std::string& h, MemoryConfigStore& c) {
             c.set("Pellam/", "dHOME", h + ".new");
             return ::mkdir((h + ".new").c_str(), 0700) == 0;
         }, 0, ""},
        {"left as it was", [](const std::string&, MemoryConfigStore&) { return true; }, 3, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string home = dir.file("home");
        ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
        MemoryConfigStore config;
        config.set("Pellam/", "dHOME", home);
        config.set("Platform", "dLockDirectory", dir.file("locks"));
        ASSERT_TRUE(m_store.set(LocalStatus::ITEM_VOLUME, 9, 3));
        ASSERT_EQ(m_store.get(LocalStatus::ITEM_VOLUME, 9), 3);
        if (!c.change(home, config)) {
            std::printf("row skipped: %s cannot be set up here\n", c.name);
            continue;
        }
        if (c.value >= 0) {
            EXPECT_EQ(m_store.get(LocalStatus::ITEM_VOLUME, 9), c.value);
            continue;
        }
        try {
            m_store.get(LocalStatus::ITEM_VOLUME, 9);
            ADD_FAILURE() << "the store used a home a walk refuses";
        } catch (const KxException& error) {
            EXPECT_NE(error.getMessage().find("[" + home + "] is "), std::string::npos) << error.getMessage();
            EXPECT_NE(error.getMessage().find(c.reason), std::string::npos) << error.getMessage();
        }
    }
}

namespace {

// Runs a_during from inside a store operation, while the store holds its
// lock: a get that meets an entry whose number does not fit logs a line.
class WhileTheStoreHolds : public LogSink {
public:
    explicit WhileTheStoreHolds(std::function<void()> a_during) : m_during(std::move(a_during)), m_use(*this) {}
    int level() override { return 100; }
    void write(const LogLine& a_line) override
    {
        if (a_line.text.find("its number does not fit") != std::string::npos)
            m_during();
    }

private:
    std::function<void()> m_during;
    ScopedLogSink m_use;
};

// Whether another holder of the store's host-wide lock is kept out now.
bool storeLockTaken()
{
    FakeClock clock;  // the try does not sleep
    FXNamedMutex other("KX_SnapStatus");
    if (!other.TryLock())
        return true;
    other.Unlock();
    return false;
}

} // namespace

// The store keeps its lock file open between operations; at each one it
// locks the file the lock path names then, so it still keeps out every
// other holder, which opens the file by its path.
TEST_F(LocalStatusTest, TheStoreLocksTheFileItsLockPathNamesNow)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& a_locks, MemoryConfigStore& a_config)> change;
    };
    const std::string file = "/kxsnap-KX_SnapStatus.lock";
    const Case kCases[] = {
        {"the lock file removed", [&](const std::string& l, MemoryConfigStore&) { fs::remove(l + file); }},
        {"another file renamed over it", [&](const std::string& l, MemoryConfigStore&) {
             std::ofstream(l + "/new") << "";
             // Others may read it, whatever the umask: the store narrows it.
             fs::permissions(l + "/new", fs::perms(0644));
             fs::rename(l + "/new", l + file);
         }},
        {"the lock folder moved away and made anew", [&](const std::string& l, MemoryConfigStore&) {
             fs::rename(l, l + ".old");
             fs::create_directory(l);
         }},
        {"another lock folder set", [&](const std::string& l, MemoryConfigStore& c) {
             c.set("Platform", "dLockDirectory", l + ".new");
         }},
        {"the file made writable by every user", [&](const std::string& l, MemoryConfigStore&) {
             fs::permissions(l + file, fs::perms::all);
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MemoryConfigStore config;
        const std::string locks = dir.file("locks");
        config.set("Pellam/", "dHOME", dir.path());
        config.set("Platform", "dLockDirectory", locks);
        ASSERT_TRUE(m_store.set(LocalStatus::ITEM_VOLUME, 8, 12));
        touch(dir.file("KX_SnapStatus/1/8/S99999999999999999999"));
        c.change(locks, config);

        bool taken = false;
        int value = 0;
        {
            WhileTheStoreHolds during([&] { taken = storeLockTaken(); });
            value = m_store.get(LocalStatus::ITEM_VOLUME, 8);
        }
        EXPECT_EQ(value, 12);
        EXPECT_TRUE(taken) << "another holder was let in";
        EXPECT_FALSE(storeLockTaken()) << "the store kept its lock";
        struct stat status;
        ASSERT_EQ(::stat(FXNamedMutex("KX_SnapStatus").getPath().c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0660u);
    }
}

// A lock file given a second name after the store opened it (as a member
// of the folder's group could, to a file of root's) is refused at the next
// operation, as an opening would refuse it.
TEST_F(LocalStatusTest, AKeptLockFileGivenASecondNameIsRefused)
{
    ASSERT_TRUE(m_store.set(LocalStatus::ITEM_VOLUME, 8, 12));
    const std::string lock = FXNamedMutex("KX_SnapStatus").getPath();
    ASSERT_EQ(::link(lock.c_str(), m_home.file("second").c_str()), 0);
    try {
        m_store.get(LocalStatus::ITEM_VOLUME, 8);
        ADD_FAILURE() << "the store used a lock file with two names";
    } catch (const KxException& error) {
        EXPECT_NE(error.getMessage().find("Cannot take the host-wide lock [" + lock + "]"), std::string::npos)
            << error.getMessage();
    }
    ASSERT_EQ(::unlink(m_home.file("second").c_str()), 0);
    EXPECT_EQ(m_store.get(LocalStatus::ITEM_VOLUME, 8), 12);
}

// The kept lock is shared by the process's threads: they take it in turn
// while its file is removed and made again underneath them.
TEST_F(LocalStatusTest, ThreadsTakeTheKeptLockInTurnWhileItsFileIsReplaced)
{
    ASSERT_TRUE(m_store.set(LocalStatus::ITEM_VOLUME, 30, 0));
    const std::string lock = FXNamedMutex("KX_SnapStatus").getPath();
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0}, operations{0}, removals{0};
    std::thread remover([&] {  // at most one removal in any few operations
        for (int seen = 0; !stop; std::this_thread::yield()) {
            if (operations >= seen + 3 && ::unlink(lock.c_str()) == 0) {
                seen = operations;
                ++removals;
            }
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            LocalStatus store;
            for (int i = 1; i <= 40; ++i) {
                ++operations;
                try {
                    store.set(LocalStatus::ITEM_VOLUME, 40 + t, i);
                    store.set(LocalStatus::ITEM_VOLUME, 30, t * 100 + i);
                    if (store.get(LocalStatus::ITEM_VOLUME, 40 + t) != i ||
                        store.get(LocalStatus::ITEM_VOLUME, 30) == 0)
                        ++failures;
                } catch (const KxException&) {
                    ++failures;
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    stop = true;
    remover.join();
    EXPECT_EQ(failures, 0);
    EXPECT_GT(removals, 0);
    EXPECT_EQ(files(key(1, 30)).size(), 1u);
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(m_store.get(LocalStatus::ITEM_VOLUME, 40 + t), 40) << t;
}

// A child made by fork while another thread of the parent holds the store
// does not inherit that holding: it takes the lock on a file of its own,
// after the parent lets go, and does not wait for ever.
TEST_F(LocalStatusTest, AChildMadeByForkWhileAThreadHoldsTheStoreTakesTheLockItself)
{
    ASSERT_TRUE(m_store.set(LocalStatus::ITEM_VOLUME, 8, 12));
    touch(key(1, 8) + "S99999999999999999999");
    const std::string lock = FXNamedMutex("KX_SnapStatus").getPath();
    std::promise<void> held, forked;
    std::shared_future<void> letGo = forked.get_future().share();
    WhileTheStoreHolds during([&] {
        held.set_value();
        letGo.wait();
    });
    std::thread holder([&] { LocalStatus().get(LocalStatus::ITEM_VOLUME, 8); });
    held.get_future().wait();

    ForkedChild child;
    if (child.inChild()) {
        ::alarm(10);
        // The parent's open lock file is not the child's.
        if (DIR* fds = ::opendir("/proc/self/fd")) {
            while (struct dirent* entry = ::readdir(fds)) {
                char target[4096] = {};
                const std::string link = std::string("/proc/self/fd/") + entry->d_name;
                if (::readlink(link.c_str(), target, sizeof(target) - 1) > 0 && lock == target)
                    ::_exit(1);
            }
            ::closedir(fds);
        }
        try {
            ::_exit(LocalStatus().set(LocalStatus::ITEM_VOLUME, 9, 5) ? 0 : 2);
        } catch (...) {
            ::_exit(3);
        }
    }
    forked.set_value();
    holder.join();
    ASSERT_TRUE(child.started());
    int status = 0;
    ASSERT_TRUE(child.waitFor(std::chrono::seconds(30), status)) << "the child waited for ever";
    ASSERT_TRUE(WIFEXITED(status)) << "the child waited for ever";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: it held the parent's lock file";
    EXPECT_EQ(files(key(1, 9)), (std::vector<std::string>{"S5"}));
}

namespace {

// The log looks at its settings again only every few seconds, so after
// another test it would go on writing where that test said: a clock moved
// on makes it look at once. Real time otherwise, with no lock of its own a
// forked child could find held.
class MovedOnClock : public Clock {
public:
    std::chrono::steady_clock::time_point now() override
    {
        return std::chrono::steady_clock::now() + std::chrono::hours(1);
    }
    std::time_t time() override { return std::time(nullptr); }
    void sleep(std::chrono::milliseconds a_duration) override { std::this_thread::sleep_for(a_duration); }
};

} // namespace

// A child made by fork has only the thread that forked: no library-wide
// lock that another thread of the parent held at the fork keeps the child
// waiting. Threads use the settings file, the log file and the store while
// the main thread forks; each child sets and reads an entry and logs a line.
TEST(LocalStatusFork, ChildrenForkedWhileThreadsUseTheSettingsTheLogAndTheStoreNeverWait)
{
#if defined(__SANITIZE_ADDRESS__) && !defined(__clang__)
    GTEST_SKIP() << "this AddressSanitizer runtime keeps no lock of its allocator across a fork, so a child "
                    "may wait there; the ThreadSanitizer step runs this test";
#endif
    TempDir home;
    const std::string settings = home.file("kxsnap.conf");
    std::ofstream(settings) << "[Pellam/]\ndHOME=" << home.path() << "\n[Platform]\ndLockDirectory="
                            << home.path() << "\n[" << kLogSection << "]\n"
                            << kLogFileSetting << "=" << home.file("kxsnap.log") << "\n"
                            << kLogLevelSetting << "=2\n";
    ASSERT_EQ(::chmod(settings.c_str(), 0644), 0);
    ScopedEnv env{{kConfigFileVariable, settings.c_str()}};
    MovedOnClock movedOn;
    ScopedClock clock(movedOn);

    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            std::string value;
            while (!done.load())
                KXPlatformInfo().getString(kLogSection, kLogFileSetting, value);
        });
    threads.emplace_back([&] {
        for (int i = 0; !done.load(); ++i)
            KxLogWrite(1, "f", 1, 1, "line %d", i);
    });
    threads.emplace_back([&] {
        for (int i = 0; !done.load(); ++i) {
            LocalStatus().set(LocalStatus::ITEM_VOLUME, 1, i % 100);
            LocalStatus().get(LocalStatus::ITEM_VOLUME, 1);
        }
    });

    // A few children at a time: each copies a large process, and a crowd of
    // them would take seconds where the alarm counts.
    constexpr int kChildren = 80;
    constexpr size_t kAtOnce = 4;
    int forked = 0, hung = 0, failed = 0;
    std::deque<pid_t> running;
    auto reap = [&] {
        int status = 0;
        while (::waitpid(running.front(), &status, 0) < 0 && errno == EINTR) {
        }
        running.pop_front();
        hung += WIFSIGNALED(status) ? 1 : 0;
        failed += WIFEXITED(status) && WEXITSTATUS(status) != 0 ? 1 : 0;
    };
    for (int n = 0; n < kChildren; ++n) {
        if (running.size() == kAtOnce)
            reap();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::fflush(nullptr);
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        if (child == 0) {
            if (!diesWithParent(parent))
                ::_exit(3);
            ::alarm(10);
            try {
                if (!LocalStatus().set(LocalStatus::ITEM_VOLUME, 1000 + n, n + 1) ||
                    LocalStatus().get(LocalStatus::ITEM_VOLUME, 1000 + n) != n + 1)
                    ::_exit(1);
                KxLogWrite(1, "f", 1, 1, "child %d", n);
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        if (child > 0) {
            running.push_back(child);
            ++forked;
        }
    }
    while (!running.empty())
        reap();
    done.store(true);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(forked, kChildren);
    EXPECT_EQ(hung, 0) << "children that waited for a lock a thread of the parent held";
    EXPECT_EQ(failed, 0);
    const std::string log = readFile(home.file("kxsnap.log"));
    for (int n = 0; n < kChildren; ++n)
        EXPECT_EQ(LocalStatus().get(LocalStatus::ITEM_VOLUME, 1000 + n), n + 1) << n;
    EXPECT_NE(log.find(" child 79\n"), std::string::npos);
}

// Key folders are opened for reading: a FIFO where one belongs is refused
// at once, not waited on.
TEST_F(LocalStatusTest, AFifoWhereAKeyFolderBelongsIsRefusedWithoutWaiting)
{
    fs::create_directories(m_home.path() + "/KX_SnapStatus/1");
    ASSERT_EQ(::mkfifo((m_home.path() + "/KX_SnapStatus/1/6").c_str(), 0660), 0);
    const int answer = runWithin(10, [&] {
        try {
            LocalStatus().set(LocalStatus::ITEM_VOLUME, 6, 1);
            return 1;
        } catch (const KxException& error) {
            return error.getMessage().find("is not a directory of the store") != std::string::npos ? 0 : 2;
        }
    });
    EXPECT_NE(answer, kHung) << "the store waited on the FIFO";
    EXPECT_EQ(answer, 0);
}

// A lock file a member of the lock folder's group made first is the store's
// lock too, and is kept between operations as the store's own file is: the
// judgement at each take accepts the owner as the opening does.
TEST_F(LocalStatusTest, ALockFileAMemberOfTheFoldersGroupMadeIsKeptToo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a lock file to another user and group";
    FakeAccountDatabase accounts;
    accounts.members = {{kMember, kGroup}};
    const std::string lock = membersLockFile(02770);
    ASSERT_FALSE(HasFailure());

    ASSERT_TRUE(m_store.set(LocalStatus::ITEM_VOLUME, 21, 1));
    const unsigned long long walks = pathWalksBegun();
    EXPECT_EQ(m_store.get(LocalStatus::ITEM_VOLUME, 21), 1);
    EXPECT_EQ(pathWalksBegun() - walks, 0u) << "the lock file was opened anew";  // the home is kept too
    struct stat status;
    ASSERT_EQ(::stat(lock.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, kMember);
}

// The kept lock judges its file at each take as an opening does: a
// member's lock file that others may open, in a lock folder others may
// search, is refused at the next operation.
TEST_F(LocalStatusTest, AKeptLockFileOthersMayOpenWhereOthersMaySearchIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a lock file to another user and group";
    FakeAccountDatabase accounts;
    accounts.members = {{kMember, kGroup}};
    const std::string lock = membersLockFile(02775);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(m_store.set(LocalStatus::ITEM_VOLUME, 22, 1));

    ASSERT_EQ(::chmod(lock.c_str(), 0664), 0);
    try {
        m_store.get(LocalStatus::ITEM_VOLUME, 22);
        ADD_FAILURE() << "the store took a lock others may hold";
    } catch (const KxException& error) {
        EXPECT_NE(error.getMessage().find("Cannot take the host-wide lock [" + lock + "]"), std::string::npos)
            << error.getMessage();
    }
    ASSERT_EQ(::chmod(lock.c_str(), 0660), 0);
    EXPECT_EQ(m_store.get(LocalStatus::ITEM_VOLUME, 22), 1);
}
