#include "KxThreadPool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

struct KxThreadPool::State {
    mutable std::mutex mutex;
    std::condition_variable work;      // a call was queued, or settings changed
    std::condition_variable finished;  // a thread ended
    std::deque<std::pair<void* (*)(void*), void*>> queue;
    std::string name;
    unsigned long timeout = 1200;
    unsigned int maxCount = 1;
    unsigned int minCount = 0;
    unsigned int threads = 0;
    unsigned int idle = 0;
    // Idle threads woken for queued work that have not yet looked at the
    // queue. One at a time is enough: each thread that takes a call while
    // more wait wakes the next, so a burst of short calls is run by the
    // threads already awake instead of waking every idle one, and calls that
    // take long still spread over every thread within a few wake-ups.
    unsigned int waking = 0;
    bool stopping = false;
};

namespace {

using State = KxThreadPool::State;
constexpr unsigned long kYear = 365ul * 24 * 3600;

// Under the state's lock: whether to wake one idle thread (outside the
// lock) for the queued work; counted as on its way when so.
bool wakeOne(State& a_state)
{
    if (a_state.queue.empty() || a_state.idle == 0 || a_state.waking > 0)
        return false;
    ++a_state.waking;
    return true;
}

void run(std::shared_ptr<State> a_state)
{
    std::unique_lock<std::mutex> lock(a_state->mutex);
    for (;;) {
        if (!a_state->queue.empty()) {
            auto call = a_state->queue.front();
            a_state->queue.pop_front();
            const bool wakeNext = wakeOne(*a_state);
            lock.unlock();
            if (wakeNext)
                a_state->work.notify_one();
            call.first(call.second);
            lock.lock();
            continue;
        }
        if (a_state->stopping || a_state->threads > a_state->maxCount)
            break;
        ++a_state->idle;
        // A time-out beyond a year (a negative setting) means no time-out.
        unsigned long seconds = a_state->timeout < kYear ? a_state->timeout : kYear;
        bool woken = a_state->work.wait_for(lock, std::chrono::seconds(seconds), [&] {
            if (a_state->waking > 0) {
                --a_state->waking;
                return true;
            }
            return !a_state->queue.empty() || a_state->stopping || a_state->threads > a_state->maxCount;
        });
        --a_state->idle;
        if (!woken && a_state->threads > a_state->minCount && a_state->timeout < kYear)
            break;
    }
    --a_state->threads;
    a_state->finished.notify_all();
}

// Under the state's lock: one more thread when work waits for one. False
// when none could be started.
bool grow(const std::shared_ptr<State>& a_state)
{
    if (a_state->idle >= a_state->queue.size() || a_state->threads >= a_state->maxCount)
        return true;
    ++a_state->threads;
    try {
        std::thread(run, a_state).detach();
    } catch (const std::system_error&) {
        --a_state->threads;
        return false;
    }
    return true;
}

} // namespace

KxThreadPool::KxThreadPool() : m_state(std::make_shared<State>()) {}

KxThreadPool::~KxThreadPool()
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->stopping = true;
    m_state->work.notify_all();
    m_state->finished.wait(lock, [&] { return m_state->threads == 0; });
}

int KxThreadPool::initThreadPool(const char* a_name, unsigned long a_threadTimeout, unsigned long a_queueHint,
                                 unsigned int a_maxCount, unsigned int a_minCount)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->name = a_name ? a_name : "";
    m_state->timeout = a_threadTimeout;
    m_state->maxCount = a_maxCount > 0 ? a_maxCount : 1;
    m_state->minCount = a_minCount;
    (void)a_queueHint;  // the queue grows as needed
    return 0;
}

int KxThreadPool::doWork(void* (*a_work)(void*), void* a_arg) { return doWork(std::vector<Call>{{a_work, a_arg}}); }

int KxThreadPool::doWork(const std::vector<Call>& a_calls)
{
    if (a_calls.empty())
        return 0;
    bool taken = false;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->queue.insert(m_state->queue.end(), a_calls.begin(), a_calls.end());
        // Threads started here find the work without being woken.
        wake = wakeOne(*m_state);
        bool started = true;
        while (started && m_state->threads < m_state->maxCount && m_state->idle < m_state->queue.size()) {
            const unsigned int before = m_state->threads;
            started = grow(m_state) && m_state->threads > before;
        }
        taken = m_state->threads > 0 || started;
    }
    // Woken outside the lock, an idle thread does not wait for it at once.
    if (wake)
        m_state->work.notify_one();
    return taken ? 0 : -1;
}

unsigned int KxThreadPool::getMaxCount() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->maxCount;
}

unsigned int KxThreadPool::getMinCount() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->minCount;
}

unsigned long KxThreadPool::getThreadTimeout() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->timeout;
}

void KxThreadPool::setMaxCount(unsigned int a_count)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->maxCount = a_count > 0 ? a_count : 1;
    m_state->work.notify_all();
    while (m_state->threads < m_state->maxCount && m_state->idle < m_state->queue.size())
        if (!grow(m_state))
            break;
}

void KxThreadPool::setMinCount(unsigned int a_count)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->minCount = a_count;
}

void KxThreadPool::setThreadTimeout(unsigned long a_seconds)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->timeout = a_seconds;
    m_state->work.notify_all();
}

const std::string& KxThreadPool::getName() const { return m_state->name; }

unsigned int KxThreadPool::getThreadCount() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->threads;
}
