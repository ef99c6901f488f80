#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "FXNamedMutex.h"
#include "ForkedChild.h"
#include "KxException.h"
#include "MemoryConfigStore.h"
#include "TempDir.h"

namespace {

// A throwaway local user outside the product's user and group, removed with
// the object. Empty name when the host cannot make one.
class ThrowawayUser {
public:
    ThrowawayUser() : m_name("kxsnaplk" + std::to_string(::getpid() % 100000))
    {
        if (::geteuid() != 0 || ::access("/usr/sbin/useradd", X_OK) != 0) {
            m_name.clear();
            return;
        }
        std::string command = "/usr/sbin/useradd -M -N -g nogroup -s /usr/sbin/nologin " + m_name + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            m_name.clear();
            return;
        }
        struct passwd* entry = ::getpwnam(m_name.c_str());
        if (!entry) {
            remove();
            m_name.clear();
            return;
        }
        m_uid = entry->pw_uid;
        m_gid = entry->pw_gid;
    }
    ~ThrowawayUser() { remove(); }

    const std::string& name() const { return m_name; }

    // Runs a_body in a child process as this user; its result is the exit status.
    int run(const std::function<int()>& a_body) const
    {
        const pid_t parent = ::getpid();
        pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(m_gid) != 0 || ::setuid(m_uid) != 0 ||
                !diesWithParent(parent))
                ::_exit(100);
            ::_exit(a_body());
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    void remove()
    {
        if (!m_name.empty())
            (void)std::system(("/usr/sbin/userdel " + m_name + " >/dev/null 2>&1").c_str());
    }

    std::string m_name;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

} // namespace

// The product runs as root here; the folder and its files belong to root's
// group. Another local user can neither hold the lock nor remove its file.
TEST(NamedMutexOnHost, AnotherUserCanNeitherHoldNorRemoveTheLock)
{
    ThrowawayUser user;
    if (user.name().empty())
        GTEST_SKIP() << "needs root and useradd to run a second user's process";

    TempDir home;
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);  // others may walk in, as under a real home
    MemoryConfigStore store;
    store.set("Platform", "dHomeDirectory", home.path());
    FXNamedMutex mutex("guarded");
    mutex.Lock();
    std::string path = mutex.getPath();

    EXPECT_EQ(user.run([&] { return ::open(path.c_str(), O_RDONLY) >= 0 ? 1 : 0; }), 0);
    EXPECT_EQ(user.run([&] { return ::unlink(path.c_str()) == 0 ? 1 : 0; }), 0);
    EXPECT_EQ(user.run([&] {
                  FXNamedMutex theirs("guarded");
                  return theirs.TryLock() ? 1 : 0;
              }),
              0);
    EXPECT_EQ(user.run([&] {
                  FXNamedMutex theirs("guarded");
                  try {
                      theirs.Lock();
                      return 1;
                  } catch (const KxException&) {
                      return 0;
                  }
              }),
              0);
    mutex.Unlock();
    EXPECT_EQ(::access(path.c_str(), F_OK), 0);
}

// A lock file of another user that anyone can write could be swapped or
// held by anyone: it is refused, not used.
TEST(NamedMutexOnHost, ALockFileThatOthersCanWriteIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the lock file to another user";
    TempDir dir;
    MemoryConfigStore store;
    store.set("Platform", "dLockDirectory", dir.path());
    std::string path = FXNamedMutex("shared").getPath();
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);

    FXNamedMutex mutex("shared");
    EXPECT_FALSE(mutex.TryLock());
    EXPECT_THROW(mutex.Lock(), KxException);
}
