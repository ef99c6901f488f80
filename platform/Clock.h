#pragma once

#include <chrono>
#include <ctime>

// Time and waiting. Every wait and retry of the library goes through the
// process-wide clock, so that tests replace it with one that does not sleep.
class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time, for measuring waits.
    virtual std::chrono::steady_clock::time_point now() = 0;
    // Wall-clock seconds, for time stamps.
    virtual std::time_t time() = 0;
    virtual void sleep(std::chrono::milliseconds a_duration) = 0;
};

Clock& platformClock();

class ScopedClock {
public:
    explicit ScopedClock(Clock& a_clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* m_previous;
};
