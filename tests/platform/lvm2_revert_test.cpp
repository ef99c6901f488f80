/*
 * Drives the LVM2 object from LVM::getByVendor through its revert calls, with a FakeCommandRunner
 * answering for the host. Each test sets up the runner and its scripted answers first, then checks
 * the result and, in places, the exact commands run. prepRevertLV takes the group's name from the
 * VG, while cancelRevertLV and revertLVs have only the metadata text to find it in, so kMetadata
 * has to name vg1 too.
 */
#include <gtest/gtest.h>

#include <memory>

#include "CaptureLog.h"
#include "FakeCommandRunner.h"
#include "LVM.h"

namespace {

const char* const kMetadata = "vg1 {\n\tid = \"VGID-0001\"\n\tseqno = 1\n\tphysical_volumes {\n\t\tpv0 {\n"
                              "\t\t\tid = \"PVID-0000\"\n\t\t\tdevice = \"/dev/sdb\"\n\t\t}\n\t}\n}\n";
const Argv kPvs = {"/sbin/lvm", "pvs", "--noheadings", "--separator", "|", "-o", "vg_name,pv_name"};

LVM::VG group(const std::string& a_name)
{
    LVM::VG vg;
    vg.name = a_name;
    return vg;
}

TEST(LVM2Revert, CanRevertOnlyOntoThePVsOfTheGroup)
{
    FakeCommandRunner host;
    host.answer(kPvs, {0, "  vg1|/dev/sdb\n  vg1|/dev/sdc1\n  other|/dev/sdd\n", ""});
    std::unique_ptr<LVM> lvm(LVM::getByVendor("LVM2"));
    ASSERT_TRUE(lvm);
    struct Case {
        std::list<std::string> pvs;
        bool want;
    };
    // One foreign disk refuses the whole list: /dev/sdb is in vg1, but /dev/sdd is in other.
    // /dev/sde is in no row, and an empty list is refused as well.
    const Case kCases[] = {
        {{"/dev/sdb", "/dev/sdc1"}, true},
        {{"/dev/sdb", "/dev/sdd"}, false},
        {{"/dev/sde"}, false},
        {{}, false},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(lvm->canRevert(group("vg1"), kMetadata, c.pvs), c.want) << c.pvs.size();
}

TEST(LVM2Revert, WithoutTheToolNothingCanBeReverted)
{
    FakeCommandRunner host;
    CaptureLog log;
    std::unique_ptr<LVM> lvm(LVM::getByVendor("LVM2"));
    EXPECT_FALSE(lvm->canRevert(group("vg1"), kMetadata, {"/dev/sdb"}));
    EXPECT_TRUE(log.contains("VG 'vg1' cannot be reverted: '/sbin/lvm pvs' failed (127)"));
}

TEST(LVM2Revert, PrepareDeactivatesAndCancelActivatesTheGroup)
{
    FakeCommandRunner host;
    host.answer({"/sbin/lvm", "vgchange", "-an", "vg1"}, {0, "", ""});
    host.answer({"/sbin/lvm", "vgchange", "-ay", "vg1"}, {0, "", ""});
    std::unique_ptr<LVM> lvm(LVM::getByVendor("LVM2"));
    EXPECT_TRUE(lvm->prepRevertLV(group("vg1"), kMetadata, {"/dev/sdb"}));
    EXPECT_TRUE(lvm->cancelRevertLV(kMetadata, {"/dev/sdb"}));
    // vgchange could read a name led by a dash as options, so it is refused before anything runs:
    // the calls below hold only the two earlier commands.
    EXPECT_FALSE(lvm->prepRevertLV(group("-vg"), kMetadata, {"/dev/sdb"}));
    EXPECT_EQ(host.calls(), (Calls{{"/sbin/lvm", "vgchange", "-an", "vg1"},
                                                      {"/sbin/lvm", "vgchange", "-ay", "vg1"}}));
    FakeCommandRunner busy;
    busy.answer({"/sbin/lvm", "vgchange", "-an", "vg1"}, {5, "", "Can't deactivate"});
    EXPECT_FALSE(lvm->prepRevertLV(group("vg1"), kMetadata, {"/dev/sdb"}));
}

TEST(LVM2Revert, RevertRescansTheDisksAndFailsWithoutTheGroup)
{
    FakeCommandRunner host;
    // pvscan has no answer scripted and so fails too, yet the activation is still tried. An empty
    // name in the returned VG tells the failure.
    host.answer({"/sbin/lvm", "vgchange", "-ay", "vg1"}, {5, "", "Volume group \"vg1\" not found"});
    std::unique_ptr<LVM> lvm(LVM::getByVendor("LVM2"));
    LVM::UUIDTable map;
    EXPECT_EQ(lvm->revertLVs({"/dev/sdb"}, kMetadata, map).name, "");
    EXPECT_EQ(host.calls(), (Calls{{"/sbin/lvm", "pvscan", "--cache", "/dev/sdb"},
                                                      {"/sbin/lvm", "vgchange", "-ay", "vg1"}}));
}

TEST(LVM2Revert, ADashLedDeviceIsNoOptionOfTheTool)
{
    FakeCommandRunner host;
    // Any command would succeed here, so the empty name can come only from a refusal made
    // beforehand. The good /dev/sdb is not rescanned either.
    host.otherwise({0, "", ""});
    std::unique_ptr<LVM> lvm(LVM::getByVendor("LVM2"));
    LVM::UUIDTable map;
    EXPECT_EQ(lvm->revertLVs({"/dev/sdb", "--activationmode=partial"}, kMetadata, map).name, "");
    EXPECT_EQ(host.calls(), Calls{});
}

} // namespace
