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
    // A sleep that a signal this thread handles meanwhile ends early (a stop
    // asked for: Ctrl-C, SIGTERM to the program): false then.
    virtual bool sleepUnlessSignalled(std::chrono::milliseconds a_duration)
    {
        sleep(a_duration);
        return true;
    }
    // For work that does not sleep but that a stop ends as it ends
    // sleepUnlessSignalled (a walk over /proc): whether a signal this thread
    // handles came while a SignalWatch of this thread lives. Once it answers
    // true the signal has gone to its handler, and it stays true for that
    // watch.
    virtual bool signalled() { return false; }
};

// While it lives, the signals this thread handles (but those a fault
// raises) wait for Clock::signalled to find them; at its end any still
// waiting goes to its handler. Within another of the same thread it does
// nothing.
class SignalWatch {
public:
    SignalWatch();
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

private:
    bool m_outer;
};

Clock& platformClock();

// The time a_wait after a_from; the farthest time the clock can tell when
// that lies beyond it (a wait of years is still a wait, not one already over).
inline std::chrono::steady_clock::time_point deadlineAfter(std::chrono::steady_clock::time_point a_from,
                                                           std::chrono::milliseconds a_wait)
{
    using std::chrono::steady_clock;
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::time_point::max() - a_from);
    return a_wait >= room ? steady_clock::time_point::max() : a_from + a_wait;
}

class ScopedClock {
public:
    explicit ScopedClock(Clock& a_clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* m_previous;
};
