/*
 * Runs snapshot jobs on a pretend other host and checks what is sent, what is taken back and what
 * is logged. The fixture gives util the address of its job record; a test scripts network.peer,
 * calls one of the two remote calls and then inspects the sent messages, the record and the log.
 * Scripted answers are normally built from the request itself, so a test states only what the peer
 * changes. The ParseJSONString tests need no network: they cover how a key and its value are found
 * and how passwords are kept out of the log.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "CaptureLog.h"
#include "KXSnapOSUtilUNIX.h"
#include "LoopbackNetwork.h"
#include "MemoryConfigStore.h"
#include "SMVolSnapInfo.h"
#include "osutil/RIRIVolSnapOperationReq.h"

namespace {

// PeerWork edits the decoded record, while AnswerChange edits the transfer form made from it. The
// second kind can spoil a single field, such as the job ID, just before the answer is written.
typedef std::function<void(SMVolSnapInfo&)> PeerWork;
typedef std::function<void(MM_SMVolSnapInfo&)> AnswerChange;

// The other host's mount service: reads the request, lets a_work change the
// record, answers with it, a_change applied to the answer's transfer form.
LoopbackNetwork::Message peerAnswer(const LoopbackNetwork::Message& a_request, const PeerWork& a_work,
                                    const AnswerChange& a_change = nullptr)
{
    RIRIVolSnapOperationReq request;
    EXPECT_TRUE(request.read(a_request.bytes));
    SMVolSnapInfo job;
    // The record is rebuilt from the transferred form, so a_work sees what travelled and cannot
    // reach the sender's own object.
    job = request.volSnapInfo;
    if (a_work)
        a_work(job);
    RIRIVolSnapOperationReq answer;
    answer.jobId = request.jobId;
    job.fillXDRStruct(answer.volSnapInfo);
    // Has to come after fillXDRStruct, which would otherwise write the record's values over the
    // change.
    if (a_change)
        a_change(answer.volSnapInfo);
    return LoopbackNetwork::Message{a_request.type, answer.write()};
}

// Builds a record with one volume and a_snaps snapshots. The status is not set here, and the tests
// rely on it reading 0 until an answer has been taken.
SMVolSnapInfo makeJob(int a_snaps)
{
    SMVolSnapInfo job;
    job.setJobId(1234);
    job.setRequestId(77);
    job.setSnapOpType(3);
    SMVolumeInfo volume;
    volume.setSourcePath("/data");
    job.addVolume(volume, true);
    for (int i = 0; i < a_snaps; ++i) {
        SMSnapInfo snap;
        // Counts up from b: two snapshots get /dev/sdb and /dev/sdc.
        snap.setSnapSourceDevice("/dev/sd" + std::string(1, static_cast<char>('b' + i)));
        job.addSnap(snap, true);
    }
    return job;
}

struct RemoteFixture : ::testing::Test {
    RemoteFixture() : job(makeJob(2))
    {
        util.setJobID(1234);
        // util works on this very object from now on. A test may assign a new record to job and
        // need not register it again.
        util.setVolSnapInfo(&job);
    }
    // Both callables are copied into the peer, so temporaries may be passed. Whatever they capture
    // by reference must still live when the remote call runs.
    void answerWith(PeerWork a_work, AnswerChange a_change = nullptr)
    {
        network.peer = [a_work, a_change](const LoopbackNetwork::Message& a_request) {
            return peerAnswer(a_request, a_work, a_change);
        };
    }

    MemoryConfigStore config;
    // Never handed to util: constructing a network is enough for util to use it, and the test
    // without a network service simply builds none.
    LoopbackNetwork network;
    CaptureLog log;
    SMVolSnapInfo job;
    KXSnapOSUtilUNIX util;
};

} // namespace

TEST_F(RemoteFixture, RunsTheJobOnTheOtherHostAndTakesItsAnswer)
{
    // Keeps the request as the peer decoded it, so that its fields can be checked after the call
    // has returned.
    RIRIVolSnapOperationReq seen;
    network.peer = [&](const LoopbackNetwork::Message& a_request) {
        EXPECT_TRUE(seen.read(a_request.bytes));
        return peerAnswer(a_request, [](SMVolSnapInfo& a_job) {
            a_job.setStatus(1);
            a_job.snapListBegin()->setSnapDevice("/dev/mapper/snap1");
        });
    };
    ASSERT_TRUE(util.executeOnRemoteMA("ma2"));

    ASSERT_EQ(network.attached.size(), 1u);
    EXPECT_EQ(network.attached[0].host, "ma2");
    EXPECT_EQ(network.attached[0].service, "KxMountdServer");
    EXPECT_EQ(network.attached[0].timeout, 120);
    ASSERT_EQ(network.sentMessages.size(), 1u);
    EXPECT_EQ(network.sentMessages[0].type, 0x190000CFu);
    EXPECT_EQ(seen.requestIdentity, "77/0/0");
    EXPECT_EQ(seen.jobId, 1234);
    // The record holds operation 3, yet 9 goes out. The check on job further down shows that 3 is
    // back afterwards, so the swap lasts only for the exchange.
    EXPECT_EQ(seen.volSnapInfo.SnapOpType, 9);
    EXPECT_EQ(seen.volSnapInfo.JobId, 1234);
    EXPECT_EQ(seen.volSnapInfo.numOfSnap, 2);

    EXPECT_EQ(job.getStatus(), 1);
    EXPECT_EQ(job.getSnapOpType(), 3);
    EXPECT_EQ(job.snapListBegin()->getSnapDevice(), "/dev/mapper/snap1");
    // With nothing configured, operation 3 waits 7200 seconds for its answer.
    EXPECT_EQ(network.receiveTimeouts, (std::vector<int>{7200}));
}

// Looks at the raw bytes at fixed offsets, because the peer depends on the layout and not on how
// this side names its fields. A field that moves breaks this test even if both ends of the code
// here still agree.
TEST_F(RemoteFixture, TheRequestKeepsThePeersLayoutWithNoPointerOnTheWire)
{
    network.peer = [](const LoopbackNetwork::Message& a_request) { return a_request; };
    util.executeOnRemoteMA("ma2");
    ASSERT_EQ(network.sentMessages.size(), 1u);
    const std::vector<unsigned char>& bytes = network.sentMessages[0].bytes;
    ASSERT_GT(bytes.size(), RIRIVolSnapOperationReq::kImageSize);
    // The job ID takes bytes 56 to 63. The bytes before it and the 32 after it must be zero, so no
    // address from this process travels in them.
    for (size_t offset = 0; offset < 56; ++offset)
        EXPECT_EQ(bytes[offset], 0) << offset;
    int64_t jobId = 0;
    std::memcpy(&jobId, bytes.data() + 56, sizeof(jobId));
    EXPECT_EQ(jobId, 1234);
    for (size_t offset = 64; offset < 96; ++offset)
        EXPECT_EQ(bytes[offset], 0) << offset;
    int32_t opType = 0;
    // The record starts at byte 96 and its operation type lies 16 bytes in, at 112. The bytes are
    // copied out because the buffer gives no promise of alignment.
    std::memcpy(&opType, bytes.data() + 96 + 16, sizeof(opType));
    EXPECT_EQ(opType, 9);
}

// An answer is taken only if it belongs to the request. The record has two snapshots and one
// volume: four snapshots are accepted, but three are not, nor are two volumes, request 78 for 77,
// operation 3 for the 9 that was sent, or job 99 for 1234.
TEST_F(RemoteFixture, AnAnswerForAnotherJobLeavesTheRecordAsItWas)
{
    struct Case {
        const char* what;
        PeerWork work;
        AnswerChange change;
        bool taken;
    };
    const Case kCases[] = {
        {"twice the snapshots", [](SMVolSnapInfo& a_job) { a_job.cloneSnapEntries(); }, nullptr, true},
        {"one snapshot more", [](SMVolSnapInfo& a_job) { a_job.addSnap(SMSnapInfo(), true); }, nullptr, false},
        {"another volume count", [](SMVolSnapInfo& a_job) { a_job.addVolume(SMVolumeInfo(), true); }, nullptr,
         false},
        {"another request", nullptr, [](MM_SMVolSnapInfo& a_xdr) { a_xdr.RequestId = 78; }, false},
        {"another operation", nullptr, [](MM_SMVolSnapInfo& a_xdr) { a_xdr.SnapOpType = 3; }, false},
        {"another job", nullptr, [](MM_SMVolSnapInfo& a_xdr) { a_xdr.JobId = 99; }, false},
    };
    for (const Case& c : kCases) {
        // Starts afresh in each round, since an answer that was taken leaves its status of 5 in
        // job.
        job = makeJob(2);
        answerWith(
            [&c](SMVolSnapInfo& a_job) {
                // Marks the answer in every case, so the status in job tells whether it was taken:
                // 5 if it was, 0 if not.
                a_job.setStatus(5);
                if (c.work)
                    c.work(a_job);
            },
            c.change);
        log.clear();
        EXPECT_EQ(util.executeOnRemoteMA("ma2"), c.taken) << c.what;
        EXPECT_EQ(job.getStatus(), c.taken ? 5 : 0) << c.what;
        if (!c.taken) {
            EXPECT_EQ(job.numOfSnap(), 2) << c.what;
            EXPECT_TRUE(log.contains("Invalid VolSnapInfo in response from remote MA [ma2]")) << c.what;
        }
    }
}

// Operation 4 raises the wait to at least 86400 seconds, which is 24 times 3600. A setting of 100
// is used as it stands for operation 3, becomes 86400 for operation 4, and 90000 is kept because
// it is already longer.
TEST_F(RemoteFixture, ALongRunningOperationWaitsAtLeastADay)
{
    config.set("~EventManager/", "nMMKXSessRecvTimeout", "100");
    answerWith(nullptr);
    util.executeOnRemoteMA("ma2");
    job.setSnapOpType(4);
    util.executeOnRemoteMA("ma2");
    config.set("~EventManager/", "nMMKXSessRecvTimeout", "90000");
    util.executeOnRemoteMA("ma2");
    EXPECT_EQ(network.receiveTimeouts, (std::vector<int>{100, 86400, 90000}));
    EXPECT_EQ(job.getSnapOpType(), 4);
}

// Breaks one stage of the exchange at a time: attaching, sending, receiving, and receiving with a
// timeout. Each has its own log line, which must name the host and carry the network's error text.
TEST_F(RemoteFixture, NetworkFailuresAreLoggedAndLeaveTheRecord)
{
    struct Case {
        std::function<void(LoopbackNetwork&)> setUp;
        const char* line;
    };
    const Case kCases[] = {
        {[](LoopbackNetwork& n) { n.attachFailure = {5, "refused"}; },
         "Failed to attach to MA [ma2] with SessErr [refused]"},
        {[](LoopbackNetwork& n) { n.sendFailure = {5, "reset"}; },
         "Failed to send remote exec to snap MA [ma2]. Err [reset]."},
        {[](LoopbackNetwork& n) { n.receiveFailure = {5, "closed"}; },
         "Failed to receive remote exec response from remote MA [ma2]. Error [closed]"},
        {[](LoopbackNetwork& n) { n.receiveTimesOut = true; },
         "Failed to receive remote exec response from remote MA [ma2] due to timeout. Error [timed out]"},
    };
    for (const Case& c : kCases) {
        // Built while the fixture's network still exists, and takes its place: the failures set on
        // this one are those that util reports.
        LoopbackNetwork failing;
        failing.peer = [](const LoopbackNetwork::Message& a_request) {
            // The peer would answer with status 5, so a status still at 0 shows that nothing from
            // a failed exchange reached the record.
            return peerAnswer(a_request, [](SMVolSnapInfo& a_job) { a_job.setStatus(5); });
        };
        c.setUp(failing);
        log.clear();
        EXPECT_FALSE(util.executeOnRemoteMA("ma2")) << c.line;
        EXPECT_TRUE(log.contains(c.line)) << c.line;
        EXPECT_EQ(job.getStatus(), 0);
    }
}

// Uses no fixture, because the fixture would bring a network with it.
TEST(RemoteExecution, WithoutANetworkServiceItFailsAsNotConfigured)
{
    CaptureLog log;
    SMVolSnapInfo job = makeJob(1);
    KXSnapOSUtilUNIX util;
    util.setVolSnapInfo(&job);
    EXPECT_FALSE(util.executeOnRemoteMA("ma2"));
    EXPECT_TRUE(log.contains("No network service is configured on this host"));
}

TEST_F(RemoteFixture, AJobIdThatDoesNotFitIsRefusedNotCut)
{
    answerWith(nullptr);
    // This value needs 41 bits, and its low 32 bits are all zero: cut to an int it would go out as
    // job 0. The call has to fail before it attaches to the other host.
    util.setJobID(1L << 40);
    EXPECT_FALSE(util.executeOnRemoteMA("ma2"));
    EXPECT_TRUE(network.attached.empty());
}

// Without a record the request is still sent, with -123456 in the place of the request ID and the
// engine ID taken from util. The call then fails, even though the peer echoes the request, as
// there is nowhere to store the answer.
TEST_F(RemoteFixture, WithoutAJobRecordTheAnswerIsNotTaken)
{
    RIRIVolSnapOperationReq seen;
    network.peer = [&](const LoopbackNetwork::Message& a_request) {
        EXPECT_TRUE(seen.read(a_request.bytes));
        return a_request;
    };
    util.setVolSnapInfo(nullptr);
    util.setEngineID(17);
    EXPECT_FALSE(util.executeOnRemoteMA("ma2"));
    EXPECT_EQ(seen.requestIdentity, "-123456/0/0");
    EXPECT_EQ(seen.volSnapInfo.SnapShotEngineId, 17);
    EXPECT_TRUE(log.contains("Error: VolSnapInfo is not set in KXSnapOSUtil"));
}

namespace {

// Counts the entries of one type that hang on the first snapshot, which are those with reference
// type 2 and that snapshot's ID. The job must have at least one snapshot, since the first one is
// read without a check.
int countSnapMetaData(SMVolSnapInfo& a_job, int a_type)
{
    int count = 0;
    int snapId = a_job.snapListBegin()->getSMSnapId();
    for (auto it = a_job.metaDataListBegin(); it != a_job.metaDataListEnd(); ++it)
        count += it->getRefType() == 2 && it->getRefId() == snapId && it->getMetaDataType() == a_type;
    return count;
}

std::string snapMetaData(SMVolSnapInfo& a_job, int a_type)
{
    std::string text;
    a_job.getMetaData(2, a_job.snapListBegin()->getSMSnapId(), a_type, text);
    return text;
}

} // namespace

// The request travels as metadata type 61 and the message as type 60. The peer writes its reply
// over the type 60 entry, and that is where the response is read from.
TEST_F(RemoteFixture, TheSnapHandlerExchangeTravelsInTheFirstSnapshotsMetadata)
{
    std::string request, message;
    answerWith([&](SMVolSnapInfo& a_job) {
        request = snapMetaData(a_job, 61);
        message = snapMetaData(a_job, 60);
        int snapId = a_job.snapListBegin()->getSMSnapId();
        for (auto it = a_job.metaDataListBegin(); it != a_job.metaDataListEnd(); ++it)
            if (it->getRefType() == 2 && it->getRefId() == snapId && it->getMetaDataType() == 60)
                it->setMetaData("{reply:ok}");
    });
    std::string response;
    ASSERT_TRUE(util.executeOnRemoteSnapHandler("ma2", "{req:1000}", "{msg:hello}", response));
    EXPECT_EQ(request, "{req:1000}");
    EXPECT_EQ(message, "{msg:hello}");
    EXPECT_EQ(response, "{reply:ok}");
    // Both entries existed only for the exchange and must be gone from the record after it.
    EXPECT_EQ(countSnapMetaData(job, 60) + countSnapMetaData(job, 61), 0);
}

// The record already holds a type 61 entry on its first snapshot. The call borrows that entry for
// the request and afterwards puts the earlier text back; the type 60 entry, which it had to add,
// is removed.
TEST_F(RemoteFixture, EntriesThatWereThereBeforeAreReusedAndKept)
{
    SMMetaDataInfo old;
    old.setMetaDataType(61);
    old.setRefType(2);
    old.setRefId(job.snapListBegin()->getSMSnapId());
    old.setMetaData("earlier request");
    job.addMetaData(old, true);
    int entries = 0;
    answerWith([&](SMVolSnapInfo& a_job) { entries = countSnapMetaData(a_job, 61); });
    std::string response = "unchanged";
    ASSERT_TRUE(util.executeOnRemoteSnapHandler("ma2", "{req:1}", "{msg:1}", response));
    // The peer must see one type 61 entry: a second one beside the old would leave it unclear
    // which holds the request.
    EXPECT_EQ(entries, 1);
    // The peer leaves the type 60 entry alone, so the message that was sent comes back as the
    // response.
    EXPECT_EQ(response, "{msg:1}");
    EXPECT_EQ(countSnapMetaData(job, 61), 1);
    EXPECT_EQ(snapMetaData(job, 61), "earlier request");
    EXPECT_EQ(countSnapMetaData(job, 60), 0);
}

// The reverse of the case above: here type 60 is the old entry and type 61 the added one, and
// attaching fails. The clean-up has to run on this path too, and response must keep what the
// caller had in it.
TEST_F(RemoteFixture, AFailedExchangeRemovesOnlyWhatItAdded)
{
    SMMetaDataInfo old;
    old.setMetaDataType(60);
    old.setRefType(2);
    old.setRefId(job.snapListBegin()->getSMSnapId());
    old.setMetaData("earlier message");
    job.addMetaData(old, true);
    network.attachFailure = {5, "refused"};
    std::string response = "unchanged";
    EXPECT_FALSE(util.executeOnRemoteSnapHandler("ma2", "{req:1}", "{msg:1}", response));
    EXPECT_EQ(response, "unchanged");
    EXPECT_EQ(countSnapMetaData(job, 61), 0);
    EXPECT_EQ(snapMetaData(job, 60), "earlier message");
    EXPECT_TRUE(log.contains("Failed to execute on remote SnapHandler"));
}

TEST_F(RemoteFixture, EmptyInputsOrAJobWithoutSnapshotsAreRefused)
{
    answerWith(nullptr);
    std::string response;
    int before = job.numOfMetaData();
    EXPECT_FALSE(util.executeOnRemoteSnapHandler("ma2", "{req:1}", "", response));
    EXPECT_FALSE(util.executeOnRemoteSnapHandler("", "{req:1}", "{m:1}", response));
    EXPECT_TRUE(log.contains("Invalid inputs : remoteClient-[ma2], Req-[{req:1}], Msg-[] "));
    // With no snapshot there is nothing for the metadata to hang on, so the call must fail before
    // it adds an entry or attaches.
    SMVolSnapInfo empty = makeJob(0);
    util.setVolSnapInfo(&empty);
    EXPECT_FALSE(util.executeOnRemoteSnapHandler("ma2", "{req:1}", "{m:1}", response));
    EXPECT_EQ(job.numOfMetaData(), before);
    EXPECT_EQ(empty.numOfMetaData(), 0);
    EXPECT_TRUE(network.attached.empty());
}

TEST(ParseJSONString, FindsAValueEndedByACommaOrABrace)
{
    struct Case {
        const char* json;
        const char* name;
        bool found;
        const char* value;
    };
    // A key counts only directly after a brace or comma, spaces aside, and before a colon; so the
    // search for hostName passes over xhostName. The value is returned as written, with its
    // spaces, quotes and backslashes. In the escaped cases, one or three backslashes keep the
    // comma inside the value, while two end the value there.
    const Case kCases[] = {
        {"{hostName:alpha,port:1}", "hostName", true, "alpha"},
        {"{hostName:alpha,port:1}", "port", true, "1"},
        {"{xhostName:beta,hostName:alpha}", "hostName", true, "alpha"},
        {"{ hostName : \"a b\" ,x:1}", "hostName", true, " \"a b\" "},
        {"{empty:,x:1}", "empty", true, ""},
        {"{a,b:1}", "a", false, ""},
        {"{name:a:b}", "a", false, ""},
        {"{a:1", "a", false, ""},
        {"", "a", false, ""},
        {"{a:1}", "", false, ""},
        // only a separator after an even run of backslashes ends a value or starts a key
        {"{hostPassword:pw\\,CNRYz7\\}x:y,n:1}", "hostPassword", true, "pw\\,CNRYz7\\}x:y"},
        {"{hostPassword:pw\\,CNRYz7\\}x:y,n:1}", "n", true, "1"},
        {"{name:a\\,hostPassword:x}", "hostPassword", false, ""},
        {"{name:a\\,hostPassword:x,hostPassword:y}", "hostPassword", true, "y"},
        {"{hostPassword:pw\\\\,n:1}", "hostPassword", true, "pw\\\\"},
        {"{hostPassword:pw\\\\\\,n:1}", "hostPassword", true, "pw\\\\\\,n:1"},
        {"{a:x}y,b:1}", "a", true, "x"},
    };
    for (const Case& c : kCases) {
        // A failed search must leave the caller's string alone, which this starting text makes
        // visible.
        std::string value = "unset";
        EXPECT_EQ(parseJSONString(c.json, c.name, value), c.found) << c.json << " " << c.name;
        EXPECT_EQ(value, c.found ? c.value : "unset") << c.json << " " << c.name;
    }
}

// The two failures are told apart in the log. In {a,b:1} no colon follows the name, so it is not a
// key; in {a:1 the key is there, but no comma or brace ends its value.
TEST(ParseJSONString, ANameNotFollowedByAColonIsNotAKey)
{
    CaptureLog log;
    std::string value;
    EXPECT_FALSE(parseJSONString("{a,b:1}", "a", value));
    EXPECT_TRUE(log.contains("Name [a] not found in JSON string [{a,b:1}]"));
    log.clear();
    EXPECT_FALSE(parseJSONString("{a:1", "a", value));
    EXPECT_TRUE(log.contains("Item separator character not found"));
}

TEST(ParseJSONString, PasswordValuesNeverReachTheLog)
{
    CaptureLog log;
    std::string value;
    EXPECT_TRUE(parseJSONString("{hostPassword:s3cret,x:1}", "hostPassword", value));
    EXPECT_TRUE(parseJSONString("{userPassword:s3cret,x:1}", "userPassword", value));
    // Searching for a missing name logs the whole JSON text, so a password must be masked there
    // even though nobody asked for it.
    EXPECT_FALSE(parseJSONString("{hostPassword:s3cret,x:1}", "missing", value));
    EXPECT_TRUE(parseJSONString("{hostName:alpha}", "hostName", value));
    EXPECT_TRUE(log.contains("JSON value found [hostName = alpha]"));
    EXPECT_TRUE(log.contains("Name [missing] not found in JSON string [{hostPassword:******,x:1}]"));
    for (const std::string& line : log.texts())
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

// The reader knows no quotes: a password key it finds after a quote opened
// in another value is hidden in the "not found" line too.
TEST(ParseJSONString, APasswordAfterAnOpenQuoteNeverReachesTheLog)
{
    struct Case {
        const char* json;
        const char* password;  // as the reader finds it
        const char* shown;
    };
    // In the last case the reader stops at the comma inside the quotes and returns only the part
    // before it. The log line must hide the rest as well, up to the next key.
    const Case kCases[] = {
        {"{hostName:\"ctl1,userName:admin,hostPassword:Sekr3t-array,hostid:1}", "Sekr3t-array",
         "{hostName:\"ctl1,userName:admin,hostPassword:******,hostid:1}"},
        {"{\"hostName\":\"ctl1,hostPassword:Sekr3t-array,\"hostid\":1}", "Sekr3t-array",
         "{\"hostName\":\"ctl1,hostPassword:******,\"hostid\":1}"},
        {"{hostName:\"ctl1,hostPassword:\"Sekr3t,array\",hostid:1}", "\"Sekr3t",
         "{hostName:\"ctl1,hostPassword:******,hostid:1}"},
    };
    for (const Case& c : kCases) {
        CaptureLog log;
        std::string value;
        ASSERT_TRUE(parseJSONString(c.json, "hostPassword", value)) << c.json;
        EXPECT_EQ(value, c.password);
        EXPECT_FALSE(parseJSONString(c.json, "missing", value));
        EXPECT_TRUE(log.contains(std::string("Name [missing] not found in JSON string [") + c.shown + "]")) << c.json;
        for (const std::string& line : log.texts()) {
            EXPECT_EQ(line.find("Sekr3t"), std::string::npos) << line;
            // Searched for separately, because in the last case this part lies beyond the value
            // that the reader returned.
            EXPECT_EQ(line.find("array"), std::string::npos) << line;
        }
    }
}

// Platform type 1 attaches under sClientName, type 2 under sPhysicalMachineName. The type is
// changed between two calls on the same util, so it has to be read again for each call.
TEST_F(RemoteFixture, TheLocalNameIsTheClientNameOnAMediaServer)
{
    answerWith(nullptr);
    config.set("Platform", "sClientName", "ma1-client");
    config.set("Platform", "sPhysicalMachineName", "phys1");
    config.set("Platform", "nPlatformType", "1");
    util.executeOnRemoteMA("ma2");
    config.set("Platform", "nPlatformType", "2");
    util.executeOnRemoteMA("ma2");
    ASSERT_EQ(network.attached.size(), 2u);
    EXPECT_EQ(network.attached[0].localName, "ma1-client");
    EXPECT_EQ(network.attached[1].localName, "phys1");
}

// The error text holds the closing tag of its own element, which would end that element early when
// the record is read back. The job must be refused rather than sent in a form that reads
// differently.
TEST_F(RemoteFixture, AJobRecordItsTextCannotCarryIsNotSent)
{
    job.setErrorString("cut</ErrorString>here");
    answerWith(nullptr);
    EXPECT_FALSE(util.executeOnRemoteMA("ma2"));
    EXPECT_TRUE(network.sentMessages.empty());
}
