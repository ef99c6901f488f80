#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "CaptureLog.h"
#include "FXNamedMutex.h"
#include "MemoryConfigStore.h"
#include "TempDir.h"

namespace {

// Turns fs.protected_regular on for as long as it lives and puts the old
// value back. The setting is host-wide, so a lock on a fixed file keeps two
// runs from saving each other's value.
class ProtectedRegularOn {
public:
    ProtectedRegularOn()
    {
        m_lock = ::open("/run/kxsnap-test-protected_regular.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_lock >= 0)
            ::flock(m_lock, LOCK_EX);
        std::ifstream(kSetting) >> m_old;
        if (m_old == "0")
            m_changed = static_cast<bool>(std::ofstream(kSetting) << "1" << std::flush);
        m_on = !m_old.empty() && (m_old != "0" || m_changed);
    }
    ~ProtectedRegularOn()
    {
        if (m_changed)
            std::ofstream(kSetting) << m_old;
        if (m_lock >= 0)
            ::close(m_lock);
    }
    ProtectedRegularOn(const ProtectedRegularOn&) = delete;
    ProtectedRegularOn& operator=(const ProtectedRegularOn&) = delete;

    bool on() const { return m_on; }

private:
    static constexpr const char* kSetting = "/proc/sys/fs/protected_regular";
    int m_lock = -1;
    std::string m_old;
    bool m_changed = false;
    bool m_on = false;
};

} // namespace

// In a sticky, world-writable folder the kernel refuses O_CREAT on a file of
// another user when fs.protected_regular is on, even to root.
TEST(NamedMutexOnHost, OpensALockFileOfAnotherUserInAStickyFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    ProtectedRegularOn protectedRegular;
    if (!protectedRegular.on())
        GTEST_SKIP() << "needs fs.protected_regular on, and /proc/sys/fs/protected_regular is not writable";

    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    MemoryConfigStore store;
    store.set("Platform", "dLockDirectory", dir.path());
    std::string path = FXNamedMutex("shared").getPath();
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    int plain = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (plain >= 0)
        ::close(plain);
    ASSERT_LT(plain, 0) << "the kernel let a plain O_CREAT through";

    CaptureLog log;
    FXNamedMutex mutex("shared");
    EXPECT_TRUE(mutex.TryLock());
    mutex.Unlock();
    EXPECT_FALSE(log.contains("Cannot open lock file"));
}
