#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "CaptureLog.h"
#include "FXNamedMutex.h"
#include "MemoryConfigStore.h"
#include "TempDir.h"

// In a sticky, world-writable folder the kernel refuses O_CREAT on a file of
// another user when fs.protected_regular is on, even to root.
TEST(NamedMutexOnHost, OpensALockFileOfAnotherUserInAStickyFolder)
{
    int protectedRegular = 0;
    std::ifstream("/proc/sys/fs/protected_regular") >> protectedRegular;
    if (::geteuid() != 0 || protectedRegular == 0)
        GTEST_SKIP() << "needs root and fs.protected_regular on";

    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    MemoryConfigStore store;
    store.set("Platform", "dLockDirectory", dir.path());
    std::string path = FXNamedMutex("shared").getPath();
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);

    CaptureLog log;
    FXNamedMutex mutex("shared");
    EXPECT_TRUE(mutex.TryLock());
    mutex.Unlock();
    EXPECT_FALSE(log.contains("Cannot open lock file"));
}
