#pragma once

// What the fuzz targets share: the input as text, and a check whose failure
// stops the run the way a crash does, so libFuzzer keeps the input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ios>
#include <sstream>
#include <string>
#include <vector>

#include "platform/logging/LogSink.h"

inline std::string fuzzText(const uint8_t* a_data, size_t a_size)
{
    return std::string(reinterpret_cast<const char*>(a_data), a_size);
}

inline void fuzzCheck(bool a_holds, const char* a_what)
{
    if (a_holds)
        return;
    std::fprintf(stderr, "FUZZ CHECK FAILED: %s\n", a_what);
    std::abort();
}

// A private folder for a target's files: under $TMPDIR, which the fuzz
// script points into a folder of its run that it removes however the run
// ends (a target stopped by a finding or by Ctrl-C runs no exit handler).
inline std::string fuzzFolder(const char* a_name)
{
    const char* base = std::getenv("TMPDIR");
    std::string path = std::string(base && *base ? base : "/tmp") + "/kxsnap-fuzz-" + a_name + "-XXXXXX";
    fuzzCheck(::mkdtemp(path.data()) != nullptr, "a private folder is made");
    return path;
}

// The input cut at its \x01 bytes into a_count fields (missing ones empty,
// the rest dropped): the texts a target hands a writer.
inline std::vector<std::string> fuzzFields(const std::string& a_text, size_t a_count)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = a_text.find('\x01', start);
        parts.push_back(a_text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    parts.resize(a_count);
    return parts;
}

// A text as printable lines: other bytes as \xNN.
inline std::string fuzzShown(const std::string& a_text)
{
    std::string out;
    for (char c : a_text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\n' || (u >= ' ' && u < 0x7f && c != '\\')) {
            out += c;
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", u);
            out += code;
        }
    }
    return out;
}

// Two texts that must be equal; on failure both are printed.
inline void fuzzSame(const std::string& a_first, const std::string& a_second, const char* a_what)
{
    if (a_first == a_second)
        return;
    std::fprintf(stderr, "FUZZ CHECK FAILED: %s\n--- first (%zu bytes)\n%s\n--- second (%zu bytes)\n%s\n", a_what,
                 a_first.size(), fuzzShown(a_first).c_str(), a_second.size(), fuzzShown(a_second).c_str());
    std::abort();
}

// Every log line is formatted, so the readers' log lines about outside text
// run too; they are dropped unless KXSNAP_FUZZ_LOG is set (to look into a
// finding).
class FuzzLogSink : public LogSink {
public:
    int level() override { return 100; }
    void write(const LogLine& a_line) override
    {
        if (m_print)
            std::fprintf(stderr, "%s: %s\n", a_line.function.c_str(), a_line.text.c_str());
    }

private:
    bool m_print = std::getenv("KXSNAP_FUZZ_LOG") != nullptr;
};
inline FuzzLogSink g_fuzzLogSink;
inline ScopedLogSink g_fuzzLogScope(g_fuzzLogSink);

// The text a_record writes; false when the writer refuses it.
template <class R>
bool fuzzWritten(R& a_record, std::string& a_text)
{
    std::ostringstream out;
    out << a_record;
    a_text = out.str();
    return !out.fail();
}

// A record read from a_text that writes (and whose read left none of the
// a_refused states) must read back from what it wrote and write the same
// text again.
template <class R>
void fuzzStreamRoundTrip(const std::string& a_text, std::ios::iostate a_refused)
{
    R record;
    std::istringstream in(a_text);
    in >> record;
    std::string first;
    if (!fuzzWritten(record, first) || (in.rdstate() & a_refused))
        return;
    R back;
    std::istringstream again(first);
    again >> back;
    fuzzCheck(!(again.rdstate() & a_refused), "a written text reads back");
    std::string second;
    fuzzCheck(fuzzWritten(back, second), "a text read back writes again");
    fuzzSame(first, second, "a text read back writes the same text");
}
