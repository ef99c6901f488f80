#pragma once

// What the fuzz targets share: the input as text, and a check whose failure
// stops the run the way a crash does, so libFuzzer keeps the input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/LogSink.h"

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

// Two texts that must be equal; on failure both are printed.
inline void fuzzSame(const std::string& a_first, const std::string& a_second, const char* a_what)
{
    if (a_first == a_second)
        return;
    std::fprintf(stderr, "FUZZ CHECK FAILED: %s\n--- first (%zu bytes)\n%s\n--- second (%zu bytes)\n%s\n", a_what,
                 a_first.size(), a_first.c_str(), a_second.size(), a_second.c_str());
    std::abort();
}

// Every log line is formatted (and dropped), so the readers' log lines about
// outside text run too.
class FuzzLogSink : public LogSink {
public:
    int level() override { return 100; }
    void write(const LogLine&) override {}
};
inline FuzzLogSink g_fuzzLogSink;
inline ScopedLogSink g_fuzzLogScope(g_fuzzLogSink);
