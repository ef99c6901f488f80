/*
 * Checks how KXSnapOSUtilUNIX lists devices and describes a single one. A device list comes from
 * the first source that answers: the script named in the settings, the script in the home folder,
 * then the device tree with multipath devices in place of their paths. getDeviceList writes text
 * into the caller's buffer and getDeviceListv2 fills a vector, while getOSDeviceList reads names
 * out of fdisk's output. For a physical RDM mount a guest proxy is asked before the local disks
 * are listed. The fakes work by being alive, and one made in an inner scope takes over from the
 * host's.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "FakeClock.h"
#include "FakeCommandRunner.h"
#include "FakeDeviceNodes.h"
#include "FakeDeviceTree.h"
#include "FakeScsiHosts.h"
#include "KXSnapOSUtilUNIX.h"
#include "MemoryConfigStore.h"
#include "PlantedProgram.h"
#include "SMVolSnapInfo.h"
#include "TempDir.h"
#include "virt/KXSnapPRDMGuest.h"

namespace {

bool loggedAt(CaptureLog& a_log, int a_level, const std::string& a_text)
{
    for (const LogLine& line : a_log.lines())
        if (line.level == a_level && line.text.find(a_text) != std::string::npos)
            return true;
    return false;
}

// Settings, a home folder of the test's own and the fakes every list needs.
struct Host {
    TempDir home;
    MemoryConfigStore config;
    FakeDeviceTree tree;
    FakeDeviceNodes nodes;
    FakeCommandRunner runner;
    FakeClock clock;
    CaptureLog log;

    // Points the search for the installed script at an empty folder, so a test has one only if it
    // puts it there.
    Host() { config.set("Platform", "dHomeDirectory", home.path()); }
    std::string script(const std::string& a_name)
    {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is handed out.
        std::ofstream(home.file(a_name)) << "#!/bin/sh\n";
        return home.file(a_name);
    }
};

std::string listOf(KXSnapOSUtilUNIX& a_util, int* a_result = nullptr)
{
    // Zeroed, so a call that writes nothing reads as an empty list instead of stray bytes.
    char buffer[256] = {};
    int result = a_util.getDeviceList("h", "type", ',', sizeof buffer, buffer);
    if (a_result)
        *a_result = result;
    return buffer;
}

TEST(GetDeviceList, MultipathDevicesStandInForTheirPaths)
{
    {
        Host host;
        for (const char* disk : {"sda", "sdb", "sdc", "sdd"})
            host.tree.addDevice(disk);
        host.tree.addMultipath("mpatha", {"sda", "sdb"});
        host.tree.addMultipath("mpathb", {"sdc", "sdd"});
        KXSnapOSUtilUNIX util;
        // Neither success (0) nor failure (-1), so the check shows that the result was really set.
        int result = -2;
        // Each multipath device takes its paths out and goes to the front: sda,sdb,sdc,sdd becomes
        // mpatha,sdc,sdd and then mpathb,mpatha.
        EXPECT_EQ(listOf(util, &result), "mpathb,mpatha");
        EXPECT_EQ(result, 0);
        // The logged text still has the separator in front of its first name, which the caller's
        // text does not.
        EXPECT_TRUE(loggedAt(host.log, 2, "device list [,mpathb,mpatha]"));
        // The old entry must vanish: the vector is replaced, not added to.
        std::vector<std::string> names{"stale"};
        EXPECT_TRUE(util.getDeviceListv2("h", "type", names));
        EXPECT_EQ(names, (std::vector<std::string>{"mpathb", "mpatha"}));
        EXPECT_TRUE(loggedAt(host.log, 2, "device list [|mpathb|mpatha]"));
    }
    {
        Host host;
        for (const char* disk : {"sda", "sdb", "sdc", "sdd"})
            host.tree.addDevice(disk);
        host.tree.addMultipath("mpatha", {"sda", "sdb"});
        KXSnapOSUtilUNIX util;
        EXPECT_EQ(listOf(util), "mpatha,sdc,sdd");
    }
    {
        // A child that is no SCSI disk removes nothing; a name already in the
        // list is not added again; of two equal disks only the first goes.
        Host host;
        host.tree.addDevice("sda");
        host.tree.addDevice("sdb");
        host.tree.addDevice("sdx", KxDevice::PARTITION);
        // A separate object with the name of a listed disk; it is matched with that disk although
        // it was not added to the tree itself.
        SP<KxDevice> twin(new KxDevice("sdb", KxDevice::DISK_SCSI));
        SP<KxDevice> same = host.tree.addDevice("sda", KxDevice::DISK_MPIO);
        same->addChild(twin);
        host.tree.addMultipath("mpathc", {"sdx"});
        KXSnapOSUtilUNIX util;
        // The list starts as sda,sdb. The multipath sda removes sdb through its twin and is not
        // added, as its name is there already; mpathc removes nothing and goes to the front.
        EXPECT_EQ(listOf(util), "mpathc,sda");
    }
}

TEST(GetDeviceList, TheCallerBufferRule)
{
    Host host;
    host.tree.addDevice("a");
    host.tree.addDevice("b");
    KXSnapOSUtilUNIX util;
    char buffer[4];
    std::memset(buffer, 'x', sizeof buffer);
    // The text a,b and its terminator fill the four bytes exactly, so the size counts the
    // terminator.
    EXPECT_EQ(util.getDeviceList("h", "t", ',', 4, buffer), 0);
    EXPECT_STREQ(buffer, "a,b");
    std::memset(buffer, 'x', sizeof buffer);
    // One byte short: the needed size is returned and the buffer stays untouched, not filled with
    // a shortened list.
    EXPECT_EQ(util.getDeviceList("h", "t", ',', 3, buffer), 4);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_TRUE(loggedAt(host.log, -1, "buf is too small. provided:3 needed:4"));
    // A null buffer gives the same needed size, so a caller can ask for it first and allocate
    // afterwards.
    EXPECT_EQ(util.getDeviceList("h", "t", ',', 0, nullptr), 4);
    EXPECT_TRUE(loggedAt(host.log, -1, "buf is NULL. length of the result is 4"));

    // No disk at all: an empty text.
    Host empty;
    KXSnapOSUtilUNIX none;
    buffer[0] = 'x';
    // One byte is enough for an empty list, which is only the terminator.
    EXPECT_EQ(none.getDeviceList("h", "t", ',', 1, buffer), 0);
    EXPECT_EQ(buffer[0], '\0');
}

TEST(GetDeviceList, ScriptsComeBeforeTheDeviceTree)
{
    Host host;
    host.tree.addDevice("sda");
    const std::string user = host.script("list-devices");
    const std::string installed = host.script("getDevideList.sh");
    host.config.set("~Korrin", "GetDeviceList", user);
    // The blank line between the names yields no entry, and the last name counts without a newline
    // after it.
    host.runner.answer({user}, {0, "x\n\ny", ""});
    KXSnapOSUtilUNIX util;
    std::vector<std::string> names;
    EXPECT_TRUE(util.getDeviceListv2("h", "t", names));
    EXPECT_EQ(names, (std::vector<std::string>{"x", "y"}));
    // Once a script has answered, the tree is not asked at all.
    EXPECT_TRUE(host.tree.calls().empty());
    {
        // The user's script fails: the install directory's script answers.
        FakeCommandRunner runner;
        runner.answer({user}, {1, "", "no"});
        runner.answer({installed}, {0, "z\n", ""});
        EXPECT_EQ(listOf(util), "z");
        EXPECT_TRUE(loggedAt(host.log, -1, user + " failing with error 1:\nno"));
        EXPECT_EQ(runner.calls(), (Calls{{user}, {installed}}));
    }
    {
        // Both fail, or one succeeds with no name: the tree, or nothing.
        FakeCommandRunner runner;
        runner.answer({user}, {1, "", ""});
        runner.answer({installed}, {1, "", ""});
        EXPECT_EQ(listOf(util), "sda");
    }
    {
        FakeCommandRunner runner;
        runner.answer({user}, {1, "", ""});
        runner.answer({installed}, {0, "", ""});
        int result = -2;
        // Exit code 0 without output is an answer too: the list is empty and sda from the tree is
        // not used in its place.
        EXPECT_EQ(listOf(util, &result), "");
        EXPECT_EQ(result, 0);
    }
    {
        // A value with arguments names no file: not run.
        FakeCommandRunner runner;
        // Removed so that the installed script cannot answer and the tree is the only source left.
        std::filesystem::remove(installed);
        host.config.set("~Korrin", "GetDeviceList", user + " -a");
        EXPECT_EQ(listOf(util), "sda");
        EXPECT_TRUE(runner.calls().empty());
    }
}

// Both scripts run as root: one another user could have changed is passed
// over for the next source, as a script that names no file is.
TEST(GetDeviceList, OnlyScriptsTheTrustRuleLetsRunAreRun)
{
    const std::string skip = placementSkipReason();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    for (const PlacementCase& c : kPlacements) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Host host;
        host.tree.addDevice("sda");
        KXSnapOSUtilUNIX util;

        const std::string user = placeProgram(dir, c.where, "list-devices");
        host.config.set("~Korrin", "GetDeviceList", user);
        host.runner.answer({user}, {0, "x\n", ""});
        // A refused script leaves the tree as the next source, since the home folder holds no
        // script at this point.
        EXPECT_EQ(listOf(util), c.runs ? "x" : "sda");
        EXPECT_EQ(loggedAt(host.log, -1, "Refusing to run program [" + user + "]: "), !c.runs);

        // The install directory's script, the product folder itself placed so.
        host.config.erase("~Korrin", "GetDeviceList");
        const std::string installed = placeProgram(dir, c.where, "getDevideList.sh");
        // The home folder becomes whichever folder the placement chose for the script, so the
        // check covers that folder as well.
        host.config.set("Platform", "dHomeDirectory", std::filesystem::path(installed).parent_path().string());
        host.runner.answer({installed}, {0, "z\n", ""});
        // Drops the recorded calls but keeps the answers, so the count below belongs to the
        // installed script alone.
        host.runner.clear();
        EXPECT_EQ(listOf(util), c.runs ? "z" : "sda");
        EXPECT_EQ(host.runner.calls().size(), c.runs ? 1u : 0u);
        EXPECT_EQ(loggedAt(host.log, -1, "Refusing to run program [" + installed + "]: "), !c.runs);
    }
}

TEST(GetDeviceInfo, TheRecordOfADeviceAndItsFirstFourChildren)
{
    Host host;
    std::list<std::string> paths;
    // Six paths for a record that holds four: sda to sdd are expected, while sde and sdf are left
    // out.
    for (int i = 0; i < 6; ++i) {
        paths.push_back("/dev/sd" + std::string(1, static_cast<char>('a' + i)));
        host.tree.addDevice(paths.back());
    }
    host.tree.addMultipath("/dev/mapper/mpatha", paths);
    KXSnapOSUtilUNIX util;
    KXSO::DeviceInfo info = util.getDeviceInfo("h", "/dev/mapper/mpatha");
    KXSO::DeviceInfo want;
    // The comparison below covers every byte, including padding and the space behind each name, so
    // both records have to be zero there.
    std::memset(&want, 0, sizeof want);
    std::strcpy(want.blockDevice, "/dev/mapper/mpatha");
    std::strcpy(want.charDevice, "/dev/mapper/mpatha");
    for (int i = 0; i < 4; ++i)
        std::strcpy(want.childDevices[i], ("/dev/sd" + std::string(1, static_cast<char>('a' + i))).c_str());
    EXPECT_EQ(std::memcmp(&info, &want, sizeof info), 0);

    // A device the tree does not know: names only.
    info = util.getDeviceInfo("h", "/dev/unknown");
    EXPECT_STREQ(info.blockDevice, "/dev/unknown");
    EXPECT_EQ(info.childDevices[0][0], '\0');
    EXPECT_EQ(util.CheckDiskStatus("/dev/sda"), 0);
}

TEST(GetOSDeviceList, NamesFromThePartitionTableDump)
{
    Host host;
    // A name is taken from a line that starts with /dev/, up to the blank, or with Disk, up to the
    // colon. The note mentions /dev/sdb in the middle of its line and adds nothing.
    host.runner.answer({"/sbin/fdisk", "-l"},
                       {0,
                        "Disk /dev/sda: 10 GiB, 10737418240 bytes, 20971520 sectors\n"
                        "Units: sectors of 1 * 512 = 512 bytes\n"
                        "\n"
                        "Device     Boot Start      End  Sectors Size Id Type\n"
                        "/dev/sda1  *     2048 20971486 20969439  10G 83 Linux\n"
                        "note: see /dev/sdb\n"
                        "Disk /dev/mapper/vg-lv: 1 GiB\n",
                        ""});
    KXSnapOSUtilUNIX util;
    char buffer[64] = {};
    EXPECT_EQ(util.getOSDeviceList(nullptr, nullptr, '|', sizeof buffer, buffer), 0);
    EXPECT_STREQ(buffer, "/dev/sda|/dev/sda1|/dev/mapper/vg-lv");
    // The names take 8 + 9 + 17 characters, two separators make 36, and the terminator makes 37.
    EXPECT_EQ(util.getOSDeviceList(nullptr, nullptr, '|', 10, buffer), 37);
    EXPECT_TRUE(loggedAt(host.log, 2, "Result string is:\n[/dev/sda|/dev/sda1|/dev/mapper/vg-lv]"));

    // Without fdisk, or with nothing printed.
    for (const CommandResult& answer : {CommandResult{127, "", "not found"}, CommandResult{0, "", ""}}) {
        FakeCommandRunner runner;
        runner.answer({"/sbin/fdisk", "-l"}, answer);
        CaptureLog log;
        EXPECT_EQ(util.getOSDeviceList(nullptr, nullptr, '|', sizeof buffer, buffer), -1);
        EXPECT_TRUE(loggedAt(log, -1, "\"/sbin/fdisk -l\" failed: unable to dump partition tables."));
        EXPECT_EQ(log.lines().back().function, "getDeviceList");
    }
}

// The caller reads the list as a C string: a line's text ends at a NUL, so
// no name holds one and cuts the list short.
TEST(GetOSDeviceList, ALineEndsAtANul)
{
    using namespace std::string_literals;
    struct Case {
        std::string dump;
        const char* list;
    };
    // In the second dump the colon lies behind the NUL, so the Disk line yields no name. In the
    // third the NUL ends the name just as a blank would. The first yields no name either, but as
    // something was printed the result is 0, not -1.
    const Case kCases[] = {
        {"\0/dev/:"s, ""},  // found by the fuzz target
        {"Disk /dev/sdb\0x: 1 GiB\n/dev/sdc1  2048\n"s, "/dev/sdc1"},
        {"/dev/sdd1\0x y\nDisk /dev/sde: 2 GiB\n"s, "/dev/sdd1,/dev/sde"},
    };
    for (const Case& c : kCases) {
        Host host;
        host.runner.answer({"/sbin/fdisk", "-l"}, {0, c.dump, ""});
        KXSnapOSUtilUNIX util;
        char buffer[64];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(util.getOSDeviceList(nullptr, nullptr, ',', sizeof buffer, buffer), 0);
        EXPECT_STREQ(buffer, c.list);
        EXPECT_EQ(util.getOSDeviceList(nullptr, nullptr, ',', 0, nullptr), static_cast<int>(std::strlen(c.list) + 1));
    }
}

TEST(GetOSDeviceList, ASizeBeyondSixteenBitsIsRefused)
{
    Host host;
    std::string dump;
    // The numbered names take 3000 * 8 + 10890 digits = 34890 characters, and 2999 separators and
    // the terminator make 37890, above the 32767 of a signed 16-bit size. The call then returns -1
    // instead of the needed size.
    for (int i = 0; i < 3000; ++i)
        dump += "/dev/sdq" + std::to_string(i) + " 2048 4096 2048 1M 83 Linux\n";
    host.runner.answer({"/sbin/fdisk", "-l"}, {0, dump, ""});
    KXSnapOSUtilUNIX util;
    char buffer[16];
    EXPECT_EQ(util.getOSDeviceList(nullptr, nullptr, ',', sizeof buffer, buffer), -1);
    EXPECT_TRUE(loggedAt(host.log, -1, "more than a 16-bit size can hold; refused"));
}

class FakeGuest : public KXSnapPRDMGuest {
public:
    bool getHbaInfoFromESXForPRDM(short, short, short, std::vector<std::string>&, std::vector<bool>&) override
    {
        return false;
    }
    bool getDeviceListFromESXForPRDM(const std::string& a_type, char a_separator, bool& a_refresh,
                                     std::list<std::string>& a_targets, std::list<std::string>& a_deletions) override
    {
        // The separator tells which call was made: a comma from getDeviceList here, a bar from
        // getDeviceListv2.
        calls->push_back("devices " + a_type + " " + a_separator);
        a_refresh = refresh;
        a_targets = {"t1"};
        a_deletions = {"/dev/gone"};
        return answer;
    }
    bool refreshBusForPRDM(const char**, const char**, std::list<std::string>&, std::list<std::string>&) override
    {
        calls->push_back("nested refresh");
        return false;
    }
    // Points to the test's own vector, because the guest is handed over to its user and the record
    // has to outlive it.
    std::vector<std::string>* calls = nullptr;
    bool answer = true;
    bool refresh = true;
};

// Records the local bus refresh the proxy asks for.
class RecordingRefresh : public KXSnapOSUtilUNIX {
public:
    bool refreshBus(const char* a_arg, const char** a_targets, const char** a_deletions) override
    {
        std::string call = std::string("refreshBus ") + (a_arg ? a_arg : "null");
        // Both arrays end with a null pointer, not with a count.
        for (const char** t = a_targets; *t; ++t)
            call += std::string(" ") + *t;
        for (const char** d = a_deletions; *d; ++d)
            call += std::string(" -") + *d;
        calls.push_back(call);
        // Noted during the call, because the mark is taken back before the listing returns.
        calls.push_back(IsNestedPRDMCall() ? "nested" : "not nested");
        return false;  // its result does not matter
    }
    std::vector<std::string> calls;
};

TEST(GetDeviceList, APhysicalRdmMountHasTheProxyPresentTheLunsFirst)
{
    Host host;
    host.tree.addDevice("sdq");
    std::vector<std::string> calls;
    bool answer = true;
    // Captures by reference, and a new guest is made for each listing, so changing answer later in
    // the test reaches the next guest.
    ScopedPRDMGuestMaker maker([&](KXSnapOSUtil*, SMVolSnapInfo*, bool) {
        auto guest = std::make_unique<FakeGuest>();
        guest->calls = &calls;
        guest->answer = answer;
        return guest;
    });
    SMVolSnapInfo job;
    job.setSnapOpType(2);
    RecordingRefresh util;
    util.setVolSnapInfo(&job);
    util.setRDMActive();
    // The list still comes from the local tree: the proxy's target t1 only steers the refresh and
    // is not listed.
    EXPECT_EQ(listOf(util), "sdq");
    EXPECT_EQ(calls, std::vector<std::string>{"devices type ,"});
    // The host name becomes the refresh argument, followed by the targets to look for and, marked
    // with a minus, the devices to drop.
    EXPECT_EQ(util.calls, (std::vector<std::string>{"refreshBus h t1 -/dev/gone", "nested"}));
    EXPECT_FALSE(util.IsNestedPRDMCall());

    std::vector<std::string> names;
    EXPECT_TRUE(util.getDeviceListv2("h", "type", names));
    EXPECT_EQ(calls.back(), "devices type |");

    answer = false;
    // When the proxy fails, the whole listing fails; there is no falling back to the local disks.
    EXPECT_EQ(util.getDeviceList("h", "type", ',', 0, nullptr), -1);
    EXPECT_FALSE(util.getDeviceListv2("h", "type", names));
    EXPECT_TRUE(loggedAt(host.log, -1, "Failed to get device list from ESX host for pRDM operation."));
    // The nested mark must be cleared on the failing way out too, or later calls would count as
    // nested.
    EXPECT_FALSE(util.IsNestedPRDMCall());

    // Another operation lists the local disks only.
    job.setSnapOpType(3);
    calls.clear();
    EXPECT_EQ(listOf(util), "sdq");
    EXPECT_TRUE(calls.empty());
}

} // namespace
