/*
 * Checks formatString and deformatString, the escaping pair for descriptor texts, first on fixed
 * examples each way and then as a round trip over arbitrary bytes. The rule that matters is that
 * unescaping undoes escaping for any input, zero bytes included.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engineinfo/DescriptorText.h"

using namespace std::string_literals;

TEST(DescriptorText, FormatEscapesTheNamedBytesOnly)
{
    struct Case {
        std::string in, want;
    };
    // The s suffix makes real strings, so a zero byte can be joined in. Braces stay as they are
    // here, whereas the array record also escapes the closing one.
    const Case kCases[] = {
        {"", ""},
        {"a/b", "a\\/b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"c:\\dir", "c:\\\\dir"},
        {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        {"\v"s + '\0' + "\x01\x7f\xc3\xa9", "\v"s + '\0' + "\x01\x7f\xc3\xa9"},
        {"{dev/0}", "{dev\\/0}"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(formatString(c.in), c.want) << c.in;
}

TEST(DescriptorText, DeformatRemovesEscapes)
{
    struct Case {
        std::string in, want;
    };
    const Case kCases[] = {
        {"", ""},
        {"a\\/b", "a/b"},
        {"\\b\\f\\n\\r\\t", "\b\f\n\r\t"},
        {"\\\\", "\\"},
        {"\\q", "q"},
        {"\\u0041", "u0041"},
        {"\\\"x\\\"", "\"x\""},
        {"end\\", "end"},
        {"\\", ""},
        {"plain", "plain"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(deformatString(c.in), c.want) << c.in;
}

TEST(DescriptorText, RoundTripGivesBackAnyByteString)
{
    std::string every;
    for (int b = 0; b < 256; ++b)
        every += static_cast<char>(b);
    EXPECT_EQ(deformatString(formatString(every)), every);

    // The fixed seed makes a failing text come up again on the next run.
    std::mt19937 gen(20261212);
    std::uniform_int_distribution<int> byte(0, 255), len(0, 64);
    for (int i = 0; i < 2000; ++i) {
        std::string text(static_cast<size_t>(len(gen)), '\0');
        for (char& c : text)
            c = static_cast<char>(byte(gen));
        ASSERT_EQ(deformatString(formatString(text)), text);
    }
}
