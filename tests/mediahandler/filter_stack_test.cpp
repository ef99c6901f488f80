/*
 * Checks the layered operation stack, where filters hold the layers and link them, and the
 * test-clone layer turns a mount or unmount into a longer sequence for the layer below. CloneStack
 * puts that layer above a recording one, so a test can script a failure, call top(), and compare
 * the recorded calls, the flags seen during them and the flags left on the job. Further tests
 * cover ownership in KXSOFilterStack and how the KXSOInterface front picks its layers and treats
 * its logger.
 */
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HandlerTestSupport.h"
#include "EvEvent.h"
#include "KXSOInterface.h"
#include "SMDFMReportInfo.h"
#include "SMVolSnapInfo.h"

namespace {

// A layer that records the operations it gets, in a log shared with the
// test, and answers from a script.
class RecordingLayer : public KXSOInterfaceBase {
public:
    RecordingLayer(std::vector<std::string>& a_calls, std::vector<int>& a_actionFlags)
        : KXSOInterfaceBase(nullptr), m_calls(a_calls), m_actionFlags(a_actionFlags)
    {
    }
    std::string failOn;
    std::string throwOn;

    // Logs the call before the scripted throw or failure, so the failing operation is listed too.
    // The action flags are copied now because the layer above restores them before the test can
    // look. Calls without a record add no flags, so the two lists match by index only while each
    // call carries one.
    bool answer(const std::string& a_name, SMVolSnapInfo* a_record)
    {
        m_calls.push_back(a_name);
        if (a_record)
            m_actionFlags.push_back(a_record->getSnapActionFlags());
        if (a_name == throwOn)
            throw std::runtime_error("layer failed");
        return a_name != failOn;
    }
    bool prepareVolumeSnaps(SMVolSnapInfo& a_r) override { return answer("prepare", &a_r); }
    bool prepareRemoteSnaps(SMVolSnapInfo& a_r) override { return answer("prepareRemote", &a_r); }
    bool preCreateVolumeSnaps(SMVolSnapInfo& a_r) override { return answer("preCreate", &a_r); }
    bool createVolumeSnaps(SMVolSnapInfo& a_r) override { return answer("create", &a_r); }
    bool createRemoteSnaps(SMVolSnapInfo& a_r) override { return answer("createRemote", &a_r); }
    bool postCreateVolumeSnaps(SMVolSnapInfo& a_r) override { return answer("postCreate", &a_r); }
    bool deleteVolumeSnaps(SMVolSnapInfo& a_r) override { return answer("delete", &a_r); }
    bool deleteRemoteSnaps(SMVolSnapInfo& a_r) override { return answer("deleteRemote", &a_r); }
    bool mountVolumes(SMVolSnapInfo& a_r) override { return answer("mount", &a_r); }
    bool unmountVolumes(SMVolSnapInfo& a_r) override { return answer("unmount", &a_r); }
    bool revertVolumeSnaps(SMVolSnapInfo& a_r) override { return answer("revert", &a_r); }
    bool reconVolumeSnaps(SMVolSnapInfo& a_r) override { return answer("recon", &a_r); }
    bool execVolumeSnaps(SMVolSnapInfo& a_r) override { return answer("exec", &a_r); }
    bool updateVolSnapInfo(SMVolSnapInfo& a_r) override { return answer("update", &a_r); }
    bool getArrayInfo(SMVolSnapInfo2&) override { return answer("arrays", nullptr); }
    bool getDFMReportInfo(SMDFMReportInfo&) override { return answer("report", nullptr); }
    int getErrCode() override { return 60409; }
    int getErrCodeAndStr(std::string& a_text) override
    {
        a_text = "mount failed";
        return 60409;
    }
    bool pruneDatasetsAndMembers(SMDataSetAndMemberPruneInfo&) override { return answer("prune", nullptr); }
    bool processVPDInfo(SMVolSnapInfo& a_r) override { return answer("vpd", &a_r); }

private:
    std::vector<std::string>& m_calls;
    std::vector<int>& m_actionFlags;
};

// The test-clone layer above a recording layer, linked as the front links them.
struct CloneStack {
    // Both filters are linked before initialize hands each layer its own filter, through which the
    // clone layer reaches the one below. The plain pointer bottom is for scripting; its filter
    // owns the object.
    CloneStack()
    {
        auto* clone = new KXSOInterfaceTestClone(&logger);
        bottom = new RecordingLayer(calls, actionFlags);
        upper = std::make_unique<KXSOFilter<KXSOInterfaceBase>>("KXSO_TEST_CLONE", clone);
        lower = std::make_unique<KXSOFilter<KXSOInterfaceBase>>("KXSO_BOTTOM", bottom);
        upper->setLowerFilter(lower.get());
        lower->setUpperFilter(upper.get());
        clone->initialize(upper.get());
        bottom->initialize(lower.get());
    }
    KXSOInterfaceBase& top() { return *upper->getContents(); }

    EvEvent logger{42};
    // Both vectors must stay declared before the filters: members are destroyed in reverse order,
    // and the recording layer holds references to them.
    std::vector<std::string> calls;
    std::vector<int> actionFlags;
    RecordingLayer* bottom;
    std::unique_ptr<KXSOFilter<KXSOInterfaceBase>> upper;
    std::unique_ptr<KXSOFilter<KXSOInterfaceBase>> lower;
};

// Action flag 0x800 is what makes the front choose the test-clone layer. Volume flags 0x81 hold
// two bits, of which a clone mount clears 0x80 and leaves 0x1.
SMVolSnapInfo cloneJob(int a_engineId)
{
    SMVolSnapInfo job;
    job.setSnapShotEngineId(a_engineId);
    job.setSnapActionFlags(0x800);
    for (int id = 1; id <= 2; ++id) {
        SMVolumeInfo volume;
        volume.setSMVolumeId(id);
        volume.setVolumeFlags(0x81);
        job.addVolume(volume, false);
        SMSnapInfo snap;
        snap.setSMSnapId(id);
        job.addSnap(snap, false);
    }
    return job;
}

// Engine 4 takes the persistent path, where one mount from above becomes four calls below, since
// the snapshots must be created before they can be mounted.
TEST(TestCloneFilter, APersistentCloneIsPreparedUpdatedCreatedThenMounted)
{
    CaptureLog log;
    CloneStack stack;
    SMVolSnapInfo job = cloneJob(4);
    EXPECT_TRUE(stack.top().mountVolumes(job));
    EXPECT_EQ(stack.calls, (std::vector<std::string>{"prepare", "update", "create", "mount"}));
    ASSERT_EQ(stack.actionFlags.size(), 4u);
    // Each of the four calls carries a record, so index 1 is the update and index 2 the create.
    EXPECT_EQ(stack.actionFlags[1] & 0x02000000, 0x02000000);  // only during the update
    EXPECT_EQ(stack.actionFlags[2] & 0x02000000, 0);
    EXPECT_EQ(job.getSnapActionFlags(), 0x800);
    for (auto snap = job.snapListBegin(); snap != job.snapListEnd(); ++snap)
        EXPECT_EQ(snap->getSnapFlags(), 0x10000);
    for (auto volume = job.volumeListBegin(); volume != job.volumeListEnd(); ++volume)
        EXPECT_EQ(volume->getVolumeFlags(), 0x1);
    EXPECT_TRUE(log.contains("Snap flag set for Persistent Test Clone"));
}

// Engine 7 takes the short path: nothing is prepared or created, the snapshots are marked 0x8000
// instead of 0x10000, and the mount goes straight down.
TEST(TestCloneFilter, ANonPersistentCloneIsMarkedAndMountedOnce)
{
    CaptureLog log;
    CloneStack stack;
    SMVolSnapInfo job = cloneJob(7);
    EXPECT_TRUE(stack.top().mountVolumes(job));
    EXPECT_EQ(stack.calls, (std::vector<std::string>{"mount"}));
    for (auto snap = job.snapListBegin(); snap != job.snapListEnd(); ++snap)
        EXPECT_EQ(snap->getSnapFlags(), 0x8000);
    EXPECT_EQ(job.volumeListBegin()->getVolumeFlags(), 0x1);
    EXPECT_TRUE(log.contains("Snap flag set for Non-persistent Test Clone"));
    EXPECT_EQ(levelOf(log, "Snap flag set for Non-persistent Test Clone"), 2);
}

// A false answer ends the sequence, so no mount follows a failed stage. The temporary bit
// 0x02000000 must be gone whichever stage failed, or the job would carry it into later operations.
TEST(TestCloneFilter, APersistentCloneStopsAtTheFirstFailure)
{
    struct Case {
        const char* failOn;
        std::vector<std::string> calls;
    };
    const Case kCases[] = {
        {"prepare", {"prepare"}},
        {"update", {"prepare", "update"}},
        {"create", {"prepare", "update", "create"}},
    };
    for (const Case& c : kCases) {
        CloneStack stack;
        stack.bottom->failOn = c.failOn;
        SMVolSnapInfo job = cloneJob(47);
        EXPECT_FALSE(stack.top().mountVolumes(job)) << c.failOn;
        EXPECT_EQ(stack.calls, c.calls) << c.failOn;
        EXPECT_EQ(job.getSnapActionFlags(), 0x800) << c.failOn;
    }
    // A throwing update still clears the flag, and the layer answers false.
    CloneStack stack;
    stack.bottom->throwOn = "update";
    SMVolSnapInfo job = cloneJob(5);
    EXPECT_FALSE(stack.top().mountVolumes(job));
    EXPECT_EQ(job.getSnapActionFlags(), 0x800);
}

// Engine 28 is persistent, so the snapshots made for the clone are deleted after the unmount; when
// that fails they may still be in use and are kept. For engine 7 the unmount is passed down alone.
TEST(TestCloneFilter, APersistentUnmountDeletesOnlyAfterASuccessfulUnmount)
{
    CloneStack stack;
    SMVolSnapInfo job = cloneJob(28);
    EXPECT_TRUE(stack.top().unmountVolumes(job));
    EXPECT_EQ(stack.calls, (std::vector<std::string>{"unmount", "delete"}));

    CloneStack failing;
    failing.bottom->failOn = "unmount";
    EXPECT_FALSE(failing.top().unmountVolumes(job));
    EXPECT_EQ(failing.calls, (std::vector<std::string>{"unmount"}));

    CloneStack plain;
    SMVolSnapInfo other = cloneJob(7);
    EXPECT_TRUE(plain.top().unmountVolumes(other));
    EXPECT_EQ(plain.calls, (std::vector<std::string>{"unmount"}));
}

// Called directly, prepare goes down once without the update and create that a mount would add.
// The error code and text come from the recording layer.
TEST(TestCloneFilter, PassesEverythingElseDownAndReadsErrorsFromBelow)
{
    CloneStack stack;
    SMVolSnapInfo job = cloneJob(4);
    EXPECT_TRUE(stack.top().prepareVolumeSnaps(job));
    EXPECT_TRUE(stack.top().reconVolumeSnaps(job));
    SMDFMReportInfo report;
    EXPECT_TRUE(stack.top().getDFMReportInfo(report));
    EXPECT_EQ(stack.calls, (std::vector<std::string>{"prepare", "recon", "report"}));
    std::string text;
    EXPECT_EQ(stack.top().getErrCodeAndStr(text), 60409);
    EXPECT_EQ(text, "mount failed");
}

TEST(FilterStack, LinksAppendedFiltersAndDeletesThemAll)
{
    // A local class can't use the function's ordinary locals, so the counter is static; its value
    // outlives a run and needs the reset below.
    static int deleted = 0;
    struct Counted {
        ~Counted() { ++deleted; }
    };
    deleted = 0;
    {
        KXSOFilterStack<Counted> stack;
        EXPECT_EQ(stack.getHighestInterface(), nullptr);
        auto* first = new KXSOFilter<Counted>("one", new Counted);
        auto* second = new KXSOFilter<Counted>("two", new Counted);
        // Each call appends below the current lowest filter, so the first one added stays the
        // highest.
        stack.setLowestFilter(first);
        stack.setLowestFilter(second);
        EXPECT_EQ(stack.getHighestFilter(), first);
        EXPECT_EQ(first->getLowerFilter(), second);
        EXPECT_EQ(second->getLowerFilter(), nullptr);
        EXPECT_EQ(stack.getHighestInterface(), first->getContents());
    }
    // The stack deletes its filters and each filter its contents, which gives one count for each
    // of the two.
    EXPECT_EQ(deleted, 2);
}

// Before the stack exists, error queries answer 0 and leave the text alone. A report call carries
// no job, so it builds a stack with the bottom layer only, and a later job with 0x800 doesn't
// change it. A second front that sees the same job first does get the clone layer.
TEST(KXSOInterfaceFront, BuildsItsStackFromTheFirstRecordOnly)
{
    CaptureLog log;
    KXSOInterface front;
    std::string text = "untouched";
    EXPECT_EQ(front.getErrCode(), 0);
    EXPECT_EQ(front.getErrCodeAndStr(text), 0);
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(front.topFilterName(), "");

    SMDFMReportInfo report;
    front.getDFMReportInfo(report);
    EXPECT_EQ(front.topFilterName(), "KXSO_BOTTOM");
    SMVolSnapInfo job = cloneJob(7);
    front.isInitialized(job);
    EXPECT_EQ(front.topFilterName(), "KXSO_BOTTOM");  // no test clone after the fact
    EXPECT_TRUE(log.contains("In KXSOInterface::getDFMReportInfo"));

    KXSOInterface clone;
    clone.isInitialized(job);
    EXPECT_EQ(clone.topFilterName(), "KXSO_TEST_CLONE");
    // 0xC is 0x4 + 0x8: the 0x4 bit is there either way, and action flag 0x800 adds 0x8.
    EXPECT_EQ(KXSOInterface::buildFilterFlags(job), 0xCul);
    job.setSnapActionFlags(0);
    EXPECT_EQ(KXSOInterface::buildFilterFlags(job), 0x4ul);
}

TEST(KXSOInterfaceFront, OwnsOnlyALoggerItCreated)
{
    CaptureLog log;
    auto* logger = new EvEvent(77);
    {
        KXSOInterface front(logger);
        EXPECT_EQ(front.getLogger(), logger);
    }
    // The front must leave a logger it was given alone; this read and the delete below both need
    // the object to be still there.
    EXPECT_EQ(logger->getJobId(), 77);  // still alive
    delete logger;
    {
        KXSOInterface own(nullptr);
        EXPECT_NE(own.getLogger(), nullptr);
    }
    EXPECT_TRUE(log.contains("No logger passed so creating new logger"));
}

} // namespace
