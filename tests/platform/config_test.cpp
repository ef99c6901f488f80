#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "FakeClock.h"
#include "KXPlatformInfo.h"
#include "MemoryConfigStore.h"
#include "ScopedEnv.h"
#include "TempDir.h"

TEST(KXPlatformInfo, ReadsTypedValues)
{
    MemoryConfigStore store;
    store.set("~Korrin", "nCount", "12");
    store.set("~Korrin", "nHex", "0x10");
    store.set("~Korrin", "nWord", "4294967295");
    store.set("~Korrin", "nBad", "12abc");
    store.set("~Korrin", "sName", "filer one");
    store.set("~Korrin", "bOn", "1");
    KXPlatformInfo info;

    int value = -5;
    EXPECT_TRUE(info.getRegInt("~Korrin", "nCount", &value));
    EXPECT_EQ(value, 12);
    EXPECT_TRUE(info.getRegInt("~Korrin", "nHex", &value));
    EXPECT_EQ(value, 16);
    EXPECT_TRUE(info.getRegInt("~Korrin", "nWord", &value));
    EXPECT_EQ(value, -1);
    value = -5;
    EXPECT_FALSE(info.getRegInt("~Korrin", "nBad", &value));
    EXPECT_FALSE(info.getRegInt("~Korrin", "nMissing", &value));
    EXPECT_EQ(value, -5);

    unsigned int number = 0;
    EXPECT_EQ(info.getNumber("~Korrin", "nCount", &number), 1);
    EXPECT_EQ(number, 12u);
    EXPECT_EQ(info.getNumber("~Korrin", "nMissing", &number), 0);

    char buffer[6];
    EXPECT_NE(info.getString("~Korrin", "sName", buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "filer");
    EXPECT_EQ(info.getString("~Korrin", "sMissing", buffer, sizeof(buffer)), 0);

    bool on = false;
    EXPECT_TRUE(info.getBoolean("~Korrin", "bOn", &on));
    EXPECT_TRUE(on);
}

TEST(KXPlatformInfo, InstalledPackagesAreTheIdsTheListNames)
{
    MemoryConfigStore store;
    KXPlatformInfo info;
    struct Case {
        const char* list;
        std::vector<int> ids;
    };
    const Case kCases[] = {
        {"1,1402", {1, 1402}},
        {" 7,x,,-2", {7, -2}},
        // Cut down to an int, 4294967297 would name package 1.
        {"1402,4294967297", {1402}},
        {"99999999999999999999999,5", {5}},
    };
    for (const Case& c : kCases) {
        store.set("Platform", "sInstalledPackages", c.list);
        std::vector<int> ids{42};
        info.GetListOfInstalledPackages(ids);
        EXPECT_EQ(ids, c.ids) << c.list;
    }
}

TEST(KXPlatformInfo, SectionNames)
{
    KXPlatformInfo info;
    EXPECT_EQ(info.getSectionName("Korrin", nullptr), "~Korrin");
    EXPECT_EQ(info.getSectionName("Korrin", "Snap"), "~Korrin/Snap");
}

TEST(KXPlatformInfo, SettingsFileChangeIsSeenByNextRead)
{
    TempDir dir;
    std::string path = dir.file("settings");
    {
        std::ofstream out(path);
        out << "# product settings\n[~Korrin]\nnValue = 1\n[Pellam]\nsRoot=/mnt/a\n";
    }
    ScopedEnv settings{{kConfigFileVariable, path.c_str()}};

    KXPlatformInfo info;
    int value = 0;
    EXPECT_TRUE(info.getRegInt("~Korrin", "nValue", &value));
    EXPECT_EQ(value, 1);
    std::string root;
    EXPECT_TRUE(info.getString("Pellam", "sRoot", root));
    EXPECT_EQ(root, "/mnt/a");
    {
        // A longer file: a change is seen even within the same second.
        std::ofstream out(path);
        out << "[~Korrin]\nnValue=22\n";
    }
    EXPECT_TRUE(info.getRegInt("~Korrin", "nValue", &value));
    EXPECT_EQ(value, 22);
    EXPECT_FALSE(info.getString("Pellam", "sRoot", root));
}

TEST(KXPlatformInfo, SameSizeRewriteWithinOneClockTickIsSeen)
{
    TempDir dir;
    std::string path = dir.file("settings");
    ScopedEnv settings{{kConfigFileVariable, path.c_str()}};

    // File systems stamp times in ticks of a few milliseconds: a rewrite of
    // the same size in the same tick keeps inode, size and time.
    KXPlatformInfo info;
    { std::ofstream(path) << "[~Korrin]\nnValue=1\n"; }
    struct stat first;
    ASSERT_EQ(::stat(path.c_str(), &first), 0);
    int value = 0;
    EXPECT_TRUE(info.getRegInt("~Korrin", "nValue", &value));
    EXPECT_EQ(value, 1);

    { std::ofstream(path) << "[~Korrin]\nnValue=2\n"; }
    struct timespec times[2] = {first.st_atim, first.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_TRUE(info.getRegInt("~Korrin", "nValue", &value));
    EXPECT_EQ(value, 2);
}

// Once the file's last change is older than a file-system clock tick its
// text is kept; a change of its size or identity is still seen at once.
TEST(KXPlatformInfo, ASettledFileIsReadAgainWhenItChanges)
{
    TempDir dir;
    std::string path = dir.file("settings");
    ScopedEnv settings{{kConfigFileVariable, path.c_str()}};
    FakeClock clock(::time(nullptr) + 3600);

    KXPlatformInfo info;
    int value = 0;
    { std::ofstream(path) << "[~Korrin]\nnValue=1\n"; }
    EXPECT_TRUE(info.getRegInt("~Korrin", "nValue", &value));
    EXPECT_EQ(value, 1);

    { std::ofstream(path) << "[~Korrin]\nnValue=22\n"; }
    EXPECT_TRUE(info.getRegInt("~Korrin", "nValue", &value));
    EXPECT_EQ(value, 22);

    // Renamed over it: another file of the same size.
    { std::ofstream(path + ".new") << "[~Korrin]\nnValue=33\n"; }
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    EXPECT_TRUE(info.getRegInt("~Korrin", "nValue", &value));
    EXPECT_EQ(value, 33);

    ASSERT_EQ(std::remove(path.c_str()), 0);
    EXPECT_FALSE(info.getRegInt("~Korrin", "nValue", &value));
}

// A read that fails while the file stays as it is (the process is out of
// file descriptors for a moment) is not kept: the next look-up reads again.
TEST(KXPlatformInfo, AFailedReadOfASettledFileIsNotKept)
{
    TempDir dir;
    std::string path = dir.file("settings");
    { std::ofstream(path) << "[~Korrin]\nnValue=7\n"; }
    ScopedEnv settings{{kConfigFileVariable, path.c_str()}};
    FakeClock clock(::time(nullptr) + 3600);  // the file looks settled
    KXPlatformInfo info;
    int value = 0;
    ASSERT_TRUE(info.getRegInt("~Korrin", "nValue", &value));
    { std::ofstream(path) << "[~Korrin]\nnValue=88\n"; }  // another size: read again

    struct rlimit limit;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const struct rlimit saved = limit;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    // The sanitizers check an object's type through a pipe, which needs two
    // descriptors: they learn the file stream's type before they run out.
    { std::ifstream(dir.file("missing")); }
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        taken.push_back(fd);
    const bool foundWithoutDescriptors = info.getRegInt("~Korrin", "nValue", &value);
    for (int fd : taken)
        ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_FALSE(foundWithoutDescriptors);

    value = 0;
    EXPECT_TRUE(info.getRegInt("~Korrin", "nValue", &value));
    EXPECT_EQ(value, 88);
}

// The settings are read from many threads while the file is replaced: a read
// that starts after a replacement never answers an older value.
TEST(KXPlatformInfo, ThreadsNeverReadAValueOlderThanTheLastReplacement)
{
    TempDir dir;
    std::string path = dir.file("settings");
    auto replace = [&](int a_value) {
        char text[64];
        std::snprintf(text, sizeof(text), "[~Korrin]\nnValue=%d\n", 100000 + a_value);  // every version one size
        std::string next = dir.file("settings.next");
        { std::ofstream(next) << text; }
        // Each version keeps its inode, so none comes back under an earlier one's number.
        std::string kept = dir.file("kept." + std::to_string(a_value));
        ASSERT_EQ(::link(next.c_str(), kept.c_str()), 0);
        ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
    };
    replace(0);
    ScopedEnv settings{{kConfigFileVariable, path.c_str()}};
    FakeClock clock(::time(nullptr) + 3600);  // every version looks settled: only its stamp tells it apart

    constexpr int kVersions = 200;
    std::atomic<int> published{0};
    std::atomic<bool> done{false};
    std::atomic<int> stale{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            KXPlatformInfo info;
            while (!done.load()) {
                const int before = published.load();
                int value = -1;
                if (!info.getRegInt("~Korrin", "nValue", &value) || value < 100000 + before)
                    stale.fetch_add(1);
            }
        });
    for (int version = 1; version <= kVersions; ++version) {
        replace(version);
        published.store(version);
    }
    done.store(true);
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(stale.load(), 0);
    int value = -1;
    EXPECT_TRUE(KXPlatformInfo().getRegInt("~Korrin", "nValue", &value));
    EXPECT_EQ(value, 100000 + kVersions);
}
