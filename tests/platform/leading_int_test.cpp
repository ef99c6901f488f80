/*
 * Compares leadingInt with sscanf field by field, then checks that it stops at the end of its
 * view.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/text/LeadingInt.h"

// Each field reads as sscanf's "%d" reads it when the field is the whole text.
TEST(LeadingInt, ReadsAFieldAsScanfDoes)
{
    const char* kFields[] = {
        "12", "  7", "\t\n-3", "+5x", "-", "+", "", "abc", "0012", "12 34", "-0", "2147483647", "2147483648",
        "-2147483648", "-2147483649", "99999999999999999999999", "-99999999999999999999999", " - 4", "4294967297",
    };
    for (const char* field : kFields) {
        // No field spells -77, so a value that was never written shows in the comparison below.
        int want = -77;
        const bool wanted = std::sscanf(field, "%d", &want) == 1;
        int got = -77;
        EXPECT_EQ(leadingInt(field, got), wanted) << '"' << field << '"';
        if (wanted) {
            EXPECT_EQ(got, want) << '"' << field << '"';
        }
    }
}

TEST(LeadingInt, LooksAtNoBytePastTheField)
{
    const std::string text = "12|34";
    int value = 0;
    EXPECT_FALSE(leadingInt(std::string_view(text).substr(2, 0), value));
    // The view holds only "1"; reading on into the text would give 12.
    EXPECT_TRUE(leadingInt(std::string_view(text).substr(0, 1), value));
    EXPECT_EQ(value, 1);
}
