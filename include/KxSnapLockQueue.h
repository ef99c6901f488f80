#pragma once

#include <cstdint>
#include <deque>

#include "FXLockableResource.h"
#include "KxMonitor.h"
#include "KxSnapExport.h"

// An in-process lock taken first come, first served: each Lock() queues a
// ticket and the thread whose ticket is at the front takes the lock when it
// is free. Not re-entrant.
class KXSNAP_API KxSnapLockQueue : public FXLockableResource {
public:
    KxSnapLockQueue() = default;
    ~KxSnapLockQueue() override = default;

    void Lock() override;
    // Any thread may release; every waiter wakes and tests its ticket.
    void Unlock() override;
    // Takes a free lock at once, ahead of any waiters; never queues.
    bool TryLock() override;
    // Queues like Lock(); when the interval runs out it withdraws its ticket
    // (waking the others, whose turn it may have held up) and gives up.
    bool TryLock(CTimeInterval a_wait) override;

    // Tickets waiting now, front first (for tests and diagnostics).
    std::deque<uint32_t> tickets();

private:
    bool takeIfFirst(uint32_t a_ticket);

    std::deque<uint32_t> m_tickets;
    KxMonitor m_monitor;
    bool m_locked = false;
};
