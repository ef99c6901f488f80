#include <gtest/gtest.h>

#include "CaptureLog.h"
#include "EvDebug.h"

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
