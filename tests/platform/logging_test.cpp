#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AclGrant.h"
#include "CaptureLog.h"
#include "EvDebug.h"
#include "FakeClock.h"
#include "ForkedChild.h"
#include "KXPlatformInfo.h"
#include "MemoryConfigStore.h"
#include "OtherUser.h"
#include "ScopedEnv.h"
#include "ScopedUmask.h"
#include "SettingsFile.h"
#include "StandardErrorTo.h"
#include "TempDir.h"
#include "platform/logging/LogSink.h"
#include "platform/text/LogText.h"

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

namespace {
std::string octal(int a_mode)
{
    std::ostringstream text;
    text << std::oct << a_mode;
    return text.str();
}
}  // namespace

// A new log is 0640 whatever the umask, so its group can read it; a file
// that was there keeps the mode it had.
TEST(Logging, ANewLogFileIsTheOwnersAndItsGroupsWhateverTheUmask)
{
    struct Case {
        mode_t umask;
        int existing;  // the mode of a file already there, or -1
        mode_t want;
    };
    const Case kCases[] = {
        {0, -1, 0640},     {077, -1, 0640},   {027, -1, 0640},   {022, -1, 0640},
        {077, 0600, 0600}, {022, 0600, 0600}, {077, 0644, 0644},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << c.umask << ", existing "
                                        << (c.existing < 0 ? std::string("none") : octal(c.existing)));
        TempDir dir;
        const std::string path = dir.file("kxsnap.log");
        if (c.existing >= 0) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::fchmod(fd, static_cast<mode_t>(c.existing)), 0);
            ::close(fd);
        }
        MemoryConfigStore store;
        FakeClock clock;
        store.set(kLogSection, kLogFileSetting, path);
        store.set(kLogSection, kLogLevelSetting, "2");
        {
            ScopedUmask mask(c.umask);
            clock.advance(std::chrono::seconds(6));
            KxLogWrite(0, "f", 1, 1, "a line");
        }
        struct stat status;
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, c.want);
        EXPECT_NE(readFile(path).find("a line"), std::string::npos);
        store.erase(kLogSection, kLogFileSetting);
        clock.advance(std::chrono::seconds(6));
        KxLogWrite(0, "f", 1, 1, "closes the file");
    }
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
        ASSERT_TRUE(writeSettingsFile(next, std::string("[") + kLogSection + "]\n" + kLogFileSetting + "=" +
                                                 a_logFile + "\n" + kLogLevelSetting + "=" +
                                                 std::to_string(a_level) + "\n"));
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

namespace {

// The process's log pointed at one path by the settings; recheck() lets the
// sink look at them again. The file is let go at the end.
struct LogAt {
    explicit LogAt(const std::string& a_path)
    {
        store.set(kLogSection, kLogFileSetting, a_path);
        store.set(kLogSection, kLogLevelSetting, "2");
        recheck();
    }
    ~LogAt()
    {
        store.erase(kLogSection, kLogFileSetting);
        recheck();
        KxLogWrite(0, "f", 1, 1, "closes the file");
    }
    void recheck() { clock.advance(std::chrono::seconds(6)); }

    MemoryConfigStore store;
    FakeClock clock;
};

// Everything a FIFO holds now, without waiting.
std::string drain(int a_fd)
{
    std::string all;
    char buffer[4096];
    for (ssize_t got; (got = ::read(a_fd, buffer, sizeof(buffer))) > 0;)
        all.append(buffer, static_cast<size_t>(got));
    return all;
}

} // namespace

namespace {

// The lines of a log file, each without its process id and time.
std::vector<std::string> linesAfterTheTime(const std::string& a_text)
{
    std::vector<std::string> lines;
    std::istringstream in(a_text);
    const std::string pid = std::to_string(::getpid()) + " ";
    for (std::string line; std::getline(in, line);) {
        size_t at = line.compare(0, pid.size(), pid) == 0 ? line.find(' ', line.find(' ', pid.size()) + 1) : 0;
        lines.push_back(at == std::string::npos || at == 0 ? "(no header) " + line : line.substr(at + 1));
    }
    return lines;
}

} // namespace

// A line feed in a line's text ends the line in the log file; what follows
// goes on a line of its own with the same header and "+" after the line
// number, so no line begins with text from outside. Other control bytes
// (C0 but tab, and DEL) are escaped, in the function's name too.
TEST(Logging, NoLineOfTheLogFileBeginsWithTextFromOutside)
{
    struct Case {
        const char* name;
        const char* function;
        const char* format;
        std::string value;
        std::vector<std::string> want;
    };
    const Case kCases[] = {
        {"a plain line", "bool f()", "value [%s]", "a\tb", {"812 2 bool f():10 value [a\tb]"}},
        {"a record text with CR LF", "f", "Device status dump - \n[%s]", "dev=a\r\nstate=1\r\n",
         {"812 2 f:10 Device status dump - ", "812 2 f:10+ [dev=a\\r", "812 2 f:10+ state=1\\r", "812 2 f:10+ ]"}},
        {"output ending in a line feed", "f", "'cmd' failed:\n%s", "no such file\n",
         {"812 2 f:10 'cmd' failed:", "812 2 f:10+ no such file", "812 2 f:10+ "}},
        {"forged headers", "f", "Ignoring [%s]", "S9\n4242 01/01 00:00:00 1 0 g:1 root id >x\n#",
         {"812 2 f:10 Ignoring [S9", "812 2 f:10+ 4242 01/01 00:00:00 1 0 g:1 root id >x", "812 2 f:10+ #]"}},
        {"terminal controls", "f", "name [%s]", "\x1b[2J\x7f\x01\x1f~", {"812 2 f:10 name [\\x1b[2J\\x7f\\x01\\x1f~]"}},
        {"a function's name", "f\n\x1b", "text", "", {"812 2 f\\n\\x1b:10 text"}},
    };
    TempDir dir;
    const std::string path = dir.file("kxsnap.log");
    LogAt log(path);
    size_t before = 0;
    auto written = [&] {
        const std::string text = readFile(path);
        const std::string added = text.substr(std::min(before, text.size()));
        before = text.size();
        return linesAfterTheTime(added);
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        KxLogWrite(2, c.function, 10, 812, c.format, c.value.c_str());
        EXPECT_EQ(written(), c.want);
    }
    KxLogWrite(2, "f", 10, 812, "a%cb", 0);
    EXPECT_EQ(written(), std::vector<std::string>{"812 2 f:10 a\\x00b"});
}

// The scan that spares the usual line any copy looks at words of eight
// bytes: each byte it must find is found at every place in a line, and
// tabs and bytes above DEL are no reason to escape.
TEST(Logging, TheControlByteScanFindsEveryControlByteAnywhere)
{
    for (const char plain : {'x', '\t', '\x80', '\xff', '\x20', '\x7e'}) {
        for (size_t size = 0; size <= 19; ++size)
            EXPECT_FALSE(holdsControlBytes(std::string(size, plain).data(), size)) << int(plain) << " " << size;
    }
    for (int control = 0; control < 0x80; ++control) {
        if (control == '\t' || (control >= 0x20 && control < 0x7f))
            continue;
        // Around it tabs (every word looked at byte by byte) or plain bytes
        // (no word is but the one that holds it).
        for (const char around : {'\t', 'x', '\xff'}) {
            for (size_t at = 0; at < 19; ++at) {
                std::string text(19, around);
                text[at] = static_cast<char>(control);
                EXPECT_TRUE(holdsControlBytes(text.data(), text.size())) << control << " at " << at;
                EXPECT_FALSE(holdsControlBytes(text.data(), at)) << control << " at " << at;
            }
        }
    }
    std::string escaped;
    appendEscaped(escaped, "a\r\n\x01\x7f\tb", 7);
    EXPECT_EQ(escaped, "a\\r\\n\\x01\\x7f\tb");
}

// The notices on standard error are one line each: a path's own line feed,
// carriage return or escape sequence is escaped there too.
TEST(Logging, NoticesEscapeControlBytesOfThePathsTheyName)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::string folder;  // a folder: refused
        std::string said;    // the notice up to the reason
        bool settings;
    };
    const Case kCases[] = {
        {"the settings file", dir.file("a\nKxSnap: forged"),
         "KxSnap: not reading settings from " + dir.file("a\\nKxSnap: forged") + ": ", true},
        {"the log file", dir.file("b\r\x1b[1Ac\x7f"), "KxSnap: not logging to " + dir.file("b\\r\\x1b[1Ac\\x7f") + ": ",
         false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::mkdir(c.folder.c_str(), 0700), 0);
        StandardErrorTo standardError(StandardErrorTo::kPipe, "");
        if (c.settings) {
            ScopedEnv settings{{kConfigFileVariable, c.folder.c_str()}};
            int value = 0;
            KXPlatformInfo().getRegInt("~Korrin", "nValue", &value);
        } else {
            LogAt log(c.folder);
            KxLogWrite(0, "f", 1, 1, "a line");
        }
        const std::string said = standardError.text();
        EXPECT_EQ(said.compare(0, c.said.size(), c.said), 0) << said;
        EXPECT_EQ(count(said, "\n"), 1u) << said;
        EXPECT_EQ(said.back(), '\n');
        EXPECT_EQ(count(said, "\r") + count(said, "\x1b") + count(said, "\x7f"), 0u) << said;
    }
}

// Processes share the log file: a line longer than any buffer is still
// written whole at once, so a line another process writes meanwhile never
// splits it and leaves the rest of its text at the start of a line.
TEST(Logging, ALongLineIsNeverSplitByAnotherProcesssLine)
{
    TempDir dir;
    const std::string path = dir.file("kxsnap.log");
    LogAt log(path);
    const std::string text(3 * 4096 + 100, 'x');
    constexpr int kLines = 200;
    KxLogWrite(2, "f", 1, 1, "opens the file");
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0 && !diesWithParent(parent))
        ::_exit(1);
    if (child == 0)
        ::alarm(20);
    for (int i = 0; i < kLines; ++i)  // a line with no control byte, and one continued
        KxLogWrite(2, "f", 1, 1, i % 2 ? "%s%s" : "%s\n%s", text.c_str(), text.c_str());
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::istringstream in(readFile(path));
    size_t lines = 0, headless = 0;
    for (std::string line; std::getline(in, line); ++lines)
        if (!std::isdigit(static_cast<unsigned char>(line[0])) || line.find(" 1 2 f:1") > 40)
            ++headless;
    EXPECT_EQ(headless, 0u);
    EXPECT_EQ(lines, 1u + 2 * (kLines + kLines / 2));
}

// What another user made at the log path, in a folder of its own, gets no
// line: a file of that user, whoever may write it, a hard link to a file of
// root's, and a FIFO, also one nobody reads (which would hold every logging
// thread). Standard error says so once per path.
TEST(Logging, NothingIsLoggedToWhatAnotherUserPlantedAtTheLogPath)
{
    OtherUser other;
    if (!other.skipReason().empty())
        GTEST_SKIP() << other.skipReason();
    enum Planted { kFile, kLinkToRoots, kFifo, kFifoNobodyReads };
    struct Case {
        const char* name;
        Planted planted;
        mode_t mode;
    };
    const Case kCases[] = {
        {"a file every user can write", kFile, 0666},
        {"a file only its owner can write", kFile, 0644},
        {"a hard link to a file of root's", kLinkToRoots, 0644},
        {"a FIFO", kFifo, 0666},
        // Last: the blocking open this guards against would never return.
        {"a FIFO nobody reads", kFifoNobodyReads, 0666},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.planted == kFifoNobodyReads && HasFailure())
            return;
        TempDir dir, roots;
        ASSERT_TRUE(other.own(dir.path()));
        const std::string path = dir.file("kxsnap.log");
        const std::string rootsFile = roots.file("passwd");
        std::string before = "planted\n";
        if (c.planted == kLinkToRoots) {
            ASSERT_EQ(::chmod(roots.path().c_str(), 0755), 0);
            std::ofstream(rootsFile) << "root:x:0:0\n";
            ASSERT_EQ(::chmod(rootsFile.c_str(), c.mode), 0);
            before = "root:x:0:0\n";
            // Where protected_hardlinks keeps that user from it, root makes
            // the same link: a name has no owner, the log sees the same file.
            if (!other.run([&] { return ::link(rootsFile.c_str(), path.c_str()); })) {
                ASSERT_EQ(::link(rootsFile.c_str(), path.c_str()), 0);
            }
        } else {
            ASSERT_TRUE(c.planted == kFile ? other.plantFile(path, c.mode, before) : other.plantFifo(path, c.mode));
        }
        int reader = c.planted == kFifo ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        StandardErrorTo standardError(StandardErrorTo::kPipe, "");
        {
            LogAt log(path);
            KxLogWrite(0, "f", 1, 1, "a line for root's log");
            EXPECT_FALSE(KxLogEnabled(0));
            log.recheck();
            KxLogWrite(0, "f", 2, 1, "another line");
        }
        if (c.planted == kFile || c.planted == kLinkToRoots) {
            EXPECT_EQ(readFile(path), before);
            struct stat st;
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.mode);
        }
        if (reader >= 0) {
            EXPECT_EQ(drain(reader), "");
            ::close(reader);
        }
        const std::string said = standardError.text();
        EXPECT_EQ(count(said, path), 1u) << said;
    }
}

// A log file of our own that every user, or a group not root's, can write
// is narrowed to the owner's, readable by its group, and used; root's group
// may keep writing it.
TEST(Logging, ALogFileOfOursThatOthersCanWriteIsNarrowed)
{
    const struct passwd* nobody = ::getpwnam("nobody");
    enum Group { kOurs, kNobodys, kRoots };
    struct Case {
        const char* name;
        Group group;
        mode_t mode;
        mode_t narrowed;
    };
    const Case kCases[] = {
        {"every user may write", kOurs, 0666, 0640},
        {"a group not root's may write", kNobodys, 0664, 0640},
        {"root's group may write", kRoots, 0660, 0660},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.group != kOurs && (::geteuid() != 0 || !nobody || nobody->pw_gid == 0)) {
            continue;  // only root can give the file a group of its choice
        }
        TempDir dir;
        const std::string path = dir.file("kxsnap.log");
        std::ofstream(path) << "kept\n";
        if (c.group != kOurs) {
            ASSERT_EQ(::chown(path.c_str(), 0, c.group == kNobodys ? nobody->pw_gid : 0), 0);
        }
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        {
            LogAt log(path);
            KxLogWrite(0, "f", 1, 1, "a line");
        }
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.narrowed);
        const std::string text = readFile(path);
        EXPECT_EQ(text.rfind("kept\n", 0), 0u);
        EXPECT_NE(text.find(" a line\n"), std::string::npos) << text;
    }
}

// A refused log path is said on standard error once, when that is a pipe or
// a socket (or a terminal), never into a regular file.
TEST(Logging, ARefusedLogPathIsSaidOnceAndNeverIntoARegularFile)
{
    struct Case {
        const char* name;
        StandardErrorTo::Kind kind;
        size_t said;
    };
    const Case kCases[] = {
        {"a pipe", StandardErrorTo::kPipe, 1},
        {"a socket", StandardErrorTo::kSocket, 1},
        {"a regular file", StandardErrorTo::kRegularFile, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("kxsnap.log");
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        StandardErrorTo standardError(c.kind, dir.file("stderr"));
        {
            LogAt log(path);
            for (int i = 0; i < 3; ++i) {
                KxLogWrite(0, "f", i, 1, "a line");
                log.recheck();
            }
        }
        EXPECT_EQ(drain(reader), "");
        ::close(reader);
        const std::string said = standardError.text();
        EXPECT_EQ(count(said, path), c.said) << said;
        EXPECT_EQ(count(said, "\n"), c.said) << said;
    }
}

// A refused log path said on a standard error that is a full pipe nobody
// reads: the notice is lost, and the threads that log go on.
TEST(Logging, ANoticeNobodyReadsNeverHoldsTheThreadsThatLog)
{
    TempDir dir;
    const std::string path = dir.path();  // a folder: refused as a log file
    StandardErrorTo standardError(StandardErrorTo::kFullPipe, "");
    constexpr int kThreads = 4;
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    LogAt log(path);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&done, t] {
            for (int i = 0; i < 20; ++i) {
                KxLogWrite(0, "f", i, t, "a line");
                KxLogEnabled(0);
            }
            ++done;
        });
    // Only a guard, so that a thread that waits fails the test rather than
    // hanging it; no measure of time.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (done < kThreads && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(done, kThreads) << "a thread that logs waits on standard error";
    // A reader at last, which lets any thread that waits go on.
    const std::string said = standardError.text();
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(count(said, path), 0u);
    EXPECT_FALSE(KxLogEnabled(0));
}

// A link another user placed in a folder of its own, above the log file,
// leads the log nowhere: root's file it names gets no line, whether the
// link is absolute or climbs out of that user's folder.
TEST(Logging, ALogPathThroughAnotherUsersFolderLinkAppendsNothing)
{
    OtherUser other;
    if (!other.skipReason().empty())
        GTEST_SKIP() << other.skipReason();
    for (bool absolute : {true, false}) {
        SCOPED_TRACE(absolute ? "an absolute link" : "a relative link");
        TempDir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        const std::string roots = dir.file("roots");
        ASSERT_EQ(::mkdir(roots.c_str(), 0755), 0);
        const std::string victim = roots + "/kxsnap.log";
        std::ofstream(victim) << "precious\n";
        ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
        const std::string theirs = dir.file("theirs");
        ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
        ASSERT_TRUE(other.own(theirs));
        const std::string target = absolute ? roots : "../roots";
        ASSERT_TRUE(other.run([&] { return ::symlink(target.c_str(), (theirs + "/logs").c_str()) == 0 ? 0 : 1; }));
        StandardErrorTo standardError(StandardErrorTo::kPipe, "");
        {
            LogAt log(theirs + "/logs/kxsnap.log");
            KxLogWrite(0, "f", 1, 1, "a line for root's log");
            log.recheck();
            KxLogWrite(0, "f", 2, 1, "another line");
        }
        EXPECT_EQ(readFile(victim), "precious\n");
        EXPECT_EQ(count(standardError.text(), "not logging to"), 1u);
    }
}

// An ACL naming another user who may write the log file makes it a file
// others can write: ours is narrowed (the mask loses its write right) and
// used. A folder such an ACL lets another user write holds no log.
TEST(Logging, AnAclLettingAnotherUserWriteNarrowsTheLogOrRefusesItsFolder)
{
    const uid_t other = anotherUserId();
    TempDir dir;
    {
        const std::string path = dir.file("kxsnap.log");
        std::ofstream(path) << "kept\n";
        if (!grantByAcl(path, other, 6))
            GTEST_SKIP() << "the temporary folder's file system takes no ACL";
        {
            LogAt log(path);
            KxLogWrite(0, "f", 1, 1, "a line");
        }
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);  // the mask, shown as the group's, now reads only
        EXPECT_NE(readFile(path).find(" a line\n"), std::string::npos);
    }
    {
        const std::string folder = dir.file("logs");
        ASSERT_EQ(::mkdir(folder.c_str(), 0750), 0);
        ASSERT_TRUE(grantByAcl(folder, other, 7));
        StandardErrorTo standardError(StandardErrorTo::kPipe, "");
        {
            LogAt log(folder + "/kxsnap.log");
            KxLogWrite(0, "f", 1, 1, "a line");
        }
        EXPECT_EQ(::access((folder + "/kxsnap.log").c_str(), F_OK), -1);
        EXPECT_NE(standardError.text().find("writable by a user or group its ACL names"), std::string::npos);
    }
}
