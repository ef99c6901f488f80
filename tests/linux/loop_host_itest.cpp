#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FakeCommandRunner.h"
#include "LoopHost.h"
#include "linux/KXSOUtilLinux.h"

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
