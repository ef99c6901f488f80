#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FakeCommandRunner.h"
#include "LoopHost.h"
#include "linux/KXSOUtilLinux.h"
#include "platform/Unmount.h"

namespace {

// Whether a process's mount table lists a mount at a_dir.
bool mountedIn(pid_t a_pid, const std::string& a_dir)
{
    std::ifstream in("/proc/" + std::to_string(a_pid) + "/mounts");
    std::string device, dir;
    while (in >> device >> dir) {
        if (dir == a_dir)
            return true;
        in.ignore(1 << 20, '\n');
    }
    return false;
}

} // namespace

TEST(LoopHostOnHost, TheDestructorReleasesEverythingEvenWhileAFakeRunnerStandsIn)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    std::string folder, device, image, error;
    {
        std::optional<FakeCommandRunner> fake;   // outlives the host
        LoopHost host;
        folder = host.folder();
        image = host.image("a.img", 64);
        ASSERT_TRUE(host.run({"mkfs.ext4", "-q", "-F", image}, &error)) << error;
        device = host.attach(image, &error);
        ASSERT_FALSE(device.empty()) << error;
        const std::string dir = host.mountPoint("m");
        ASSERT_TRUE(DoMount(device.c_str(), dir.c_str(), "ro", "ext4", 0));
        ASSERT_GT(host.holdOpen(dir), 0);
        EXPECT_EQ(loopBackingFile(device), image);
        // A test that ends here with a fake runner installed, its mount busy.
        fake.emplace();
    }
    EXPECT_TRUE(mountsBelow(folder).empty());
    EXPECT_NE(loopBackingFile(device), image);
    EXPECT_FALSE(std::ifstream(image).good());
}

TEST(LoopHostOnHost, AttachesSideBySideAllSucceed)
{
    const std::string lacks = loopHostLacks({});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    // Several attaches at once meet a device another one just took (EBUSY)
    // and ask again.
    constexpr int kHosts = 6;
    std::vector<std::string> errors(kHosts);
    std::vector<std::thread> threads;
    for (int i = 0; i < kHosts; ++i) {
        threads.emplace_back([i, &errors] {
            LoopHost host;
            for (int n = 0; n < 3; ++n) {
                std::string image = host.image("i" + std::to_string(n), 1), error;
                if (host.attach(image, &error).empty())
                    errors[i] += error + "\n";
            }
            if (!host.release(&errors[i]))
                errors[i] += "release failed\n";
            errors[i] += host.leftovers();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& error : errors)
        EXPECT_EQ(error, "");
}

TEST(LoopHostOnHost, AMountOnTheFolderItselfIsReleasedToo)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    std::string folder, device, image, error;
    {
        LoopHost host;
        folder = host.folder();
        image = host.image("a.img", 64);
        ASSERT_TRUE(host.run({"mkfs.ext4", "-q", "-F", image}, &error)) << error;
        device = host.attach(image, &error);
        ASSERT_FALSE(device.empty()) << error;
        // Mounted over its own folder, the image is hidden under the mount.
        ASSERT_TRUE(DoMount(device.c_str(), folder.c_str(), "ro", "ext4", 0));
        EXPECT_TRUE(host.release(&error)) << error;
        EXPECT_EQ(host.leftovers(), "");
    }
    EXPECT_TRUE(mountsBelow(folder).empty());
    EXPECT_NE(loopBackingFile(device), image);
    EXPECT_FALSE(std::ifstream(image).good());
}

// The test's mounts live in a namespace of its own: a namespace that another
// process of the host makes meanwhile copies none of them, and once the test
// unmounts a file system its loop device is free. One made from the test's
// own namespace copies them and keeps the file system alive.
TEST(LoopHostOnHost, ANamespaceMadeBesideTheTestCopiesNoneOfItsMounts)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    std::string error;
    const std::string image = host.image("a.img", 64);
    ASSERT_TRUE(host.run({"mkfs.ext4", "-q", "-F", image}, &error)) << error;
    const std::string device = host.attach(image, &error);
    ASSERT_FALSE(device.empty()) << error;
    const std::string dir = host.mountPoint("m");

    ASSERT_TRUE(DoMount(device.c_str(), dir.c_str(), "ro", "ext4", 0));
    const pid_t neighbour = host.holdInNewNamespace(true);
    ASSERT_GT(neighbour, 0);
    EXPECT_FALSE(mountedIn(neighbour, dir));
    ASSERT_EQ(unMount(dir.c_str()), 0);
    EXPECT_EQ(exclusiveOpener().openExclusive(device), 0);

    ASSERT_TRUE(DoMount(device.c_str(), dir.c_str(), "ro", "ext4", 0));
    const pid_t holder = host.holdInNewNamespace(false);
    ASSERT_GT(holder, 0);
    EXPECT_TRUE(mountedIn(holder, dir));
    ASSERT_EQ(unMount(dir.c_str()), 0);
    EXPECT_EQ(exclusiveOpener().openExclusive(device), EBUSY);

    EXPECT_TRUE(host.release(&error)) << error;
    EXPECT_EQ(host.leftovers(), "");
}
