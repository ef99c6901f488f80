#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "LoopHost.h"
#include "ScopedEnv.h"
#include "TempDir.h"

namespace {

bool exists(const std::string& a_path)
{
    struct stat st;
    return ::lstat(a_path.c_str(), &st) == 0;
}

} // namespace

TEST(LoopHost, WithoutItsOwnFolderItMakesNothing)
{
    // A temporary folder that is missing, or a file: no folder of its own
    // can be made, and nothing is made elsewhere instead.
    TempDir dir;
    std::ofstream(dir.file("file")) << "x";
    for (const std::string& temporary : {dir.file("missing"), dir.file("file")}) {
        const std::string name = "kxsnap-loop-host-test-" + std::to_string(::getpid());
        const std::string atRoot = "/" + name;
        {
            ScopedEnv env({{"TMPDIR", temporary.c_str()}});
            LoopHost host;
            EXPECT_TRUE(host.folder().empty()) << temporary;
            EXPECT_EQ(host.image(name, 1), "") << temporary;
            EXPECT_EQ(host.mountPoint(name + ".d"), "") << temporary;
            std::string error;
            EXPECT_EQ(host.attach(dir.file(name), &error), "") << temporary;
            EXPECT_TRUE(host.release());
        }
        EXPECT_FALSE(exists(dir.file("missing"))) << temporary;
        EXPECT_FALSE(exists(atRoot)) << temporary;
        EXPECT_FALSE(exists(atRoot + ".d")) << temporary;
    }
}
