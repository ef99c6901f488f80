#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CaptureLog.h"
#include "EvDebug.h"
#include "FakeClock.h"
#include "KXPlatformInfo.h"
#include "MemoryConfigStore.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "platform/LogSink.h"

TEST(Logging, WritesOnlyAtOrBelowTheWritersLevel)
{
    CaptureLog log(1);
    KxLogWrite(1, "bool f()", 10, 812, "value [%d]", 5);
    KxLogWrite(2, "bool f()", 11, 812, "too detailed %s", "x");
    KxLogWrite(-1, "bool f()", 12, 812, "Err [%d:%s]", 60607, "bad");
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "value [5]");
    EXPECT_EQ(lines[0].function, "bool f()");
    EXPECT_EQ(lines[0].jobId, 812);
    EXPECT_EQ(lines[1].text, "Err [60607:bad]");
    EXPECT_EQ(lines[1].level, -1);
    EXPECT_TRUE(KxLogEnabled(1));
    EXPECT_FALSE(KxLogEnabled(2));
}

TEST(Logging, EvDebugUsesItsEventsJob)
{
    CaptureLog log;
    EvDebug debug(EvEvent(77));
    debug.DebugLvl("KXClass::op", 0, "first %s", "line");
    debug.DebugJob(2, "KXClass::op", 5, "second");
    debug.Debug("third");
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].jobId, 77);
    EXPECT_EQ(lines[0].function, "KXClass::op");
    EXPECT_EQ(lines[1].jobId, 5);
    EXPECT_EQ(lines[1].level, 2);
    EXPECT_EQ(lines[2].text, "third");
}

TEST(Logging, TheLogFileFollowsItsSettingsAndARotation)
{
    TempDir dir;
    std::string path = dir.file("kxsnap.log");
    MemoryConfigStore store;
    FakeClock clock;
    auto recheck = [&] { clock.advance(std::chrono::seconds(6)); };

    recheck();
    KxLogWrite(0, "f", 1, 9, "nowhere");  // no file named: nothing is written
    store.set(kLogSection, kLogFileSetting, path);
    store.set(kLogSection, kLogLevelSetting, "2");
    recheck();
    KxLogWrite(2, "bool f()", 10, 812, "first [%d]", 1);
    KxLogWrite(3, "bool f()", 11, 812, "too detailed");
    std::string first = readFile(path);
    EXPECT_NE(first.find(" 812 2 bool f():10 first [1]\n"), std::string::npos) << first;
    EXPECT_EQ(first.find("too detailed"), std::string::npos);
    EXPECT_EQ(first.find("nowhere"), std::string::npos);

    // A log rotation moves the file away: the next lines go to a new one.
    ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0);
    recheck();
    KxLogWrite(0, "bool f()", 12, 812, "after rotation");
    EXPECT_NE(readFile(path).find("after rotation"), std::string::npos);
    EXPECT_EQ(readFile(path + ".1").find("after rotation"), std::string::npos);

    store.erase(kLogSection, kLogFileSetting);
    recheck();
    KxLogWrite(0, "bool f()", 13, 812, "not written");
    EXPECT_EQ(readFile(path).find("not written"), std::string::npos);
}

// Without a log file nothing is written, so the level check says so and no
// line is formatted; once a file is named, its level holds.
TEST(Logging, WithoutALogFileNoLevelIsEnabled)
{
    TempDir dir;
    MemoryConfigStore store;
    FakeClock clock;
    auto recheck = [&] { clock.advance(std::chrono::seconds(6)); };

    store.set(kLogSection, kLogLevelSetting, "4");
    recheck();
    for (int level : {-1, 0, 1, 4})
        EXPECT_FALSE(KxLogEnabled(level)) << level;

    store.set(kLogSection, kLogFileSetting, dir.file("kxsnap.log"));
    recheck();
    EXPECT_TRUE(KxLogEnabled(-1));
    EXPECT_TRUE(KxLogEnabled(4));
    EXPECT_FALSE(KxLogEnabled(5));

    store.erase(kLogSection, kLogFileSetting);
    recheck();
    EXPECT_FALSE(KxLogEnabled(0));
}

// The process-wide level as callers read it: -2 while no log file is open
// (the logger writes nothing), the configured level once one is.
TEST(Logging, TheDefaultLevelIsMinusTwoWithoutALogFile)
{
    TempDir dir;
    MemoryConfigStore store;
    FakeClock clock;
    auto recheck = [&] { clock.advance(std::chrono::seconds(6)); };

    store.set(kLogSection, kLogLevelSetting, "3");
    recheck();
    EXPECT_EQ(EvDebug::getDefaultDebugLevel(), -2);
    store.set(kLogSection, kLogFileSetting, dir.file("kxsnap.log"));
    recheck();
    EXPECT_EQ(EvDebug::getDefaultDebugLevel(), 3);
    store.erase(kLogSection, kLogFileSetting);
    recheck();
    EXPECT_EQ(EvDebug::getDefaultDebugLevel(), -2);
}

TEST(Logging, ANewLogFileIsTheOwnersWhateverTheUmask)
{
    TempDir dir;
    std::string path = dir.file("kxsnap.log");
    MemoryConfigStore store;
    FakeClock clock;
    store.set(kLogSection, kLogFileSetting, path);
    store.set(kLogSection, kLogLevelSetting, "2");
    const mode_t previous = ::umask(0);
    clock.advance(std::chrono::seconds(6));
    KxLogWrite(0, "f", 1, 1, "a line");
    ::umask(previous);
    struct stat status;
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    store.erase(kLogSection, kLogFileSetting);
    clock.advance(std::chrono::seconds(6));
    KxLogWrite(0, "f", 1, 1, "closes the file");
}

// The sink and the settings are the process's: threads log while the log
// file is rotated away and the settings file naming it is replaced. Every
// line lands whole in one of the files.
TEST(Logging, ThreadsLogWhileTheFileRotatesAndTheSettingsAreReplaced)
{
    TempDir dir;
    const std::string settings = dir.file("settings");
    const std::string path = dir.file("kxsnap.log");
    auto writeSettings = [&](const std::string& a_logFile, int a_level) {
        const std::string next = settings + ".next";
        std::ofstream(next) << "[" << kLogSection << "]\n"
                            << kLogFileSetting << "=" << a_logFile << "\n"
                            << kLogLevelSetting << "=" << a_level << "\n";
        ASSERT_EQ(std::rename(next.c_str(), settings.c_str()), 0);
    };
    writeSettings(path, 2);
    ScopedEnv env{{kConfigFileVariable, settings.c_str()}};
    FakeClock clock;
    // The sink looks at the settings again once its last look is a few
    // seconds old on this clock.
    for (int i = 0; i < 3 && !KxLogEnabled(1); ++i)
        clock.advance(std::chrono::seconds(6));
    ASSERT_TRUE(KxLogEnabled(1));

    constexpr int kThreads = 4;
    constexpr int kLines = 400;
    constexpr int kRotations = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                KxLogWrite(1, "f", 1, t, "line %d of thread %d", i, t);
                KxLogWrite(3, "f", 1, t, "too detailed");
                std::string value;
                KXPlatformInfo().getString(kLogSection, kLogFileSetting, value);
            }
        });
    for (int n = 1; n <= kRotations; ++n) {
        std::rename(path.c_str(), (path + "." + std::to_string(n)).c_str());
        writeSettings(path, 2 - n % 2);
        clock.advance(std::chrono::seconds(6));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (std::thread& thread : threads)
        thread.join();

    int lines = 0;
    for (int n = 0; n <= kRotations; ++n) {
        std::istringstream text(readFile(n ? path + "." + std::to_string(n) : path));
        std::string line;
        while (std::getline(text, line)) {
            EXPECT_EQ(line.find("too detailed"), std::string::npos);
            if (line.find(" line ") != std::string::npos)
                ++lines;
        }
    }
    EXPECT_EQ(lines, kThreads * kLines);

    writeSettings("", 2);
    clock.advance(std::chrono::seconds(6));
    KxLogWrite(0, "f", 1, 1, "closes the file");
}
