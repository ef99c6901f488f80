/*
 * Checks how a host's initiator names are found and handed to callers through fixed buffers with
 * 16-bit sizes. A Host sets up an Ubuntu machine from fakes; the tests then change configuration,
 * ports or files and call the code through detect or detectList, which turn the raw buffers into
 * values that can be compared. Names come from settings, FC ports, the initiator file, a
 * configured script or, for a physical RDM guest, a proxy. The initiator caches are shared by the
 * utility objects, so Host resets them before each test. A fake declared later, in an inner scope
 * or after Host, takes the place of the one Host holds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CaptureLog.h"
#include "FakeCommandRunner.h"
#include "FakeScsiHosts.h"
#include "KXSnapOSUtilUNIX.h"
#include "MemoryConfigStore.h"
#include "PlantedProgram.h"
#include "SMVolSnapInfo.h"
#include "SysFixture.h"
#include "TempDir.h"
#include "linux/KXSOUtilLinux.h"
#include "virt/KXSnapPRDMGuest.h"

namespace {

const std::string kIqn = "iqn.1993-08.org.debian:01:host";

// Both conditions must hold on the same line: a matching text at another level does not count. The
// text may be any part of the line.
bool loggedAt(CaptureLog& a_log, int a_level, const std::string& a_text)
{
    for (const LogLine& line : a_log.lines())
        if (line.level == a_level && line.text.find(a_text) != std::string::npos)
            return true;
    return false;
}

// An Ubuntu host with two FC ports (w1, w2) and one iSCSI initiator name.
// Each test starts with empty initiator caches: a protocol reading the
// caches were not filled under empties them.
struct Host {
    SysFixture sys;
    MemoryConfigStore config;
    FakeScsiHosts ports;
    FakeCommandRunner runner;
    // A member, so it is already capturing when the constructor body runs; resetCaches clears what
    // the setup logged.
    CaptureLog log;

    Host()
    {
        // Ubuntu decides where the initiator names are looked for: with this type the file is
        // iscsi/initiatorname.iscsi, which is written next.
        sys.writeEtc("lsb-release", "DISTRIB_RELEASE=22.04\n");
        sys.writeEtc("iscsi/initiatorname.iscsi", "## comment\nInitiatorName=" + kIqn + "\n");
        forgetDetectedOSType();
        ports.addPort("host1", "w1", "n1");
        ports.addPort("host2", "w2", "n2");
        // Comes last because it already runs a detection, which needs the files and ports set up
        // above.
        resetCaches();
    }
    ~Host() { forgetDetectedOSType(); }
    // Two readings in turn: whatever the caches held is gone.
    void resetCaches()
    {
        KXSnapOSUtilUNIX util;
        char buffer[64];
        short size = sizeof buffer;
        bool iscsi = false;
        // One reading is made with the protocol set to iSCSI and one with it unset, so whichever
        // setting the caches were filled under, at least one of the two differs from it.
        config.set("~Korrin", "sSNAP_IsISCSI", "Y");
        util.detectHBA("reset", "reset", buffer, size, iscsi);
        config.erase("~Korrin", "sSNAP_IsISCSI");
        // The size is passed by reference and can come back changed, so it is set to the real
        // buffer length again before the second call.
        size = sizeof buffer;
        util.detectHBA("reset", "reset", buffer, size, iscsi);
        log.clear();
    }
};

struct Answer {
    bool copied;
    std::string name;
    short size;
    bool iscsi;
};

Answer detect(KXSnapOSUtilUNIX& a_util, const char* a_host, const char* a_array, short a_size = 256)
{
    // At least one byte, so that data() can be read as a string even for a size of zero or less.
    // The zero fill makes the name "" when nothing was copied.
    std::vector<char> buffer(a_size > 0 ? a_size : 1, '\0');
    Answer answer{};
    answer.size = a_size;
    answer.copied = a_util.detectHBA(a_host, a_array, buffer.data(), answer.size, answer.iscsi);
    answer.name = buffer.data();
    return answer;
}

TEST(DetectHBA, PrefersTheFirstFcPortThenTheIscsiName)
{
    Host host;
    KXSnapOSUtilUNIX util;
    Answer a = detect(util, "h", "A1");
    EXPECT_TRUE(a.copied);
    EXPECT_EQ(a.name, "w1");
    EXPECT_FALSE(a.iscsi);
    EXPECT_TRUE(loggedAt(host.log, 2, " Found [2] HBA adapters on this machine, using the first adapter WWPN [w1], [w1]."));
    EXPECT_TRUE(loggedAt(host.log, 2, "Hba [2][host2] WWPN [w2] WWN [n2]"));

    // The protocol set to iSCSI empties the caches and answers the node name.
    host.config.set("~Korrin", "sSNAP_IsISCSI", "t");
    // The same host and array as before, now with another answer: the cached w1 must not survive
    // the change of protocol.
    a = detect(util, "h", "A1");
    EXPECT_TRUE(a.copied);
    EXPECT_EQ(a.name, kIqn);
    EXPECT_TRUE(a.iscsi);
}

TEST(DetectHBA, TheKeyNamesAMissingHostNull)
{
    Host host;
    KXSnapOSUtilUNIX util;
    host.config.set("~Korrin", "sSNAP_UseINITIATOR", "w9");
    // A null host is accepted, and the name from the setting is cached for it together with A1.
    EXPECT_EQ(detect(util, nullptr, "A1").name, "w9");
    host.config.erase("~Korrin", "sSNAP_UseINITIATOR");
    // Cached under NULL::A1: the host text "NULL" finds it, another host does not.
    EXPECT_EQ(detect(util, "NULL", "A1").name, "w9");
    EXPECT_EQ(detect(util, nullptr, "A1").name, "w9");
    // With the setting erased, a host or array that has no cached entry is detected anew and gets
    // the first port. The two calls above still get w9, as erasing this setting does not empty the
    // cache.
    EXPECT_EQ(detect(util, "other", "A1").name, "w1");
    EXPECT_EQ(detect(util, nullptr, nullptr).name, "w1");
}

TEST(DetectHBA, TheCallerBufferRule)
{
    Host host;
    KXSnapOSUtilUNIX util;
    host.config.set("~Korrin", "A1_Initiator", "0123456789abcdef");
    // The name has 16 characters and needs 17 bytes with its terminator. At 16 nothing is copied
    // and the size comes back as 17; at exactly 17 the call succeeds.
    Answer a = detect(util, "h", "A1", 16);
    EXPECT_FALSE(a.copied);
    EXPECT_EQ(a.size, 17);
    EXPECT_EQ(a.name, "");
    EXPECT_TRUE(loggedAt(host.log, 2, "a_sHBAName is NULL or a_sHBANameSize is too small"));
    a = detect(util, "h", "A1", 17);
    EXPECT_TRUE(a.copied);
    EXPECT_EQ(a.name, "0123456789abcdef");

    // A null buffer asks for the size.
    short size = 0;
    bool iscsi = true;
    EXPECT_FALSE(util.detectHBA("h", "A1", nullptr, size, iscsi));
    EXPECT_EQ(size, 17);

    // Buffers of 1 or 2 bytes are not cleared on entry, of 3 bytes they are.
    for (short length : {1, 2, 3}) {
        char buffer[3] = {'x', 'x', 'x'};
        // Set again in each round, because the call before left 17 in it. Passing that on would
        // claim 17 bytes for a buffer of 3.
        size = length;
        util.detectHBA("h", "A1", buffer, size, iscsi);
        // The name does not fit in any of the three lengths, so a zero in the first byte can only
        // come from the clearing on entry.
        EXPECT_EQ(buffer[0], length == 3 ? '\0' : 'x') << length;
    }
}

TEST(DetectHBA, PerArrayValuesAndTheirProtocolLetters)
{
    struct Case {
        const char* initiator;
        const char* iscsiValue;  // "" unset
        bool iscsi;
    };
    // A letter the code accepts overrides the name: "N" makes the name holding A1 an FC one, and
    // "y" makes w5 iSCSI. With no value or an unaccepted one, the name decides, so w5 with "T"
    // stays false.
    const Case kCases[] = {
        {"iqn.x:A1", "", true},   // holds the array name
        {"w5", "", false},
        {"w5", "y", true},
        {"iqn.x:A1", "N", false},
        {"w5", "T", false},       // T is not one of its letters: the name decides
    };
    for (const Case& c : kCases) {
        Host host;
        KXSnapOSUtilUNIX util;
        host.config.set("~Korrin", "A1_Initiator", c.initiator);
        // Left out when empty, so that those rows test a missing setting and not one set to an
        // empty text.
        if (*c.iscsiValue)
            host.config.set("~Korrin", "A1_Iscsi", c.iscsiValue);
        Answer a = detect(util, "h", "A1");
        EXPECT_EQ(a.name, c.initiator);
        EXPECT_EQ(a.iscsi, c.iscsi) << c.initiator << " " << c.iscsiValue;
    }
}

TEST(DetectHBA, NoInitiatorAtAll)
{
    Host host;
    // Declared after Host, so this one without ports replaces the two FC ports.
    FakeScsiHosts none;
    host.sys.writeEtc("iscsi/initiatorname.iscsi", "# no name\n");
    KXSnapOSUtilUNIX util;
    Answer a = detect(util, "h", "A2");
    EXPECT_FALSE(a.copied);
    EXPECT_TRUE(loggedAt(host.log, 0, "No HBA adapters found on this machine."));
    EXPECT_TRUE(loggedAt(host.log, 0, "No ISCSI protocol device found on this machine."));

    // A failing SCSI library counts as no adapter.
    none.failListing("no sysfs");
    host.sys.writeEtc("iscsi/initiatorname.iscsi", "InitiatorName=" + kIqn + "\n");
    // Another array name than before, so that nothing kept for A2 can answer. The exception from
    // the listing is logged and the search goes on to the initiator file.
    a = detect(util, "h", "A3");
    EXPECT_EQ(a.name, kIqn);
    EXPECT_TRUE(a.iscsi);
    EXPECT_TRUE(loggedAt(host.log, -1, "Unable to get FC HBAS. UXScsi exception caught :no sysfs"));
}

TEST(DetectHBA, ConcurrentCallsWhileTheProtocolChanges)
{
    Host host;
    std::atomic<bool> stop{false};
    // Flips the setting without pause, so the caches are emptied while other threads read and fill
    // them.
    std::thread toggler([&] {
        for (int i = 0; !stop; ++i)
            host.config.set("~Korrin", "sSNAP_IsISCSI", i % 2 ? "Y" : "N");
    });
    std::vector<std::thread> callers;
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&, t] {
            // Each thread has its own object; what they share is the configuration and the caches
            // behind it.
            KXSnapOSUtilUNIX util;
            for (int i = 0; i < 100; ++i) {
                // The threads walk through three array names from different starting points, so
                // they meet on the same cache entries: thread 0 begins with A0, thread 1 with A1.
                Answer a = detect(util, "h", ("A" + std::to_string((t + i) % 3)).c_str());
                // Either name is right at any moment, but name and flag must belong together: w1
                // with false, the iSCSI name with true. A mix would mean that one call used two
                // protocol readings.
                if (!a.copied || (a.name != "w1" && a.name != kIqn) || a.iscsi != (a.name == kIqn))
                    ++bad;
            }
        });
    for (std::thread& caller : callers)
        caller.join();
    // Set only after the callers are done, so that the protocol keeps changing through all 400
    // calls. The toggler is joined before Host goes, since it writes to its configuration.
    stop = true;
    toggler.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(GetIscsiInitiatorNodeName, FromTheScriptOrTheInitiatorFile)
{
    TempDir dir;
    const std::string script = dir.file("initiators");
    // Only there so that the setting names an existing file; the output comes from the fake
    // runner.
    std::ofstream(script) << "#!/bin/sh\n";
    Host host;
    host.config.set("~Korrin", "GetIscsiInitiators", script);
    // Empty lines are skipped and the last name counts without a newline, so two names are found.
    // The log numbers them from 1, which makes iqn.b number 2.
    host.runner.answer({script}, {0, "\n\niqn.a\niqn.b", ""});
    KXSnapOSUtilUNIX util;
    char buffer[64] = {};
    short size = sizeof buffer;
    EXPECT_TRUE(util.getiSCSIInitiatorNodeName(nullptr, buffer, size));
    EXPECT_STREQ(buffer, "iqn.a");
    EXPECT_TRUE(loggedAt(host.log, 2, "IscsiNodeName [2][iqn.b] "));
    EXPECT_TRUE(loggedAt(host.log, 2, " Found [2] ISCSI protocol device on this machine, using the first nodename [iqn.a]."));

    // A failing script leaves the file.
    {
        // Stands in for Host's runner until the end of this block.
        FakeCommandRunner failing;
        failing.answer({script}, {2, "", "broken"});
        size = sizeof buffer;
        EXPECT_TRUE(util.getiSCSIInitiatorNodeName(nullptr, buffer, size));
        EXPECT_EQ(buffer, kIqn);
        EXPECT_TRUE(loggedAt(host.log, -1, script + " failing with error 2:\nbroken"));
    }

    // A value with arguments names no file: the file, no run.
    host.runner.clear();
    host.config.set("~Korrin", "GetIscsiInitiators", script + " --all");
    short small = 4;
    EXPECT_FALSE(util.getiSCSIInitiatorNodeName(nullptr, buffer, small));
    // The file's name has 30 characters, so 31 bytes are asked for in place of the 4 offered.
    EXPECT_EQ(small, static_cast<short>(kIqn.size() + 1));
    EXPECT_TRUE(host.runner.calls().empty());
    EXPECT_TRUE(loggedAt(host.log, 2, "nodeName is NULL or bufSize is too small"));
}

// The script runs as root: one another user could have changed is not run,
// and the initiator file answers as when no script is set.
TEST(GetIscsiInitiatorNodeName, OnlyAScriptTheTrustRuleLetsRunIsRun)
{
    const std::string skip = placementSkipReason();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    for (const PlacementCase& c : kPlacements) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string script = placeProgram(dir, c.where, "initiators");
        Host host;
        host.config.set("~Korrin", "GetIscsiInitiators", script);
        // Answered in each placement, so when the file's name comes back it is because the script
        // was not run, and not because the runner had nothing to say.
        host.runner.answer({script}, {0, "iqn.from-the-script\n", ""});
        KXSnapOSUtilUNIX util;
        char buffer[64] = {};
        short size = sizeof buffer;
        EXPECT_TRUE(util.getiSCSIInitiatorNodeName(nullptr, buffer, size));
        EXPECT_EQ(buffer, c.runs ? "iqn.from-the-script" : kIqn);
        EXPECT_EQ(host.runner.calls().size(), c.runs ? 1u : 0u);
        // The refusal must be logged exactly when the script is not run: a missing message and a
        // needless one both fail.
        EXPECT_EQ(loggedAt(host.log, -1, "Refusing to run program [" + script + "]: "), !c.runs);
    }
}

TEST(GetIscsiInitiatorNodeName, ANameBeyondSixteenBitsIsRefused)
{
    TempDir dir;
    const std::string script = dir.file("initiators");
    std::ofstream(script) << "#!/bin/sh\n";
    Host host;
    host.config.set("~Korrin", "GetIscsiInitiators", script);
    // 4 characters of "iqn.", 40,000 of filling and the terminator make 40,005 bytes, above the
    // 32,767 a short can hold.
    host.runner.answer({script}, {0, "iqn." + std::string(40000, 'x') + "\n", ""});
    KXSnapOSUtilUNIX util;
    short size = 0;  // asks for the size: 40,005 would wrap negative
    EXPECT_FALSE(util.getiSCSIInitiatorNodeName(nullptr, nullptr, size));
    // Left as passed in, so the caller is not given a wrong length to allocate.
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(loggedAt(host.log, -1, "The result needs 40005 bytes, more than a 16-bit size can hold; refused"));
}

struct List {
    bool result;
    std::string text;
    std::vector<int> flags;
    short size, capacity, count;
};

List detectList(KXSnapOSUtilUNIX& a_util, const char* a_array, short a_size = 256, short a_capacity = 16)
{
    // Filled with '#' and the flags with 9, values the call does not write in these tests, so that
    // an untouched buffer can be told from an empty list.
    std::vector<char> text(a_size > 0 ? a_size : 1, '#');
    std::vector<char> flags(a_capacity > 0 ? a_capacity : 1, 9);
    List list{};
    list.size = a_size;
    list.capacity = a_capacity;
    list.count = 0;
    list.result = a_util.detectHBAlist("h", a_array, text.data(), list.size, flags.data(), list.capacity, list.count);
    list.text = text[0] == '#' ? "(untouched)" : text.data();
    // Bounded by the capacity passed in as well as by the count, since the count can tell of more
    // names than the flag buffer has room for.
    for (short i = 0; i < list.count && i < a_capacity; ++i)
        list.flags.push_back(flags[i]);
    return list;
}

TEST(DetectHBAlist, ListsEveryInitiatorWithItsProtocol)
{
    Host host;
    KXSnapOSUtilUNIX util;
    const std::string all = "w1,w2," + kIqn;
    List list = detectList(util, "A1");
    EXPECT_TRUE(list.result);
    EXPECT_EQ(list.text, all);
    EXPECT_EQ(list.flags, (std::vector<int>{0, 0, 1}));
    // "w1,w2," and the 30 characters of the iSCSI name make 36, so 37 bytes with the terminator.
    // The capacity likewise comes back as the number needed, 3.
    EXPECT_EQ(list.size, static_cast<short>(all.size() + 1));
    EXPECT_EQ(list.count, 3);
    EXPECT_EQ(list.capacity, 3);

    // One byte short: nothing written, the sizes told.
    list = detectList(util, "A1", static_cast<short>(all.size()));
    // Unlike detectHBA, this returns true when the buffer is too small. A caller has to compare
    // the returned sizes with its own to know whether anything was written.
    EXPECT_TRUE(list.result);
    EXPECT_EQ(list.text, "(untouched)");
    EXPECT_EQ(list.size, static_cast<short>(all.size() + 1));
    EXPECT_EQ(list.count, 3);

    struct Case {
        const char* setting;
        const char* value;
        const char* text;
        std::vector<int> flags;
    };
    // A protocol setting narrows the list to that kind, while listed initiators are taken as FC
    // unless a setting says otherwise. The empty entry in "x1,,x2" is dropped. Here "T" is
    // accepted for the array's own setting, which detectHBA does not do.
    const Case kCases[] = {
        {"sSNAP_IsISCSI", "n", "w1,w2", {0, 0}},
        {"sSNAP_IsISCSI", "Yes", "iqn.1993-08.org.debian:01:host", {1}},
        {"sSNAP_UseINITIATOR", "x1,,x2", "x1,x2", {0, 0}},
        {"A1_Iscsi", "T", "iqn.1993-08.org.debian:01:host", {1}},
    };
    for (const Case& c : kCases) {
        Host each;
        each.config.set("~Korrin", c.setting, c.value);
        list = detectList(util, "A1");
        EXPECT_EQ(list.text, c.text) << c.setting;
        EXPECT_EQ(list.flags, c.flags) << c.setting;
    }
    // A per-array list wins, with the global protocol.
    Host each;
    each.config.set("~Korrin", "sSNAP_UseINITIATOR", "g1");
    each.config.set("~Korrin", "A1_Initiator", "a1,a2");
    each.config.set("~Korrin", "sSNAP_IsISCSI", "y");
    list = detectList(util, "A1");
    EXPECT_EQ(list.text, "a1,a2");
    EXPECT_EQ(list.flags, (std::vector<int>{1, 1}));
    // Without an array name there is no per-array list to look up, so the global one answers.
    EXPECT_EQ(detectList(util, "").text, "g1");
}

// A name holding the list's separator would read as two initiators, and the
// flags after it would belong to the wrong names.
TEST(DetectHBAlist, ANameHoldingACommaIsLeftOut)
{
    Host host;
    host.sys.writeEtc("iscsi/initiatorname.iscsi", "InitiatorName=iqn.2001-04.com.example:a,b\nInitiatorName=" + kIqn + "\n");
    // One bad name comes from a port and one from the file, as both sources feed the same list.
    // Names and flags must be dropped together, which leaves 0, 0, 1 for the other three.
    host.ports.addPort("host3", "0x0000025ff,7a1", "n3");
    KXSnapOSUtilUNIX util;
    List list = detectList(util, "A1");
    EXPECT_TRUE(list.result);
    EXPECT_EQ(list.text, "w1,w2," + kIqn);
    EXPECT_EQ(list.flags, (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(list.count, 3);
    EXPECT_TRUE(loggedAt(host.log, 0, "Initiator name [0x0000025ff,7a1] holds ','"));
    EXPECT_TRUE(loggedAt(host.log, 0, "Initiator name [iqn.2001-04.com.example:a,b] holds ','"));
}

TEST(DetectHBAlist, WithoutAFlagBufferTheListIsStillWritten)
{
    Host host;
    KXSnapOSUtilUNIX util;
    const std::string all = "w1,w2," + kIqn;
    char text[256];
    // The filling makes sure that the terminator compared below was written by the call and was
    // not there before.
    std::memset(text, '#', sizeof text);
    short size = sizeof text, capacity = 8, count = 0;
    EXPECT_TRUE(util.detectHBAlist("h", "A1", text, size, nullptr, capacity, count));
    EXPECT_EQ(std::string(text, all.size() + 1), all + '\0');  // what the sizes handed back say was written
    EXPECT_EQ(size, static_cast<short>(all.size() + 1));
    EXPECT_EQ(count, 3);
}

TEST(DetectHBAlist, ASizeBeyondSixteenBitsIsRefused)
{
    Host host;
    FakeScsiHosts many;
    for (int i = 0; i < 2000; ++i)
        many.addPort("host" + std::to_string(i), "5001438012345678");  // 17 bytes each: 34,000
    // Keeps the iSCSI name out, so the total is exactly 2000 times 16 characters plus a comma or
    // the final terminator: 34,000 bytes.
    host.config.set("~Korrin", "sSNAP_IsISCSI", "n");
    KXSnapOSUtilUNIX util;
    List list = detectList(util, "A1", 100, 4);
    EXPECT_FALSE(list.result);
    // The size passed in stays as it was: the refusal does not report a length that would not fit.
    EXPECT_EQ(list.size, 100);
    EXPECT_TRUE(loggedAt(host.log, -1, "The result needs 34000 bytes, more than a 16-bit size can hold; refused"));
}

TEST(GetSCSIInterfaceListv2, SplitsFcAndIscsi)
{
    Host host;
    KXSnapOSUtilUNIX util;
    std::vector<std::string> fc{"stale"}, iscsi{"stale"};
    EXPECT_TRUE(util.getSCSIInterfaceListv2("h", "A1", fc, iscsi));
    EXPECT_EQ(fc, (std::vector<std::string>{"w1", "w2"}));
    EXPECT_EQ(iscsi, std::vector<std::string>{kIqn});
    host.config.set("~Korrin", "sSNAP_UseINITIATOR", "i1,i2");
    host.config.set("~Korrin", "A1_Iscsi", "y");
    // The flag of the array applies to the global list, so both names move to the iSCSI side. The
    // FC names of the call before must be gone.
    EXPECT_TRUE(util.getSCSIInterfaceListv2("h", "A1", fc, iscsi));
    EXPECT_TRUE(fc.empty());
    EXPECT_EQ(iscsi, (std::vector<std::string>{"i1", "i2"}));

    // Nothing for VMware on this platform.
    short length = 7, capacity = 7, count = 7;
    EXPECT_TRUE(util.detectHBAlistForVMware("h", "A1", nullptr, length, nullptr, capacity, count));
    // The three values of 7 add up to 21 when the call leaves them alone, and the null buffers are
    // accepted.
    EXPECT_EQ(length + capacity + count, 21);
}

class FakeGuest : public KXSnapPRDMGuest {
public:
    bool getHbaInfoFromESXForPRDM(short, short, short, std::vector<std::string>& a_names,
                                  std::vector<bool>& a_flags) override
    {
        // Filled in even when the answer is false, so the test also shows that names from a failed
        // request are not used.
        a_names = {"vw1", "iqn.vm"};
        a_flags = {false, true};
        return answer;
    }
    bool getDeviceListFromESXForPRDM(const std::string&, char, bool&, std::list<std::string>&,
                                     std::list<std::string>&) override
    {
        return false;
    }
    bool refreshBusForPRDM(const char**, const char**, std::list<std::string>&, std::list<std::string>&) override
    {
        return false;
    }
    bool answer = true;
};

TEST(DetectHBAlist, APhysicalRdmGuestAsksTheProxy)
{
    Host host;
    bool answer = true;
    ScopedPRDMGuestMaker maker([&](KXSnapOSUtil*, SMVolSnapInfo*, bool) {
        auto guest = std::make_unique<FakeGuest>();
        // Copied as the guest is made. The change to false further down takes effect because the
        // next call makes a new guest.
        guest->answer = answer;
        return guest;
    });
    KXSnapOSUtilUNIX util;
    util.setRDMActive();
    // Counted after Host's setup, which lists the ports itself, so that only listings made for
    // this request would show.
    const size_t listings = host.ports.calls().size();
    List list = detectList(util, "A1");
    EXPECT_TRUE(list.result);
    EXPECT_EQ(list.text, "vw1,iqn.vm");
    EXPECT_EQ(list.flags, (std::vector<int>{0, 1}));
    EXPECT_EQ(host.ports.calls().size(), listings);  // nothing detected here

    answer = false;
    list = detectList(util, "A1");
    EXPECT_FALSE(list.result);
    // When the proxy fails there is no fallback to the local ports: the call fails and leaves text
    // and size as they were.
    EXPECT_EQ(list.text, "(untouched)");
    EXPECT_EQ(list.size, 256);
}

} // namespace
