/*
 * Formats, splits, trims and compares text. FXString::Format() and other callers with a va_list
 * share formatText(), which retries with an exact size when its stack buffer is too small.
 */
#include "FXString.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/text/TextFormat.h"

std::string formatText(const char* a_format, va_list a_args)
{
    if (!a_format)
        return std::string();
    // Most texts fit the first buffer: one formatting pass.
    char buffer[512];
    va_list copy;
    // vsnprintf uses up the list it is given, so the first pass works on a copy and leaves a_args
    // fresh for a second one.
    va_copy(copy, a_args);
    int n = std::vsnprintf(buffer, sizeof(buffer), a_format, copy);
    va_end(copy);
    if (n <= 0)
        return std::string();
    // The count excludes the terminator, so 511 characters fit the buffer and 512 take the second
    // pass.
    if (static_cast<size_t>(n) < sizeof(buffer))
        return std::string(buffer, static_cast<size_t>(n));
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), a_format, a_args);
    text.resize(static_cast<size_t>(n));
    return text;
}

std::string errorText(int a_error)
{
    char buffer[128];
    // This form of strerror_r returns the text's address, which need not be buffer, so the
    // returned pointer is the one to use.
    return ::strerror_r(a_error, buffer, sizeof(buffer));
}

std::string FXString::Format(const char* a_format, ...)
{
    va_list args;
    va_start(args, a_format);
    std::string text = formatText(a_format, args);
    va_end(args);
    return text;
}

// "a,,b" split at "," gives "a", "" and "b", or just "a" and "b" when empty pieces are skipped.
// Empty text gives one empty piece unless skipping.
std::vector<std::string> FXString::Split(const std::string& a_text, const std::string& a_separator,
                                         int a_skipEmpty)
{
    std::vector<std::string> pieces;
    // An empty separator would match at start without moving it on, and the loop below would not
    // end.
    if (a_separator.empty()) {
        if (!(a_text.empty() && a_skipEmpty))
            pieces.push_back(a_text);
        return pieces;
    }
    size_t start = 0;
    while (true) {
        size_t at = a_text.find(a_separator, start);
        std::string piece = a_text.substr(start, at == std::string::npos ? std::string::npos : at - start);
        if (!(piece.empty() && a_skipEmpty))
            pieces.push_back(piece);
        if (at == std::string::npos)
            break;
        start = at + a_separator.size();
    }
    return pieces;
}

void FXString::Trim(std::string& a_text, const char* a_set)
{
    size_t first = a_text.find_first_not_of(a_set);
    // Text made up wholly of characters from the set, or already empty, ends up empty.
    if (first == std::string::npos) {
        a_text.clear();
        return;
    }
    size_t last = a_text.find_last_not_of(a_set);
    a_text = a_text.substr(first, last - first + 1);
}

bool FXString::MatchLeft(const std::string& a_text, const std::string& a_prefix)
{
    return a_prefix.size() <= a_text.size() && a_text.compare(0, a_prefix.size(), a_prefix) == 0;
}

int FXString::CompareLeftNoCase(const char* a_text, const char* a_prefix)
{
    // Two nulls are equal, and a null sorts before any text.
    if (!a_text || !a_prefix)
        return a_text == a_prefix ? 0 : (a_text ? 1 : -1);
    // Limiting the comparison to the prefix length makes "KXsnap" match "kx"; an empty prefix
    // matches any text.
    return ::strncasecmp(a_text, a_prefix, std::strlen(a_prefix));
}
