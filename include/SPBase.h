#pragma once

#include <atomic>

#include "KxSnapExport.h"

// The base of objects shared through SP<T>: they count their holders and
// delete themselves when the last one lets go.
class KXSNAP_API SPEnabled {
public:
    SPEnabled() = default;
    SPEnabled(const SPEnabled&) : m_references(0) {}  // a copy has holders of its own
    SPEnabled& operator=(const SPEnabled&) { return *this; }
    virtual ~SPEnabled() = default;

    void addReference() { m_references.fetch_add(1, std::memory_order_relaxed); }
    void dropReference()
    {
        if (m_references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    long references() const { return m_references.load(std::memory_order_relaxed); }

private:
    std::atomic<long> m_references{0};
};

// The untyped part of SP<T>: one pointer to a shared object, or null.
class KXSNAP_API SPBase {
public:
    SPBase() = default;
    SPBase(const SPBase& a_other) { assign(a_other); }
    SPBase& operator=(const SPBase& a_other)
    {
        assign(a_other);
        return *this;
    }
    ~SPBase() { assign(static_cast<SPEnabled*>(nullptr)); }

    // Holds a_object (which may be null) and lets go of the one held before.
    void assign(SPEnabled* a_object)
    {
        if (a_object)
            a_object->addReference();
        SPEnabled* previous = m_object;
        m_object = a_object;
        if (previous)
            previous->dropReference();
    }
    void assign(const SPBase& a_other) { assign(a_other.m_object); }
    SPEnabled* get() const { return m_object; }

private:
    SPEnabled* m_object = nullptr;
};
