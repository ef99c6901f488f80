#pragma once

#include <cstddef>
#include <cstring>

// The vtable slot that a pointer to a virtual member function names, read
// as the Itanium C++ ABI lays it out (x86-64, 64-bit POWER, ARM's variant);
// -1 for a non-virtual member. Plug-ins built elsewhere call by slot, so
// tests pin the slots by number.
template <typename Member>
long slotOf(Member a_member)
{
    struct Representation {
        std::ptrdiff_t ptr;
        std::ptrdiff_t adj;
    } rep;
    static_assert(sizeof(Member) == sizeof(Representation), "unexpected member pointer layout");
    std::memcpy(&rep, &a_member, sizeof(rep));
#if defined(__arm__) || defined(__aarch64__)
    if ((rep.adj & 1) == 0)
        return -1;
    return static_cast<long>(rep.ptr / static_cast<std::ptrdiff_t>(sizeof(void*)));
#else
    if ((rep.ptr & 1) == 0)
        return -1;
    return static_cast<long>((rep.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)));
#endif
}
