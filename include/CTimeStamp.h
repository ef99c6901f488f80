#pragma once

#include "CTimeInterval.h"
#include "KxSnapExport.h"

// A point in time in 100-nanosecond units, from the library's monotonic
// clock; only differences of stamps mean anything.
class KXSNAP_API CTimeStamp {
public:
    explicit CTimeStamp(long long a_units = 0) : m_units(a_units) {}

    static CTimeStamp Now();

    CTimeInterval operator-(const CTimeStamp& a_other) const { return CTimeInterval(m_units - a_other.m_units); }
    long long units() const { return m_units; }

private:
    long long m_units;
};
