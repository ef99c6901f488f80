#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "KxSnapExport.h"

// Owner of a heap array. The field order is part of what callers rely on:
// a count, the buffer, the allocated element count, the ownership flag.
template <typename T>
class CAutoMemory {
public:
    CAutoMemory() = default;
    explicit CAutoMemory(uint64_t a_count) { Allocate(a_count); }
    CAutoMemory(const CAutoMemory& a_other) { *this = a_other; }
    CAutoMemory(CAutoMemory&& a_other) noexcept { swap(a_other); }
    ~CAutoMemory() { Free(); }

    CAutoMemory& operator=(const CAutoMemory& a_other)
    {
        if (this == &a_other)
            return *this;
        Free();
        if (a_other.m_allocated != 0) {
            Allocate(a_other.m_allocated);
            std::memcpy(m_buffer, a_other.m_buffer, a_other.m_allocated * sizeof(T));
            m_count = a_other.m_count;
        }
        return *this;
    }
    CAutoMemory& operator=(CAutoMemory&& a_other) noexcept
    {
        if (this != &a_other) {
            Free();
            swap(a_other);
        }
        return *this;
    }

    // Owned, zero-filled storage of a_count elements; the old buffer is freed.
    T* Allocate(uint64_t a_count)
    {
        Free();
        if (a_count == 0)
            return nullptr;
        m_buffer = new T[a_count]();
        m_allocated = a_count;
        m_count = a_count;
        m_owned = true;
        return m_buffer;
    }

    void Free() noexcept
    {
        if (m_owned)
            delete[] m_buffer;
        m_buffer = nullptr;
        m_count = 0;
        m_allocated = 0;
        m_owned = false;
    }

    // Frees what this object owns; a second call finds nothing to free.
    void Release() noexcept { Free(); }

    T* Ptr() { return m_allocated != 0 ? m_buffer : nullptr; }
    const T* Ptr_const() const { return m_allocated != 0 ? m_buffer : nullptr; }
    uint64_t Count() const { return m_count; }
    uint64_t Allocated() const { return m_allocated; }

    void swap(CAutoMemory& a_other) noexcept
    {
        std::swap(m_count, a_other.m_count);
        std::swap(m_buffer, a_other.m_buffer);
        std::swap(m_allocated, a_other.m_allocated);
        std::swap(m_owned, a_other.m_owned);
    }

private:
    uint64_t m_count = 0;
    T* m_buffer = nullptr;
    uint64_t m_allocated = 0;
    bool m_owned = false;
};
