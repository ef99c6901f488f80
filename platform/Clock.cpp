/*
 * Supplies the process-wide clock, which ScopedClock can replace, and lets a thread notice signals
 * during work that does not sleep. SignalWatch blocks the handled signals for its thread, and
 * signalled polls for pending ones, restoring the old mask at the first find. Both work on one
 * thread-local record, so a watch must end on the thread that began it.
 */
#include "platform/Clock.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <initializer_list>
#include <thread>

#include "ROSleep.h"

namespace {

// What a SignalWatch of this thread holds back, and the mask before it.
struct Watched {
    bool on = false;
    // Once true, the old mask is already back in force.
    bool seen = false;
    sigset_t held;
    sigset_t before;
};

thread_local Watched t_watched;

// Whether a handler of the program's takes a_signal; a signal a fault
// raises is never held back (held, the kernel ends the process on it).
bool handledHere(int a_signal)
{
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
        if (a_signal == fault)
            return false;
    struct sigaction action {};
    if (::sigaction(a_signal, nullptr, &action) != 0)
        return false;
    // The two handler fields may share storage, so the flag decides which one can be read.
    if (action.sa_flags & SA_SIGINFO)
        return action.sa_sigaction != nullptr;
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

class SystemClock : public Clock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    std::time_t time() override { return std::time(nullptr); }
    void sleep(std::chrono::milliseconds a_duration) override { std::this_thread::sleep_for(a_duration); }
    bool sleepUnlessSignalled(std::chrono::milliseconds a_duration) override
    {
        // nanosleep takes less than a second in its nanosecond part, so 2500 ms is split into 2 s
        // and 500000000 ns.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(a_duration);
        timespec pause{static_cast<time_t>(seconds.count()),
                       static_cast<long>(std::chrono::nanoseconds(a_duration - seconds).count())};
        // Only EINTR counts as a signal. A negative duration fails with EINVAL instead and returns
        // true without sleeping.
        return ::nanosleep(&pause, nullptr) == 0 || errno != EINTR;
    }
    bool signalled() override
    {
        Watched& watched = t_watched;
        if (!watched.on)
            return false;
        if (watched.seen)
            return true;
        // This set covers signals sent to the thread or to the whole process; one of the latter
        // may still be taken by another thread that does not block it.
        sigset_t pending;
        if (::sigpending(&pending) != 0)
            return false;
        for (int number = 1; number < NSIG; ++number)
            if (sigismember(&watched.held, number) == 1 && sigismember(&pending, number) == 1) {
                // After this the watch holds nothing back, and a further signal goes straight to
                // its handler.
                watched.seen = true;
                ::pthread_sigmask(SIG_SETMASK, &watched.before, nullptr);  // its handler runs now
                return true;
            }
        return false;
    }
};

SystemClock& systemClock()
{
    static SystemClock* clock = new SystemClock;  // lives until the process ends
    return *clock;
}

std::atomic<Clock*> g_current{nullptr};

} // namespace

Clock& platformClock()
{
    Clock* current = g_current.load();
    return current ? *current : systemClock();
}

SignalWatch::SignalWatch() : m_outer(!t_watched.on)
{
    if (!m_outer)
        return;
    Watched& watched = t_watched;
    sigset_t blocked;
    sigemptyset(&watched.held);
    if (::pthread_sigmask(SIG_SETMASK, nullptr, &blocked) != 0)
        return;
    // One already blocked here is not this thread's to see.
    for (int number = 1; number < NSIG; ++number)
        if (sigismember(&blocked, number) == 0 && handledHere(number))
            sigaddset(&watched.held, number);
    watched.seen = false;
    // The same call saves the old mask, so a watch that is on has a mask to restore.
    watched.on = ::pthread_sigmask(SIG_BLOCK, &watched.held, &watched.before) == 0;
}

SignalWatch::~SignalWatch()
{
    Watched& watched = t_watched;
    if (!m_outer || !watched.on)
        return;
    watched.on = false;
    // Skipped once a signal was seen: setting the mask again would undo any change the thread made
    // to it since.
    if (!watched.seen)
        ::pthread_sigmask(SIG_SETMASK, &watched.before, nullptr);
}

ScopedClock::ScopedClock(Clock& a_clock) : m_previous(g_current.exchange(&a_clock)) {}

ScopedClock::~ScopedClock() { g_current.store(m_previous); }

void ROSLEEP_InTeRnAl(unsigned int a_milliseconds, const char*, int)
{
    platformClock().sleep(std::chrono::milliseconds(a_milliseconds));
}
