#pragma once

#include <functional>

#include "KXSnapEngine.h"

// Frees what a plug-in call was given on every way out, a plug-in that
// throws included. The count is read when the holder lets go.
class HeldSnapArray {
public:
    HeldSnapArray(KXSO::SnapInfo** a_array, const int& a_count) : m_array(a_array), m_count(a_count) {}
    ~HeldSnapArray() { reset(); }
    HeldSnapArray(const HeldSnapArray&) = delete;
    HeldSnapArray& operator=(const HeldSnapArray&) = delete;

    void reset()
    {
        KXSnapEngine::releaseArray(m_array, m_count);
        m_array = nullptr;
    }

private:
    KXSO::SnapInfo** m_array;
    const int& m_count;
};

class HeldGroups {
public:
    explicit HeldGroups(KXEngCoHGroupMap& a_groups) : m_groups(a_groups) {}
    ~HeldGroups() { KXSnapEngine::releaseAllArray(m_groups); }
    HeldGroups(const HeldGroups&) = delete;
    HeldGroups& operator=(const HeldGroups&) = delete;

private:
    KXEngCoHGroupMap& m_groups;
};

// Any other array with its own release.
class HeldArray {
public:
    HeldArray(void* a_array, const int& a_count, std::function<void(void*, int)> a_release)
        : m_array(a_array), m_count(a_count), m_release(std::move(a_release))
    {
    }
    ~HeldArray() { reset(); }
    HeldArray(const HeldArray&) = delete;
    HeldArray& operator=(const HeldArray&) = delete;

    void reset()
    {
        if (m_array)
            m_release(m_array, m_count);
        m_array = nullptr;
    }

private:
    void* m_array;
    const int& m_count;
    std::function<void(void*, int)> m_release;
};
