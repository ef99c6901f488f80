#pragma once

#include <mutex>
#include <shared_mutex>

// A reader-writer lock that lets a waiting writer in: the C library's lock
// prefers readers, so a steady stream of them would keep a writer out for
// ever. A writer takes the gate first and holds it until it has the lock;
// new readers pass the gate on their way in and so queue behind it.
class KxFairSharedMutex {
public:
    void lock()
    {
        std::lock_guard<std::mutex> gate(m_gate);
        m_lock.lock();
    }
    bool try_lock()
    {
        std::unique_lock<std::mutex> gate(m_gate, std::try_to_lock);
        return gate.owns_lock() && m_lock.try_lock();
    }
    void unlock() { m_lock.unlock(); }

    void lock_shared()
    {
        std::lock_guard<std::mutex> gate(m_gate);
        m_lock.lock_shared();
    }
    bool try_lock_shared()
    {
        std::unique_lock<std::mutex> gate(m_gate, std::try_to_lock);
        return gate.owns_lock() && m_lock.try_lock_shared();
    }
    void unlock_shared() { m_lock.unlock_shared(); }

private:
    std::mutex m_gate;
    std::shared_mutex m_lock;
};
