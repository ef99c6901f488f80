#pragma once

#include <fstream>
#include <functional>
#include <string>

// Whether ThreadSanitizer is built in: its shadow of each page a test reads
// swells a figure of resident memory.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// What a_run adds to this process's resident memory at its peak, in MiB (the
// peak reset before it); negative where the kernel does not tell.
inline double peakMib(const std::function<void()>& a_run)
{
    auto kb = [](const char* a_field) {
        std::ifstream status("/proc/self/status");
        const std::string field = std::string(a_field) + ":";
        for (std::string line; std::getline(status, line);)
            if (line.compare(0, field.size(), field) == 0)
                return std::stol(line.substr(field.size()));
        return -1L;
    };
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    reset.close();
    const long before = kb("VmRSS");
    a_run();
    const long peak = kb("VmHWM");
    return !reset || before < 0 || peak < 0 ? -1 : static_cast<double>(peak - before) / 1024;
}
