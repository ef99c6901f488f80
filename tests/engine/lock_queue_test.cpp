/*
 * Exercises the ticket lock queue, the time stamp types, thread ids, the monitor and the named
 * mutex that works across processes. Tests line threads up by watching observable state, such as
 * the number of tickets or a flag set inside the monitor, rather than by sleeping. The mutex test
 * forks a child, which reports through its exit status whether it got the lock.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "CTimeStamp.h"
#include "FXNamedMutex.h"
#include "FakeClock.h"
#include "ForkedChild.h"
#include "KxMonitor.h"
#include "KxSnapLockQueue.h"
#include "KxThread.h"
#include "MemoryConfigStore.h"
#include "TempDir.h"

namespace {

void waitForTickets(KxSnapLockQueue& a_queue, size_t a_count)
{
    // Waits for an exact count, so it would spin forever if the queue passed that number unseen.
    while (a_queue.tickets().size() != a_count)
        std::this_thread::yield();
}

TEST(KxSnapLockQueue, WaitersTakeTheLockInTicketOrder)
{
    KxSnapLockQueue queue;
    queue.Lock();
    std::mutex orderMutex;
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&, i] {
            queue.Lock();
            {
                std::lock_guard<std::mutex> hold(orderMutex);
                order.push_back(i);
            }
            queue.Unlock();
        });
        // The next thread starts only once this one holds a ticket; otherwise the three would race
        // and the expected order 0, 1, 2 would be chance.
        waitForTickets(queue, static_cast<size_t>(i + 1));
    }
    queue.Unlock();
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(queue.tickets().empty());
}

TEST(KxSnapLockQueue, TryLockNeverQueues)
{
    KxSnapLockQueue queue;
    EXPECT_TRUE(queue.TryLock());
    EXPECT_FALSE(queue.TryLock());
    EXPECT_TRUE(queue.tickets().empty());
    queue.Unlock();
    EXPECT_TRUE(queue.TryLock());
    queue.Unlock();
}

TEST(KxSnapLockQueue, ATimedTryThatRunsOutWithdrawsItsTicket)
{
    FakeClock clock;
    KxSnapLockQueue queue;
    queue.Lock();
    // Zero and a negative interval, -1 ms in 100 ns units, must both fail without leaving a ticket
    // behind.
    for (long long units : {0LL, -10000LL}) {
        bool taken = true;
        std::thread([&] { taken = queue.TryLock(CTimeInterval(units)); }).join();
        EXPECT_FALSE(taken) << units;
        EXPECT_TRUE(queue.tickets().empty()) << units;
    }
    queue.Unlock();
    // Nothing was left at the front: a later Lock() is served at once.
    std::thread([&] {
        queue.Lock();
        queue.Unlock();
    }).join();
    EXPECT_TRUE(queue.TryLock(CTimeInterval(10000)));
    queue.Unlock();
}

// Unlike std::mutex, the queue lock is not tied to the thread that took it.
TEST(KxSnapLockQueue, AnyThreadMayUnlock)
{
    KxSnapLockQueue queue;
    queue.Lock();
    std::thread([&] { queue.Unlock(); }).join();
    EXPECT_TRUE(queue.TryLock());
    queue.Unlock();
}

TEST(CTimeStamp, DifferencesFollowThePlatformClockIn100NanosecondUnits)
{
    FakeClock clock;
    CTimeStamp start = CTimeStamp::Now();
    clock.advance(std::chrono::milliseconds(1500));
    CTimeInterval passed = CTimeStamp::Now() - start;
    // 1500 ms times 10000 units per millisecond gives 15000000.
    EXPECT_EQ(passed.units(), 15000000);
    EXPECT_EQ(passed.AsMilliseconds(), 1500);
    // The difference is 9999 units, one short of a millisecond, and the conversion drops the
    // fraction.
    EXPECT_EQ((CTimeInterval(15000) - CTimeInterval(5001)).AsMilliseconds(), 0);
}

TEST(KxThread, IdsDifferBetweenThreadsAndStayWithinOne)
{
    uint32_t mine = KxThread::getCurrentThreadID();
    EXPECT_EQ(KxThread::getCurrentThreadID(), mine);
    uint32_t other = 0;
    std::thread([&] { other = KxThread::getCurrentThreadID(); }).join();
    EXPECT_NE(other, mine);
    EXPECT_NE(other, 0u);
}

TEST(KxMonitor, ABroadcastWakesAWaiter)
{
    KxMonitor monitor;
    bool ready = false;
    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
        monitor.enter();
        // Set while inside the monitor: the main thread can enter only after wait() has given it
        // up, so the broadcast cannot come too early.
        waiting = true;
        while (!ready)
            monitor.wait(300000);
        monitor.leave();
    });
    while (!waiting)
        std::this_thread::yield();
    monitor.enter();
    ready = true;
    monitor.broadcast();
    monitor.leave();
    waiter.join();
    EXPECT_TRUE(ready);
}

// A wait longer than the clock can count (a timed try of the queue with a
// huge interval) must still wait, not return at once and spin.
TEST(KxMonitor, AHugeWaitStillWaitsForTheBroadcast)
{
    for (unsigned long wait : {static_cast<unsigned long>(-1), 922337203685477UL}) {
        KxMonitor monitor;
        std::atomic<bool> waiting{false};
        bool woken = false;
        std::thread waiter([&] {
            monitor.enter();
            waiting = true;
            woken = monitor.wait(wait);
            monitor.leave();
        });
        while (!waiting)
            std::this_thread::yield();
        monitor.enter();  // only once the waiter gave the monitor up
        monitor.broadcast();
        monitor.leave();
        waiter.join();
        EXPECT_TRUE(woken) << wait;
    }
}

TEST(EngineOperationMutex, AChildProcessIsExcludedWhileTheParentHoldsIt)
{
    TempDir dir;
    MemoryConfigStore store;
    store.set("Platform", "dLockDirectory", dir.path());
    FXNamedMutex held("Zozadi-ZURavuZovoziRu");
    held.Lock();
    auto childTakes = [] {
        ForkedChild child;
        if (child.inChild()) {
            // The child opens the mutex by name instead of using the inherited object, so the
            // exclusion has to work between processes.
            FXNamedMutex own("Zozadi-ZURavuZovoziRu");
            bool got = own.TryLock();
            if (got)
                own.Unlock();
            ::_exit(got ? 1 : 0);
        }
        int status = 0;
        // Only a normal exit with status 1 counts as taken. The second call, after Unlock(), shows
        // that the child can succeed, so the first refusal is due to the held lock.
        return child.waitFor(std::chrono::seconds(30), status) && WIFEXITED(status) && WEXITSTATUS(status) == 1;
    };
    EXPECT_FALSE(childTakes());
    held.Unlock();
    EXPECT_TRUE(childTakes());
}

} // namespace
