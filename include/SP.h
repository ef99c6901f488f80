/*
 * Gives SPBase's untyped pointer the type T; holding and counting stay in the base, so copies
 * share one object.
 */
#pragma once

#include "SPBase.h"

// A counting pointer to a T, which derives from SPEnabled.
template <class T>
class SP : public SPBase {
public:
    SP() = default;
    // The later cast to T is unchecked, so a_object must be a T.
    SP(SPEnabled* a_object) { assign(a_object); }
    SP(const SP& a_other) = default;
    SP& operator=(const SP& a_other)
    {
        SPBase::assign(a_other);
        return *this;
    }
    SP& operator=(SPEnabled* a_object)
    {
        SPBase::assign(a_object);
        return *this;
    }

    operator T*() const { return static_cast<T*>(get()); }
    T* operator->() const { return static_cast<T*>(get()); }
};
