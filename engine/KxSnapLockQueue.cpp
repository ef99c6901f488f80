/*
 * A lock that serves queued threads in order of arrival: each queues its thread id as a ticket,
 * and a free lock goes to the front one. The monitor guards the tickets and m_locked and is held
 * briefly, not for as long as the lock is owned. TryLock() without a time does not queue.
 */
#include "KxSnapLockQueue.h"

#include <algorithm>

#include "CTimeStamp.h"
#include "KxThread.h"

namespace {

// A waiter tests its turn again at least this often, even without a wake-up.
constexpr unsigned long kRetestMilliseconds = 300000;

} // namespace

// The caller must hold the monitor.
bool KxSnapLockQueue::takeIfFirst(uint32_t a_ticket)
{
    if (m_locked || m_tickets.empty() || m_tickets.front() != a_ticket)
        return false;
    m_tickets.pop_front();
    m_locked = true;
    return true;
}

void KxSnapLockQueue::Lock()
{
    uint32_t ticket = KxThread::getCurrentThreadID();
    m_monitor.enter();
    m_tickets.push_back(ticket);
    while (!takeIfFirst(ticket))
        m_monitor.wait(kRetestMilliseconds);
    m_monitor.leave();
}

void KxSnapLockQueue::Unlock()
{
    m_monitor.enter();
    m_locked = false;
    // All waiters are woken, since a single wake-up might reach a thread that is not at the front.
    m_monitor.broadcast();
    m_monitor.leave();
}

bool KxSnapLockQueue::TryLock()
{
    m_monitor.enter();
    bool taken = !m_locked;
    m_locked = true;
    m_monitor.leave();
    return taken;
}

bool KxSnapLockQueue::TryLock(CTimeInterval a_wait)
{
    CTimeStamp start = CTimeStamp::Now();
    uint32_t ticket = KxThread::getCurrentThreadID();
    m_monitor.enter();
    m_tickets.push_back(ticket);
    bool taken = false;
    while (!(taken = takeIfFirst(ticket))) {
        // The time left is worked out anew, so wake-ups meant for others do not lengthen the wait.
        long long left = (a_wait - (CTimeStamp::Now() - start)).AsMilliseconds();
        if (left <= 0)
            break;
        m_monitor.wait(static_cast<unsigned long>(left));
    }
    if (!taken) {
        // A ticket left behind at the front would block every later Lock().
        m_tickets.erase(std::find(m_tickets.begin(), m_tickets.end(), ticket));
        // The ticket that has moved to the front may find the lock free.
        m_monitor.broadcast();
    }
    m_monitor.leave();
    return taken;
}

std::deque<uint32_t> KxSnapLockQueue::tickets()
{
    m_monitor.enter();
    std::deque<uint32_t> copy = m_tickets;
    m_monitor.leave();
    return copy;
}
