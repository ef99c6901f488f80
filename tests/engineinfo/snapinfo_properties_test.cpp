/*
 * Checks the smaller properties that KXSOSnapInfo reads from and writes to a job: replica group
 * id, client IQN, SCSI identity, device and host from pRDM metadata, operation properties, plain
 * fields and cloud maps. Most tests build a job with SnapJob::basic(), change it through an object
 * for snapshot 7, and then compare the job or the getter's answer. Return conventions differ
 * between the methods, so each test states its own. The native utility object is handed over to
 * the caller, who must delete it.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "CaptureLog.h"
#include "KXSOSnapInfo.h"
#include "KXSnapOSUtilUNIX.h"
#include "SnapJob.h"

using SnapJob::countMetaData;

TEST(SnapInfoProperties, ReplicaGroupIdIsOneTransientText)
{
    SMVolSnapInfo job = SnapJob::basic();
    KXSOSnapInfo info(job, 7, EvEvent(1));
    // Zero counts as no id: the call returns 0 and stores nothing, whereas a real id returns 1.
    // The second real id replaces the first, leaving one entry with "43".
    EXPECT_EQ(info.setReplicaGroupId(0), 0);
    EXPECT_EQ(job.numOfMetaData(), 0);
    EXPECT_EQ(info.setReplicaGroupId(42), 1);
    EXPECT_EQ(info.setReplicaGroupId(43), 1);
    EXPECT_EQ(countMetaData(job, 2, 7, 108), 1);
    EXPECT_EQ(job.metaDataListBegin()->getMetaData(), "43");
    EXPECT_EQ(job.metaDataListBegin()->getDbOpMode(), static_cast<MMSMDbOpMode>(-1));
}

TEST(SnapInfoProperties, ClientIqnIsTheFirstOfItsType)
{
    SMVolSnapInfo job = SnapJob::basic();
    KXSOSnapInfo info(job, 7, EvEvent(1));
    // Filled with x to show that a missing entry leaves the buffer untouched, unlike the short
    // getMetaData, which zeroes it.
    char buffer[8] = "xxxxxxx";
    unsigned len = sizeof(buffer);
    EXPECT_EQ(info.getClientIQN(buffer, len), 0);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(buffer[0], 'x');

    // The two entries have different references and the search goes by type 113 alone, so the
    // earlier one wins.
    job.addMetaData(SnapJob::metaData(1, 1, 10, 113, "iqn.a"), false);
    job.addMetaData(SnapJob::metaData(2, 4, 0, 113, "iqn.b"), false);
    char iqn[16];
    len = sizeof(iqn);
    EXPECT_EQ(info.getClientIQN(iqn, len), 0);
    EXPECT_STREQ(iqn, "iqn.a");
    // "iqn.a" has 5 characters and needs 6 bytes with its null, so a length of 5 is one too small.
    len = 5;
    EXPECT_EQ(info.getClientIQN(iqn, len), 2);
    EXPECT_EQ(len, 6u);
}

TEST(SnapInfoProperties, ScsiIdentityKeepsValuesOnEmptyTexts)
{
    SMVolSnapInfo job = SnapJob::basic();
    KXSOSnapInfo info(job, 7, EvEvent(1));
    using Set = bool (KXSOSnapInfo::*)(const std::string&);
    using Get = bool (KXSOSnapInfo::*)(std::string&);
    struct Case {
        Set set;
        Get get;
    };
    const Case kCases[] = {
        {&KXSOSnapInfo::setSCSIArray, &KXSOSnapInfo::getSCSIArray},
        {&KXSOSnapInfo::setSCSILun, &KXSOSnapInfo::getSCSILun},
        {&KXSOSnapInfo::setSCSIVolume, &KXSOSnapInfo::getSCSIVolume},
        {&KXSOSnapInfo::setSCSIProduct, &KXSOSnapInfo::getSCSIProduct},
        {&KXSOSnapInfo::setSCSIVendor, &KXSOSnapInfo::getSCSIVendor},
        {&KXSOSnapInfo::setSCSIDevId, &KXSOSnapInfo::getSCSIDevId},
    };
    int n = 0;
    for (const auto& c : kCases) {
        // Each property gets its own text, so a setter and getter that touched different fields
        // would show up.
        std::string value = "value-" + std::to_string(n++);
        EXPECT_TRUE((info.*c.set)(value));
        // An empty text is accepted with true but must not erase the value set just before.
        EXPECT_TRUE((info.*c.set)(""));
        std::string out;
        EXPECT_TRUE((info.*c.get)(out));
        EXPECT_EQ(out, value);
    }
    // The vendor is the fifth row and n starts at 0, hence "value-4". This also shows that the
    // value is kept in the job's snapshot.
    EXPECT_EQ(SnapJob::snapOf(job, 7).getVendor(), "value-4");
}

TEST(SnapInfoProperties, PhysicalRdmFields)
{
    CaptureLog log;
    struct Case {
        const char* text;  // null: no metadata
        bool ok;
        const char* device;
        const char* host;
        const char* message;
    };
    // A value starts after its marker and one separator, ':' or '=', and ends at "%%" or the end
    // of the text. The first row gives "dev1" and "esx-7" and ignores "rest"; the second has the
    // markers the other way round. The device is looked up first: without it the host is not
    // returned even if present, while a missing host still leaves the device filled in. A marker
    // with nothing after it counts as missing.
    const Case kCases[] = {
        {"$10devd:dev1%%$5esxn:esx-7%%rest", true, "dev1", "esx-7", nullptr},
        {"$5esxn=esxA%%$10devd=/vmfs/d", true, "/vmfs/d", "esxA", nullptr},
        {"$10devd:dev1%%", false, "dev1", "", "ESX Host info not found in pRDM metadata."},
        {"x$5esxn:h", false, "", "", "vCenter name is not found in pRDM metadata."},
        {"$10devd:d%%$5esxn", false, "d", "", "ESX Host info not found in pRDM metadata."},
        {nullptr, false, "", "", "Failed to get pRDM related metadata."},
    };
    for (const auto& c : kCases) {
        SMVolSnapInfo job = SnapJob::basic();
        if (c.text)
            job.addMetaData(SnapJob::metaData(1, 4, 0, 132, c.text), false);
        KXSOSnapInfo info(job, 7, EvEvent(1));
        // One log serves all rows, so it must be emptied for the single-line check below to hold.
        log.clear();
        std::string device, host;
        EXPECT_EQ(info.getDevInfoFromPRDMMetadata(device, host), c.ok) << (c.text ? c.text : "none");
        EXPECT_EQ(device, c.device);
        EXPECT_EQ(host, c.host);
        if (c.message) {
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_EQ(log.lines()[0].text, c.message);
            EXPECT_EQ(log.lines()[0].function, "KXSOSnapInfo::getMountDeviceListFromPRDMMetadata");
        }
    }
}

TEST(SnapInfoProperties, OperationPropertiesOnlyAtJobLevel)
{
    SMVolSnapInfo job = SnapJob::basic();
    SnapJob::snapOf(job, 7).setSnapShotEngineId(31);
    KXSOSnapInfo info(job, 7, EvEvent(1));
    std::map<std::string, std::string> in{{"k", "v"}};
    // Reference type 2 is refused for writing and reading, and the refused read leaves the
    // caller's map as it was.
    EXPECT_FALSE(info.setSnapOpProperties(2, 5, in));
    EXPECT_TRUE(info.setSnapOpProperties(in));

    std::map<std::string, std::string> untouched{{"keep", "me"}};
    EXPECT_FALSE(info.getSnapOpProperties(2, 5, untouched));
    EXPECT_EQ(untouched.size(), 1u);

    std::map<std::string, std::string> one, three;
    // The form without a reference must match reference type 4 with id 0, in both result and
    // content.
    EXPECT_EQ(info.getSnapOpProperties(one), info.getSnapOpProperties(4, 0, three));
    EXPECT_EQ(one, three);
    EXPECT_EQ(one.at("k"), "v");
}

TEST(SnapInfoProperties, PlainFields)
{
    SMVolSnapInfo job = SnapJob::basic();
    job.setSnapOpType(6);
    KXSOSnapInfo info(job, 7, EvEvent(1));
    EXPECT_EQ(info.getSnapOpType(), 6);
    info.setSnapDevStatus(3);
    EXPECT_EQ(info.getSnapDevStatus(), 3);
    EXPECT_EQ(info.setSnapReplicationStatus(4), 0);
    EXPECT_EQ(info.getSnapReplicationStatus(), 4);
    info.setMountCloneArrayInfo(9);
    EXPECT_EQ(info.getMountCloneArrayInfo(), 9);
}

TEST(SnapInfoProperties, NativeOsUtilityBelongsToTheCaller)
{
    SMVolSnapInfo job = SnapJob::basic();
    KXSOSnapInfo info(job, 7, EvEvent(1));
    EXPECT_FALSE(info.getNativeOsUtilObject(nullptr));
    // Starts as null so that the check below proves the call has set it.
    KXSO::KXOSUtil* util = nullptr;
    ASSERT_TRUE(info.getNativeOsUtilObject(&util));
    ASSERT_NE(util, nullptr);
    EXPECT_NE(dynamic_cast<KXSnapOSUtilUNIX*>(util), nullptr);
    delete util;
}

TEST(SnapInfoProperties, CloudMapsOfTheSnapshotAndItsEngine)
{
    SMVolSnapInfo job = SnapJob::basic();
    SnapJob::snapOf(job, 7).setSnapShotEngineId(40);
    // The maps are kept by snapshot id and engine id. The metadata matches engine 40 of this
    // snapshot, while the clone options are filed under 41 and are not found.
    job.setCloudSnapMetadata(7, 40, {{"region", "eu"}});
    job.setCloudCloneOptions(7, 41, {{"fast", "1"}});
    KXSOSnapInfo info(job, 7, EvEvent(1));
    std::map<std::string, std::string> metadata, options;
    EXPECT_TRUE(info.getCloudSnapMetadata(metadata));
    EXPECT_EQ(metadata.at("region"), "eu");
    EXPECT_FALSE(info.getCloudCloneOptions(options));  // stored for another engine
    EXPECT_TRUE(options.empty());
}
