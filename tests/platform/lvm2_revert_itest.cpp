#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "LoopHost.h"
#include "MemoryConfigStore.h"
#include "ScopedEnv.h"
#include "platform/lvm/LVM2Module.h"

namespace {

// The revert calls of the LVM2 module against a group on a loop device (a
// group without logical volumes, so no device-mapper is needed): the tool
// confirms the group's own PV and no other disk, and the group is
// deactivated and activated by name.
TEST(LVM2RevertOnHost, TheToolConfirmsTheGroupsDisksAndChangesTheGroup)
{
    const std::string lacks = loopHostLacks({"lvm"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    MemoryConfigStore settings;  // the metadata files go to the test's folder
    settings.set("Platform", "dTempDirectory", host.folder());
    std::string error;
    const std::string device = host.attach(host.image("pv.img", 16), &error);
    ASSERT_FALSE(device.empty()) << error;
    const std::string other = host.attach(host.image("other.img", 16), &error);
    ASSERT_FALSE(other.empty()) << error;
    // The tools see only this test's devices and write nothing outside its folder.
    const std::string system = host.mountPoint("lvm");
    {
        std::ofstream conf(system + "/lvm.conf");
        conf << "backup {\n\tbackup = 0\n\tarchive = 0\n}\ndevices {\n\tfilter = [ \"a|^" << device << "$|\", \"a|^"
             << other << "$|\", \"r|.*|\" ]\n\tuse_devicesfile = 0\n}\n";
    }
    ScopedEnv lvmSystem({{"LVM_SYSTEM_DIR", system.c_str()}});
    const std::string name = "kxrevert" + std::to_string(::getpid());
    struct Remove {
        LoopHost& host;
        std::string name, device;
        bool made = false;
        ~Remove()
        {
            if (made)
                host.run({"/sbin/lvm", "vgremove", "-f", name});
            host.run({"/sbin/lvm", "pvremove", "-ff", "-y", device});
        }
    } remove{host, name, device};
    ASSERT_TRUE(host.run({"/sbin/lvm", "pvcreate", "-y", device}, &error)) << error;
    ASSERT_TRUE(host.run({"/sbin/lvm", "vgcreate", name, device}, &error)) << error;
    remove.made = true;
    std::string metadata;
    ASSERT_TRUE(host.run({"/sbin/lvm", "vgcfgbackup", "-f", host.folder() + "/meta", name}, &error)) << error;
    ASSERT_TRUE(host.run({"cat", host.folder() + "/meta"}, &error, &metadata)) << error;

    LVM::VG vg;
    vg.name = name;
    EXPECT_TRUE(lvm2CanRevert(vg, {device}));
    EXPECT_FALSE(lvm2CanRevert(vg, {other}));
    EXPECT_FALSE(lvm2CanRevert(vg, {device, other}));
    EXPECT_TRUE(lvm2PrepRevertLV(vg));
    EXPECT_TRUE(lvm2CancelRevertLV(metadata));
}

} // namespace
