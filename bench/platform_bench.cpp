// Cost of the platform mechanisms every job phase goes through, each
// against its raw baseline measured side by side in the same run:
// - a log line that is not written (no log file, or a level above the
//   configured one) against the level check alone (wanted: about 1);
// - a written log line against one write(2) of the same bytes;
// - the log's scan of a line for control bytes against its formatting;
// - reading a setting against one stat(2) of the settings file: settled,
//   in the clock tick after a save, and refused;
// - creating a folder whose parent exists against one bare mkdir(2).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "CRoDirectory.h"
#include "EvDebug.h"
#include "KXPlatformInfo.h"
#include "platform/logging/LogSink.h"
#include "platform/paths/PathWalk.h"
#include "platform/text/LogText.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration a_d) { return std::chrono::duration<double>(a_d).count(); }

std::string tempFolder()
{
    char folder[] = "/tmp/kxsnap-bench-platform-XXXXXX";
    return ::mkdtemp(folder);
}

// A settings file as a host has it: a few dozen values in a few sections.
// a_log names the log file ("" for none) and its level.
std::string writeSettings(const std::string& a_folder, const std::string& a_log, int a_level)
{
    std::string file = a_folder + "/settings.ini";
    std::ofstream out(file);
    for (int section = 0; section < 6; ++section) {
        out << "[~Section" << section << "/]\n";
        for (int value = 0; value < 8; ++value)
            out << "nValue" << value << "=" << section * 100 + value << "\n";
    }
    out << "[" << kLogSection << "]\n" << kLogLevelSetting << "=" << a_level << "\n";
    if (!a_log.empty())
        out << kLogFileSetting << "=" << a_log << "\n";
    out.close();
    ::chmod(file.c_str(), 0644);  // read only when no one else may write it, whatever the umask
    ::setenv("KXSNAP_CONFIG_FILE", file.c_str(), 1);
    return file;
}

// Lets the log sink see the new settings: it looks at them again every
// few seconds.
void waitForLogSettings()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(5100));
}

void logLine(int a_level, int a_i)
{
    KxLogWrite(a_level, "bool KXSnapEngine::mapAllSnaps(SMVolSnapInfo&)", __LINE__, 1234,
               "For group engineId [%d] and controlHostId [%d], all snaps  succeeded to perform operation, "
               "OpType is [%d] %s",
               20000, a_i, 2, "some text");
}

// A line not written, with a_log ("" for no log file) at configured level
// 1, against KxLogEnabled alone.
void notWritten(benchmark::State& a_state, bool a_withFile)
{
    const std::string folder = tempFolder();
    const std::string log = a_withFile ? folder + "/kxsnap.log" : "";
    writeSettings(folder, log, 1);
    waitForLogSettings();
    const int level = a_withFile ? 4 : 1;
    Clock::duration lineTime{}, checkTime{};
    int i = 0;
    for (auto _ : a_state) {
        auto t0 = Clock::now();
        for (int n = 0; n < 100; ++n)
            logLine(level, ++i);
        auto t1 = Clock::now();
        for (int n = 0; n < 100; ++n)
            benchmark::DoNotOptimize(KxLogEnabled(level));
        auto t2 = Clock::now();
        lineTime += t1 - t0;
        checkTime += t2 - t1;
    }
    a_state.counters["ns_per_line"] = seconds(lineTime) * 1e9 / (static_cast<double>(a_state.iterations()) * 100);
    a_state.counters["line_over_check"] = seconds(lineTime) / seconds(checkTime);
    ::unlink(log.c_str());
    ::unlink((folder + "/settings.ini").c_str());
    ::rmdir(folder.c_str());
}

void BM_LogLineNoLogFile(benchmark::State& a_state) { notWritten(a_state, false); }
void BM_LogLineAboveLevel(benchmark::State& a_state) { notWritten(a_state, true); }

// A written line against one write(2) of a line as long, to another file.
void BM_LogLineWritten(benchmark::State& a_state)
{
    const std::string folder = tempFolder();
    const std::string log = folder + "/kxsnap.log";
    writeSettings(folder, log, 2);
    waitForLogSettings();
    const std::string raw = folder + "/raw.log";
    const int fd = ::open(raw.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    const std::string text(170, 'x');
    Clock::duration lineTime{}, writeTime{};
    int i = 0;
    for (auto _ : a_state) {
        auto t0 = Clock::now();
        for (int n = 0; n < 100; ++n)
            logLine(2, ++i);
        auto t1 = Clock::now();
        for (int n = 0; n < 100; ++n)
            benchmark::DoNotOptimize(::write(fd, text.data(), text.size()));
        auto t2 = Clock::now();
        lineTime += t1 - t0;
        writeTime += t2 - t1;
        if (i % 100000 == 0) {
            a_state.PauseTiming();
            ::truncate(log.c_str(), 0);
            ::ftruncate(fd, 0);
            a_state.ResumeTiming();
        }
    }
    a_state.counters["ns_per_line"] = seconds(lineTime) * 1e9 / (static_cast<double>(a_state.iterations()) * 100);
    a_state.counters["line_over_write"] = seconds(lineTime) / seconds(writeTime);
    ::close(fd);
    for (const std::string& file : {log, raw, folder + "/settings.ini"})
        ::unlink(file.c_str());
    ::rmdir(folder.c_str());
}

// What the log file adds to a line with no control bytes, the usual one:
// one scan of its text and function for control bytes, against the line's
// formatting into a buffered stream (no write at all). scan_share is the
// scan's part of that formatting; a written line costs far more (above).
void BM_LogLineControlScan(benchmark::State& a_state)
{
    FILE* sink = std::fopen("/dev/null", "w");
    const std::string function = "bool KXSnapEngine::mapAllSnaps(SMVolSnapInfo&)";
    const std::string text(170, 'x');
    Clock::duration scanTime{}, formatTime{};
    bool found = false;
    for (auto _ : a_state) {
        auto t0 = Clock::now();
        for (int n = 0; n < 100; ++n) {
            found |= holdsControlBytes(text.data(), text.size()) || holdsControlBytes(function.data(), function.size());
            benchmark::DoNotOptimize(found);
        }
        auto t1 = Clock::now();
        for (int n = 0; n < 100; ++n)
            std::fprintf(sink, "%d %s %lld %d %s:%d %s\n", 4242, "05/06 10:11:12", 1234LL, 2, function.c_str(), n,
                         text.c_str());
        auto t2 = Clock::now();
        scanTime += t1 - t0;
        formatTime += t2 - t1;
    }
    a_state.counters["scan_ns"] = seconds(scanTime) * 1e9 / (static_cast<double>(a_state.iterations()) * 100);
    a_state.counters["format_ns"] = seconds(formatTime) * 1e9 / (static_cast<double>(a_state.iterations()) * 100);
    a_state.counters["scan_share"] = seconds(scanTime) / seconds(formatTime);
    std::fclose(sink);
}

// One setting read against one stat(2) of the settings file, with the file
// settled (as a host's is: the job phases read about 114 settings a job),
// in the clock tick after it was saved (the same file stamped again every
// 100 reads, so the tick never ends), or refused (every user may write it);
// walks_per_read counts the path walks the reads began.
enum class SettingsFileState { kSettled, kJustSaved, kRefused };

void settingReadOf(benchmark::State& a_state, SettingsFileState a_file)
{
    const std::string folder = tempFolder();
    const std::string file = writeSettings(folder, "", 1);
    const bool refused = a_file == SettingsFileState::kRefused;
    if (refused)
        ::chmod(file.c_str(), 0666);
    // A file changed within the last clock tick of its file system is read
    // again at every look-up; a host's settings file is older than that.
    if (a_file == SettingsFileState::kSettled)
        std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    KXPlatformInfo info;
    Clock::duration readTime{}, statTime{};
    int value = 0;
    bool found = false;
    const unsigned long long walks = pathWalksBegun();
    long long reads = 0;
    for (auto _ : a_state) {
        if (a_file == SettingsFileState::kJustSaved) {
            a_state.PauseTiming();
            ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0);
            a_state.ResumeTiming();
        }
        auto t0 = Clock::now();
        for (int n = 0; n < 100; ++n)
            found = info.getRegInt("~Section3/", "nValue5", &value);
        auto t1 = Clock::now();
        struct stat st;
        for (int n = 0; n < 100; ++n)
            benchmark::DoNotOptimize(::stat(file.c_str(), &st));
        auto t2 = Clock::now();
        readTime += t1 - t0;
        statTime += t2 - t1;
        reads += 100;
    }
    if (found == refused || (!refused && value != 305))
        a_state.SkipWithError("wrong value read");
    a_state.counters["ns_per_read"] = seconds(readTime) * 1e9 / static_cast<double>(reads);
    a_state.counters["read_over_stat"] = seconds(readTime) / seconds(statTime);
    a_state.counters["walks_per_read"] = static_cast<double>(pathWalksBegun() - walks) / static_cast<double>(reads);
    ::unlink(file.c_str());
    ::rmdir(folder.c_str());
}

void BM_SettingRead(benchmark::State& a_state) { settingReadOf(a_state, SettingsFileState::kSettled); }
void BM_SettingReadJustSaved(benchmark::State& a_state) { settingReadOf(a_state, SettingsFileState::kJustSaved); }
void BM_SettingReadRefused(benchmark::State& a_state) { settingReadOf(a_state, SettingsFileState::kRefused); }

// A folder made in a parent that exists, a_depth levels below the root,
// against one bare mkdir(2) in the same parent.
void BM_MakeFolder(benchmark::State& a_state)
{
    std::string parent = tempFolder();
    const std::string top = parent;
    for (int i = 0; i < a_state.range(0); ++i) {
        parent += "/level" + std::to_string(i);
        ::mkdir(parent.c_str(), 0755);
    }
    Clock::duration createTime{}, mkdirTime{};
    for (auto _ : a_state) {
        const std::string ours = parent + "/ours";
        const std::string bare = parent + "/bare";
        auto t0 = Clock::now();
        CRoError error = CRoDirectory::Create(ours.c_str());
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(::mkdir(bare.c_str(), 0755));
        auto t2 = Clock::now();
        if (error.IsError())
            a_state.SkipWithError("Create failed");
        createTime += t1 - t0;
        mkdirTime += t2 - t1;
        a_state.PauseTiming();
        ::rmdir(ours.c_str());
        ::rmdir(bare.c_str());
        a_state.ResumeTiming();
    }
    a_state.counters["create_over_mkdir"] = seconds(createTime) / seconds(mkdirTime);
    for (int i = static_cast<int>(a_state.range(0)) - 1; i >= 0; --i) {
        ::rmdir(parent.c_str());
        parent.erase(parent.rfind('/'));
    }
    ::rmdir(top.c_str());
}

} // namespace

BENCHMARK(BM_LogLineNoLogFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogLineAboveLevel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogLineWritten)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogLineControlScan)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettingRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettingReadJustSaved)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettingReadRefused)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MakeFolder)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);
