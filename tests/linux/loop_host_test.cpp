#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "LoopHost.h"

namespace {

// Sets TMPDIR for its lifetime.
class ScopedTemporaryFolder {
public:
    explicit ScopedTemporaryFolder(const char* a_folder)
    {
        if (const char* old = std::getenv("TMPDIR"))
            m_old = old;
        ::setenv("TMPDIR", a_folder, 1);
    }
    ~ScopedTemporaryFolder()
    {
        if (m_old)
            ::setenv("TMPDIR", m_old->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> m_old;
};

bool exists(const std::string& a_path)
{
    struct stat st;
    return ::lstat(a_path.c_str(), &st) == 0;
}

} // namespace

TEST(LoopHost, WithoutItsOwnFolderItMakesNothing)
{
    // /proc takes no new folder; a file that is no folder fails earlier.
    for (const char* temporary : {"/proc", "/proc/self/status"}) {
        const std::string name = "kxsnap-loop-host-test-" + std::to_string(::getpid());
        const std::string atRoot = "/" + name;
        {
            ScopedTemporaryFolder scoped(temporary);
            LoopHost host;
            EXPECT_TRUE(host.folder().empty()) << temporary;
            EXPECT_EQ(host.image(name, 1), "") << temporary;
            EXPECT_EQ(host.mountPoint(name + ".d"), "") << temporary;
            std::string error;
            EXPECT_EQ(host.attach(atRoot, &error), "") << temporary;
            EXPECT_TRUE(host.release());
        }
        EXPECT_FALSE(exists(atRoot)) << temporary;
        EXPECT_FALSE(exists(atRoot + ".d")) << temporary;
        ::unlink(atRoot.c_str());
        ::rmdir((atRoot + ".d").c_str());
    }
}
