/*
 * Runs the engine's thread worker, its thread pool and the serialising OS utility wrapper on
 * scripted work, and checks results, order and thread limits. In the worker tests, groups() builds
 * two-snapshot groups with one answer each, run() passes them to performOperation(), and
 * scripted() is called back for a group, records its first snapshot id and returns that group's
 * answer. Answers and records are file-level state, so they are cleared before each fixture test
 * and between table cases. The pool tests instead count calls through objects passed as the void*
 * argument.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "CaptureLog.h"
#include "EngineJobSupport.h"
#include "KxThreadPool.h"
#include "MemoryConfigStore.h"
#include "engine/EngineSnapInfo.h"
#include "engine/KXEngCoHGroup.h"
#include "engine/KXSerialOSUtil.h"
#include "engine/KXSnapEngineThreadWorker.h"

namespace {

// Scripted group entry points: the answer by the group's first snapshot id;
// the calls in the order they ran.
std::mutex g_mutex;
// Pool threads reach g_answers and g_called under g_mutex; groups() and the test bodies use them
// without it, before or after a run.
std::map<int, int> g_answers;
std::vector<int> g_called;

int scripted(KXSO::SnapInfo** a_snaps, short a_count, KXSO::KXOSUtil*)
{
    int first = a_count > 0 ? a_snaps[0]->getSnapNumber() : -1;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_called.push_back(first);
    // operator[] yields 0 for an id that has no entry, so an unscripted group would answer like a
    // successful one.
    return g_answers[first];
}

class WorkerTest : public ::testing::Test {
protected:
    // GroupResultsFoldIntoOneCode also calls this by hand for each case. It clears only the script
    // and the record; groups and job are reset separately there.
    void SetUp() override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_answers.clear();
        g_called.clear();
    }
    void TearDown() override { KXSnapEngine::releaseAllArray(m_groups); }

    // One group per answer, keyed so that map order is answer order; each
    // group holds two snapshots (ids 10*i and 10*i + 1).
    void groups(const std::vector<int>& a_answers)
    {
        for (size_t i = 0; i < a_answers.size(); ++i) {
            // Index 0 gives snapshots 10 and 11, index 1 gives 20 and 21. scripted() looks at the
            // first snapshot only, so the answer is stored under 10 or 20.
            int id = 10 * static_cast<int>(i + 1);
            m_job.addSnap(makeSnap({id, 1}), false);
            m_job.addSnap(makeSnap({id + 1, 1}), false);
            auto* group = new KXEngCoHGroup(1, static_cast<int>(i));
            group->addInKXSOSnapInfoArray(newEngineSnapInfo(m_job, id, EvEvent(1)));
            group->addInKXSOSnapInfoArray(newEngineSnapInfo(m_job, id + 1, EvEvent(1)));
            // The function is stored as an untyped pointer, so the compiler can't check it:
            // scripted() must keep the signature the engine calls through.
            group->setOperationKXSOFunPointer(reinterpret_cast<void*>(&scripted));
            // For 100 groups the suffix runs from 97 to 196, still one distinct char per group.
            // std::string compares chars as unsigned, so key order holds past 127 too.
            m_groups["1_" + std::string(1, static_cast<char>('a' + i))] = group;
            g_answers[id] = a_answers[i];
        }
    }

    KXSO::ResultCode run(KXSnapEngineThreadWorker& a_worker, int a_opType, bool a_partial)
    {
        // The worker reports through a pointer to this local, so the outcome has to be written
        // before performOperation() returns.
        KXSO::ResultCode result = KXSO::RESULT_PARTIAL;
        auto* request = new KXSnapEngineOperationrequest;
        request->setEngCoHGroup(&m_groups);
        request->setSnapOpType(a_opType);
        request->setIsPartialSnapRequest(a_partial);
        request->setKXSnapEngineThreadWorker(&a_worker);
        request->setResultCode(&result);
        a_worker.performOperation(request);
        return result;
    }

    SMVolSnapInfo m_job;
    KXEngCoHGroupMap m_groups;
};

// The table pins the fold: 1 is a failed group, so {0, 1, 0} is partial and {1, 1} a failure,
// while 2 alone already means partial. An answer of 7 fails when alone but leaves {0, 7} a
// success.
TEST_F(WorkerTest, GroupResultsFoldIntoOneCode)
{
    struct Case {
        std::vector<int> answers;
        KXSO::ResultCode wanted;
    };
    const Case cases[] = {
        {{0, 0, 0}, KXSO::RESULT_SUCCESS}, {{0, 1, 0}, KXSO::RESULT_PARTIAL}, {{1, 1}, KXSO::RESULT_FAILURE},
        {{2}, KXSO::RESULT_PARTIAL},       {{7}, KXSO::RESULT_FAILURE},       {{0, 7}, KXSO::RESULT_SUCCESS},
    };
    KXSnapEngineThreadWorker worker(1200, 10, 25, 1);
    for (const Case& c : cases) {
        SetUp();
        // Snapshot objects in the groups write their errors into the job they were built from, so
        // the old groups are released before m_job is replaced.
        KXSnapEngine::releaseAllArray(m_groups);
        m_groups.clear();
        m_job = SMVolSnapInfo();
        groups(c.answers);
        // The request is partial so that a failed group does not hold back later ones; each answer
        // then reaches the fold and the call count matches.
        EXPECT_EQ(run(worker, 2, true), c.wanted) << ::testing::PrintToString(c.answers);
        EXPECT_EQ(g_called.size(), c.answers.size());
    }
}

// The first group answers 1 on a request that is not partial. With one thread the second group has
// not started yet, so its function is not called and its snapshots 20 and 21 are marked with the
// error for operation type 2.
TEST_F(WorkerTest, AFailedGroupStopsTheGroupsThatStartAfterIt)
{
    KXSnapEngineThreadWorker oneThread(1200, 10, 1, 1);  // groups run in key order
    groups({1, 0});
    CaptureLog log;
    EXPECT_EQ(run(oneThread, 2, false), KXSO::RESULT_FAILURE);
    EXPECT_EQ(g_called, std::vector<int>{10});
    for (int id : {20, 21}) {
        EXPECT_EQ(m_job.findSnap(id)->getErrorCode(), 60002) << id;
        EXPECT_EQ(m_job.findSnap(id)->getErrorString(), "Failed to perform Mount operation") << id;
    }
    // Host 0 is the group that ran and failed; the skipped one was built with host 1. The text is
    // matched exactly, with its double space and trailing blanks.
    EXPECT_TRUE(log.contains(
        "For group engineId [1] and controlHostId [0], all snaps  failed to perform operation, OpType is [2]  "));
}

TEST_F(WorkerTest, APartialRequestRunsEveryGroup)
{
    KXSnapEngineThreadWorker oneThread(1200, 10, 1, 1);
    groups({1, 0});
    // Same answers as in the test above, but the failure of group 10 no longer stops group 20,
    // whose success turns the total from failure into partial.
    EXPECT_EQ(run(oneThread, 2, true), KXSO::RESULT_PARTIAL);
    EXPECT_EQ(g_called, (std::vector<int>{10, 20}));
}

TEST_F(WorkerTest, AnOperationTypeOutsideOneToSevenCallsNothing)
{
    KXSnapEngineThreadWorker worker(1200, 10, 4, 1);
    groups({0, 0});
    CaptureLog log;
    // Both groups are scripted to succeed, so the failure can only come from the rejected type,
    // and the partial flag does not soften it.
    EXPECT_EQ(run(worker, 9, true), KXSO::RESULT_FAILURE);
    EXPECT_TRUE(g_called.empty());
    EXPECT_TRUE(log.contains("operation not run, OpType is [9]"));
}

TEST_F(WorkerTest, HundredGroupsOnAFewThreadsAllRunOnce)
{
    KXSnapEngineThreadWorker worker(1200, 10, 3, 1);
    groups(std::vector<int>(100, 0));
    EXPECT_EQ(run(worker, 6, false), KXSO::RESULT_SUCCESS);
    // Threads finish in varying order, so the ids are compared as a multiset: it ignores order but
    // still shows a group that ran twice.
    std::multiset<int> called(g_called.begin(), g_called.end());
    EXPECT_EQ(called.size(), 100u);
    for (int i = 1; i <= 100; ++i)
        EXPECT_EQ(called.count(10 * i), 1u) << i;
    // 3 is the maximum given to the worker. Fewer threads are fine, since one thread can serve
    // many groups in turn.
    EXPECT_LE(worker.getThreadPool()->getThreadCount(), 3u);
}

// Types 1 to 7 each have their own code and text; 0, 8 and -1 lie just outside and must leave the
// snapshot at code 0 with empty text.
TEST(SetErrorForSnapInfo, CodesAndTextsByOperationType)
{
    struct Case {
        int op;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {1, 60004, "Failed to perform Delete operation"}, {2, 60002, "Failed to perform Mount operation"},
        {3, 60003, "Failed to perform Unmount operation"}, {4, 60005, "Failed to perform Revert operation"},
        {5, 62008, "Failed to perform Prepare operation"}, {6, 60001, "Failed to perform Create operation"},
        {7, 60039, "Failed to perform reconcile operation"}, {0, 0, ""}, {8, 0, ""}, {-1, 0, ""},
    };
    for (const Case& c : cases) {
        SMVolSnapInfo job = makeJob(c.op, {{1, 7}});
        KXSO::SnapInfo* snap = newEngineSnapInfo(job, 1, EvEvent(1));
        setErrorForSnapInfo(snap, c.op);
        delete snap;
        // Read after the snapshot object is deleted, so the error must have been written through
        // to the job's own snapshot.
        EXPECT_EQ(job.findSnap(1)->getErrorCode(), c.code) << c.op;
        EXPECT_EQ(job.findSnap(1)->getErrorString(), c.text) << c.op;
    }
}

TEST(UpdateThreadPoolParameters, AppliesOnlyChangedSettings)
{
    KXSnapEngineThreadWorker worker(1200, 10, 25, 1);
    EvEvent logger;
    {
        MemoryConfigStore store;
        store.set("~Pellam/", "nMinThreadCount", "3");
        // 25 equals the maximum the worker was built with, so it counts as unchanged and only the
        // new minimum is logged.
        store.set("~Pellam/", "nMaxThreadCount", "25");
        CaptureLog log;
        updateThreadPoolParameters(&worker, &logger);
        EXPECT_EQ(worker.getThreadPool()->getMinCount(), 3u);
        EXPECT_EQ(worker.getThreadPool()->getMaxCount(), 25u);
        EXPECT_EQ(log.texts(), std::vector<std::string>{"Updated minThreadCount to [3] "});
    }
    {
        MemoryConfigStore store;
        store.set("~Pellam/", "nIdleThreadTimeOut", "-1");
        store.set("~Pellam/", "nMaxThreadCount", "4");
        CaptureLog log;
        updateThreadPoolParameters(&worker, &logger);
        // The setting -1 ends up in an unsigned long and becomes its largest value, while the log
        // line shows the signed form.
        EXPECT_EQ(worker.getThreadPool()->getThreadTimeout(), static_cast<unsigned long>(-1L));
        EXPECT_EQ(worker.getThreadPool()->getMaxCount(), 4u);
        // The log order is that of the update function, maximum before timeout, although the store
        // was filled the other way round.
        EXPECT_EQ(log.texts(), (std::vector<std::string>{"Updated maxThreadCount to [4] ",
                                                         "Updated idle thread timeOut to [-1] "}));
    }
    EXPECT_EQ(worker.getThreadPool()->getName(), "KXSnapEngine");
}

// Eight threads ask for the worker at once, so a first call that is not synchronised could create
// two. The set folds equal pointers together, and one element means they all got the same worker.
TEST(EngineThreadWorker, OnePoolPerProcess)
{
    std::vector<std::future<KXSnapEngineThreadWorker*>> started;
    for (int i = 0; i < 8; ++i)
        started.push_back(std::async(std::launch::async, [] { return KXSnapEngine::engineThreadWorker(); }));
    std::set<KXSnapEngineThreadWorker*> workers;
    for (auto& worker : started)
        workers.insert(worker.get());
    ASSERT_EQ(workers.size(), 1u);
    EXPECT_EQ(*workers.begin(), KXSnapEngine::m_engineThreadWorker);
    KxThreadPool* pool = KXSnapEngine::m_engineThreadWorker->getThreadPool();
    EXPECT_EQ(pool->getName(), "KXSnapEngine");
    EXPECT_EQ(pool->getMaxCount(), 25u);
    EXPECT_EQ(pool->getMinCount(), 1u);
    EXPECT_EQ(pool->getThreadTimeout(), 1200u);
}

TEST(KxThreadPool, RunsEveryQueuedCallOnceAndDrainsOnDelete)
{
    std::atomic<int> runs{0};
    {
        // Leaving this scope destroys the pool, and its destructor has to run what is still
        // queued. The counter is declared outside so that it outlives those calls and is read
        // after them.
        KxThreadPool pool;
        pool.initThreadPool("t", 1200, 10, 4, 0);
        for (int i = 0; i < 500; ++i)
            pool.doWork([](void* a_count) -> void* { ++*static_cast<std::atomic<int>*>(a_count); return nullptr; },
                        &runs);
    }
    EXPECT_EQ(runs.load(), 500);
}

// Threads that end as soon as they are idle, batches of every size handed
// over from several callers at once and the thread counts changed meanwhile:
// every call still runs exactly once and each caller sees all of its own end.
TEST(KxThreadPool, BatchesFromSeveralCallersRunOnceWhileThreadsComeAndGo)
{
    KxThreadPool pool;
    pool.initThreadPool("t", 0, 10, 3, 0);
    struct Batch {
        std::mutex mutex;
        std::condition_variable done;
        int left = 0;
        // Sized once in the constructor and never resized, because atomics can be neither copied
        // nor moved.
        std::vector<std::atomic<int>> runs;
        explicit Batch(size_t a_size) : left(static_cast<int>(a_size)), runs(a_size) {}
    };
    struct Item {
        Batch* batch;
        size_t index;
    };
    auto body = [](void* a_item) -> void* {
        auto* item = static_cast<Item*>(a_item);
        ++item->batch->runs[item->index];
        // The notification is sent with the mutex held. Otherwise the caller could see zero,
        // return and destroy its stack-held Batch while notify_all is still using it.
        std::lock_guard<std::mutex> lock(item->batch->mutex);
        if (--item->batch->left == 0)
            item->batch->done.notify_all();
        return nullptr;
    };
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        for (unsigned int n = 0; !stop.load(); ++n) {
            // The maximum cycles through 1 to 5 and the minimum through 0 and 1, so the minimum
            // never exceeds the maximum: n = 5 gives 1 and 1.
            pool.setMaxCount(1 + n % 5);
            pool.setMinCount(n % 2);
            pool.setThreadTimeout(n % 3 == 0 ? 1 : 0);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&, c] {
            for (int round = 0; round < 150; ++round) {
                // Sizes cover 0 to 11: caller 0 gets 0, 7, 2, 9 and so on. An empty batch starts
                // with left at 0, so its wait ends at once without a notification.
                const size_t size = static_cast<size_t>((round * 7 + c) % 12);
                Batch batch(size);
                // Full size from the start, since the calls keep pointers to the elements and
                // growth would move them.
                std::vector<Item> items(size);
                std::vector<KxThreadPool::Call> calls;
                for (size_t i = 0; i < size; ++i) {
                    items[i] = Item{&batch, i};
                    // The unary plus turns the captureless lambda into the plain function pointer
                    // that a Call holds.
                    calls.emplace_back(+body, &items[i]);
                }
                if (round % 2)
                    pool.doWork(calls);
                else
                    for (const KxThreadPool::Call& call : calls)
                        pool.doWork(call.first, call.second);
                std::unique_lock<std::mutex> lock(batch.mutex);
                // The time limit turns a lost call into a counted error instead of a test that
                // hangs.
                if (!batch.done.wait_for(lock, std::chrono::seconds(20), [&] { return batch.left == 0; }))
                    ++wrong;
                for (const auto& runs : batch.runs)
                    if (runs.load() != 1)
                        ++wrong;
            }
        });
    for (std::thread& caller : callers)
        caller.join();
    // Stopped only after the callers have ended, so the settings keep changing through the last
    // batch.
    stop.store(true);
    changer.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Calls that each wait a while for all of them to run: they all meet only
// when the pool runs them at the same time, whether its threads are started
// for them or already idle, and whether they are handed over one at a time
// or together.
struct Rendezvous {
    std::mutex mutex;
    std::condition_variable changed;
    int wanted = 0;
    int arrived = 0;
    int met = 0;
    int ended = 0;
};

void* meet(void* a_rendezvous)
{
    auto* r = static_cast<Rendezvous*>(a_rendezvous);
    std::unique_lock<std::mutex> lock(r->mutex);
    ++r->arrived;
    r->changed.notify_all();
    // The limit keeps a pool that runs too few calls at once from blocking forever. With three
    // threads for four calls, at least one call times out before the fourth arrives, so met stays
    // below 4.
    if (r->changed.wait_for(lock, std::chrono::seconds(3), [&] { return r->arrived >= r->wanted; }))
        ++r->met;
    ++r->ended;
    r->changed.notify_all();
    return nullptr;
}

TEST(KxThreadPool, CallsThatWaitForEachOtherRunAtOnceOnStartedAndIdleThreads)
{
    constexpr int kThreads = 4;
    KxThreadPool pool;
    pool.initThreadPool("t", 1200, 10, kThreads, 0);
    // One pool serves all four rounds: the first finds no threads left from earlier work, later
    // ones can reuse idle threads.
    for (bool together : {false, true, true, false}) {
        Rendezvous r;
        r.wanted = kThreads;
        if (together)
            pool.doWork(std::vector<KxThreadPool::Call>(kThreads, KxThreadPool::Call(&meet, &r)));
        else
            for (int i = 0; i < kThreads; ++i)
                pool.doWork(&meet, &r);
        std::unique_lock<std::mutex> lock(r.mutex);
        // Waits for ended rather than met, so that a failed meeting also finishes and no call
        // still needs r when the round destroys it.
        r.changed.wait(lock, [&] { return r.ended == kThreads; });
        EXPECT_EQ(r.met, kThreads) << "handed over " << (together ? "together" : "one at a time");
    }
}

// An OS utility that counts callers inside it at once.
class CountingOSUtil : public KXSO::KXOSUtil {
public:
    long getJobID() const override
    {
        int inside = ++m_inside;
        int seen = m_most.load();
        // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once
        // the stored value is at least inside.
        while (inside > seen && !m_most.compare_exchange_weak(seen, inside)) {
        }
        // Yielding while counted as inside widens the window in which an overlapping caller would
        // push the maximum above 1.
        for (int i = 0; i < 2000; ++i)
            std::this_thread::yield();
        --m_inside;
        return 42;
    }
    int most() const { return m_most.load(); }

    // Only getJobID() takes part in the count; the overrides from here on return fixed values.
    bool refreshBus(const char*, const char**, const char**) override { return false; }
    int getDeviceList(const char*, const char*, char, int, char*) override { return 0; }
    KXSO::DeviceInfo getDeviceInfo(const char*, const char*) override { return KXSO::DeviceInfo(); }
    bool detectHBAlist(const char*, const char*, char*, short&, char*, short&, short&) override { return false; }
    bool detectHBA(const char*, const char*, char*, short&, bool&) override { return false; }
    bool getiSCSIInitiatorNodeName(const char*, char*, short&) override { return false; }
    short getTemporaryDirectoryName(char*, short&) override { return 0; }
    short getEngineID() override { return 0; }
    short getAppID() override { return 0; }
    int sendScsiCDB(const char*, void*, int, void*, int, bool, bool, void*, int, int) override { return 0; }
    bool executeOnRemoteMA(const std::string&) override { return false; }
    int GetPageInforForVMwareDevice(const char*, const char*, const char*, int, int, int, char, int, char*) override
    {
        return 0;
    }
    bool detectHBAlistForVMware(const char*, const char*, char*, short&, char*, short&, short&) override
    {
        return false;
    }
    int CheckDiskStatus(const char*) override { return 0; }
    bool cloneSnapEntriesForArray(KXSO::SnapInfo**, KXSO::SnapInfo**&) override { return false; }
    bool getSCSIInterfaceListv2(const std::string&, const std::string&, std::vector<std::string>&,
                                std::vector<std::string>&) override
    {
        return false;
    }
    bool getDeviceListv2(const std::string&, const std::string&, std::vector<std::string>&) override { return false; }
    bool getCloneVMNameForVMCentricSnap(const std::string&, const int&, const int&, std::string&) override
    {
        return false;
    }
    int GetPageInfoForVMwareDevicePRDM(const char*, const char*, const char*, int, int, int, char, int,
                                       char*) override
    {
        return 0;
    }
    bool getESXHostIPAddresses(const std::string&, std::vector<std::string>&) override { return false; }

private:
    mutable std::atomic<int> m_inside{0};
    mutable std::atomic<int> m_most{0};
};

TEST(SerialOSUtil, CallBacksFromSeveralThreadsRunOneAtATime)
{
    CountingOSUtil inner;
    KXSerialOSUtil serial(&inner);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i)
                EXPECT_EQ(serial.getJobID(), 42);
        });
    for (std::thread& thread : threads)
        thread.join();
    // Six threads make 120 calls in total; a maximum of 1 means no two of them were ever inside
    // together.
    EXPECT_EQ(inner.most(), 1);
    EXPECT_EQ(serial.inner(), &inner);
}

} // namespace
