/*
 * Collects log lines in memory so that a test can ask afterwards what was logged. Writing and
 * every query of the lines take the same mutex, so lines may arrive from other threads while the
 * test looks.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/logging/LogSink.h"

// Keeps every log line at or below its level, installed for its lifetime.
class CaptureLog : public LogSink {
public:
    explicit CaptureLog(int a_level = 100) : m_level(a_level), m_use(*this) {}

    int level() override { return m_level; }
    void setLevel(int a_level) { m_level = a_level; }
    // Stores the line whatever its level; the threshold is only reported, through level().
    void write(const LogLine& a_line) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(a_line);
    }

    // Hands out a copy, which stays valid while further lines come in or clear() runs.
    std::vector<LogLine> lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    std::vector<std::string> texts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        for (const LogLine& line : m_lines)
            out.push_back(line.text);
        return out;
    }
    bool contains(const std::string& a_text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const LogLine& line : m_lines)
            if (line.text.find(a_text) != std::string::npos)
                return true;
        return false;
    }
    // Whether a line of exactly a_text was written at a_level.
    bool wrote(int a_level, const std::string& a_text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const LogLine& line : m_lines)
            if (line.level == a_level && line.text == a_text)
                return true;
        return false;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    int m_level;
    std::mutex m_mutex;
    std::vector<LogLine> m_lines;
    // Declared last, so it is built after the mutex and the lines that write() needs, and
    // destroyed before them.
    ScopedLogSink m_use;
};
