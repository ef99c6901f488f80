#pragma once

#include <climits>
#include <string_view>

// Reads a_text as sscanf's "%d" reads the start of a text (blanks skipped, a
// sign, decimal digits; a number past the range of long is held at its
// limit, then kept in an int as the C library keeps it), but looks at no
// byte past a_text: a caller that reads field after field of a long text
// stays linear in it. False when no digit follows.
inline bool leadingInt(std::string_view a_text, int& a_value)
{
    size_t at = 0;
    auto blank = [](char a_c) { return a_c == ' ' || (a_c >= '\t' && a_c <= '\r'); };
    while (at < a_text.size() && blank(a_text[at]))
        ++at;
    bool negative = false;
    if (at < a_text.size() && (a_text[at] == '+' || a_text[at] == '-'))
        negative = a_text[at++] == '-';
    const size_t digits = at;
    unsigned long magnitude = 0;
    bool saturated = false;
    const unsigned long limit = negative ? static_cast<unsigned long>(LONG_MAX) + 1 : LONG_MAX;
    for (; at < a_text.size() && a_text[at] >= '0' && a_text[at] <= '9'; ++at) {
        const unsigned long digit = static_cast<unsigned long>(a_text[at] - '0');
        if (saturated || magnitude > (limit - digit) / 10)
            saturated = true;
        else
            magnitude = magnitude * 10 + digit;
    }
    if (at == digits)
        return false;
    if (saturated)
        magnitude = limit;
    const long value = negative ? static_cast<long>(0 - magnitude) : static_cast<long>(magnitude);
    a_value = static_cast<int>(value);
    return true;
}
