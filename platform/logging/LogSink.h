#pragma once

#include <limits>
#include <string>

// One line of the log as the library produced it.
struct LogLine {
    int level = 0;
    std::string function;
    int line = 0;
    long long jobId = 0;
    std::string text;
};

// Where log lines go. A line is formatted only when its level is at most
// the sink's level, so expensive text is built only when it is wanted.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual int level() = 0;
    virtual void write(const LogLine& a_line) = 0;
};

// The process-wide sink: the log file named by the settings, unless a test
// installed another.
LogSink& logSink();

class ScopedLogSink {
public:
    explicit ScopedLogSink(LogSink& a_sink);
    ~ScopedLogSink();
    ScopedLogSink(const ScopedLogSink&) = delete;
    ScopedLogSink& operator=(const ScopedLogSink&) = delete;

private:
    LogSink* m_previous;
};

// Settings of the log file, in section kLogSection.
constexpr const char* kLogSection = "~EventManager/";
constexpr const char* kLogFileSetting = "sKxSnapLogFile";
constexpr const char* kLogLevelSetting = "nKxSnapDebugLevel";
constexpr int kDefaultLogLevel = 1;
// The level of a sink that writes nothing: no line is at or below it.
constexpr int kLogNothing = std::numeric_limits<int>::min();
