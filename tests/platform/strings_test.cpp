/*
 * Checks how CRoString measures, compares, appends and formats text; each test builds its own
 * strings and shares no state.
 */
#include <gtest/gtest.h>

#include "CRoString.h"

TEST(CRoString, LengthAndEmptiness)
{
    EXPECT_TRUE(CRoString().IsEmpty());
    EXPECT_EQ(CRoString().Length(), 0u);
    EXPECT_STREQ(CRoString().c_str(), "");
    EXPECT_EQ(CRoString("abc").Length(), 3u);
    EXPECT_TRUE(CRoString("").IsEmpty());
}

TEST(CRoString, EqualityComparesTextsNotSizes)
{
    // Both strings end as "abcdef", one grown by appending and one built whole, so only the text
    // can decide equality.
    CRoString grown("ab");
    grown += "cdef";
    CRoString shrunk("abcdef");
    EXPECT_TRUE(grown == shrunk);
    EXPECT_FALSE(CRoString("abc") == CRoString("abd"));
    // No buffer compares as a null text, equal to the empty text.
    EXPECT_TRUE(CRoString() == CRoString(""));
    EXPECT_FALSE(CRoString() == CRoString("x"));
}

TEST(CRoString, AppendsNumbersAsDecimal)
{
    CRoString text("id=");
    text += -42;
    EXPECT_STREQ(text.c_str(), "id=-42");
    EXPECT_STREQ(CRoString(7).c_str(), "7");
    // This value needs more than 32 bits; narrowing it to int would change the digits.
    EXPECT_STREQ(CRoString(-9000000000LL).c_str(), "-9000000000");
}

TEST(CRoString, FormatsThreeArgumentsInOrder)
{
    struct Case {
        const char* format;
        const char* want;
    };
    // Braces naming no argument from 1 to 3 stay as written; the row of nines overflows 64 bits
    // and must not wrap to a valid index.
    const Case kCases[] = {
        {"{1}_{2}_{3}_QZ_BACKUP", "vm_12_34_QZ_BACKUP"},
        {"{3}{2}{1}", "3412vm"},
        {"{4}{}{x}{", "{4}{}{x}{"},
        {"{99999999999999999999}", "{99999999999999999999}"},
        {"plain", "plain"},
    };
    for (const Case& c : kCases) {
        CRoString out = CRoString::Format(c.format, CRoString("vm"), CRoString(12), CRoString(34));
        EXPECT_STREQ(out.c_str(), c.want) << c.format;
        // EXPECT_STREQ stops at the first null character, so a wrong stored length would show only
        // here.
        EXPECT_EQ(out.Length(), std::string(c.want).size()) << c.format;
    }
}
