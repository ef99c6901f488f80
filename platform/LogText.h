#pragma once

#include <cstddef>
#include <string>

// Text from outside (record texts, names read from folders, command output,
// paths from settings) may hold control bytes: a line feed would start a
// line of the log or of a notice with text of anyone's choosing, a carriage
// return or an escape sequence would hide or forge text on a terminal. So
// the log file and the notices on standard error write a carriage return
// "\r" and the rest of C0 but tab, and DEL, "\xNN" (two lower-case hex
// digits). How a line feed is written is the writer's to say.

// Whether a_size bytes at a_text hold a byte written so, a line feed too.
// One pass with no branch per byte, as every line of the log is asked.
inline bool holdsControlBytes(const char* a_text, std::size_t a_size)
{
    unsigned found = 0;
    for (std::size_t i = 0; i < a_size; ++i) {
        const unsigned byte = static_cast<unsigned char>(a_text[i]);
        found |= static_cast<unsigned>((byte < 0x20u) & (byte != '\t')) | static_cast<unsigned>(byte == 0x7fu);
    }
    return found != 0;
}

// Appends a_size bytes at a_text to a_out, each control byte escaped as
// above; a line feed is written "\n".
void appendEscaped(std::string& a_out, const char* a_text, std::size_t a_size);

// A notice for standard error (one line, ending in a line feed) as it is
// written: escaped, a line feed inside it too, but for its last one.
std::string noticeLine(const std::string& a_notice);
