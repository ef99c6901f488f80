#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "AclGrant.h"
#include "KxException.h"
#include "LocalStatus.h"
#include "MemoryConfigStore.h"
#include "TempDir.h"

using KXSO::LocalStatus;

// The store keeps its lock file open between operations. What would make a
// fresh opening refuse the lock folder (others could swap the lock file in
// it) must make the next operation refuse too, whatever was kept.
TEST(KeptStoreLock, ALockFolderThatBecameUnsafeIsRefusedAtTheNextOperation)
{
    struct Case {
        const char* name;
        // Changes the lock folder; false when it cannot here.
        std::function<bool(const TempDir& a_dir, const std::string& a_locks)> change;
    };
    const Case kCases[] = {
        {"made writable by every user", [](const TempDir&, const std::string& l) {
             return ::chmod(l.c_str(), 0777) == 0;
         }},
        {"its ACL lets another user write", [](const TempDir&, const std::string& l) {
             return grantByAcl(l, anotherUserId(), 7);
         }},
        {"given to another user", [](const TempDir&, const std::string& l) {
             return ::geteuid() == 0 && ::chown(l.c_str(), anotherUserId(), static_cast<gid_t>(-1)) == 0;
         }},
        {"swapped for a link to it", [](const TempDir& d, const std::string& l) {
             return ::rename(l.c_str(), d.file("moved").c_str()) == 0 && ::symlink(d.file("moved").c_str(), l.c_str()) == 0;
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string locks = dir.file("above/locks");
        ASSERT_EQ(::mkdir(dir.file("above").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(locks.c_str(), 0770), 0);
        MemoryConfigStore config;
        config.set("Pellam/", "dHOME", dir.path());
        config.set("Platform", "dLockDirectory", locks);
        LocalStatus store;
        ASSERT_TRUE(store.set(LocalStatus::ITEM_VOLUME, 3, 7));
        ASSERT_EQ(store.get(LocalStatus::ITEM_VOLUME, 3), 7);
        if (!c.change(dir, locks)) {
            std::printf("row skipped: %s cannot be set up here\n", c.name);
            continue;
        }
        try {
            store.get(LocalStatus::ITEM_VOLUME, 3);
            ADD_FAILURE() << "the store ran under a lock in a folder an opening refuses";
        } catch (const KxException& error) {
            EXPECT_NE(error.getMessage().find("locks"), std::string::npos) << error.getMessage();
        }
    }
}
