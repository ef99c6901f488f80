#pragma once

#include <mutex>

#include "KxSnapExport.h"

// A process-wide lock that one thread may enter again while it holds it;
// each enter is matched by one leave.
class KXSNAP_API KxCriticalSection {
public:
    // Throws the C string "Not enough memory to initialize KxCriticalSection".
    KxCriticalSection();
    ~KxCriticalSection();
    KxCriticalSection(const KxCriticalSection&) = delete;
    KxCriticalSection& operator=(const KxCriticalSection&) = delete;

    // true waits until the section is held; false only tries. True when held.
    bool enter(bool a_wait = true);
    void leave();

private:
    std::recursive_mutex* m_section = nullptr;
};

// Holds a section for its lifetime. resetCriticalSection(nullptr) lets go
// early (around a slow remote call); giving the section again takes it back.
class KXSNAP_API KxCriticalSectionLock {
public:
    explicit KxCriticalSectionLock(KxCriticalSection* a_section);
    ~KxCriticalSectionLock();
    KxCriticalSectionLock(const KxCriticalSectionLock&) = delete;
    KxCriticalSectionLock& operator=(const KxCriticalSectionLock&) = delete;

    void resetCriticalSection(KxCriticalSection* a_section);

private:
    KxCriticalSection* m_section;
};
