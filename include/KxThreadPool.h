#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KxSnapExport.h"

// A pool of worker threads that runs queued calls. Every queued call runs
// exactly once, however many are queued at once; threads are started as work
// waits, up to the maximum, and threads above the minimum end after the idle
// time-out (seconds). Deleting the pool lets the queued calls finish first.
class KXSNAP_API KxThreadPool {
public:
    KxThreadPool();
    ~KxThreadPool();
    KxThreadPool(const KxThreadPool&) = delete;
    KxThreadPool& operator=(const KxThreadPool&) = delete;

    // Name, idle-thread time-out, the number of calls expected at once (a
    // hint: the queue grows as needed), maximum and minimum thread counts.
    // 0 on success.
    int initThreadPool(const char* a_name, unsigned long a_threadTimeout, unsigned long a_queueHint,
                       unsigned int a_maxCount, unsigned int a_minCount);
    // Queues one call of a_work(a_arg). 0 on success; -1 when the pool has
    // no thread and none could be started (the call stays queued).
    int doWork(void* (*a_work)(void*), void* a_arg);
    // Queues the calls in order under one lock and then wakes as many idle
    // threads as they need: a caller handing over many calls at once does
    // not contend with the threads already taking them. 0 or -1 as doWork.
    using Call = std::pair<void* (*)(void*), void*>;
    int doWork(const std::vector<Call>& a_calls);

    unsigned int getMaxCount() const;
    unsigned int getMinCount() const;
    unsigned long getThreadTimeout() const;
    void setMaxCount(unsigned int a_count);
    void setMinCount(unsigned int a_count);
    void setThreadTimeout(unsigned long a_seconds);

    const std::string& getName() const;
    // Threads running now (for tests).
    unsigned int getThreadCount() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};
