#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "CTimeStamp.h"
#include "KxMonitor.h"
#include "KxThread.h"
#include "platform/Clock.h"

CTimeStamp CTimeStamp::Now()
{
    auto since = platformClock().now().time_since_epoch();
    return CTimeStamp(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100);
}

uint32_t KxThread::getCurrentThreadID()
{
    static std::atomic<uint32_t> next{1};
    thread_local uint32_t id = next.fetch_add(1);
    return id;
}

namespace {

class MonitorHandle : public KxMonitorH {
public:
    void enter() override { m_mutex.lock(); }
    void leave() override { m_mutex.unlock(); }
    bool wait(unsigned long a_milliseconds) override
    {
        // The clock cannot count much beyond a century in nanoseconds; a longer
        // wait would overflow and return at once. Callers wait in a loop, so a
        // day at a time is as good as longer.
        constexpr unsigned long kLongestWait = 24UL * 3600 * 1000;
        std::unique_lock<std::mutex> inside(m_mutex, std::adopt_lock);
        const auto wait = std::chrono::milliseconds(static_cast<long long>(std::min(a_milliseconds, kLongestWait)));
        bool woken = m_condition.wait_for(inside, wait) ==
                     std::cv_status::no_timeout;
        inside.release();  // the caller still holds the monitor
        return woken;
    }
    void broadcast() override { m_condition.notify_all(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
};

} // namespace

KxMonitor::KxMonitor()
{
    m_handle = new (std::nothrow) MonitorHandle;
    if (!m_handle)
        throw "Not enough memory to initialize KxMonitor";
}

KxMonitor::~KxMonitor() { delete m_handle; }

void KxMonitor::enter() { m_handle->enter(); }

void KxMonitor::leave() { m_handle->leave(); }

bool KxMonitor::wait(unsigned long a_milliseconds) { return m_handle->wait(a_milliseconds); }

void KxMonitor::broadcast() { m_handle->broadcast(); }
