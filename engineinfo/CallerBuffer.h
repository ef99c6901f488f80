#pragma once

#include <cstddef>
#include <cstring>
#include <limits>
#include <string>

// The caller-buffer protocol of the plug-in facing text getters: the caller
// gives a buffer and its length; a value that fits with its terminating zero
// is copied (result 0, length unchanged); otherwise the length becomes the
// needed length and the result is 2. Lengths are compared as size_t, and a
// needed length that the caller's length type cannot hold is saturated, so a
// value is never copied past the caller's buffer.
namespace CallerBuffer {

constexpr int kCopied = 0;
constexpr int kTooSmall = 2;

template <typename Len>
Len neededLength(size_t a_valueLength)
{
    constexpr size_t kMax = static_cast<size_t>(std::numeric_limits<Len>::max());
    return static_cast<Len>(a_valueLength >= kMax ? kMax : a_valueLength + 1);
}

// True when a_length can hold a value of a_valueLength bytes and its zero.
template <typename Len>
bool fits(const char* a_buffer, Len a_length, size_t a_valueLength)
{
    return a_buffer && a_length > 0 && a_valueLength < static_cast<size_t>(a_length);
}

template <typename Len>
void zero(char* a_buffer, Len a_length)
{
    if (a_buffer && a_length > 0)
        std::memset(a_buffer, 0, static_cast<size_t>(a_length));
}

// Steps 3 and 4 of the protocol, after the buffer was zeroed.
template <typename Len>
int copyOut(const std::string& a_value, char* a_buffer, Len& a_length)
{
    if (!fits(a_buffer, a_length, a_value.size())) {
        a_length = neededLength<Len>(a_value.size());
        return kTooSmall;
    }
    std::memcpy(a_buffer, a_value.c_str(), a_value.size() + 1);
    return kCopied;
}

} // namespace CallerBuffer
