/*
 * Checks small text and memory helpers: splitting, appending a number, ordering paths by length,
 * and releasing a buffer.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "CAutoMemory.h"
#include "KXSOUtil.h"

TEST(Tokenize, AppendsOnlyNonEmptyPieces)
{
    struct Case {
        const char* text;
        const char* delimiters;
        std::vector<std::string> want;
    };
    // The delimiters are a set of characters, not a sequence: " |" splits "one two|three" at the
    // space and at the bar.
    const Case kCases[] = {
        {"", ",", {}},
        {",,,", ",", {}},
        {"a,,b,", ",", {"a", "b"}},
        {",a", ",", {"a"}},
        {"one two|three", " |", {"one", "two", "three"}},
        {"whole", ",", {"whole"}},
    };
    for (const Case& c : kCases) {
        // Must be fresh for each case, since Tokenize appends to the list it is given.
        std::vector<std::string> tokens;
        Tokenize(c.text, tokens, c.delimiters);
        EXPECT_EQ(tokens, c.want) << '"' << c.text << '"';
    }
}

TEST(Tokenize, KeepsWhatTheListHeld)
{
    std::vector<std::string> tokens{"old"};
    Tokenize("x\ny\n", tokens, "\n");
    EXPECT_EQ(tokens, (std::vector<std::string>{"old", "x", "y"}));
}

TEST(StringPlusInt, FormatsTheNumberWithItsSign)
{
    // The left side has to be a std::string; a bare literal plus an int would be pointer
    // arithmetic.
    EXPECT_EQ(std::string("id:") + -5, "id:-5");
    EXPECT_EQ(std::string("") + 0, "0");
    EXPECT_EQ(std::string("n") + 2147483647, "n2147483647");
}

TEST(CmpPathByLength, OrdersByLengthEitherWay)
{
    std::string six = "/a/b/c", two = "/x", otherTwo = "/y";
    CmpPathByLength longest(CmpPathByLength::SORT_LONGEST_FIRST);
    CmpPathByLength shortest(CmpPathByLength::SORT_SHORTEST_FIRST);
    EXPECT_TRUE(longest(six, two));
    EXPECT_FALSE(longest(two, six));
    EXPECT_TRUE(shortest(two, six));
    EXPECT_FALSE(shortest(six, two));
    // Equal lengths must compare false both ways, as std::sort requires of its ordering.
    EXPECT_FALSE(longest(two, otherTwo));
    EXPECT_FALSE(longest(otherTwo, two));
    EXPECT_FALSE(shortest(two, otherTwo));
}

TEST(CAutoMemory, ReleaseTwiceFreesOnce)
{
    CAutoMemory<char> buffer(16);
    ASSERT_NE(buffer.Ptr_const(), nullptr);
    buffer.Release();
    EXPECT_EQ(buffer.Ptr_const(), nullptr);
    EXPECT_EQ(buffer.Count(), 0u);
    // Runs with the pointer already null and the count at zero.
    buffer.Release();
    EXPECT_EQ(buffer.Ptr_const(), nullptr);
}
