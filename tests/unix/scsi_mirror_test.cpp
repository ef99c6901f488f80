/*
 * Runs two pieces of UNIX storage code against in-memory fakes: sending a SCSI command to a device
 * path, and checking the disks of a mirrored volume group against a configured list of array ids.
 * The first part counts tree lookups to tell a cached device from one that was asked for again.
 * The second part reads both the exception message and the states written back into the group. The
 * fakes are not passed to the tested calls, so a test has to build them first and keep them alive
 * until the calls are done.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "CaptureLog.h"
#include "FakeDeviceNodes.h"
#include "FakeDeviceTree.h"
#include "FakeScsiTransport.h"
#include "KXSnapOSUtilUNIX.h"
#include "KxException.h"
#include "MemoryConfigStore.h"
#include "unix/UNIXDiscovery.h"

namespace {

// The fakes are declared before util, so they are constructed before it and destroyed after it.
struct ScsiHost {
    FakeDeviceTree tree;
    FakeDeviceNodes nodes;
    FakeScsiTransport transport;
    KXSnapOSUtilUNIX util;
    // A SCSI INQUIRY command; the 96 in its fifth byte is the allocation length and has to agree
    // with the size of data.
    unsigned char cdb[6] = {0x12, 0, 0, 0, 96, 0};
    unsigned char data[96] = {};

    // Registers the path with the tree and the transport only. The device node is added
    // separately, which lets a test give several paths one device number.
    void addScsi(const std::string& a_device)
    {
        tree.addDevice(a_device)->addInterface(
            std::unique_ptr<KxDeviceScsiIface>(new KxDeviceScsiIface(a_device)));
        transport.devices[a_device].response = FakeScsiTransport::standardInquiry("VEND", "PROD");
    }
    int send(const char* a_path)
    {
        return util.sendScsiCDB(a_path, cdb, sizeof(cdb), data, sizeof(data), false, true, nullptr, 0, 0);
    }
    size_t lookups()
    {
        size_t n = 0;
        // Searching backwards from position 0 can match only at the start, so each call that
        // begins with "getDevice " adds one.
        for (const std::string& call : tree.calls())
            n += call.rfind("getDevice ", 0) == 0;
        return n;
    }
};

TEST(UnixScsi, AMissingPathFailsWithoutTouchingTheTree)
{
    ScsiHost host;
    CaptureLog log;
    EXPECT_EQ(host.send("/dev/sdq"), -ENOENT);
    EXPECT_TRUE(host.tree.calls().empty());
    EXPECT_TRUE(log.contains("unable stat device '/dev/sdq'. errno:2-No such file or directory"));
}

TEST(UnixScsi, PathsOfOneDeviceShareOneCachedObject)
{
    ScsiHost host;
    host.addScsi("/dev/sdb");
    // Both paths carry device number 8:16, which is what makes them one device. Three sends
    // therefore cost one lookup, and the second goes out under the name first looked up, /dev/sdb.
    host.nodes.addBlock("/dev/sdb", 8, 16);
    host.nodes.addBlock("/dev/disk/by-id/wwn-1", 8, 16);
    EXPECT_EQ(host.send("/dev/sdb"), 0);
    EXPECT_EQ(host.send("/dev/disk/by-id/wwn-1"), 0);
    EXPECT_EQ(host.send("/dev/sdb"), 0);
    EXPECT_EQ(host.lookups(), 1u);
    ASSERT_EQ(host.transport.sent().size(), 3u);
    EXPECT_EQ(host.transport.sent()[1].device, "/dev/sdb");
    // send() passes only zeros after the buffers, so the 10 is filled in below the call.
    EXPECT_EQ(host.transport.sent()[1].timeout, 10);
    // The vendor name starts at byte 8 of standard inquiry data, so the 'V' of "VEND" shows that
    // the response reached the caller's buffer.
    EXPECT_EQ(host.data[8], 'V');

    // The cached object's node now names another device: asked again.
    host.nodes.addBlock("/dev/sdb", 8, 32);
    // The new lookup goes by this path, which the tree and the transport did not know until now.
    host.addScsi("/dev/disk/by-id/wwn-1");
    EXPECT_EQ(host.send("/dev/disk/by-id/wwn-1"), 0);
    EXPECT_EQ(host.lookups(), 2u);
    EXPECT_EQ(host.transport.sent().back().device, "/dev/disk/by-id/wwn-1");
}

TEST(UnixScsi, FailuresAndWhatStaysCached)
{
    ScsiHost host;
    CaptureLog log;
    host.tree.addDevice("/dev/sdc");  // no SCSI interface
    host.nodes.addBlock("/dev/sdc", 8, 32);
    EXPECT_EQ(host.send("/dev/sdc"), -95);
    EXPECT_EQ(host.send("/dev/sdc"), -95);
    // The lack of a SCSI interface does not keep the device out of the cache: two sends, one
    // lookup.
    EXPECT_EQ(host.lookups(), 1u);
    EXPECT_TRUE(log.contains("device '/dev/sdc' (target:/dev/sdc) is not SCSI device"));

    // Unknown to the tree: not cached, asked again next time.
    host.nodes.addBlock("/dev/sdd", 8, 48);
    EXPECT_EQ(host.send("/dev/sdd"), -ENODEV);
    EXPECT_EQ(host.send("/dev/sdd"), -ENODEV);
    // One lookup for /dev/sdc plus one for each of the two failed sends to /dev/sdd.
    EXPECT_EQ(host.lookups(), 3u);

    host.addScsi("/dev/sde");
    host.nodes.addBlock("/dev/sde", 8, 64);
    host.transport.devices["/dev/sde"].result = -EIO;
    host.transport.devices["/dev/sde"].error = "I/O error";
    EXPECT_EQ(host.send("/dev/sde"), -EIO);
    EXPECT_EQ(host.send("/dev/sde"), -EIO);
    // Only one more than before: an I/O error from the transport leaves the device cached.
    EXPECT_EQ(host.lookups(), 4u);
    EXPECT_TRUE(log.contains("Failed to send scsi inqury cdb for '/dev/sde' (target:/dev/sde): "));
}

// Two disks form mirror m1, one good and one resilvering. The third has no mirror id and serves as
// the control that the check must leave alone.
LVM::VG mirroredGroup()
{
    LVM::VG vg;
    vg.name = "vgm";
    auto pv = [&](const char* a_key, const char* a_device, const char* a_mirror, int a_state) {
        LVM::PV p;
        p.uuid = a_key;
        p.device = a_device;
        p.mirror_id = a_mirror;
        p.pv_state = a_state;
        vg.pv_map[a_key] = p;
    };
    pv("pv-a", "/dev/sda", "m1", LVM::PV_GOOD);
    pv("pv-b", "/dev/sdb", "m1", LVM::PV_RESILVER_IN_PROGRESS);
    pv("pv-c", "/dev/sdc", "", LVM::PV_GOOD);
    return vg;
}

// The two mirror halves sit on different arrays, so a list can allow one and refuse the other.
// Until allow() is called the list is unset, which is not the same as empty.
struct MirrorHost {
    FakeDeviceTree tree;
    MemoryConfigStore config;
    MirrorHost()
    {
        for (const char* device : {"/dev/sda", "/dev/sdb", "/dev/sdc"})
            tree.addDevice(device);
        tree.setArrayInitiatorId("/dev/sda", "ARRAY-1");
        tree.setArrayInitiatorId("/dev/sdb", "ARRAY-2");
        tree.setArrayInitiatorId("/dev/sdc", "ARRAY-1");
    }
    void allow(const char* a_list) { config.set("~Korrin", "ArrayInitiatorIdList", a_list); }
};

// Returns the message of the exception, or an empty string when the check returns normally. The
// group is taken by reference so that the caller can look at the changed states afterwards.
std::string refusal(LVM::VG& a_vg)
{
    try {
        DoArrayInitiatorIdValidationForMirror(7, a_vg);
    } catch (const KxException& e) {
        EXPECT_EQ(e.getErrno(), -1);
        return e.getMessage();
    }
    return "";
}

TEST(MirrorCheck, UnsetListChecksNothing)
{
    MirrorHost host;
    LVM::VG vg = mirroredGroup();
    EXPECT_EQ(refusal(vg), "");
    EXPECT_TRUE(host.tree.calls().empty());
    EXPECT_EQ(vg.pv_map["pv-b"].pv_state, LVM::PV_RESILVER_IN_PROGRESS);
}

TEST(MirrorCheck, StatesByListAndResilvering)
{
    struct Case {
        const char* allowed;
        const char* ignoreResilvering;  // null: unset
        const char* message;
        // 1 and 2 are the states the two disks start with; 4 is what a disk gets when its id is
        // not allowed.
        int stateA, stateB;
    };
    // A disallowed id is settled before resilvering is looked at: with an empty list the
    // resilvering disk becomes 4 and nothing is refused. Blanks around an id are dropped, but case
    // counts, so "array-1" does not allow ARRAY-1 and the first disk ends as 4. Both "yes" and "Y"
    // turn the resilvering refusal off.
    const Case kCases[] = {
        // No id allowed: every mirrored SCSI PV is not usable, whatever its state.
        {"", nullptr, "", 4, 4},
        {",,", nullptr, "", 4, 4},
        // A disallowed PV, then a resilvering one.
        {"ARRAY-2", nullptr, "PV_RESILVER_IN_PROGRESS for [/dev/sdb].", 4, 2},
        {" ARRAY-2 ,ARRAY-1", "no", "PV_RESILVER_IN_PROGRESS for [/dev/sdb].", 1, 2},
        {"ARRAY-1,ARRAY-2", "yes", "", 1, 2},
        {"array-1,ARRAY-2", "Y", "", 4, 2},
    };
    for (const Case& c : kCases) {
        MirrorHost host;
        host.allow(c.allowed);
        if (c.ignoreResilvering)
            host.config.set("~Korrin", "sIgnoreResilveringDisks", c.ignoreResilvering);
        LVM::VG vg = mirroredGroup();
        EXPECT_EQ(refusal(vg), c.message) << c.allowed;
        EXPECT_EQ(vg.pv_map["pv-a"].pv_state, c.stateA) << c.allowed;
        EXPECT_EQ(vg.pv_map["pv-b"].pv_state, c.stateB) << c.allowed;
        // This disk is on ARRAY-1, which some rows do not allow; it stays good because it belongs
        // to no mirror.
        EXPECT_EQ(vg.pv_map["pv-c"].pv_state, LVM::PV_GOOD) << c.allowed;
    }
}

TEST(MirrorCheck, TheListIsReadUpToItsFirstNulAndAtMost4095Characters)
{
    struct Case {
        std::string allowed;
        int stateA;
    };
    // 4088 commas and the 7 characters of the id make 4095; one comma more and only "ARRAY-" is
    // left. The explicit lengths (7 + 1 + 7 = 15, and 7 + 1 = 8) keep the NUL in the string, where
    // a plain literal would end at it.
    const Case kCases[] = {
        {std::string(4088, ',') + "ARRAY-1", 1},      // ends at the 4095th character
        {std::string(4089, ',') + "ARRAY-1", 4},      // its last character is cut
        {std::string("ARRAY-2\0ARRAY-1", 15), 4},    // nothing after a NUL
        {std::string("ARRAY-1\0", 8) + "X", 1},
    };
    for (const Case& c : kCases) {
        MirrorHost host;
        host.config.set("~Korrin", "ArrayInitiatorIdList", c.allowed);
        // Needed for the row that allows ARRAY-2: there the second disk stays resilvering and
        // would otherwise cause a refusal.
        host.config.set("~Korrin", "sIgnoreResilveringDisks", "yes");
        LVM::VG vg = mirroredGroup();
        EXPECT_EQ(refusal(vg), "") << c.allowed.size();
        EXPECT_EQ(vg.pv_map["pv-a"].pv_state, c.stateA) << c.allowed.size();
    }
}

TEST(MirrorCheck, UnknownStatesUnreadableIdsAndNonScsiDisks)
{
    {
        MirrorHost host;
        host.allow("ARRAY-1,ARRAY-2");
        LVM::VG vg = mirroredGroup();
        // Both ids are allowed here, so the check gets as far as the state, which is none of those
        // it knows.
        vg.pv_map["pv-b"].pv_state = 7;
        EXPECT_EQ(refusal(vg), "Unknown pv_state for  [/dev/sdb].");
    }
    {
        // No disk-information interface: not usable, as its line says.
        FakeDeviceTree tree;
        MemoryConfigStore config;
        config.set("~Korrin", "ArrayInitiatorIdList", "ARRAY-1");
        tree.addDevice("/dev/sda");
        tree.addDevice("/dev/sdb");
        tree.setArrayInitiatorId("/dev/sdb", "");  // its id cannot be read
        tree.addDevice("/dev/sdc");
        LVM::VG vg = mirroredGroup();
        CaptureLog log;
        EXPECT_NE(refusal(vg), "");
        // The state of the first disk is changed even though the same call ends in an exception.
        EXPECT_EQ(vg.pv_map["pv-a"].pv_state, LVM::PV_NOT_USABLE);
        EXPECT_TRUE(log.contains("WARNING:PV_ARRAY_INITIATOR_ID_NOT_FOUND for [/dev/sda]"));
        // Takes away the disk with the unreadable id, so that the next refusal can come only from
        // pv-d. As a copy of pv-a it keeps mirror id m1 and is therefore checked.
        vg.pv_map.erase("pv-b");
        vg.pv_map["pv-d"] = vg.pv_map["pv-a"];
        vg.pv_map["pv-d"].device = "/dev/sdz";  // unknown to the tree
        EXPECT_NE(refusal(vg), "");
    }
    std::string id;
    FakeDeviceTree tree;
    tree.addDevice("/dev/sda");
    // A known disk without an id gives false and a placeholder in id, whereas a path unknown to
    // the tree throws.
    EXPECT_FALSE(DetermineArrayInitiatorId(0, "/dev/sda", id));
    EXPECT_EQ(id, "xxxxxxxxxx");
    EXPECT_THROW(DetermineArrayInitiatorId(0, "/dev/sdq", id), KxException);
}

} // namespace
