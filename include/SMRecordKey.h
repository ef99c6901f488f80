#pragma once

#include <cstdint>

#include "KxSnapExport.h"

// An id that the job record indexes its lists by. Once the element is in a
// job's list, every change of the value, by a setter or by assigning a whole
// element, is counted process-wide, so an index can tell in O(1) that none
// of its ids can have changed behind its back, however its elements were
// handed out. Changes to elements outside any list are not counted.
class KXSNAP_API SMRecordKey {
public:
    SMRecordKey() = default;
    SMRecordKey(int a_value) : m_value(a_value) {}
    SMRecordKey(const SMRecordKey&) = default;
    SMRecordKey(SMRecordKey&&) noexcept = default;
    // An assignment changes the value only: the target stays where it is.
    SMRecordKey& operator=(const SMRecordKey& a_other) { return *this = a_other.m_value; }
    SMRecordKey& operator=(SMRecordKey&& a_other) noexcept { return *this = a_other.m_value; }
    SMRecordKey& operator=(int a_value) noexcept
    {
        if (a_value != m_value) {
            m_value = a_value;
            if (m_listed)
                countChange();
        }
        return *this;
    }
    operator int() const { return m_value; }

    // Set by the list's owner while the element is in a list.
    void setListed(bool a_listed) { m_listed = a_listed; }

    // How many changes of listed keys the process has seen.
    static uint64_t changes();

private:
    // Out of line, so that the library and its callers count in one place.
    static void countChange() noexcept;

    int m_value = 0;
    bool m_listed = false;
};
