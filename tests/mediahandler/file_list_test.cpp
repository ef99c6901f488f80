/*
 * Checks the text form of a file list, path::status|| for each entry, in both directions: reading
 * odd input, writing and reading back, and refusing paths that the reader would split differently.
 */
#include <gtest/gtest.h>

#include <climits>
#include <list>
#include <string>
#include <vector>

#include "FileInfo_t.h"

namespace {

using Entries = std::vector<std::pair<std::string, int>>;

Entries entries(const std::list<FileInfo_t>& a_list)
{
    Entries out;
    for (const FileInfo_t& file : a_list)
        out.emplace_back(file.m_path, file.m_nStatus);
    return out;
}

// A path ends at the first "::", so /x::y::3 gives /x, and the rest, y::3, starts with no number
// and reads as 0. A bad entry gives -1 but keeps the entries read before it.
TEST(FileList, ReadsAsTheListWriterMeantIt)
{
    struct Case {
        const char* text;
        int result;
        Entries want;
    };
    const Case kCases[] = {
        {"/a::1||/b::2||", 0, {{"/a", 1}, {"/b", 2}}},
        {"/a::1||/b::2", 0, {{"/a", 1}}},  // the tail without "||" is ignored
        {"/a::1", -1, {}},
        {"", -1, {}},
        {"/a||", -1, {}},
        {"/a::1||/b||", -1, {{"/a", 1}}},
        {"/x::y::3||", 0, {{"/x", 0}}},
        {"::5||", 0, {{"", 5}}},
        {"/x::||", 0, {{"/x", 0}}},
        {"/x:: -12abc||", 0, {{"/x", -12}}},
        {"/x::99999999999999||", 0, {{"/x", INT_MAX}}},  // saturated, not overflowed
        {"/x::-99999999999999||", 0, {{"/x", INT_MIN}}},
    };
    for (const Case& c : kCases) {
        std::list<FileInfo_t> list;
        EXPECT_EQ(convertFileInfoStringToList(c.text, list), c.result) << c.text;
        EXPECT_EQ(entries(list), c.want) << c.text;
    }
}

TEST(FileList, WritesOrdinaryPathsByteForByteAndReadsThemBack)
{
    std::list<FileInfo_t> list{{"/data/a.txt", 0}, {"/data/b", -2}, {"/c:d", INT_MIN}};
    std::string text = "old";
    EXPECT_EQ(convertFileInfoListToString(list, text), 0);
    EXPECT_EQ(text, "/data/a.txt::0||/data/b::-2||/c:d::-2147483648||");
    std::list<FileInfo_t> back{{"kept", 1}};
    EXPECT_EQ(convertFileInfoStringToList(text, back), 0);
    // Reading appends to the list it is given, so the expected list needs the kept entry in front;
    // writing replaces its text.
    list.push_front({"kept", 1});
    EXPECT_EQ(entries(back), entries(list));
    EXPECT_EQ(convertFileInfoListToString({}, text), 0);
    EXPECT_EQ(text, "");
}

// Even a trailing colon is refused: /a: with status 0 would be written as /a:::0 and read back as
// /a.
TEST(FileList, RefusesPathsThatWouldForgeEntries)
{
    for (const char* path : {"/a::1||/etc/shadow", "/a||b", "/a::b", "/a:"}) {
        std::string text = "old";
        EXPECT_EQ(convertFileInfoListToString({{"/ok", 0}, {path, 0}}, text), -1) << path;
        EXPECT_EQ(text, "") << path;
    }
}

} // namespace
