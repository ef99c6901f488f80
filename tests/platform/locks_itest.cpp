#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "FXNamedMutex.h"
#include "ForkedChild.h"
#include "KxException.h"
#include "MemoryConfigStore.h"
#include "OwnUid.h"
#include "TempDir.h"

namespace {

// Another local user, outside the product's user and group: a uid and gid
// of this test process's own, which no account names and no other process
// runs as, so the host's accounts stay as they were.
class AnotherUser {
public:
    AnotherUser() : m_id(ownTestUid()) {}
    uid_t id() const { return m_id; }

    // Runs a_body in a child process as this user; its result is the exit status.
    int run(const std::function<int()>& a_body) const
    {
        const pid_t parent = ::getpid();
        pid_t pid = ::fork();
        if (pid < 0)
            return -1;
        if (pid == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(m_id) != 0 || ::setuid(m_id) != 0 ||
                !diesWithParent(parent))
                ::_exit(100);
            ::_exit(a_body());
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    uid_t m_id;
};

} // namespace

// The product runs as root here; the folder and its files belong to root's
// group. Another local user can neither hold the lock nor remove its file.
TEST(NamedMutexOnHost, AnotherUserCanNeitherHoldNorRemoveTheLock)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a second user's process";
    if (const std::string noUid = ownTestUidLacks(); !noUid.empty())
        GTEST_SKIP() << noUid;
    AnotherUser user;
    // A child that cannot become the user exits 100, which must not read as
    // a lock it could not take; that is the host's, before the lock is made.
    if (user.run([] { return 0; }) != 0)
        GTEST_SKIP() << "no process of this test can become uid " << user.id() << " here";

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
