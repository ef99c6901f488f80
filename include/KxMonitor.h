#pragma once

#include "KxSnapExport.h"

// The platform handle behind a KxMonitor: mutual exclusion with a condition
// that waiters inside it can wait on.
class KXSNAP_API KxMonitorH {
public:
    virtual ~KxMonitorH() = default;
    virtual void enter() = 0;
    virtual void leave() = 0;
    // Inside the monitor: gives it up while waiting, returns inside it again
    // after a broadcast or when a_milliseconds have passed; true when woken.
    virtual bool wait(unsigned long a_milliseconds) = 0;
    virtual void broadcast() = 0;
};

class KXSNAP_API KxMonitor {
public:
    // Throws the C string "Not enough memory to initialize KxMonitor".
    KxMonitor();
    virtual ~KxMonitor();
    KxMonitor(const KxMonitor&) = delete;
    KxMonitor& operator=(const KxMonitor&) = delete;

    void enter();
    void leave();
    bool wait(unsigned long a_milliseconds);
    void broadcast();

private:
    KxMonitorH* m_handle = nullptr;
};
