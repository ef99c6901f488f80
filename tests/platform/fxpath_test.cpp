/*
 * Checks path comparison, ancestry and link resolution in FXPath against tables of cases. Purely
 * textual cases use paths that need not exist, while link cases build a real folder and symlinks
 * in a temporary directory that must exist before the table names them. Each table row runs on its
 * own and prints its paths on failure.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "TempDir.h"
#include "platform/paths/FXPath.h"

TEST(FXPath, SamePathByTextAndThroughLinks)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("real"));
    ASSERT_EQ(::symlink(dir.file("real").c_str(), dir.file("link").c_str()), 0);

    struct Case {
        std::string first, second;
        bool same;
    };
    // The first five rows are settled by the text: a trailing slash, a doubled slash and a "."
    // component make no difference, but "/mnt/snap2" differs from "/mnt/snap" although it starts
    // with it. Two empty paths are not the same path.
    const Case kCases[] = {
        {"/mnt/snap", "/mnt/snap/", true},
        {"/mnt//snap/.", "/mnt/snap", true},
        {"/mnt/snap", "/mnt/snap2", false},
        {"/mnt/snap", "snap", false},
        {"", "", false},
        {dir.file("link"), dir.file("real"), true},       // both exist: links resolved
        {dir.file("link/"), dir.file("real"), true},
        {dir.file("link"), dir.file("missing"), false},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(FXPath::IsSamePathAs(c.first, c.second), c.same) << c.first << " | " << c.second;
}

TEST(FXPath, AncestorIsStrictlyAbove)
{
    TempDir dir;
    std::filesystem::create_directories(dir.file("real/sub"));
    ASSERT_EQ(::symlink(dir.file("real").c_str(), dir.file("link").c_str()), 0);

    struct Case {
        std::string ancestor, path;
        bool resolveLinks;
        bool above;
    };
    // A match has to end at a component: "/snapmnt/da" is a text prefix of "/snapmnt/data" and
    // still not above it. "/" is the one ancestor that already ends in its separator. The last two
    // rows differ only in the flag: "link" is above "real/sub" once it is resolved to "real".
    const Case kCases[] = {
        {"/snapmnt", "/snapmnt/data", false, true},
        {"/snapmnt/", "/snapmnt//data/.", false, true},
        {"/snapmnt/data", "/snapmnt/data", false, false},   // not its own ancestor
        {"/snapmnt/data", "/snapmnt/data/", false, false},
        {"/snapmnt/data", "/snapmnt", false, false},
        {"/snapmnt/da", "/snapmnt/data", false, false},
        {"/", "/snapmnt", false, true},
        {dir.file("link"), dir.file("real/sub"), false, false},
        {dir.file("link"), dir.file("real/sub"), true, true},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(FXPath::IsAncestorOf(c.ancestor, c.path, c.resolveLinks), c.above) << c.ancestor << " " << c.path;
}

TEST(FXPath, ResolveExistingResolvesTheExistingPartOnly)
{
    TempDir dir;
    std::filesystem::create_directories(dir.file("real/sub"));
    ASSERT_EQ(::symlink(dir.file("real").c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(::symlink("/", dir.file("root").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
    std::string real;
    ASSERT_TRUE(FXPath::Resolve(dir.path(), real));  // the temporary folder may lie behind a link itself

    struct Case {
        std::string path, resolved;
    };
    // The missing tail is kept by text, so in "link/missing/../sub" the ".." cancels "missing" and
    // "real/sub" remains. A link to "/" must not leave a doubled slash before "etc". Relative and
    // empty paths come back unchanged.
    const Case kCases[] = {
        {dir.file("link/sub"), real + "/real/sub"},
        {dir.file("link/missing/deeper/"), real + "/real/missing/deeper"},
        {dir.file("link/missing/../sub"), real + "/real/sub"},
        {dir.file("root"), "/"},
        {dir.file("root/etc/not-there"), "/etc/not-there"},
        {dir.file("dangling/x"), real + "/dangling/x"},  // a dangling link is left as it is
        {"/", "/"},
        {"relative/path", "relative/path"},
        {"", ""},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(FXPath::ResolveExisting(c.path), c.resolved) << c.path;
}
