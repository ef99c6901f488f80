#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// Text from outside (record texts, names read from folders, command output,
// paths from settings) may hold control bytes: a line feed would start a
// line of the log or of a notice with text of anyone's choosing, a carriage
// return or an escape sequence would hide or forge text on a terminal. So
// the log file and the notices on standard error write a carriage return
// "\r" and the rest of C0 but tab, and DEL, "\xNN" (two lower-case hex
// digits). How a line feed is written is the writer's to say.

inline bool isControlByte(char a_byte)
{
    const unsigned byte = static_cast<unsigned char>(a_byte);
    return (byte < 0x20u && byte != '\t') || byte == 0x7fu;
}

// Whether a_size bytes at a_text hold a byte written so, a line feed too.
// Every line of the log is asked, so eight bytes are looked at at once: a
// word with a byte below 0x20 or equal to 0x7f is looked at byte by byte
// (a tab is one, and no control byte).
inline bool holdsControlBytes(const char* a_text, std::size_t a_size)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    std::size_t at = 0;
    for (; at + 8 <= a_size; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, a_text + at, 8);
        const std::uint64_t del = word ^ (kOnes * 0x7f);
        const std::uint64_t suspect = (((word - kOnes * 0x20) & ~word) | ((del - kOnes) & ~del)) & kHighs;
        if (suspect)
            for (std::size_t i = at; i < at + 8; ++i)
                if (isControlByte(a_text[i]))
                    return true;
    }
    for (; at < a_size; ++at)
        if (isControlByte(a_text[at]))
            return true;
    return false;
}

// Appends a_size bytes at a_text to a_out, each control byte escaped as
// above; a line feed is written "\n".
void appendEscaped(std::string& a_out, const char* a_text, std::size_t a_size);

// A notice for standard error (one line, ending in a line feed) as it is
// written: escaped, a line feed inside it too, but for its last one.
std::string noticeLine(const std::string& a_notice);

// a_text as the mount table writes a field, so that another user's path can
// end neither a quoted part of a message nor its line: a blank, a tab, a
// line feed and a backslash in octal ("\040", "\011", "\012", "\134"),
// and so every quote and control byte.
std::string mountTableForm(const std::string& a_text);
