/*
 * Checks as root that a save and a log write do not go through a link another user owns, and do go
 * through once root owns it. Both tests share PlantedLink and judge by the victim's content:
 * unchanged first, then holding the new text.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "EvDebug.h"
#include "FakeClock.h"
#include "MemoryConfigStore.h"
#include "TempDir.h"
#include "platform/logging/LogSink.h"
#include "platform/paths/ReplaceFile.h"

namespace {

// A sticky shared folder holding a link, owned by another user, to a file
// of ours elsewhere: the setting a planted link needs.
struct PlantedLink {
    PlantedLink()
    {
        ::chmod(shared.path().c_str(), 01777);
        std::FILE* file = std::fopen(victim.c_str(), "w");
        std::fputs("precious\n", file);
        std::fclose(file);
        // lchown changes the owner of the link itself; chown would follow it and give the victim
        // away instead.
        ready = ::symlink(victim.c_str(), link.c_str()) == 0 && ::lchown(link.c_str(), 65534, 65534) == 0;
    }
    // The folders stand before the strings because members are initialised in declaration order
    // and file() needs them made.
    TempDir shared;
    TempDir elsewhere;
    std::string victim = elsewhere.file("victim");
    std::string link = shared.file("planted");
    bool ready = false;
};

} // namespace

TEST(LinksOfOtherUsers, ASaveDoesNotFollowThem)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to plant a link of another user";
    PlantedLink planted;
    ASSERT_TRUE(planted.ready);
    KxReplaceFile file(planted.link);
    EXPECT_FALSE(file.open());
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(readFile(planted.victim), "precious\n");

    ASSERT_EQ(::lchown(planted.link.c_str(), 0, 0), 0);  // our own link is followed
    KxReplaceFile own(planted.link);
    ASSERT_TRUE(own.open());
    std::fputs("new\n", own.stream());
    ASSERT_TRUE(own.commit());
    // The text lands in the victim, so commit has to write through the link, not put a new file in
    // its place.
    EXPECT_EQ(readFile(planted.victim), "new\n");
}

TEST(LinksOfOtherUsers, TheLogFileDoesNotFollowThem)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to plant a link of another user";
    PlantedLink planted;
    ASSERT_TRUE(planted.ready);
    MemoryConfigStore store;
    FakeClock clock;
    clock.advance(std::chrono::seconds(6));
    store.set(kLogSection, kLogFileSetting, planted.link);
    KxLogWrite(0, "f", 1, 0, "redirected");
    EXPECT_EQ(readFile(planted.victim), "precious\n");

    ASSERT_EQ(::lchown(planted.link.c_str(), 0, 0), 0);
    clock.advance(std::chrono::seconds(6));
    KxLogWrite(0, "f", 2, 0, "through our own link");
    EXPECT_NE(readFile(planted.victim).find("through our own link"), std::string::npos);
    // The setting goes before the store, clock and folders do, so the last write no longer names a
    // file in them.
    store.erase(kLogSection, kLogFileSetting);
    clock.advance(std::chrono::seconds(6));
    KxLogWrite(0, "f", 3, 0, "closing");
}
