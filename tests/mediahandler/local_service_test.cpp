/*
 * Checks the local snapshot service, which answers media manager requests inside the process. A
 * request's name or operation type selects a handler operation; the service runs it on the job
 * record, moves the multi-host step on if the operation did not, and answers with the record and a
 * reply code and text. Tests call the service directly or through KXMMSnapAPI, which reaches it by
 * the platform setting or while a ScopedMMSnapService is in place. Operations may call back into
 * the service while it serves them, and an update made that way is what storedRecord later finds.
 * The tests also cover running on the caller's record or on a copy, deleted jobs, parallel
 * requests and exceptions.
 */
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../localconfig/LocalConfigTestSupport.h"
#include "KXMMSnapAPI.h"
#include "KXPI_PlatformBase.h"
#include "KxException.h"
#include "QLArrayInfo.h"
#include "CaptureLog.h"
#include "MemoryConfigStore.h"
#include "RIRISnapHandler.h"
#include "SMControlHostInfo.h"
#include "SMSnapShotEngineInfo.h"
#include "SMVolSnapInfo.h"
#include "mediahandler/LocalMMSnapService.h"

namespace {

using Operations = LocalMMSnapService::Operations;

// The one volume gives the record some content, so later tests can see that it survives being
// copied and handed back.
SMVolSnapInfo jobRecord(int a_jobId)
{
    SMVolSnapInfo job;
    job.setJobId(a_jobId);
    SMVolumeInfo volume;
    volume.setSMVolumeId(1);
    job.addVolume(volume, false);
    return job;
}

// Operations that note which one ran and mark the record with it.
Operations recordingOperations(std::vector<std::string>& a_ran)
{
    // The operations hold a_ran by reference, so the vector has to outlive the service that runs
    // them. The names are string literals, so keeping just the pointer is enough.
    Operations operations;
    for (const char* name : {"prepareVolumeSnaps", "createVolumeSnaps", "preCreateVolumeSnaps", "postCreateVolumeSnaps",
                             "mountVolumes", "unmountVolumes", "deleteVolumeSnaps", "revertVolumeSnaps",
                             "reconVolumeSnaps", "execVolumeSnaps"}) {
        operations[name] = [&a_ran, name](RIRISnapHandler&, SMVolSnapInfo& a_record) {
            a_ran.push_back(name);
            // The error string serves only as a mark here. It shows that the caller gets back the
            // record the operation worked on, although the operation succeeds.
            a_record.setErrorString(name);
            return true;
        };
    }
    return operations;
}

} // namespace

TEST(LocalSnapService, TheSettingChoosesItAndTheDefaultStaysNotConfigured)
{
    // Creating the store puts it in use; it is never handed to the client. With nothing set yet,
    // the first client reports that no service is configured.
    MemoryConfigStore settings;
    SMVolSnapInfo job = jobRecord(9101);
    std::string text;
    {
        KXMMSnapAPI client(2);
        EXPECT_FALSE(client.updateVolumeSnaps(job));
        EXPECT_EQ(client.getErrCodeAndString(text), MMS2BaseError::kServiceNotConfigured);
    }
    settings.set(kPlatformSection, kLocalSnapServiceSetting, "0");
    {
        KXMMSnapAPI client(2);
        EXPECT_FALSE(client.updateVolumeSnaps(job));
    }
    settings.set(kPlatformSection, kLocalSnapServiceSetting, "1");
    KXMMSnapAPI client(2);
    // A mark to recognise the record by: the second record is new and shares only the job id, so
    // its 7 can have come only from the service.
    job.setStatus(7);
    EXPECT_TRUE(client.updateVolumeSnaps(job));
    SMVolSnapInfo asked = jobRecord(9101);
    EXPECT_TRUE(client.getVolumeSnaps(asked));
    EXPECT_EQ(asked.getStatus(), 7);
    // A request it cannot serve names the call.
    QLArrayInfo array;
    EXPECT_FALSE(client.getArrayInfoByArrayNum(4, array));
    EXPECT_EQ(client.getErrCodeAndString(text), LocalMMSnapService::kUnserved);
    EXPECT_EQ(text, "The local snapshot service does not serve getArrayInfoByArrayNum.");
}

TEST(LocalSnapService, EachRequestRunsTheMatchingHandlerOperation)
{
    std::vector<std::string> ran;
    // No array store is given, since these operations look nothing up.
    LocalMMSnapService service(recordingOperations(ran), nullptr);
    struct Case {
        const char* request;
        const char* operation;
    };
    // The request is mostly named like its operation, but reconVolumes runs reconVolumeSnaps, so
    // the name cannot simply be passed through.
    const Case kRequests[] = {
        {"prepareVolumeSnaps", "prepareVolumeSnaps"}, {"mountVolumes", "mountVolumes"},
        {"unmountVolumes", "unmountVolumes"},         {"deleteVolumeSnaps", "deleteVolumeSnaps"},
        {"revertVolumeSnaps", "revertVolumeSnaps"},   {"reconVolumes", "reconVolumeSnaps"},
    };
    for (const Case& c : kRequests) {
        ran.clear();
        SMVolSnapInfo job = jobRecord(1);
        MMSnapReply reply;
        EXPECT_TRUE(service.volSnapRequest(2, c.request, job, reply)) << c.request;
        EXPECT_EQ(ran, std::vector<std::string>{c.operation}) << c.request;
        EXPECT_EQ(job.getErrorString(), c.operation) << "the answer is the record the handler left";
    }
    struct Forward {
        SnapShotOpType type;
        const char* operation;
    };
    // Forwarded steps arrive with a type instead of a name. Create, its pre and post steps and
    // execute have no row in the table above and are checked only here.
    const Forward kForwards[] = {
        {SM_OP_DELETE, "deleteVolumeSnaps"},    {SM_OP_MOUNT, "mountVolumes"},
        {SM_OP_UNMOUNT, "unmountVolumes"},      {SM_OP_REVERT, "revertVolumeSnaps"},
        {SM_OP_PREPARE, "prepareVolumeSnaps"},  {SM_OP_CREATE, "createVolumeSnaps"},
        {SM_OP_RECON, "reconVolumeSnaps"},      {SM_OP_EXECUTE, "execVolumeSnaps"},
        {SM_OP_PRECREATE, "preCreateVolumeSnaps"}, {SM_OP_POSTCREATE, "postCreateVolumeSnaps"},
    };
    for (const Forward& c : kForwards) {
        ran.clear();
        SMVolSnapInfo job = jobRecord(1);
        MMSnapReply reply;
        EXPECT_TRUE(service.processVolSnapOperation(2, c.type, job, reply)) << c.type;
        EXPECT_EQ(ran, std::vector<std::string>{c.operation}) << c.type;
    }
}

TEST(LocalSnapService, StepsThatAskedNothingMoveTheJobOnAsTheirQuestionsWould)
{
    std::vector<std::string> ran;
    Operations operations = recordingOperations(ran);
    // A handler whose step asked the arbiter itself.
    operations["revertVolumeSnaps"] = [](RIRISnapHandler&, SMVolSnapInfo& a_record) {
        // Leaves the job at a step of its own choosing, from which the service can tell that it
        // must not ask the arbiter again.
        a_record.setRemoteOp(static_cast<MMSMRemoteOpType>(0x5230));
        return true;
    };
    LocalMMSnapService service(operations, nullptr);
    struct Case {
        const char* request;
        int remoteOpBefore;
        int remoteOpAfter;
        int statusAfter;
    };
    // The recorded operations leave the remote op alone, so the service asks in their place, and
    // each phase ends at its own value. A prepare ends at 0x0230 whether it starts from 0 or from
    // 0x0200. Reconcile has no such questions and keeps the 0x0210 it came with.
    const Case kCases[] = {
        {"prepareVolumeSnaps", 0x0200, 0x0230, 0},  // run here, then done: the client's next question returns
        {"prepareVolumeSnaps", 0, 0x0230, 0},
        {"mountVolumes", 0, 0x2230, 0},
        {"unmountVolumes", 0, 0x3300, 0},
        {"deleteVolumeSnaps", 0, 0x4220, 0},
        {"revertVolumeSnaps", 0, 0x5230, 0},        // the handler moved it: left alone
        {"reconVolumes", 0x0210, 0x0210, 0},        // no step asks
    };
    for (const Case& c : kCases) {
        SMVolSnapInfo job = jobRecord(12);
        job.setRemoteOp(static_cast<MMSMRemoteOpType>(c.remoteOpBefore));
        MMSnapReply reply;
        EXPECT_TRUE(service.volSnapRequest(2, c.request, job, reply)) << c.request;
        EXPECT_EQ(job.getRemoteOp(), c.remoteOpAfter) << c.request << std::hex << " " << job.getRemoteOp();
        EXPECT_EQ(job.getRemoteOpStatus(), c.statusAfter) << c.request;
    }
    // A question the arbiter cannot answer fails the request with the job's error.
    SMVolSnapInfo job = jobRecord(12);
    job.setRemoteOp(static_cast<MMSMRemoteOpType>(0x0220));  // no such sub-step in the default table
    MMSnapReply reply;
    // The operation itself returned true; the request fails only because of the question asked
    // after it.
    EXPECT_FALSE(service.volSnapRequest(2, "prepareVolumeSnaps", job, reply));
    EXPECT_NE(reply.code, 0);
}

TEST(LocalSnapService, RequestsWithoutAnOperationAreRefusedNamingTheCall)
{
    // With an empty table even mountVolumes, a request the service knows, has nothing to run and
    // is refused.
    LocalMMSnapService service(Operations{}, nullptr);
    struct Case {
        const char* request;
        const char* text;
    };
    const Case kCases[] = {
        {"prepareRemoteSnaps", "The local snapshot service does not serve prepareRemoteSnaps."},
        {"mountVolumes", "The local snapshot service does not serve mountVolumes."},
    };
    for (const Case& c : kCases) {
        SMVolSnapInfo job = jobRecord(3);
        MMSnapReply reply;
        EXPECT_FALSE(service.volSnapRequest(2, c.request, job, reply));
        EXPECT_EQ(reply.code, LocalMMSnapService::kUnserved);
        EXPECT_EQ(reply.text, c.text);
    }
    SMVolSnapInfo job = jobRecord(3);
    MMSnapReply reply;
    // A forwarded step has no request name to report, so the text gives the number of its type.
    EXPECT_FALSE(service.processVolSnapOperation(2, SM_OP_ARRAYINFO, job, reply));
    EXPECT_EQ(reply.text, "The local snapshot service does not serve processVolSnapOperation of operation type 8.");
    // This request is served, but job 3 was never stored. The text therefore speaks of a missing
    // job, not of a call that is not served.
    EXPECT_FALSE(service.volSnapRequest(2, "getVolumeSnaps", job, reply));
    EXPECT_EQ(reply.text, "getVolumeSnaps: job 3 is not in the local snapshot service.");
    SMControlHostInfo host;
    EXPECT_FALSE(service.getControlHostByClientId(2, 5, host, reply));
    EXPECT_EQ(reply.text, "The local snapshot service does not serve getControlHostByClientId.");
}

TEST(LocalSnapService, AFailedOperationAnswersWithTheJobsErrorAndItsRecord)
{
    Operations operations;
    // There are three ways to fail: returning false with the error on the record, throwing an
    // exception that carries a code, and throwing a standard one that carries none.
    operations["deleteVolumeSnaps"] = [](RIRISnapHandler&, SMVolSnapInfo& a_record) {
        a_record.setStatus(60411);
        a_record.setErrorCode(60503);
        a_record.setErrorString("array said no");
        return false;
    };
    // The return type must be spelled out. A body that only throws would be deduced as void, which
    // does not fit an operation returning bool.
    operations["mountVolumes"] = [](RIRISnapHandler&, SMVolSnapInfo& a_record) -> bool {
        a_record.setStatus(1);
        throw KxException("mount", "state is inconsistent", "here.cpp", 3, 60409);
    };
    operations["unmountVolumes"] = [](RIRISnapHandler&, SMVolSnapInfo&) -> bool {
        throw std::runtime_error("out of luck");
    };
    LocalMMSnapService service(operations, nullptr);
    SMVolSnapInfo job = jobRecord(4);
    MMSnapReply reply;
    EXPECT_FALSE(service.volSnapRequest(2, "deleteVolumeSnaps", job, reply));
    // The reply takes the job's error code, not its status 60411, which reaches the caller on the
    // record.
    EXPECT_EQ(reply.code, 60503);
    EXPECT_EQ(reply.text, "array said no");
    EXPECT_EQ(job.getStatus(), 60411);

    SMVolSnapInfo mount = jobRecord(4);
    EXPECT_FALSE(service.volSnapRequest(2, "mountVolumes", mount, reply));
    EXPECT_EQ(reply.code, 60409);
    EXPECT_NE(reply.text.find("mountVolumes failed: mount: state is inconsistent"), std::string::npos) << reply.text;
    EXPECT_EQ(mount.getStatus(), 0) << "a request that broke off leaves the record as it was sent";

    EXPECT_FALSE(service.volSnapRequest(2, "unmountVolumes", mount, reply));
    // A standard exception has no code of its own, so the reply falls back on the service's
    // general one and keeps the exception's text.
    EXPECT_EQ(reply.code, LocalMMSnapService::kUnserved);
    EXPECT_EQ(reply.text, "unmountVolumes failed: out of luck");
}

TEST(LocalSnapService, TheHandlerCallsBackIntoTheServiceWhileItServes)
{
    Operations operations;
    operations["deleteVolumeSnaps"] = [](RIRISnapHandler&, SMVolSnapInfo& a_record) {
        a_record.setStatus(99);
        KXMMSnapAPI client(1);
        return client.updateVolumeSnaps(a_record);
    };
    // A forwarded step that forwards its own job again is refused, one of
    // another job is served.
    operations["prepareVolumeSnaps"] = [](RIRISnapHandler&, SMVolSnapInfo& a_record) {
        KXMMSnapAPI client(2);
        // A copy under the same job id is refused as well: the service knows a running forward by
        // its job id, not by the record's address.
        SMVolSnapInfo again(a_record);
        EXPECT_FALSE(client.processVolSnapOperation(SM_OP_PREPARE, again));
        std::string text;
        EXPECT_EQ(client.getErrCodeAndString(text), LocalMMSnapService::kUnserved);
        EXPECT_EQ(text, "The local snapshot service does not serve processVolSnapOperation of job 5 while its "
                        "forwarded step runs.");
        // Job 6 is served inside job 5's forward. Its delete runs the operation above, which
        // stores the record that is checked at the end.
        SMVolSnapInfo other = jobRecord(6);
        return client.processVolSnapOperation(SM_OP_DELETE, other);
    };
    LocalMMSnapService service(operations, nullptr);
    // Declared after the service, so it is taken out of use before the service is destroyed.
    // Without it the clients created inside the operations would not reach this service.
    ScopedMMSnapService use(service);
    SMVolSnapInfo job = jobRecord(5);
    KXMMSnapAPI client(2);
    EXPECT_TRUE(client.deleteVolumeSnaps(job));
    SMVolSnapInfo stored;
    ASSERT_TRUE(service.storedRecord(5, stored));
    EXPECT_EQ(stored.getStatus(), 99);

    EXPECT_TRUE(client.processVolSnapOperation(SM_OP_PREPARE, job));
    ASSERT_TRUE(service.storedRecord(6, stored));
    // Once the forward is over the job may be forwarded again.
    EXPECT_TRUE(client.processVolSnapOperation(SM_OP_DELETE, job));
}

TEST(LocalSnapService, TwoJobsServedAtOnceShareNoState)
{
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    Operations operations;
    // Holds each request until the other has arrived, so both are certain to be in progress
    // together. If the service ever let in only one operation at a time, this test would hang
    // rather than fail.
    operations["mountVolumes"] = [&](RIRISnapHandler& a_handler, SMVolSnapInfo& a_record) {
        {
            // Both requests are inside the service before either goes on.
            std::unique_lock<std::mutex> lock(mutex);
            ++inside;
            changed.notify_all();
            changed.wait(lock, [&] { return inside == 2; });
        }
        // The status depends on the job id, 1020 for job 20 and 1021 for job 21, so records mixed
        // up between the threads would show.
        a_record.setStatus(a_record.getJobId() + 1000);
        KXMMSnapAPI client(1);
        return client.updateVolumeSnaps(a_record) && a_handler.getErrCode() == 0;
    };
    LocalMMSnapService service(operations, nullptr);
    ScopedMMSnapService use(service);
    bool results[2] = {false, false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value because the loop changes it while the threads run. Each
        // thread writes its own result, which is read only after the joins.
        threads.emplace_back([&results, i] {
            SMVolSnapInfo job = jobRecord(20 + i);
            KXMMSnapAPI client(2);
            results[i] = client.mountVolumes(job) && job.getStatus() == 1020 + i;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(results[0]);
    EXPECT_TRUE(results[1]);
    for (int i = 0; i < 2; ++i) {
        SMVolSnapInfo stored;
        ASSERT_TRUE(service.storedRecord(20 + i, stored));
        EXPECT_EQ(stored.getStatus(), 1020 + i);
    }
}

// The order of the members matters. The paths come first because the environment takes pointers
// into them; the environment is set before the store and the service are built and is restored
// only after both are gone; the service keeps a pointer to the store, so it comes last.
class LocalSnapServiceWithArrays : public ::testing::Test {
protected:
    std::string m_arrays = fixturePath("arrays.txt");
    std::string m_engines = fixturePath("engines.txt");
    std::string m_master = fixturePath("master_configs.xml");
    std::string m_configs = fixturePath("configs.xml");
    ScopedEnv m_env{{"TRELVO_LOCAL_MODE", "1"},
                    {"KXSNAP_ARRAY_DBFILE", m_arrays.c_str()},
                    {"KXSNAP_ENGINE_DBFILE", m_engines.c_str()},
                    {"KXSNAP_SM_MASTER_CONFIGS_FILE", m_master.c_str()},
                    {"KXSNAP_SM_CONFIGS_FILE", m_configs.c_str()}};
    TestStore m_store;
    LocalMMSnapService m_service{Operations{}, &m_store};
};

TEST_F(LocalSnapServiceWithArrays, ControlHostsComeFromTheLocalArrayConfiguration)
{
    MMSnapReply reply;
    SMControlHostInfo host;
    ASSERT_TRUE(m_service.getControlHostInfoByHostName(2, "ctl1", host, reply));
    // In the fixture files ctl1 is control host 3 of array A1, and ctl3 is control host 5 of array
    // U1. The look-ups by name, array id and host id must agree on this.
    EXPECT_EQ(host.getControlHostId(), 3);
    EXPECT_EQ(host.getSMArrayId(), "A1");
    SMControlHostInfo byId;
    ASSERT_TRUE(m_service.getControlHostInfoByArrayId(2, "U1", byId, reply));
    EXPECT_EQ(byId.getSMHostName(), "ctl3");
    SMControlHostInfo byHostId;
    ASSERT_TRUE(m_service.getControlHostByControlHostId(2, 5, byHostId, reply));
    EXPECT_EQ(byHostId.getSMArrayId(), "U1");
    SMControlHostInfo asked;
    // This request takes its key from the record itself and fills in the rest, so the id has to be
    // set before the call.
    asked.setControlHostId(3);
    ASSERT_TRUE(m_service.getControlHostInfo(2, 1, asked, reply));
    EXPECT_EQ(asked.getSMHostName(), "ctl1");

    std::vector<SMControlHostInfo> list;
    // The text narrows the list: of the hosts in the configuration only ctl3 belongs to "Unity".
    ASSERT_TRUE(m_service.getControlHostList(2, list, "Unity", reply));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].getSMHostName(), "ctl3");

    // A host that is not found fails the request. The text names the call and the key searched
    // for, a name here and an id in the next case.
    EXPECT_FALSE(m_service.getControlHostInfoByHostName(2, "nowhere", host, reply));
    EXPECT_EQ(reply.code, LocalMMSnapService::kUnserved);
    EXPECT_EQ(reply.text, "getControlHostInfoByHostName: control host nowhere is not in the local snapshot service.");
    EXPECT_FALSE(m_service.getControlHostByControlHostId(2, 404, host, reply));
    EXPECT_EQ(reply.text, "getControlHostByControlHostId: control host id 404 is not in the local snapshot service.");
}

TEST_F(LocalSnapServiceWithArrays, EnginesAndConfigurationValues)
{
    MMSnapReply reply;
    std::vector<SMSnapShotEngineInfo> engines;
    ASSERT_TRUE(m_service.getSnapShotEngineList(2, engines, 1, reply));
    std::vector<int> ids;
    for (const SMSnapShotEngineInfo& engine : engines)
        ids.push_back(engine.getSnapShotEngineId());
    EXPECT_EQ(ids, (std::vector<int>{11, 12, 21}));

    int value = 0;
    EXPECT_TRUE(m_service.getArrayConfigValueInt(2, 3, "SMCONFIG_NAME_USE_TUNNELING", value, reply));
    EXPECT_EQ(value, 1);
    // A missing value is an error and does not quietly become 0 or a default; the reply names both
    // the value and the host.
    EXPECT_FALSE(m_service.getArrayConfigValueInt(2, 3, "SMCONFIG_NAME_MISSING", value, reply));
    EXPECT_EQ(reply.text,
              "getArrayConfigValueInt: value SMCONFIG_NAME_MISSING of control host id 3 is not in the local snapshot "
              "service.");
}

TEST_F(LocalSnapServiceWithArrays, TheHandlersOwnLookUpsReachTheServiceWhileItServes)
{
    Operations operations;
    operations["execVolumeSnaps"] = [](RIRISnapHandler& a_handler, SMVolSnapInfo& a_record) {
        SMSnapShotEngineInfo engine;
        // The handler's own look-up goes through the installed service while that same service is
        // still serving this request. It would block here if the service held a lock around the
        // operation that the look-up needs too.
        if (!a_handler.getEngineInfoByEngineID(21, engine))
            return false;
        a_record.setErrorString(engine.getSnapEngineName());
        return true;
    };
    LocalMMSnapService service(operations, &m_store);
    ScopedMMSnapService use(service);
    SMVolSnapInfo job = jobRecord(8);
    KXMMSnapAPI client(2);
    ASSERT_TRUE(client.processVolSnapOperation(SM_OP_EXECUTE, job));
    EXPECT_EQ(job.getErrorString(), "Unity Engine");
}

TEST_F(LocalSnapServiceWithArrays, TheHandlerServesPhasesAndWritesTheJobBackIntoTheService)
{
    MemoryConfigStore settings;
    // With the simulator on, the real handler phases can run without an array plug-in or a host.
    settings.set("~Pellam/", "nKXSnapSimulator", "1");
    // The handler's real phases, not recorded ones, so this test covers the whole way from client
    // to service to handler and back.
    LocalMMSnapService service(LocalMMSnapService::handlerOperations(), &m_store);
    ScopedMMSnapService use(service);
    SMVolSnapInfo job = jobRecord(31);
    job.setSnapShotEngineId(11);
    job.setOpMode(SM_OPMODE_HARDWARE_DBUPDATE);
    // The handler needs a complete job: a snapshot on engine 11, a map joining it to volume 1 of
    // jobRecord, and the engine's own record.
    SMSnapInfo snap;
    snap.setSMSnapId(1);
    snap.setSnapShotEngineId(11);
    job.addSnap(snap, false);
    SMVolSnapMapInfo map;
    map.setSMVolSnapMapId(1);
    map.setSMVolumeId(1);
    map.setSMSnapId(1);
    job.addVolSnapMap(map, false);
    job.addSnapShotEngine(SMSnapShotEngineInfo(m_store.getEngineList()[0]));

    KXMMSnapAPI client(2);
    std::string text;
    ASSERT_TRUE(client.prepareVolumeSnaps(job)) << client.getErrCodeAndString(text) << " " << text;
    EXPECT_EQ(job.snapListBegin()->getSnapStatus(), 5) << "the simulator prepared the snapshot";
    EXPECT_EQ(job.snapListBegin()->getControlHostId(), 1);

    ASSERT_TRUE(client.deleteVolumeSnaps(job)) << client.getErrCodeAndString(text) << " " << text;
    // The delete marks the volume with 99. The same value in the stored record shows that the
    // handler wrote the job back through the service and did not only change the caller's record.
    EXPECT_EQ(job.volumeListBegin()->getMountStatus(), 99);
    SMVolSnapInfo stored;
    ASSERT_TRUE(service.storedRecord(31, stored)) << "the handler's database update reached the service";
    EXPECT_EQ(stored.volumeListBegin()->getMountStatus(), 99);

    // Without the simulator the job's engine has no plug-in here: the
    // handler's failure is the answer.
    settings.set("~Pellam/", "nKXSnapSimulator", "0");
    SMVolSnapInfo failing = job;
    EXPECT_FALSE(client.prepareVolumeSnaps(failing));
    EXPECT_NE(client.getErrCodeAndString(text), 0);
    EXPECT_EQ(failing.getStatus(), 60407) << text;
}

// A job a delete removed is let go once another job's request or update
// comes; until then its record is still answered. A job written again after
// its delete is kept.
TEST(LocalSnapService, ADeletedJobsRecordIsLetGoAtAnotherJobsRequest)
{
    // Both operations do the same thing, they store the record. What makes a job count as deleted
    // is therefore the request that was served, not anything its operation does.
    Operations operations;
    for (const char* name : {"deleteVolumeSnaps", "mountVolumes"})
        operations[name] = [](RIRISnapHandler&, SMVolSnapInfo& a_record) {
            KXMMSnapAPI client(1);
            return client.updateVolumeSnaps(a_record);
        };
    LocalMMSnapService service(operations, nullptr);
    ScopedMMSnapService use(service);
    auto job = [](int a_jobId, std::initializer_list<int> a_volumes) {
        SMVolSnapInfo record;
        record.setJobId(a_jobId);
        for (int id : a_volumes) {
            SMVolumeInfo volume;
            volume.setSMVolumeId(id);
            record.addVolume(volume, false);
        }
        return record;
    };
    // Takes the record by value, so what an operation changes never reaches the caller, and later
    // checks depend on the stored record alone.
    auto request = [&](const char* a_request, SMVolSnapInfo a_record) {
        MMSnapReply reply;
        return service.volSnapRequest(2, a_request, a_record, reply);
    };
    SMVolSnapInfo stored;

    ASSERT_TRUE(request("mountVolumes", job(1, {1, 2})));
    ASSERT_TRUE(request("deleteVolumeSnaps", job(1, {1, 2})));
    SMVolSnapInfo asked = job(1, {});
    ASSERT_TRUE(request("getVolumeSnaps", asked)) << "still answered until another job comes";
    // Job 2's request is what drops job 1. The read just before it, for job 1 itself, did not.
    ASSERT_TRUE(request("mountVolumes", job(2, {1})));
    EXPECT_FALSE(service.storedRecord(1, stored));
    EXPECT_TRUE(service.storedRecord(2, stored));

    // Written again after its delete: kept.
    ASSERT_TRUE(request("deleteVolumeSnaps", job(4, {1})));
    KXMMSnapAPI client(1);
    // A plain update after the delete takes back the letting go, so job 5's request leaves job 4
    // in place. Were the mark to stay, a job in use again would lose its record.
    SMVolSnapInfo again = job(4, {1});
    ASSERT_TRUE(client.updateVolumeSnaps(again));
    ASSERT_TRUE(request("mountVolumes", job(5, {1})));
    EXPECT_TRUE(service.storedRecord(4, stored));
}

// The handler's phases run on the caller's record itself, other operations on
// a copy; the answers are the same either way.
TEST(LocalSnapService, OnTheCallersRecordOrOnACopyTheAnswersAreTheSame)
{
    Operations operations;
    // Moves the job's multi-host step itself: left alone (asked again, the
    // arbiter would move it on to 0x0230).
    operations["prepareVolumeSnaps"] = [](RIRISnapHandler&, SMVolSnapInfo& a_record) {
        a_record.setRemoteOp(static_cast<MMSMRemoteOpType>(0x0200));
        return true;
    };
    operations["mountVolumes"] = [](RIRISnapHandler&, SMVolSnapInfo& a_record) {
        a_record.setErrorString("mounted");
        return true;
    };
    operations["deleteVolumeSnaps"] = [](RIRISnapHandler&, SMVolSnapInfo& a_record) {
        a_record.setStatus(60411);
        a_record.setErrorCode(60503);
        a_record.setErrorString("array said no");
        return false;
    };
    struct Case {
        const char* request;
        int remoteOpAfter;
        bool ok;
        int status;
        const char* text;
    };
    // Each row gives the remote op, result, status and text expected in both modes. Mount leaves
    // its step alone and is moved on to 0x2230. Delete fails, so no question is asked and its
    // remote op stays 0.
    const Case kCases[] = {
        {"prepareVolumeSnaps", 0x0200, true, 0, ""},
        {"mountVolumes", 0x2230, true, 0, "mounted"},
        {"deleteVolumeSnaps", 0, false, 60411, "array said no"},
    };
    using OnThrow = LocalMMSnapService::OnThrow;
    // KeepSent runs the operation on a copy and KeepLeft on the caller's own record. Neither these
    // operations nor the expected values differ between them.
    for (OnThrow onThrow : {OnThrow::KeepSent, OnThrow::KeepLeft}) {
        LocalMMSnapService service(operations, nullptr, onThrow);
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.request) + (onThrow == OnThrow::KeepLeft ? " in place" : " on a copy"));
            SMVolSnapInfo job = jobRecord(12);
            MMSnapReply reply;
            EXPECT_EQ(service.volSnapRequest(2, c.request, job, reply), c.ok);
            EXPECT_EQ(job.getRemoteOp(), c.remoteOpAfter);
            EXPECT_EQ(job.getStatus(), c.status);
            EXPECT_EQ(job.getErrorString(), c.text);
            EXPECT_EQ(job.numOfVolume(), 1);
            // On success the reply stays empty even where the record carries a text, as "mounted"
            // does.
            EXPECT_EQ(reply.text, c.ok ? "" : c.text);
        }
    }
}

// Only where a throw must leave the record as it was sent does the operation
// run on a copy; the reply to a throw is the same either way.
TEST(LocalSnapService, WhatAThrowLeavesOnTheRecord)
{
    const SMVolSnapInfo* servedOn = nullptr;
    Operations operations;
    operations["mountVolumes"] = [&servedOn](RIRISnapHandler&, SMVolSnapInfo& a_record) -> bool {
        // Keeps only the address, to compare with the caller's record later. It must not be read
        // through, since a copy made for the request may no longer exist then.
        servedOn = &a_record;
        a_record.setStatus(1);
        throw KxException("mount", "state is inconsistent", "here.cpp", 3, 60409);
    };
    struct Case {
        LocalMMSnapService::OnThrow onThrow;
        bool onCallersRecord;
        int statusAfter;
    };
    // The operation sets status 1 before it throws. On a copy that change is lost and the caller
    // still sees 0; in place it remains and the caller sees 1.
    const Case kCases[] = {
        {LocalMMSnapService::OnThrow::KeepSent, false, 0},
        {LocalMMSnapService::OnThrow::KeepLeft, true, 1},
    };
    for (const Case& c : kCases) {
        LocalMMSnapService service(operations, nullptr, c.onThrow);
        SMVolSnapInfo job = jobRecord(4);
        MMSnapReply reply;
        EXPECT_FALSE(service.volSnapRequest(2, "mountVolumes", job, reply));
        EXPECT_EQ(reply.code, 60409);
        EXPECT_NE(reply.text.find("mountVolumes failed: mount: state is inconsistent"), std::string::npos)
            << reply.text;
        EXPECT_EQ(servedOn == &job, c.onCallersRecord);
        EXPECT_EQ(job.getStatus(), c.statusAfter);
        EXPECT_EQ(job.numOfVolume(), 1);
    }
}

// Served on the callers' own records, two jobs at once share nothing, and
// the requests each one's handler makes while it serves (its record's
// update and read, another job's forwarded step) are served inside it.
TEST(LocalSnapService, TwoJobsServedAtOnceOnTheCallersRecords)
{
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    Operations operations;
    operations["mountVolumes"] = [&](RIRISnapHandler&, SMVolSnapInfo& a_record) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            ++inside;
            changed.notify_all();
            // The same meeting point as in the earlier parallel test: neither job goes on until
            // both are being served.
            changed.wait(lock, [&] { return inside == 2; });
        }
        KXMMSnapAPI client(1);
        a_record.setStatus(a_record.getJobId() + 1000);
        if (!client.updateVolumeSnaps(a_record))
            return false;
        // A new record with the same id, so a matching status shows that the update can be read
        // back before the request has ended.
        SMVolSnapInfo asked = jobRecord(a_record.getJobId());
        if (!client.getVolumeSnaps(asked) || asked.getStatus() != a_record.getStatus())
            return false;
        // Jobs 20 and 21 each forward a job of their own, 120 and 121. The prepare operation gives
        // that job its own id as status, so an answer from the other thread would be noticed.
        SMVolSnapInfo other = jobRecord(a_record.getJobId() + 100);
        if (!client.processVolSnapOperation(SM_OP_PREPARE, other) || other.getStatus() != other.getJobId())
            return false;
        // Written after the update: the caller has it, the service does not.
        a_record.setErrorString("after the update");
        return true;
    };
    operations["prepareVolumeSnaps"] = [](RIRISnapHandler&, SMVolSnapInfo& a_record) {
        a_record.setStatus(a_record.getJobId());
        KXMMSnapAPI client(1);
        return client.updateVolumeSnaps(a_record);
    };
    LocalMMSnapService service(operations, nullptr, LocalMMSnapService::OnThrow::KeepLeft);
    ScopedMMSnapService use(service);
    SMVolSnapInfo jobs[2] = {jobRecord(20), jobRecord(21)};
    bool results[2] = {false, false};
    std::vector<std::thread> threads;
    // Each thread works on its own array elements, for the job and for the result, and they are
    // read only after the joins.
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&jobs, &results, i] { results[i] = KXMMSnapAPI(2).mountVolumes(jobs[i]); });
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(results[i]);
        EXPECT_EQ(jobs[i].getStatus(), 1020 + i);
        EXPECT_EQ(jobs[i].getErrorString(), "after the update");
        SMVolSnapInfo stored;
        ASSERT_TRUE(service.storedRecord(20 + i, stored));
        EXPECT_EQ(stored.getStatus(), 1020 + i);
        EXPECT_EQ(stored.getErrorString(), "") << "the service keeps the record as it was updated";
        // The forwarded job's record was stored as well, though the outer request only used its
        // answer.
        ASSERT_TRUE(service.storedRecord(120 + i, stored));
        EXPECT_EQ(stored.getStatus(), 120 + i);
    }
}

// Another job's delete served while a job's delete runs (inside it, or from
// another thread at the same time): once both have ended, only the record of
// the delete that ended last is still kept.
TEST(LocalSnapService, DeletesThatOverlapKeepOneDeletedJobsRecord)
{
    Operations operations;
    operations["mountVolumes"] = [](RIRISnapHandler&, SMVolSnapInfo& a_record) {
        return KXMMSnapAPI(1).updateVolumeSnaps(a_record);
    };
    // Job 31's delete writes its record, then job 32's delete runs inside it.
    operations["deleteVolumeSnaps"] = [](RIRISnapHandler&, SMVolSnapInfo& a_record) {
        if (!KXMMSnapAPI(1).updateVolumeSnaps(a_record))
            return false;
        SMVolSnapInfo other = jobRecord(32);
        // Only job 31 starts a second delete. For job 32 the first condition is already true,
        // which also keeps the deletes from nesting without end.
        return a_record.getJobId() != 31 || KXMMSnapAPI(1).deleteVolumeSnaps(other);
    };
    LocalMMSnapService service(operations, nullptr, LocalMMSnapService::OnThrow::KeepLeft);
    ScopedMMSnapService use(service);
    // Stores a record for both jobs first, as there would otherwise be nothing of job 32 to let
    // go.
    for (int id : {31, 32}) {
        SMVolSnapInfo job = jobRecord(id);
        ASSERT_TRUE(KXMMSnapAPI(2).mountVolumes(job));
    }
    SMVolSnapInfo job = jobRecord(31);
    // Job 31's delete starts first but ends last, since job 32's runs inside it. What counts is
    // the end: job 31's record is kept until another job comes, and job 32's is gone.
    ASSERT_TRUE(KXMMSnapAPI(2).deleteVolumeSnaps(job));
    SMVolSnapInfo stored;
    EXPECT_TRUE(service.storedRecord(31, stored)) << "the record of the delete that ended last is still answered";
    EXPECT_FALSE(service.storedRecord(32, stored)) << "a second deleted job's record is kept";
}

namespace {

// Settings whose record dump switches cannot be read: the way a dump that
// cannot be made (memory runs out while a large record is written out)
// shows at the end of a phase.
class DumpSwitchesThrow : public ConfigStore {
public:
    std::optional<std::string> get(const std::string& a_section, const std::string& a_name) override
    {
        // Only names beginning with this prefix throw. Other settings are answered from the inner
        // store, so a phase otherwise reads its configuration as usual.
        if (a_name.rfind("SM_DumpVolSnap_", 0) == 0)
            throw std::bad_alloc();
        return m_settings.get(a_section, a_name);
    }

private:
    MemoryConfigStore m_settings;  // installed first, then this one over it
    // Members are destroyed in reverse order, so this override is taken back while the inner store
    // still exists.
    ScopedConfigStore m_use{*this};
};

} // namespace

// A record dump that cannot be made does not change a phase's outcome: no
// phase lets the throw out, so the job's record served in place never
// stays half served behind a thrown request.
TEST(LocalSnapService, NoHandlerPhaseLetsADumpsThrowOut)
{
    CaptureLog log;
    DumpSwitchesThrow settings;
    LocalMMSnapService service;
    for (const auto& [name, operation] : LocalMMSnapService::handlerOperations()) {
        SCOPED_TRACE(name);
        SMVolSnapInfo job = jobRecord(52);
        MMSnapReply reply;
        // The result is ignored because a phase may well fail on such a bare job. Only the reply
        // counts: the service turns an exception that leaves an operation into reply text, so one
        // that escaped would be found there.
        service.volSnapRequest(2, name, job, reply);
        EXPECT_EQ(reply.text.find("bad_alloc"), std::string::npos) << reply.text;
    }
}

// The same for the remote copy phases, which the handler serves to its
// callers directly.
TEST(LocalSnapService, NoRemoteCopyPhaseLetsADumpsThrowOut)
{
    CaptureLog log;
    DumpSwitchesThrow settings;
    using Phase = bool (RIRISnapHandler::*)(SMVolSnapInfo&);
    for (Phase phase : {&RIRISnapHandler::prepareRemoteSnaps, &RIRISnapHandler::createRemoteSnaps,
                        &RIRISnapHandler::deleteRemoteSnaps}) {
        // A new handler for each phase, so an error left by one cannot affect the next.
        RIRISnapHandler handler;
        SMVolSnapInfo job = jobRecord(53);
        // No service stands between handler and caller here to turn a throw into a reply, so the
        // exception itself is checked for; the phase's result does not matter.
        EXPECT_NO_THROW((handler.*phase)(job));
    }
}
