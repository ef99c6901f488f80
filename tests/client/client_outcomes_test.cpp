/*
 * Checks that what the client reports matches what happened when an operation fails, wholly or in
 * part. Tests script the central server or the in-process side, run a whole operation on a job and
 * compare the event ids posted for its volumes. An operation refused outright counts as failed for
 * its volumes even if they carry no error of their own, while an answer that names the failed
 * volume leaves the other as done. Further tests cover the code left by a failed create, the sleep
 * between mount tries, and answers that do not match the request.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "ClientRoad.h"
#include "KXSnapClientAPIInternal.h"
#include "MMS2BaseError.h"

namespace {

constexpr unsigned int kCreateOk = 0x200001F8;
constexpr unsigned int kCreateFailed = 0x200001F7;
constexpr unsigned int kRemoteCreateFailed = 0x20000202;
constexpr unsigned int kRevertFailed = 0x2000017D;
constexpr unsigned int kFileRevertFailed = 0x200001A6;
constexpr unsigned int kDeleteOk = 0x2000017E;
constexpr unsigned int kDeleteFailed = 0x2000017F;

using Ids = std::vector<unsigned int>;

// Two volumes in pairs of their own (subclients 5 and 6), so the create
// events report each volume.
SMVolSnapInfo twoPairJob()
{
    SMVolSnapInfo job = validClientJob(2);
    job.findVolume(2)->setAppId(6);
    return job;
}

// The central server refuses a_request; a_failVolume > 0 gives that volume
// an error of its own in the answer.
void refuse(FakeMMSnapService& a_service, const std::string& a_request, int a_failVolume)
{
    // Both values are captured by copy because the handler runs after this function has returned.
    // Requests with another name succeed. The volume's error goes into the answered record, while
    // the reply code and the false result refuse the request as a whole.
    a_service.onVolSnapRequest = [a_request, a_failVolume](const std::string& a_name, SMVolSnapInfo& a_job,
                                                           MMSnapReply& a_reply) {
        if (a_name != a_request)
            return true;
        if (a_failVolume > 0)
            a_job.findVolume(a_failVolume)->setErrorCode(60408);
        a_reply.code = 60408;
        return false;
    };
}

// The fakes are a base class, so they are constructed before the client member and destroyed after
// it.
struct Outcomes : ::testing::Test, ClientRoadFakes {
    KXSnapClientAPIInternal client;
};

} // namespace

TEST_F(Outcomes, AFailedOperationPostsNoSuccessForAVolumeItDidNotComplete)
{
    struct Case {
        const char* name;
        std::function<void(ClientRoadFakes&, SMVolSnapInfo&)> setUp;
        std::function<bool(KXSnapClientAPIInternal&, SMVolSnapInfo&)> run;
        Ids events;
    };
    // The file revert case captures this list by reference, so it has to outlive the table.
    std::list<FileInfo_t> files;
    auto create = [](KXSnapClientAPIInternal& a_c, SMVolSnapInfo& a_j) { return a_c.createVolumeSnaps(a_j); };
    auto remove = [](KXSnapClientAPIInternal& a_c, SMVolSnapInfo& a_j) { return a_c.deleteVolumeSnaps(a_j); };
    auto revert = [](KXSnapClientAPIInternal& a_c, SMVolSnapInfo& a_j) { return a_c.revertVolumeSnaps(a_j); };
    auto remoteCreate = [](KXSnapClientAPIInternal& a_c, SMVolSnapInfo& a_j) { return a_c.createRemoteSnaps(a_j); };
    auto remoteDelete = [](KXSnapClientAPIInternal& a_c, SMVolSnapInfo& a_j) { return a_c.deleteRemoteSnaps(a_j); };
    // Expected ids are in volume order. Emptying the path of volume 2 alone fails both volumes,
    // since validation refuses the job as a whole.
    const Case kCases[] = {
        {"create refused by validation",
         [](ClientRoadFakes&, SMVolSnapInfo& a_job) { a_job.findVolume(2)->setSourcePath(""); }, create,
         Ids{kCreateFailed, kCreateFailed}},
        {"create whose pre-create failed",
         [](ClientRoadFakes&, SMVolSnapInfo& a_job) { a_job.snapListBegin()->setSnapFlags(0x4000000); },
         create,
         // pre-create's and create's failure events, every volume failed
         Ids{kCreateFailed, kCreateFailed, kCreateFailed, kCreateFailed}},
        {"delete refused by the central server", [](ClientRoadFakes& a_f, SMVolSnapInfo&) {
             refuse(a_f.service, "deleteVolumeSnaps", 0);
         },
         remove, Ids{kDeleteFailed, kDeleteFailed}},
        {"delete whose answer failed one volume", [](ClientRoadFakes& a_f, SMVolSnapInfo&) {
             // Volume 2 gets its own error in the answer, so it is reported as failed and volume 1
             // as deleted, though the call itself returns false.
             refuse(a_f.service, "deleteVolumeSnaps", 2);
         },
         remove, Ids{kDeleteOk, kDeleteFailed}},
        {"delete of mixed volume ids", [](ClientRoadFakes&, SMVolSnapInfo& a_job) {
             a_job.findVolume(2)->setSMVolumeId(-1);
         },
         remove, Ids{kDeleteFailed, kDeleteFailed}},
        {"remote delete refused", [](ClientRoadFakes& a_f, SMVolSnapInfo&) {
             refuse(a_f.service, "deleteRemoteSnaps", 0);
         },
         remoteDelete, Ids{kDeleteFailed, kDeleteFailed}},
        {"revert refused", [](ClientRoadFakes& a_f, SMVolSnapInfo&) {
             refuse(a_f.service, "revertVolumeSnaps", 0);
         },
         revert, Ids{kRevertFailed, kRevertFailed}},
        {"revert refused by validation",
         [](ClientRoadFakes&, SMVolSnapInfo& a_job) { a_job.setSnapShotEngineId(0); }, revert,
         Ids{kRevertFailed, kRevertFailed}},
        {"file revert refused", [](ClientRoadFakes& a_f, SMVolSnapInfo&) {
             // A file revert travels as the same request as a volume revert but reports under its
             // own event id.
             refuse(a_f.service, "revertVolumeSnaps", 0);
         },
         [&files](KXSnapClientAPIInternal& a_c, SMVolSnapInfo& a_j) { return a_c.revertFiles(a_j, files); },
         Ids{kFileRevertFailed, kFileRevertFailed}},
        {"remote create refused by validation",
         [](ClientRoadFakes&, SMVolSnapInfo& a_job) { a_job.findVolume(1)->setSourcePath(""); }, remoteCreate,
         Ids{kRemoteCreateFailed, kRemoteCreateFailed}},
    };
    for (const Case& c : kCases) {
        // New fakes, client and job for each case keep events and errors from carrying over. The
        // fakes come first so that the client is destroyed before them.
        ClientRoadFakes fakes;
        KXSnapClientAPIInternal api;
        SMVolSnapInfo job = twoPairJob();
        c.setUp(fakes, job);
        FakeInProcess local;
        local.errCode = 60407;
        // Serves the pre-create case, where the snapshot flag 0x4000000 makes the create run this
        // step first.
        local.answers["preCreate"] = [](SMVolSnapInfo&) { return false; };
        EXPECT_FALSE(c.run(api, job)) << c.name;
        Ids events;  // without the pending reason's event
        for (unsigned int id : fakes.eventIds())
            if (id != 0x20000188)
                events.push_back(id);
        EXPECT_EQ(events, c.events) << c.name;
    }
}

TEST_F(Outcomes, APartialCreateReportsTheVolumesItFailedAsFailed)
{
    ScriptedArbiter arbiter({3, 1});
    FakeInProcess local;
    local.errCode = 60501;
    // The in-process create fails with 60501, which is taken here as partly done, so the client's
    // call returns true. Snapshot status 5 counts as created and 7 as failed: volume 1 posts
    // 0x200001F8 and volume 2 posts 0x200001F7.
    local.answers["create"] = [](SMVolSnapInfo& a_job) {
        a_job.findSnap(101)->setSnapStatus(5);
        a_job.findSnap(102)->setSnapStatus(7);
        return false;
    };
    SMVolSnapInfo job = twoPairJob();
    job.setAppTypeId(13);
    job.snapListBegin()->setSnapFlagsEx(0x80);
    EXPECT_TRUE(client.createVolumeSnaps(job));
    EXPECT_EQ(eventIds(), (Ids{kCreateOk, kCreateFailed}));

    // A later request on the same object starts from its own outcome.
    SMVolSnapInfo remove = twoPairJob();
    // Volume 2 failed in the create, volume 1 fails here. Getting failed and then ok shows that
    // the earlier outcome is not reused.
    refuse(service, "deleteVolumeSnaps", 1);
    EXPECT_FALSE(client.deleteVolumeSnaps(remove));
    // Kept in a variable so that both iterators below belong to one vector; the first two ids are
    // the create's.
    const Ids all = eventIds();
    EXPECT_EQ(Ids(all.begin() + 2, all.end()), (Ids{kDeleteFailed, kDeleteOk}));
}

TEST_F(Outcomes, PostInfoEventOnItsOwnKeepsEachVolumesOutcome)
{
    // Outside an operation the record's error does not spread to its volumes: with 60408 on the
    // record and on volume 2, volume 1 still posts success. The kind of event comes from the
    // record's operation type.
    SMVolSnapInfo job = twoPairJob();
    job.setSnapOpType(SM_OP_CREATE);
    job.setErrorCode(60408);
    job.findVolume(2)->setErrorCode(60408);
    EXPECT_TRUE(client.postInfoEvent(job));
    EXPECT_EQ(eventIds(), (Ids{kCreateOk, kCreateFailed}));
}

TEST_F(Outcomes, ACreateInWhichEveryVolumeFailedCarriesACode)
{
    struct Case {
        int localCode;
        const char* localText;
        int jobCode;
        int wantCode;
    };
    // The code comes from wherever one was left: the in-process side in the first row, the record
    // in the second, and 60408 when neither has one. In the last two rows the in-process create
    // returns true, so the failure shows in the snapshot statuses.
    const Case kCases[] = {
        {60501, "partial", 0, 60501},
        {0, "", 60409, 60409},
        {0, "", 0, 60408},
    };
    for (const Case& c : kCases) {
        ClientRoadFakes fakes;
        ScriptedArbiter arbiter({3, 1});
        FakeInProcess local;
        local.errCode = c.localCode;
        local.errText = c.localText;
        const bool fails = c.localCode != 0;
        const int jobCode = c.jobCode;
        local.answers["create"] = [fails, jobCode](SMVolSnapInfo& a_job) {
            for (auto it = a_job.snapListBegin(); it != a_job.snapListEnd(); ++it)
                it->setSnapStatus(7);
            if (jobCode)
                a_job.setErrorCode(jobCode);
            return !fails;
        };
        KXSnapClientAPIInternal api;
        SMVolSnapInfo job = validClientJob(2);
        job.setAppTypeId(13);
        job.snapListBegin()->setSnapFlagsEx(0x80);
        ASSERT_TRUE(api.initialize(SM_OP_CREATE, "t", job));
        EXPECT_FALSE(api.createVolumeSnaps()) << c.wantCode;
        EXPECT_EQ(api.getErrCode(), c.wantCode);
        EXPECT_EQ(job.getErrorCode(), c.wantCode);
        EXPECT_FALSE(job.getErrorString().empty()) << c.wantCode;
        if (c.localText[0]) {
            EXPECT_EQ(job.getErrorString(), c.localText);
        }
    }
}

TEST_F(Outcomes, ALongMountRetryIntervalSleepsItsFullLength)
{
    config.set("~Pellam/", "nSnapMountingRetryCount", "2");
    // The interval is in minutes: 2147483647 times 60000 is 128849018820000 milliseconds, far
    // beyond 32 bits, so the product needs a 64-bit type. With a count of 2 the total is one
    // interval. The fake clock records the sleeps, and they are summed so that the wait may come
    // in several pieces.
    config.set("~Pellam/", "nSnapMountingRetryInterval", "2147483647");
    service.onVolSnapRequest = [](const std::string&, SMVolSnapInfo& a_job, MMSnapReply&) {
        a_job.setErrorCode(60207);
        return false;
    };
    SMVolSnapInfo job = validClientJob(1);
    EXPECT_FALSE(client.mountVolumes(job));
    std::chrono::milliseconds total(0);
    for (auto slept : clock.sleeps())
        total += slept;
    EXPECT_EQ(total.count(), 2147483647LL * 60000);
}

TEST_F(Outcomes, TheZoningCheckOfAJobWithoutVolumesFails)
{
    SMVolSnapInfo job;
    client.initialize(SM_OP_GET, "t", job);
    // Having no volume to check is a failure with 60114, not a success.
    EXPECT_FALSE(client.checkZoningInfoInSMVolumeInfo());
    EXPECT_EQ(client.getErrCode(), 60114);
}

TEST_F(Outcomes, AnAnswerAboutAnotherJobIsRefused)
{
    struct Case {
        const char* name;
        std::function<void(SMVolSnapInfo&)> answer;
        bool taken;
    };
    // An answer must keep the request's job id and its volume ids. Dropping volume 2, adding
    // volume 9 or changing id 2 to 7 breaks that, even though the last leaves the count at two. A
    // snapshot may be added.
    const Case kCases[] = {
        {"as asked", [](SMVolSnapInfo&) {}, true},
        {"another job id", [](SMVolSnapInfo& a_job) { a_job.setJobId(501); }, false},
        {"a volume dropped", [](SMVolSnapInfo& a_job) { a_job.deleteVolume(2); }, false},
        {"a volume added",
         [](SMVolSnapInfo& a_job) {
             SMVolumeInfo extra;
             extra.setSMVolumeId(9);
             a_job.addVolume(extra, false);
         },
         false},
        {"a volume id changed", [](SMVolSnapInfo& a_job) { a_job.findVolume(2)->setSMVolumeId(7); }, false},
        {"a snapshot added with an id",
         [](SMVolSnapInfo& a_job) {
             SMSnapInfo snap;
             snap.setSMSnapId(300);
             a_job.addSnap(snap, false);
         },
         true},
    };
    for (const Case& c : kCases) {
        for (const char* request : {"deleteVolumeSnaps", "revertVolumeSnaps", "getVolumeSnaps"}) {
            ClientRoadFakes fakes;
            auto change = c.answer;
            // The service reports success in each case, so a refusal comes from the client's own
            // comparison. One handler serves the three requests because it ignores the name.
            fakes.service.onVolSnapRequest = [change](const std::string&, SMVolSnapInfo& a_job, MMSnapReply&) {
                change(a_job);
                return true;
            };
            KXSnapClientAPIInternal api;
            SMVolSnapInfo job = validClientJob(2);
            const std::string name = request;
            const bool ok = name == "deleteVolumeSnaps"   ? api.deleteVolumeSnaps(job)
                            : name == "revertVolumeSnaps" ? api.revertVolumeSnaps(job)
                                                          : api.getVolumeSnaps(job);
            // The record the get fills has no request to match.
            const bool taken = c.taken || name == "getVolumeSnaps";
            EXPECT_EQ(ok, taken) << c.name << " " << request;
            if (!taken) {
                EXPECT_EQ(api.getErrCode(), MMS2BaseError::kAnswerNotForRequest) << c.name;
                EXPECT_TRUE(fakes.logged("does not keep the request's")) << c.name;
            }
        }
    }
}
