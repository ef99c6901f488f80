/*
 * Pins the string helpers at their edges: empty pieces when splitting, text that trims away to
 * nothing, and prefixes longer than the text.
 */
#include <gtest/gtest.h>

#include "FXString.h"

TEST(FXString, SplitKeepsOrSkipsEmptyPieces)
{
    struct Case {
        const char* text;
        int skip;
        std::vector<std::string> want;
    };
    // Without skipping, a separator at the end still opens a last empty piece, so "a,,b," gives
    // four pieces, and empty text gives one empty piece rather than none.
    const Case kCases[] = {
        {"a,b,c", 1, {"a", "b", "c"}},
        {"a,,b,", 1, {"a", "b"}},
        {"a,,b,", 0, {"a", "", "b", ""}},
        {"", 1, {}},
        {"", 0, {""}},
        {"noseparator", 1, {"noseparator"}},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(FXString::Split(c.text, ",", c.skip), c.want) << c.text << " " << c.skip;
}

TEST(FXString, TrimAndMatch)
{
    std::string text = " \t rw,noatime \t";
    FXString::TrimWhiteSpace(text);
    EXPECT_EQ(text, "rw,noatime");
    text = "\n\nopts\n";
    FXString::Trim(text, "\n");
    EXPECT_EQ(text, "opts");
    text = " \t ";
    FXString::TrimWhiteSpace(text);
    EXPECT_EQ(text, "");

    EXPECT_TRUE(FXString::MatchLeft("/dev/sdb1", "/dev/sd"));
    EXPECT_FALSE(FXString::MatchLeft("/dev", "/dev/sd"));
    EXPECT_EQ(FXString::CompareLeftNoCase("ACTIVE", "act"), 0);
    // An empty prefix (an empty command output) matches anything.
    EXPECT_EQ(FXString::CompareLeftNoCase("active", ""), 0);
    // The comparison is anchored at the start: "active" inside "inactive" does not count.
    EXPECT_NE(FXString::CompareLeftNoCase("inactive", "active"), 0);
    EXPECT_EQ(FXString::Format("%s-%d", "SP", 5), "SP-5");
}
