#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <string>

#include "EvDebug.h"
#include "KXPlatformInfo.h"
#include "platform/Clock.h"
#include "platform/ForkGuard.h"
#include "platform/logging/LogSink.h"
#include "platform/paths/Acl.h"
#include "platform/paths/StateFile.h"
#include "platform/text/LogText.h"
#include "platform/text/TextFormat.h"

namespace {

constexpr mode_t kLogFileMode = 0640;

// Appends to the file named by the settings; writes nothing when none is
// named. The settings, and whether the file was rotated away, are looked at
// again every few seconds.
class FileLogSink : public LogSink {
public:
    // Asked before every line: between checks of the settings it answers
    // without a lock, so threads that log nothing do not queue here.
    int level() override
    {
        long long now = platformClock().now().time_since_epoch().count();
        long long last = m_lastCheckTicks.load(std::memory_order_acquire);
        if (last != kNeverChecked && now >= last && now - last < kCheckTicks)
            return m_level.load(std::memory_order_relaxed);
        std::string notice;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            refresh(notice);
        }
        sayOnStandardError(notice);
        return m_level.load(std::memory_order_relaxed);
    }

    std::mutex& forkLock() { return m_mutex; }

    void write(const LogLine& a_line) override
    {
        std::string notice;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            refresh(notice);
            writeLine(a_line);
        }
        sayOnStandardError(notice);
    }

private:
    void writeLine(const LogLine& a_line)
    {
        if (!m_file)
            return;
        struct timeval now;
        gettimeofday(&now, nullptr);
        struct tm local;
        localtime_r(&now.tv_sec, &local);
        char stamp[32];
        std::strftime(stamp, sizeof(stamp), "%m/%d %H:%M:%S", &local);
        const std::string& text = a_line.text;
        const std::string& function = a_line.function;
        if (holdsControlBytes(text.data(), text.size()) || holdsControlBytes(function.data(), function.size())) {
            const std::string out = escapedLines(a_line, stamp);
            struct iovec whole[] = {{const_cast<char*>(out.data()), out.size()}};
            writeAtOnce(whole, 1);
            return;
        }
        char start[96];
        const int started = std::snprintf(start, sizeof(start), "%d %s %lld %d ", static_cast<int>(getpid()), stamp,
                                          a_line.jobId, a_line.level);
        char number[24];
        const int numbered = std::snprintf(number, sizeof(number), ":%d ", a_line.line);
        char end[] = "\n";
        struct iovec parts[] = {{start, static_cast<size_t>(std::max(started, 0))},
                                {const_cast<char*>(function.data()), function.size()},
                                {number, static_cast<size_t>(std::max(numbered, 0))},
                                {const_cast<char*>(text.data()), text.size()},
                                {end, 1}};
        writeAtOnce(parts, 5);
    }

    // Other processes append to the same file: a line goes in one write,
    // however long, so none of theirs lands inside it and leaves the rest
    // of its text at the start of a line (a buffered stream writes a long
    // line in pieces).
    void writeAtOnce(struct iovec* a_parts, int a_count)
    {
        const int fd = ::fileno(m_file);
        while (a_count > 0) {
            const ssize_t wrote = ::writev(fd, a_parts, a_count);
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                return;
            size_t left = static_cast<size_t>(wrote);
            while (a_count > 0 && left >= a_parts->iov_len) {
                left -= a_parts->iov_len;
                ++a_parts;
                --a_count;
            }
            if (a_count > 0) {
                a_parts->iov_base = static_cast<char*>(a_parts->iov_base) + left;
                a_parts->iov_len -= left;
            }
        }
    }

    // Messages put line breaks around outside text ("'%s' failed:\n%s"),
    // and outside text may hold its own: each line feed ends the line, and
    // what follows goes on a line with the same header and "+" after the
    // line number, so no line begins with text of anyone's choosing and a
    // continued line is told from a new one. Other control bytes are
    // escaped (LogText.h).
    static std::string escapedLines(const LogLine& a_line, const char* a_stamp)
    {
        char start[96];
        std::snprintf(start, sizeof(start), "%d %s %lld %d ", static_cast<int>(getpid()), a_stamp, a_line.jobId,
                      a_line.level);
        std::string header = start;
        appendEscaped(header, a_line.function.data(), a_line.function.size());
        header += ':';
        header += std::to_string(a_line.line);
        std::string out = header;
        out += ' ';
        const std::string& text = a_line.text;
        for (size_t begin = 0;;) {
            const size_t end = std::min(text.find('\n', begin), text.size());
            appendEscaped(out, text.data() + begin, end - begin);
            out += '\n';
            if (end == text.size())
                break;
            out += header;
            out += "+ ";
            begin = end + 1;
        }
        return out;
    }

    // A refused path leaves in a_notice what standard error is to say, once
    // per path, when the lock is let go (sayOnStandardError, StateFile.h).
    void refresh(std::string& a_notice)
    {
        long long now = platformClock().now().time_since_epoch().count();
        long long last = m_lastCheckTicks.load(std::memory_order_relaxed);
        if (last != kNeverChecked && now >= last && now - last < kCheckTicks)
            return;
        KXPlatformInfo info;
        int level = kDefaultLogLevel;
        info.getRegInt(kLogSection, kLogLevelSetting, &level);
        std::string path;
        info.getString(kLogSection, kLogFileSetting, path);
        if (path != m_path || !stillNamedBy(path)) {
            if (m_file)
                std::fclose(m_file);
            m_file = nullptr;
            std::string refusal;
            if (!path.empty() && !(m_file = openLog(path, refusal)) && path != m_saidPath) {
                a_notice = "KxSnap: not logging to " + path + ": " + refusal + "\n";
                m_saidPath = path;
            }
            m_path = path;
        }
        // Without a file no line is written, so none is formatted either.
        m_level.store(m_file ? level : kLogNothing, std::memory_order_relaxed);
        m_lastCheckTicks.store(now, std::memory_order_release);
    }

    // The log is the library's own state file (StateFile.h): reached by the
    // path walk, so a link or folder another user placed on the way leads
    // only to that user's files, which are refused; a regular file of root
    // or of our user, with one name, in a folder no one outside its owner
    // and group can write: a member of its group may rename another file of
    // ours onto the log's name, which then gets the lines (and is narrowed).
    // The open does not wait: a FIFO planted at the path would hold the
    // sink's lock, and with it every thread that logs. A new log is the
    // owner's and its group's to read, whatever the umask: it tells what
    // jobs did: a file this call made gets its mode through the descriptor
    // that made it. A file of ours that others can write is narrowed to that.
    // Null, and in a_refusal why, when the path is not used.
    static FILE* openLog(const std::string& a_path, std::string& a_refusal)
    {
        StateFile log;
        std::string why;
        if (openStateFile(a_path, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY, kLogFileMode, log, why) != 0) {
            a_refusal = log.reason;
            return nullptr;
        }
        const int fd = log.fd.get();
        struct stat status = log.status;
        if (status.st_nlink != 1)  // another user's hard link to a file of root's, such as /etc/passwd
            a_refusal = "a file with more than one name";
        else if (log.made && (::fchmod(fd, kLogFileMode) != 0 || ::fstat(fd, &status) != 0))
            a_refusal = errorText(errno);
        else if (writableByOthers(fd, status) &&
                 (::fchmod(fd, kLogFileMode) != 0 || ::fstat(fd, &status) != 0 || writableByOthers(fd, status)))
            a_refusal = "writable by other users";
        else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
            a_refusal = errorText(errno);
        FILE* file = a_refusal.empty() ? ::fdopen(fd, "a") : nullptr;
        if (file)
            log.fd.release();
        return file;
    }

    // Others, a group not root's, or a user or group an ACL names.
    static bool writableByOthers(int a_fd, const struct stat& a_status)
    {
        return (a_status.st_mode & S_IWOTH) || ((a_status.st_mode & S_IWGRP) && a_status.st_gid != 0) ||
               aclLetsOthersWrite(a_fd, a_status);
    }

    // False once a rotation moved the open file away, or it could not be opened.
    bool stillNamedBy(const std::string& a_path)
    {
        if (a_path.empty())
            return true;
        struct stat open, named;
        return m_file && ::fstat(::fileno(m_file), &open) == 0 && ::stat(a_path.c_str(), &named) == 0 &&
               open.st_dev == named.st_dev && open.st_ino == named.st_ino;
    }

    static constexpr long long kNeverChecked = std::numeric_limits<long long>::min();
    static constexpr long long kCheckTicks =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::seconds(5)).count();

    std::mutex m_mutex;
    std::atomic<long long> m_lastCheckTicks{kNeverChecked};
    std::atomic<int> m_level{kDefaultLogLevel};
    std::string m_path;
    std::string m_saidPath;  // the last refused path said on standard error
    FILE* m_file = nullptr;
};

FileLogSink& fileSink()
{
    static FileLogSink* sink = new FileLogSink;  // lives until the process ends
    return *sink;
}

const KeptAcrossFork g_sinkKept(ForkLock::kLog, [] () -> std::mutex& { return fileSink().forkLock(); });

std::atomic<LogSink*> g_current{nullptr};

void emitV(int a_level, const char* a_function, int a_line, long long a_jobId, const char* a_format,
           va_list a_args)
{
    LogSink& sink = logSink();
    if (a_level > sink.level())
        return;
    LogLine line;
    line.level = a_level;
    line.function = a_function ? a_function : "";
    line.line = a_line;
    line.jobId = a_jobId;
    line.text = formatText(a_format, a_args);
    sink.write(line);
}

} // namespace

LogSink& logSink()
{
    LogSink* current = g_current.load();
    return current ? *current : fileSink();
}

ScopedLogSink::ScopedLogSink(LogSink& a_sink) : m_previous(g_current.exchange(&a_sink)) {}

ScopedLogSink::~ScopedLogSink() { g_current.store(m_previous); }

bool KxLogEnabled(int a_level) { return a_level <= logSink().level(); }

void KxLogWrite(int a_level, const char* a_function, int a_line, long long a_jobId, const char* a_format, ...)
{
    va_list args;
    va_start(args, a_format);
    emitV(a_level, a_function, a_line, a_jobId, a_format, args);
    va_end(args);
}

void KxLogWriteV(int a_level, const char* a_function, int a_line, long long a_jobId, const char* a_format,
                 va_list a_args)
{
    emitV(a_level, a_function, a_line, a_jobId, a_format, a_args);
}

void EvDebug::Debug(const char* a_format, ...)
{
    va_list args;
    va_start(args, a_format);
    emitV(0, "", 0, m_event.getJobId(), a_format, args);
    va_end(args);
}

void EvDebug::DebugLvl(const char* a_function, int a_level, const char* a_format, ...)
{
    va_list args;
    va_start(args, a_format);
    emitV(a_level, a_function, 0, m_event.getJobId(), a_format, args);
    va_end(args);
}

void EvDebug::DebugLvl(const char* a_function, int a_level, long long a_jobId, const char* a_format, ...)
{
    va_list args;
    va_start(args, a_format);
    emitV(a_level, a_function, 0, a_jobId, a_format, args);
    va_end(args);
}

void EvDebug::DebugJob(int a_level, const char* a_function, long long a_jobId, const char* a_format, ...)
{
    va_list args;
    va_start(args, a_format);
    emitV(a_level, a_function, 0, a_jobId, a_format, args);
    va_end(args);
}

void EvDebug::handleMsgEventDebug_NEW(int a_level, const char* /*a_file*/, unsigned a_line, int /*a_reserved*/,
                                      long long a_jobId, const char* a_function, const char* a_format,
                                      va_list a_args)
{
    emitV(a_level, a_function, static_cast<int>(a_line), a_jobId, a_format, a_args);
}

std::string EvDebug::getClientName()
{
    char name[256] = {};
    KXPlatformInfo info;
    info.getRavonnerClientName(name, sizeof(name));
    return name;
}

// Callers read -2 for a logger that writes nothing, not the sink's bound.
int EvDebug::getDefaultDebugLevel()
{
    const int level = logSink().level();
    return level == kLogNothing ? -2 : level;
}

int EvDebug::getAppDebugLevel(const char* a_name)
{
    int level = 0;
    KXPlatformInfo info;
    info.getRegInt(kLogSection, a_name, &level);
    return level;
}
