#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "platform/Clock.h"

// A clock that never sleeps: a sleep moves its time on and is recorded.
// Installed for its lifetime.
class FakeClock : public Clock {
public:
    explicit FakeClock(std::time_t a_wallClock = 1700000000) : m_wallClock(a_wallClock), m_use(*this) {}

    std::chrono::steady_clock::time_point now() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::chrono::steady_clock::time_point(m_elapsed);
    }
    std::time_t time() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_wallClock + std::chrono::duration_cast<std::chrono::seconds>(m_elapsed).count();
    }
    void sleep(std::chrono::milliseconds a_duration) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_elapsed += a_duration;
        m_sleeps.push_back(a_duration);
    }
    void advance(std::chrono::milliseconds a_duration)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_elapsed += a_duration;
    }

    std::vector<std::chrono::milliseconds> sleeps()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sleeps;
    }

private:
    std::mutex m_mutex;
    std::time_t m_wallClock;
    std::chrono::milliseconds m_elapsed{0};
    std::vector<std::chrono::milliseconds> m_sleeps;
    ScopedClock m_use;
};

// A fake clock on which a signal comes once it has been looked for a_after
// times (-1: never).
class StoppingClock : public FakeClock {
public:
    explicit StoppingClock(int a_after) : m_after(a_after) {}
    bool signalled() override { return m_after >= 0 && m_asked++ >= m_after; }

private:
    int m_after;
    int m_asked = 0;
};
