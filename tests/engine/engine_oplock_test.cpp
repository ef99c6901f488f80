/*
 * Tests the lock that surrounds an engine's plug-in operations. The process's switches and one
 * stored setting decide between no lock, a queue shared by all engines of the process, and a named
 * mutex for the whole host. Each test sets the switches, takes the lock and probes from another
 * thread whether the queue or the mutex is held. The log tells an explicit unlock, which writes a
 * line, from a release at scope end, which does not.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "CaptureLog.h"
#include "EngineTestSupport.h"
#include "KxException.h"
#include "SMSnapInfo.h"
#include "SMVolSnapInfo.h"
#include "TempDir.h"
#include "engine/KXEngineOpLock.h"

namespace {

// Sets the process's lock switches for a test and puts them back.
class ScopedLockSwitches {
public:
    // The initializers copy the old values before the body overwrites them, so nested or
    // successive uses each restore what they found.
    ScopedLockSwitches(int a_map, int a_revert) : m_map(lockMap), m_revert(lockRevert)
    {
        lockMap = a_map;
        lockRevert = a_revert;
    }
    ~ScopedLockSwitches()
    {
        lockMap = m_map;
        lockRevert = m_revert;
    }

private:
    int m_map, m_revert;
};

// Probes from a fresh thread, since the calling thread may be the holder and the question is
// whether others are kept out. TryLock does not wait, and a lock gained by the probe is given back
// at once, so the probe leaves the queue as it was.
bool queueHeldElsewhere()
{
    return std::async(std::launch::async, [] {
               if (!KXSnapEngine::m_engineOopMonitorLockQ.TryLock())
                   return true;
               KXSnapEngine::m_engineOopMonitorLockQ.Unlock();
               return false;
           }).get();
}

// Opens the mutex by name through an object of its own, just as another process would, so the
// answer does not depend on the lock object under test.
bool namedMutexHeldElsewhere()
{
    return std::async(std::launch::async, [] {
               FXNamedMutex other("Zozadi-ZURavuZovoziRu");
               if (!other.TryLock())
                   return true;
               other.Unlock();
               return false;
           }).get();
}

TEST(EngineOpLock, ChoosesNoneTheQueueOrTheNamedMutex)
{
    struct Case {
        int map, revert;
        KXEngineOp op;
        const char* sync;  // nSnapProcessSyncOperations, null when absent
        bool queue, mutex;
        std::vector<std::string> lines;
    };
    // The map switch governs the map and unmap operations, the revert switch both reverts. A
    // switch that is off wins over the setting: UnmapAll with "1" logs the setting but holds
    // nothing. With the switch on, an absent setting or "0" selects the queue, and "2" selects the
    // mutex just as "1" would.
    const Case cases[] = {
        {0, 1, KXEngineOp::Map, nullptr, false, false, {}},
        {0, 1, KXEngineOp::UnmapAll, "1", false, false,
         {"Sync snap operations using named mutex reg key found [nSnapProcessSyncOperations-1]"}},
        {0, 1, KXEngineOp::Revert, nullptr, true, false,
         {"###>>> Thread trying to lock for revert", "###>>> Thread got the lock for revert",
          "###>>> Thread got unlocked for revert"}},
        {1, 0, KXEngineOp::RevertAll, nullptr, false, false, {}},
        {1, 0, KXEngineOp::Map, "0", true, false,
         {"Sync snap operations using named mutex reg key found [nSnapProcessSyncOperations-0]",
          "###>>> Thread trying to lock for mount", "###>>> Thread got the lock mount",
          "###>>> Thread got unlocked for mount"}},
        {1, 1, KXEngineOp::MapAll, nullptr, true, false,
         {"###>>> Thread trying to lock for mount(mapall)", "###>>> Thread got the lock mount(mapall)",
          "###>>> Thread got unlocked for mount(mapall)"}},
        {1, 1, KXEngineOp::Unmap, "2", false, true,
         {"Sync snap operations using named mutex reg key found [nSnapProcessSyncOperations-2]",
          "###>>> Going to acquire engine lock", "###>>> engine locked", "###>>> engine unlocked"}},
    };
    for (const Case& c : cases) {
        EngineHome home;
        if (c.sync)
            home.store().set("Pellam", "nSnapProcessSyncOperations", c.sync);
        ScopedLockSwitches switches(c.map, c.revert);
        KXSnapEngine engine{EvEvent(5)};
        // Starts before the lock object exists, so that every line is caught; the comparison below
        // covers all texts and not just those of the lock.
        CaptureLog log;
        KXEngineOpLock opLock(engine, c.op, 5);
        opLock.lock();
        EXPECT_EQ(queueHeldElsewhere(), c.queue) << static_cast<int>(c.op);
        EXPECT_EQ(namedMutexHeldElsewhere(), c.mutex) << static_cast<int>(c.op);
        opLock.unlock();
        EXPECT_FALSE(queueHeldElsewhere());
        EXPECT_EQ(log.texts(), c.lines) << static_cast<int>(c.op);
    }
}

TEST(EngineOpLock, WhatIsStillHeldIsReleasedSilentlyOnTheWayOut)
{
    EngineHome home;
    ScopedLockSwitches switches(1, 1);
    KXSnapEngine engine{EvEvent(5)};
    {
        KXEngineOpLock opLock(engine, KXEngineOp::Map, 5);
        opLock.lock();
        EXPECT_TRUE(queueHeldElsewhere());
    }
    EXPECT_FALSE(queueHeldElsewhere());

    // Stored after the engine was built and had already locked once through the queue. The next
    // lock still follows it, so the choice is not fixed when the engine is made.
    home.store().set("Pellam", "nSnapProcessSyncOperations", "1");
    KXEngineOpLock opLock(engine, KXEngineOp::Map, 5);
    opLock.lock();
    // Starts after the lock was taken, which leaves the release as the single line to expect.
    CaptureLog log;
    opLock.releaseNamedMutex();
    EXPECT_FALSE(namedMutexHeldElsewhere());
    EXPECT_EQ(log.texts(), std::vector<std::string>{"###>>> engine unlocked"});
}

// A host-wide lock that cannot be taken fails the lock call with a text that
// names the lock file; nothing is held, so leaving the scope releases nothing.
TEST(EngineOpLock, ARefusedNamedMutexFailsTheLockAndHoldsNothing)
{
    EngineHome home;
    TempDir open;
    ::chmod(open.path().c_str(), 0777);
    home.store().set("Platform", "dLockDirectory", open.path());
    home.store().set("Pellam", "nSnapProcessSyncOperations", "1");
    ScopedLockSwitches switches(1, 1);
    KXSnapEngine engine{EvEvent(5)};
    {
        KXEngineOpLock opLock(engine, KXEngineOp::Revert, 5);
        try {
            opLock.lock();
            // Reached only if lock() returns normally, which would let the operation run
            // unprotected.
            ADD_FAILURE() << "the lock call went on without the lock";
        } catch (const KxException& exc) {
            EXPECT_NE(exc.getMessage().find(open.path()), std::string::npos) << exc.getMessage();
        }
    }
    ::chmod(open.path().c_str(), 0770);  // usable again: no one holds it
    EXPECT_FALSE(namedMutexHeldElsewhere());
    EXPECT_FALSE(queueHeldElsewhere());
}

TEST(EngineOpLock, ThreadsOfOneProcessRunOneAtATimeInTicketOrder)
{
    EngineHome home;
    ScopedLockSwitches switches(1, 1);
    std::vector<std::unique_ptr<KXSnapEngine>> engines;
    for (int i = 0; i < 4; ++i)
        engines.emplace_back(new KXSnapEngine(EvEvent(i)));
    // Holds the queue while the threads line up behind it; otherwise each could finish before the
    // next one starts, and the order would prove nothing.
    KXEngineOpLock first(*engines[0], KXEngineOp::Map, 0);
    first.lock();
    std::mutex orderMutex;
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int i = 1; i < 4; ++i) {
        threads.emplace_back([&, i] {
            // Thread 2 reverts while the others unmap, and each has its own engine. They still
            // line up together, because the queue belongs to the class and not to an engine or an
            // operation.
            KXEngineOpLock opLock(*engines[i], i == 2 ? KXEngineOp::Revert : KXEngineOp::Unmap, i);
            opLock.lock();
            {
                // A separate mutex guards the vector, so a failure of the lock under test shows as
                // a wrong order and not as a data race.
                std::lock_guard<std::mutex> hold(orderMutex);
                order.push_back(i);
            }
            opLock.unlock();
        });
        // The next thread starts only when the ticket count has reached i. This fixes the order in
        // which the threads join, 1, 2, 3, whatever the scheduler does.
        while (KXSnapEngine::m_engineOopMonitorLockQ.tickets().size() != static_cast<size_t>(i))
            std::this_thread::yield();
    }
    first.unlock();
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

} // namespace

// A plug-in that throws under the operation lock leaves it free again.
TEST(EngineOpLock, APlugInThatThrowsReleasesTheLock)
{
    EngineHome home;
    ScopedLockSwitches switches(1, 1);
    EnginePtr engine = loadTestEngine(home, "libKxTestEngine", EvEvent(5));
    ASSERT_NE(engine, nullptr);
    SMVolSnapInfo job;
    job.setJobId(5);
    job.setSnapOpType(SM_OP_MOUNT);
    SMSnapInfo snap;
    snap.setSMSnapId(1);
    // Ties the snapshot to the loaded engine. Without a matching id the engine would have no work
    // and would return before taking the lock or calling the plug-in.
    snap.setSnapShotEngineId(engine->getSnapShotEngineId());
    job.addSnap(snap, false);
    bool heldDuringCall = false;
    // The return type is spelled out because a body that only throws would be deduced as void. The
    // probe runs before the throw and proves that the lock was held at that moment.
    testEngineControl("libKxTestEngine").setHandler("mapSnaps", [&](TestEngineCall&) -> int {
        heldDuringCall = queueHeldElsewhere();
        throw std::runtime_error("plug-in threw");
    });
    // The exception passes through mapSnaps unchanged, so the release has to happen while the
    // stack unwinds.
    EXPECT_THROW(engine->mapSnaps(job), std::runtime_error);
    EXPECT_TRUE(heldDuringCall);
    EXPECT_FALSE(queueHeldElsewhere());
}
