/*
 * Checks DebugWaitFor, which pauses a program at a named point when a file of that name lies in
 * the pause folder. A number in the file gives a timed sleep; other text makes the call create a
 * ".resume" file and poll until someone deletes it or a bound is reached. The fixture supplies
 * settings, folder, clock and log, so no test really waits: the recorded sleeps show how long a
 * pause would have been, and an empty record shows there was none.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "CaptureLog.h"
#include "FakeClock.h"
#include "MemoryConfigStore.h"
#include "TempDir.h"
#include "unix/KXSnapUNIXUtil.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

bool exists(const std::string& a_path)
{
    // lstat looks at the name itself, so a link counts as existing even when its target is gone.
    struct stat st;
    return ::lstat(a_path.c_str(), &st) == 0;
}

void write(const std::string& a_path, const std::string& a_text) { std::ofstream(a_path) << a_text; }

// A clock whose n-th sleep runs an action, as an operator would between polls.
class OperatorClock : public FakeClock {
public:
    // Sleeps are counted from 1 and from the clock's construction, not from this call. With the
    // default of 0 no action runs, as the count is raised before it is compared.
    void at(size_t a_sleep, std::function<void()> a_action)
    {
        m_when = a_sleep;
        m_action = std::move(a_action);
    }
    void sleep(milliseconds a_duration) override
    {
        // The sleep comes first, so the one that triggers the action is on record too: an action
        // at 9 goes with nine sleeps.
        FakeClock::sleep(a_duration);
        if (++m_count == m_when && m_action)
            m_action();
    }

private:
    size_t m_count = 0;
    size_t m_when = 0;
    std::function<void()> m_action;
};

// Pause points switched on, with the pause folder under a home of the test's own.
class PauseTest : public ::testing::Test {
protected:
    PauseTest()
    {
        m_store.set("Platform", "dHomeDirectory", m_home.path());
        // The chmod below is needed because mkdir's mode is cut by the umask: under 022 the folder
        // would be 0750, not 0770.
        m_store.set("~Korrin", "nDebugPausePoints", "1");
        ::mkdir(m_folder.c_str(), 0770);
        ::chmod(m_folder.c_str(), 0770);
    }
    std::string file(const std::string& a_name) const { return m_folder + "/" + a_name; }

    TempDir m_home;
    // Built from m_home, so it must stay declared after it.
    std::string m_folder = m_home.path() + "/DebugPause";
    MemoryConfigStore m_store;
    OperatorClock m_clock;
    CaptureLog m_log;
};

TEST_F(PauseTest, OffItOpensNoFile)
{
    m_store.erase("~Korrin", "nDebugPausePoints");
    // /tmp is shared, so the process id keeps test runs going on side by side apart.
    const std::string name = "kxsnap-pause-" + std::to_string(::getpid());
    write("/tmp/" + name, "");  // where the files used to be
    write(file(name), "");
    DebugWaitFor(name.c_str(), 0);
    m_store.set("~Korrin", "nDebugPausePoints", "0");
    DebugWaitFor(name.c_str(), 0);
    EXPECT_TRUE(m_clock.sleeps().empty());
    EXPECT_FALSE(exists(file(name) + ".resume"));
    EXPECT_FALSE(exists("/tmp/" + name + ".resume"));
    // Outside m_home, so it is not removed with the fixture.
    std::remove(("/tmp/" + name).c_str());
}

TEST_F(PauseTest, ANumberSleepsThatManySeconds)
{
    struct Case {
        const char* text;
        long long seconds;
    };
    // Zero still pauses, for one second, and blanks, tabs and a carriage return around the number
    // are ignored.
    const Case kCases[] = {{"0\n", 1}, {"3\n", 3}, {" \t7 \r\n", 7}};
    for (const Case& c : kCases) {
        OperatorClock clock;
        write(file("point"), c.text);
        DebugWaitFor("point", 0);
        // One sleep of the full length, not one for each second.
        EXPECT_EQ(clock.sleeps(), std::vector<milliseconds>{seconds(c.seconds)}) << c.text;
        EXPECT_FALSE(exists(file("point.resume")));
    }
}

TEST_F(PauseTest, NoPauseFileOrNoNameReturnsAtOnce)
{
    DebugWaitFor("absent", 0);
    DebugWaitFor("", 0);
    DebugWaitFor(nullptr, 0);
    write(file("point"), "");
    // This path leads to the file just written, so the absence of a sleep shows that the name was
    // refused, not that the file was missing.
    DebugWaitFor("../DebugPause/point", 0);
    EXPECT_TRUE(m_clock.sleeps().empty());
}

TEST_F(PauseTest, AnEmptyLineOrAWordWaitsUntilTheResumeFileIsGone)
{
    // A negative number is no duration: "-2" waits like a word.
    for (const char* text : {"", "go on\n", "-2\n"}) {
        // A fresh clock for each text, so that both the sleep count and the record start at
        // nothing.
        OperatorClock clock;
        m_log.clear();
        write(file("point"), text);
        // The test never creates this file; the call does, and its removal stands for the
        // operator's go-ahead.
        clock.at(9, [this] { std::remove(file("point.resume").c_str()); });
        DebugWaitFor("point", 0);
        EXPECT_EQ(clock.sleeps(), std::vector<milliseconds>(9, seconds(5))) << text;
        EXPECT_FALSE(exists(file("point.resume")));
        int polls = 0;
        for (const std::string& line : m_log.texts())
            polls += line == "waiting till file '" + file("point.resume") + "' exists.";
        EXPECT_EQ(polls, 3) << text;  // rounds 1, 5 and 9
    }
}

TEST_F(PauseTest, TheWaitEndsAtTheBound)
{
    m_store.set("~Korrin", "nDebugPauseMaxSeconds", "12");
    write(file("point"), "");
    DebugWaitFor("point", 0);
    // The last sleep is cut to what the bound leaves: 12 - 5 - 5 = 2 seconds.
    EXPECT_EQ(m_clock.sleeps(), (std::vector<milliseconds>{seconds(5), seconds(5), seconds(2)}));
    EXPECT_TRUE(m_log.contains("Gave up waiting for '" + file("point.resume") + "' after 12 seconds."));
    EXPECT_FALSE(exists(file("point.resume")));  // ours, so removed

    // A number is bounded the same way.
    write(file("long"), "100000");
    // m_clock already holds the three sleeps from above.
    OperatorClock clock;
    DebugWaitFor("long", 0);
    EXPECT_EQ(clock.sleeps(), std::vector<milliseconds>{seconds(12)});
}

TEST_F(PauseTest, AnExistingResumeFileOfOursIsWaitedOn)
{
    write(file("point"), "");
    write(file("point.resume"), "");
    m_clock.at(2, [this] { std::remove(file("point.resume").c_str()); });
    DebugWaitFor("point", 0);
    EXPECT_EQ(m_clock.sleeps().size(), 2u);
}

TEST_F(PauseTest, ALinkIsNeverFollowed)
{
    TempDir elsewhere;
    const std::string target = elsewhere.file("victim");
    write(target, "keep");
    write(file("point"), "");
    ASSERT_EQ(::symlink(target.c_str(), file("point.resume").c_str()), 0);
    DebugWaitFor("point", 0);
    EXPECT_TRUE(m_clock.sleeps().empty());
    EXPECT_TRUE(m_log.contains("is not a regular file of this user; not pausing"));
    std::ifstream in(target);
    std::string kept;
    std::getline(in, kept);
    // Unchanged text shows that the target was not truncated or written through the link.
    EXPECT_EQ(kept, "keep");

    // A pause file that is a link is not read either.
    write(target, "3");
    // Had the link been followed, the "3" in its target would have given a sleep of three seconds.
    ASSERT_EQ(::symlink(target.c_str(), file("linked").c_str()), 0);
    DebugWaitFor("linked", 0);
    EXPECT_TRUE(m_clock.sleeps().empty());
}

TEST_F(PauseTest, AFolderOthersCanWriteIsRefused)
{
    write(file("point"), "3");
    ASSERT_EQ(::chmod(m_folder.c_str(), 0777), 0);
    DebugWaitFor("point", 0);
    EXPECT_TRUE(m_clock.sleeps().empty());
    // back() on an empty list is undefined, so the test must stop here if nothing was logged.
    ASSERT_FALSE(m_log.lines().empty());
    EXPECT_EQ(m_log.lines().back().level, -1);
    EXPECT_TRUE(m_log.contains("is not a private folder of this product"));

    // Nor is a folder reached through a link.
    ASSERT_EQ(::chmod(m_folder.c_str(), 0770), 0);
    // With the mode back at 0770 and the same folder moved here whole, the link is the one thing
    // left to refuse.
    TempDir other;
    ASSERT_EQ(::rename(m_folder.c_str(), other.file("real").c_str()), 0);
    ASSERT_EQ(::symlink(other.file("real").c_str(), m_folder.c_str()), 0);
    DebugWaitFor("point", 0);
    EXPECT_TRUE(m_clock.sleeps().empty());
}

} // namespace
