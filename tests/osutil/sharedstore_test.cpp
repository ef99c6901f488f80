#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>

#include "FXNamedMutex.h"
#include "FakeAccountDatabase.h"
#include "KxException.h"
#include "LocalStatus.h"
#include "MemberProcess.h"
#include "MemoryConfigStore.h"
#include "ScopedUmask.h"
#include "TempDir.h"

namespace fs = std::filesystem;
using KXSO::LocalStatus;

namespace {

// Spare ids; the test's account database makes kMember a member of kGroup.
constexpr uid_t kMember = 3900001;
constexpr gid_t kGroup = 3900100;
constexpr gid_t kMembersOwnGroup = 3900102;  // the member's primary group

constexpr int kId = 5;
constexpr int kTurns = 2000;
constexpr int kTextTurns = 10;
const char kMutex[] = "SharedByTheGroup";

// What a turn number asks besides a turn of the alternation.
constexpr int kHold = -1;     // take the mutex and keep it
constexpr int kRelease = -2;  // let it go
constexpr int kTry = -3;      // 1 when the mutex could be taken now
constexpr int kRead = -4;     // the item's value

std::string textOf(int a_turn) { return "turn " + std::to_string(a_turn); }

// One turn of the alternation: reads what the other process wrote at the
// turn before, then writes its own value (and, early on, a text), taking a
// named mutex whose file either process may have made. 0 when all held.
int takeTurn(int a_turn)
{
    static FXNamedMutex* s_held = nullptr;
    try {
        LocalStatus store;
        switch (a_turn) {
        case kHold:
            s_held = new FXNamedMutex(kMutex);
            return s_held->TryLock() ? 0 : 1;
        case kRelease:
            s_held->Unlock();
            delete s_held;
            s_held = nullptr;
            return 0;
        case kTry: {
            FXNamedMutex mutex(kMutex);
            const bool taken = mutex.TryLock();
            if (taken)
                mutex.Unlock();
            return taken ? 1 : 0;
        }
        case kRead:
            return store.get(LocalStatus::ITEM_VOLUME, kId);
        default:
            break;
        }
        if (store.get(LocalStatus::ITEM_VOLUME, kId) != (a_turn == 0 ? 0 : a_turn - 1))
            return 1;
        char text[32] = "x";
        const std::string wanted = a_turn == 0 ? "" : textOf(std::min(a_turn, kTextTurns) - 1);
        if (store.get(LocalStatus::ITEM_VOLUME, kId, 0, sizeof(text), text) != 0 || text != wanted)
            return 2;
        if (a_turn < kTextTurns) {
            FXNamedMutex mutex(kMutex);
            if (!mutex.TryLock())
                return 3;
            mutex.Unlock();
            if (!store.set(LocalStatus::ITEM_VOLUME, kId, 0, textOf(a_turn).c_str()))
                return 4;
        }
        return store.set(LocalStatus::ITEM_VOLUME, kId, a_turn) ? 0 : 5;
    } catch (const KxException& error) {
        std::fprintf(stderr, "turn %d (uid %u): %s\n", a_turn, ::geteuid(), error.getMessage().c_str());
        return 6;
    }
}

} // namespace

// The administrator makes one home, root:<group> 2770 (or 3770, where no
// member may rename what root made there), and nothing else.
// Root's process and a member's (by the account database, the group one of
// its supplementary groups, each under a umask that would take the group's
// rights) then use the store and a named mutex in turn, each order of
// first use: each takes the locks whose files the other made and reads the
// entries the other wrote, 2,000 alternating writes end with the last
// value, and every folder and file the two made is the group's, folders
// set-group-ID and 2770, files 0660.
TEST(SharedStore, RootAndAMemberShareTheStoreAndLocksWhoeverUsesThemFirst)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a member of the store's group beside root";
    FakeAccountDatabase accounts;
    accounts.members = {{kMember, kGroup}};
    // The home's mode, and whether the member's process uses the store first.
    const std::pair<mode_t, bool> kRows[] = {{02770, false}, {02770, true}, {03770, false}, {03770, true}};
    for (const auto& [homeMode, memberFirst] : kRows) {
        SCOPED_TRACE(std::string(memberFirst ? "the member's process first" : "root's process first") +
                     (homeMode == 03770 ? ", a sticky home" : ""));
        TempDir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // the member reaches the home through it
        const std::string home = dir.file("home");
        ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
        ASSERT_EQ(::chown(home.c_str(), 0, kGroup), 0);
        ASSERT_EQ(::chmod(home.c_str(), homeMode), 0);
        if (runAsMember(kMember, kMembersOwnGroup, {kGroup}, [&] { return ::access(home.c_str(), W_OK | X_OK); }))
            GTEST_SKIP() << "another user cannot reach the temporary folder " << dir.path() << " here";
        MemoryConfigStore config;
        config.set("Pellam/", "dHOME", home);
        config.set("Platform", "dLockDirectory", home + "/Locks");

        ScopedUmask rootsMask(077);
        MemberProcess member(kMember, kMembersOwnGroup, {kGroup}, [](int a_turn) {
            ::umask(022);
            return takeTurn(a_turn);
        });
        ASSERT_TRUE(member.started());
        for (int turn = 0; turn < kTurns; ++turn) {
            const bool members = (turn % 2 == 0) == memberFirst;
            const int answer = members ? member.turn(turn) : takeTurn(turn);
            ASSERT_EQ(answer, 0) << "turn " << turn << " of " << (members ? "the member" : "root");
        }
        EXPECT_EQ(LocalStatus().get(LocalStatus::ITEM_VOLUME, kId), kTurns - 1);
        EXPECT_EQ(member.turn(kRead), kTurns - 1);

        // Each keeps the other out of the lock whose file either made.
        ASSERT_EQ(member.turn(kHold), 0);
        EXPECT_EQ(takeTurn(kTry), 0) << "root took the lock the member holds";
        ASSERT_EQ(member.turn(kRelease), 0);
        ASSERT_EQ(takeTurn(kHold), 0);
        EXPECT_EQ(member.turn(kTry), 0) << "the member took the lock root holds";
        ASSERT_EQ(takeTurn(kRelease), 0);
        EXPECT_EQ(member.turn(kTry), 1);

        for (const auto& entry : fs::recursive_directory_iterator(home)) {
            struct stat status;
            ASSERT_EQ(::lstat(entry.path().c_str(), &status), 0);
            SCOPED_TRACE(entry.path().string());
            EXPECT_EQ(status.st_gid, kGroup);
            EXPECT_EQ(status.st_mode & 07777, S_ISDIR(status.st_mode) ? 02770u : 0660u);
        }
    }
}
