#pragma once

#include "KxSnapExport.h"

// A span of time in 100-nanosecond units.
class KXSNAP_API CTimeInterval {
public:
    explicit CTimeInterval(long long a_units = 0) : m_units(a_units) {}

    CTimeInterval operator-(const CTimeInterval& a_other) const { return CTimeInterval(m_units - a_other.m_units); }
    long long AsMilliseconds() const { return m_units / 10000; }  // truncated toward zero
    long long units() const { return m_units; }

private:
    long long m_units;
};
