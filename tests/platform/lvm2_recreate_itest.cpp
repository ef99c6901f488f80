#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "KxException.h"
#include "LoopHost.h"
#include "MemoryConfigStore.h"
#include "ScopedEnv.h"
#include "platform/lvm/LVM2Module.h"

namespace {

// The tools' configuration in the test's folder, and its one writer: no
// backup or archive, and only a_devices seen, by the test's commands and
// the module's alike. Other runs attach loop devices of their own, copies
// among them; the hints the tools keep for the host are not read either.
void configureTools(const std::string& a_system, const std::vector<std::string>& a_devices)
{
    std::string accept;
    for (const std::string& device : a_devices)
        accept += "\"a|^" + device + "$|\", ";
    const std::string filter = "[ " + accept + "\"r|.*|\" ]";
    std::ofstream conf(a_system + "/lvm.conf", std::ios::trunc);
    conf << "backup {\n\tbackup = 0\n\tarchive = 0\n}\ndevices {\n\tfilter = " << filter
         << "\n\tglobal_filter = " << filter << "\n\tuse_devicesfile = 0\n\thints = \"none\"\n}\n";
}

std::string trimmed(std::string a_text)
{
    a_text.erase(0, a_text.find_first_not_of(" \n"));
    a_text.erase(a_text.find_last_not_of(" \n") + 1);
    return a_text;
}

TEST(LVM2RecreateVG, ACopiedPhysicalVolumeBecomesANewGroupBesideItsSource)
{
    const std::string lacks = loopHostLacks({"lvm", "cp"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    MemoryConfigStore settings;  // the metadata files go to the test's folder
    settings.set("Platform", "dTempDirectory", host.folder());
    // The tools write nothing outside the test's folder.
    const std::string system = host.mountPoint("lvm");
    configureTools(system, {});
    ScopedEnv lvmSystem({{"LVM_SYSTEM_DIR", system.c_str()}});
    const std::string name = "kxsrc" + std::to_string(::getpid());
    std::string error;
    const std::string image = host.image("source.img", 64);
    const std::string source = host.attach(image, &error);
    ASSERT_FALSE(source.empty()) << error;
    configureTools(system, {source});
    std::vector<std::string> groups;  // removed on every way out, before the loop devices go
    struct Remove {
        LoopHost& host;
        std::vector<std::string>& groups;
        ~Remove()
        {
            for (const std::string& group : groups)
                host.run({"/sbin/lvm", "vgremove", "-f", group});
        }
    } remove{host, groups};
    ASSERT_TRUE(host.run({"/sbin/lvm", "pvcreate", "-y", source}, &error)) << error;
    ASSERT_TRUE(host.run({"/sbin/lvm", "vgcreate", name, source}, &error)) << error;
    groups.push_back(name);
    std::string metadata;
    ASSERT_TRUE(host.run({"/sbin/lvm", "vgcfgbackup", "-f", host.folder() + "/meta", name}, &error))
        << error;
    ASSERT_TRUE(host.run({"cat", host.folder() + "/meta"}, &error, &metadata)) << error;
    std::string sourceUUID;
    ASSERT_TRUE(host.run({"/sbin/lvm", "vgs", "--noheadings", "-o", "vg_uuid", name}, &error,
                         &sourceUUID));
    sourceUUID = trimmed(sourceUUID);

    // The snapshot: a copy of the image, a duplicate of the source's PV.
    ASSERT_TRUE(host.run({"cp", "--sparse=always", image, host.folder() + "/copy.img"}, &error)) << error;
    const std::string copy = host.attach(host.folder() + "/copy.img", &error);
    ASSERT_FALSE(copy.empty()) << error;
    configureTools(system, {source, copy});

    // The source's own PV is refused.
    try {
        lvm2RecreateVG({source}, metadata, {{sourceUUID, sourceUUID}}, false);
        ADD_FAILURE() << "the source PV was taken";
    } catch (const KxException& e) {
        EXPECT_NE(e.getMessage().find("Device [" + source + "] is a physical volume of the source volume group " + name),
                  std::string::npos)
            << e.getMessage();
    }

    const LVM::VG made = lvm2RecreateVG({copy}, metadata, {{sourceUUID, sourceUUID}}, false);
    groups.insert(groups.begin(), made.name);
    EXPECT_NE(made.name, name);
    EXPECT_NE(made.uuid, sourceUUID);
    EXPECT_EQ(made.old_uuid, sourceUUID);
    ASSERT_EQ(made.pv_map.size(), 1u);
    EXPECT_EQ(made.pv_map.begin()->second.device, copy);

    std::string seen;
    ASSERT_TRUE(host.run({"/sbin/lvm", "vgs", "--noheadings", "--separator", "|", "-o",
                                                "vg_name,vg_uuid"},
                         &error, &seen))
        << error;
    EXPECT_NE(seen.find(name + "|" + sourceUUID), std::string::npos) << seen;
    EXPECT_NE(seen.find(made.name + "|" + made.uuid), std::string::npos) << seen;
}

} // namespace
