#include "platform/Clock.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "ROSleep.h"

namespace {

class SystemClock : public Clock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    std::time_t time() override { return std::time(nullptr); }
    void sleep(std::chrono::milliseconds a_duration) override { std::this_thread::sleep_for(a_duration); }
    bool sleepUnlessSignalled(std::chrono::milliseconds a_duration) override
    {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(a_duration);
        timespec pause{static_cast<time_t>(seconds.count()),
                       static_cast<long>(std::chrono::nanoseconds(a_duration - seconds).count())};
        return ::nanosleep(&pause, nullptr) == 0 || errno != EINTR;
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

ScopedClock::ScopedClock(Clock& a_clock) : m_previous(g_current.exchange(&a_clock)) {}

ScopedClock::~ScopedClock() { g_current.store(m_previous); }

void ROSLEEP_InTeRnAl(unsigned int a_milliseconds, const char*, int)
{
    platformClock().sleep(std::chrono::milliseconds(a_milliseconds));
}
