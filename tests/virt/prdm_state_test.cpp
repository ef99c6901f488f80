/*
 * Tests of the text in which the physical RDM code keeps its state: a run of entries, each a key
 * such as "$4prxy", a ":", a value and a closing "%%". The first tests call the text functions
 * directly, on lists and on keys. The rest build a job with a given state through the fixture,
 * call the handler, and compare the returned values, the log lines and the job's text afterwards.
 * The handler works on the job it was given by address, so what one call saves is what the next
 * call reads. Mount records, one per snapshot, use the same entry form and are searched by LUN.
 */
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "KXSnapOSUtilUNIX.h"
#include "VirtTestSupport.h"
#include "virt/KXSnapPRDMGuest.h"
#include "virt/PRDMText.h"

namespace {

struct StateFixture : ::testing::Test {
    // Starts a scene: the job is filled first, then handed by address to the utility and to a new
    // handler. A second call in the same test overwrites the job in place and replaces the
    // handler, so the earlier state and mount records do not carry over. The log and the strings
    // below are left alone.
    void use(const std::string& a_state, int a_snaps = 0, int a_opType = 2)
    {
        job = prdmJob(a_snaps, a_state, a_opType);
        util.setVolSnapInfo(&job);
        util.setJobID(77);
        handler = std::make_unique<KXSnapPRDMHandler>(&util, &job, false);
    }
    std::vector<std::string> proxies()
    {
        std::vector<std::string> out;
        for (const CRoString& name : names)
            out.push_back(name.str());
        return out;
    }
    // Only the proxy list is emptied before the read. The five strings keep what they held, which
    // lets a test set one beforehand and see whether the call wrote to it.
    bool readVc()
    {
        names.clear();
        return handler->getPRDMVcInfoFromMetadata(vc, user, pass, uuid, esx, names);
    }

    // The order of these members matters: they are destroyed from last to first, so the handler
    // goes before the job and the utility it points to.
    CaptureLog log;
    KXSnapOSUtilUNIX util;
    SMVolSnapInfo job;
    std::unique_ptr<KXSnapPRDMHandler> handler;
    std::string vc, user, pass, uuid, esx;
    std::vector<CRoString> names;
};

} // namespace

TEST(PRDMText, ListEncodings)
{
    using V = std::vector<std::string>;
    // A bar ends an item here, so the open tail "c" is dropped, and a lone "|" is one empty item
    // while "" is none.
    EXPECT_EQ(prdmBarItems("a|b|c"), (V{"a", "b"}));
    EXPECT_EQ(prdmBarItems(""), V{});
    EXPECT_EQ(prdmBarItems("|"), (V{""}));
    // A comma separates items, so unlike the bar list the last item needs no closing mark, and a
    // trailing comma yields one more, empty item.
    EXPECT_EQ(prdmCommaItems("a,b"), (V{"a", "b"}));
    EXPECT_EQ(prdmCommaItems("a,b,"), (V{"a", "b", ""}));
    EXPECT_EQ(prdmCommaItems(""), V{});
    // The delimiter ends an item as in the bar list and may be longer than one character. An empty
    // delimiter gives no items, even for a text that has some.
    EXPECT_EQ(prdmDelimitedItems("A|B|C|D", "|"), (V{"A", "B", "C"}));
    EXPECT_EQ(prdmDelimitedItems("A::B::", "::"), (V{"A", "B"}));
    EXPECT_EQ(prdmDelimitedItems("A|B|", ""), V{});
    // In proxy names, quotes or a backslash make a bar part of the name: "p|2" in quotes and p\|3
    // each stay one name. Empty names are dropped, quoted or not.
    EXPECT_EQ(prdmProxyNames("p1|\"p|2\"|p\\|3||"), (V{"p1", "p|2", "p|3"}));
    EXPECT_EQ(prdmProxyNames("|\"\"|"), V{});
}

TEST(PRDMText, KeysCountOnlyAtEntryBoundaries)
{
    struct Case {
        const char* text;
        const char* key;
        const char* value;   // null: not found
    };
    // A key counts only at the start of the text or right after a "%%". In the second row the
    // first "$4prxy:" lies inside the password, whose value is "a$4prxy:x", so the search goes on
    // to the real entry and answers "p1".
    const Case kCases[] = {
        {"$1vcname:vc%%$4prxy:p1%%", "$4prxy", "p1"},
        {"$3pass:a$4prxy:x%%$4prxy:p1%%", "$4prxy", "p1"},
        {"$3pass:a$4prxy:x%%", "$4prxy", nullptr},
        {"$5esxn:host", "$5esxn", "host"},            // no "%%" after the last key
        {"$1mdPath:x%%", "$1md", nullptr},            // a key is whole, up to its ":"
        {"$10devd:a|%%$1vcname:v%%", "$1vcname", "v"},
        {"", "$1vcname", nullptr},
    };
    for (const Case& c : kCases) {
        std::string value;
        EXPECT_EQ(prdmFindValue(c.text, c.key, value), c.value != nullptr) << c.text;
        // A null expectation must not reach the comparison, because comparing a std::string with a
        // null pointer is undefined.
        if (c.value) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(PRDMText, AValueEndingInAPercentSignReadsBackWhole)
{
    // "x%" written as "x%%%": the entry ends at the last two of the run.
    std::string text = "$2mdName:dist1%";
    // The first entry is still open, so adding a key has to close it first. The value's own "%"
    // and the added "%%" then make a run of three, and cutting at the first two would lose the "%"
    // from "dist1%".
    prdmSetValue(text, "$5esxn", "disk2");
    std::string value;
    ASSERT_TRUE(prdmFindValue(text, "$5esxn", value)) << text;
    EXPECT_EQ(value, "disk2");
    ASSERT_TRUE(prdmFindValue(text, "$2mdName", value));
    EXPECT_EQ(value, "dist1%");

    text.clear();
    prdmSetValue(text, "$3pass", "p%");
    prdmSetValue(text, "$4prxy", "%");
    EXPECT_EQ(text, "$3pass:p%%%$4prxy:%%%");
    ASSERT_TRUE(prdmFindValue(text, "$3pass", value));
    EXPECT_EQ(value, "p%");
    ASSERT_TRUE(prdmFindValue(text, "$4prxy", value));
    EXPECT_EQ(value, "%");
    // Replacing has to take out the whole run "p%%%". A "%" left over would stand before "$4prxy"
    // and hide that entry from the search.
    prdmSetValue(text, "$3pass", "q");
    EXPECT_EQ(text, "$3pass:q%%$4prxy:%%%");
}

TEST_F(StateFixture, SavingAKeyTwiceReplacesItInPlace)
{
    use("$1vcname:vc%%");
    EXPECT_TRUE(handler->saveInfoToPRDMMetadata("$6devl", "a|b|"));
    EXPECT_TRUE(handler->saveInfoToPRDMMetadata("$7rfsw", ""));
    // The second save changes the value where it stands, so "$6devl" stays ahead of "$7rfsw". The
    // empty value saved in between is kept as an entry of its own, "$7rfsw:%%".
    EXPECT_TRUE(handler->saveInfoToPRDMMetadata("$6devl", "c|"));
    EXPECT_EQ(stateText(job), "$1vcname:vc%%$6devl:c|%%$7rfsw:%%");
    // A "%%" inside a value would end the entry early and turn the rest into a "$4prxy" entry. The
    // save answers false and the state keeps its former text.
    EXPECT_FALSE(handler->saveInfoToPRDMMetadata("$6devl", "x%%$4prxy:evil"));
    EXPECT_EQ(stateText(job), "$1vcname:vc%%$6devl:c|%%$7rfsw:%%");
    EXPECT_EQ(job.numOfMetaData(), 1);

    // Saving rewrites a state record that exists and does not create one: a job without it gets
    // false, a log line and still no metadata.
    SMVolSnapInfo none;
    KXSnapPRDMHandler bare(&util, &none, false);
    EXPECT_FALSE(bare.saveInfoToPRDMMetadata("$6devl", "x"));
    EXPECT_TRUE(log.contains("Failed to find pRDM related metadata."));
    EXPECT_EQ(none.numOfMetaData(), 0);
}

TEST_F(StateFixture, VCenterEntriesAndProxies)
{
    struct Case {
        std::string state;
        bool ok;
        const char* line;
    };
    // The rows leave out or empty one entry at a time. A missing entry and an empty one both fail,
    // but with different log lines, so the text tells which of the two happened.
    const Case kCases[] = {
        {vcState(), true, nullptr},
        {"$2user:u%%$3pass:p%%$4prxy:x%%", false, "Failed to get the vCenter name from pRDM metadata."},
        {"$1vcname:%%$2user:u%%$3pass:p%%$4prxy:x%%", false, "vCenter name recieved is empty."},
        {"$1vcname:v%%$2user:%%$3pass:p%%$4prxy:x%%", false, "vCenter username recieved is empty."},
        {"$1vcname:v%%$2user:u%%$4prxy:x%%", false, "Failed to get the vCenter password from pRDM metadata."},
        {"$1vcname:v%%$2user:u%%$3pass:%%$4prxy:x%%", false, "vCenter password recieved is empty."},
        {"$1vcname:v%%$2user:u%%$3pass:p%%", false, "Failed to get the list of VSA proxies from pRDM metadata."},
        {"$1vcname:v%%$2user:u%%$3pass:p%%$4prxy:%%", false, "Empty list sent for VSA proxy."},
        // a password holding another key's text is never read as that key
        {"$1vcname:v%%$2user:u%%$3pass:a$4prxy:%%", false, "Failed to get the list of VSA proxies from pRDM metadata."},
    };
    for (const Case& c : kCases) {
        // The log is shared by the rows; without this a line from an earlier row could satisfy a
        // later check.
        log.clear();
        use(c.state);
        EXPECT_EQ(readVc(), c.ok) << c.state;
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line)) << c.state;
        }
    }
    // The password runs to its own "%%", so the proxies come from the second "$4prxy". "p1|p2"
    // gives two names although no bar closes the last one.
    use("$1vcname:v%%$2user:u%%$3pass:a$4prxy:x%%$4prxy:p1|p2%%$11mhid:%%");
    uuid = "given";
    esx = "kept";
    ASSERT_TRUE(readVc());
    EXPECT_EQ(pass, "a$4prxy:x");
    EXPECT_EQ(proxies(), (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(uuid, "");      // present but empty
    EXPECT_EQ(esx, "kept");   // absent: left as passed
}

TEST_F(StateFixture, BusRefreshInputsFollowTheOperationType)
{
    struct Case {
        int opType;
        const char* state;
        bool ok;
        const char* devices;
    };
    // "$7rfsw" is required for any of these types, and without it the devices stay as passed. With
    // it, type 2 empties the devices, type 3 takes "$12rfed" if present, and type 4 leaves them
    // alone even when the entry is there.
    const Case kCases[] = {
        {2, "$7rfsw:h1|%%$12rfed:d1|%%", true, ""},
        {3, "$7rfsw:h1|%%$12rfed:d1|%%", true, "d1|"},
        {3, "$7rfsw:h1|%%", true, "passed"},
        {4, "$7rfsw:h1|%%$12rfed:d1|%%", true, "passed"},
        {2, "$12rfed:d1|%%", false, "passed"},
    };
    for (const Case& c : kCases) {
        use(c.state, 0, c.opType);
        std::string targets, devices = "passed";
        EXPECT_EQ(handler->getESXRefreshBusInfoFromPRDMMetadata(targets, devices), c.ok) << c.state;
        EXPECT_EQ(devices, c.devices) << c.opType << c.state;
    }
}

TEST_F(StateFixture, CachedLocalListsAreAppended)
{
    // Both entries are bar lists, so "x" without its closing bar is not returned. The items go
    // behind what the caller's list already holds, here "kept".
    use("$9locw:host1|host2|%%$8rfsd:/dev/sdb|x%%");
    std::list<std::string> hbas{"kept"}, devices;
    ASSERT_TRUE(handler->performPostPRDMMountOperations(hbas, devices));
    EXPECT_EQ(hbas, (std::list<std::string>{"kept", "host1", "host2"}));
    EXPECT_EQ(devices, (std::list<std::string>{"/dev/sdb"}));
    use("$9locw:host1|%%");
    EXPECT_FALSE(handler->performPostPRDMMountOperations(hbas, devices));
    EXPECT_TRUE(log.contains("Failed to get the cached local device list from pRDM metadata."));
}

TEST_F(StateFixture, DiskNamesGoToTheSnapshotOfTheWholeLun)
{
    use(vcState(), 2);
    // "94A" ends in "4A" and belongs to the snapshot searched first, so a match on the end of the
    // LUN would write the name for "4A" into the wrong record.
    addMountRecord(job, 1, lunRecord("94A"));
    addMountRecord(job, 2, lunRecord("4A", "old"));
    EXPECT_TRUE(handler->saveDiskNameInMntMetadata("4A", "scsi-1001-2"));
    EXPECT_TRUE(handler->saveDiskNameInMntMetadata("94A", "scsi-1000-1"));
    EXPECT_EQ(mountRecord(job, 1), lunRecord("94A", "scsi-1000-1"));
    EXPECT_EQ(mountRecord(job, 2), lunRecord("4A", "scsi-1001-2"));
    EXPECT_TRUE(handler->saveDiskNameInMntMetadata("77B", "scsi-1000-3"));   // no match: nothing changes
    EXPECT_EQ(mountRecord(job, 1), lunRecord("94A", "scsi-1000-1"));

    // The first snapshot without a mount record ends the search.
    use(vcState(), 2);
    addMountRecord(job, 2, lunRecord("4A"));
    EXPECT_FALSE(handler->saveDiskNameInMntMetadata("4A", "scsi-1000-1"));
    EXPECT_TRUE(log.contains("Failed to get pRDM mounted metadata."));
    // Snapshot 2 does name this LUN, but the search stopped at snapshot 1, so its record is
    // unchanged.
    EXPECT_EQ(mountRecord(job, 2), lunRecord("4A"));
}

TEST_F(StateFixture, CachedControllersAreReadBackInOrder)
{
    // The numbers are added behind the 9 already in the vector, in stored order: "0|2|" gives 9,
    // 0, 2.
    use("$14scctn:0|2|%%");
    std::vector<int> controllers{9};
    ASSERT_TRUE(handler->getCachedSCSIControllers(controllers));
    EXPECT_EQ(controllers, (std::vector<int>{9, 0, 2}));
    use(vcState());
    EXPECT_FALSE(handler->getCachedSCSIControllers(controllers));
    EXPECT_TRUE(log.contains("Failed to get the cached scsi controller list from pRDM metadata."));
}

TEST_F(StateFixture, LunAtTheEndOfTheDevicePathFindsItsSnapshot)
{
    // "lunuuid:" as the path's last item: its value ends with the path, not at the record's end.
    use(vcState(), 2);
    // The LUN must be read as "94A", without the "%%" behind it. This record has no "$2mdName" yet
    // and gains one, while the next record has its "old" replaced.
    addMountRecord(job, 1, "$1mdPath:dev:naa.94A,lunuuid:94A%%");
    addMountRecord(job, 2, "$1mdPath:dev:naa.4A,lunuuid:4A%%$2mdName:old%%");
    EXPECT_TRUE(handler->saveDiskNameInMntMetadata("94A", "scsi-1000-1"));
    EXPECT_TRUE(handler->saveDiskNameInMntMetadata("4A", "scsi-1001-2"));
    EXPECT_EQ(mountRecord(job, 1), "$1mdPath:dev:naa.94A,lunuuid:94A%%$2mdName:scsi-1000-1%%");
    EXPECT_EQ(mountRecord(job, 2), "$1mdPath:dev:naa.4A,lunuuid:4A%%$2mdName:scsi-1001-2%%");
}

TEST_F(StateFixture, SavingAfterAnUnterminatedLastEntryKeepsBothEntries)
{
    // The last entry lacks its "%%": a new key must not become part of that value.
    use("$1vcname:vc%%$4prxy:p1", 1);
    // The open "$4prxy:p1" is closed before the new key is added. Otherwise the proxy value would
    // read "p1$5esxn:esx1" and the new key would not be found.
    EXPECT_TRUE(handler->saveInfoToPRDMMetadata("$5esxn", "esx1"));
    std::string value;
    ASSERT_TRUE(prdmFindValue(stateText(job), "$5esxn", value));
    EXPECT_EQ(value, "esx1");
    ASSERT_TRUE(prdmFindValue(stateText(job), "$4prxy", value));
    EXPECT_EQ(value, "p1");
    EXPECT_TRUE(handler->saveInfoToPRDMMetadata("$5esxn", "esx2"));
    EXPECT_EQ(stateText(job), "$1vcname:vc%%$4prxy:p1%%$5esxn:esx2%%");

    // The same holds for a mount record: its open path entry must be closed before "$2mdName" can
    // start a new one.
    addMountRecord(job, 1, "$1mdPath:dev:naa.4A,lunuuid:4A,");
    EXPECT_TRUE(handler->saveDiskNameInMntMetadata("4A", "scsi-1000-1"));
    ASSERT_TRUE(prdmFindValue(mountRecord(job, 1), "$2mdName", value));
    EXPECT_EQ(value, "scsi-1000-1");
}

TEST_F(StateFixture, TheDeviceLayersGuestHandlerIsThePhysicalRdmHandler)
{
    use(vcState(), 1, 2);
    std::unique_ptr<KXSnapPRDMGuest> guest = newPRDMGuestHandler(&util, &job, false);
    // The target list is an array that ends with a null pointer; the device list is passed as
    // null.
    const char* targets[] = {"host3", nullptr};
    std::list<std::string> first, second;
    EXPECT_TRUE(guest->refreshBusForPRDM(targets, nullptr, first, second));
    // The refresh also records its inputs in the state: "host3" becomes the bar list "host3|", and
    // the null device list becomes an empty entry.
    EXPECT_EQ(stateText(job), vcState("$7rfsw:host3|%%$8rfsd:%%"));

    // The other two calls reach the handler too: without the state they fail with its lines.
    SMVolSnapInfo bare;
    guest = newPRDMGuestHandler(&util, &bare, false);
    std::vector<std::string> names{"eth0"};
    std::vector<bool> iscsi;
    EXPECT_FALSE(guest->getHbaInfoFromESXForPRDM(64, 8, 0, names, iscsi));
    bool refresh = false;
    EXPECT_FALSE(guest->getDeviceListFromESXForPRDM("disk", '|', refresh, first, second));
    EXPECT_TRUE(log.contains("Failed to find pRDM related metadata."));
    EXPECT_TRUE(log.contains("Failed to pRDM related vCenter info from metadata."));
    EXPECT_FALSE(log.contains("The physical-RDM proxy road is not available on this host."));
}
