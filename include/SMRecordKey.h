#pragma once

#include <cstdint>

#include "KxSnapExport.h"

// An id that the job record indexes its lists by. Every change of its value,
// by a setter or by assigning a whole element, is counted process-wide, so an
// index can tell in O(1) that no id it holds can have changed behind its
// back, however its elements were handed out.
class KXSNAP_API SMRecordKey {
public:
    SMRecordKey() = default;
    SMRecordKey(int a_value) : m_value(a_value) {}
    SMRecordKey(const SMRecordKey&) = default;
    SMRecordKey& operator=(const SMRecordKey& a_other) { return *this = a_other.m_value; }
    SMRecordKey& operator=(int a_value)
    {
        if (a_value != m_value) {
            m_value = a_value;
            countChange();
        }
        return *this;
    }
    operator int() const { return m_value; }

    // How many id changes the process has seen.
    static uint64_t changes();

private:
    // Out of line, so that the library and its callers count in one place.
    static void countChange();

    int m_value = 0;
};
