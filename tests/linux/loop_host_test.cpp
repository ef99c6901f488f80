#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "LoopHolders.h"
#include "LoopHost.h"
#include "ScopedEnv.h"
#include "TempDir.h"

namespace {

bool exists(const std::string& a_path)
{
    struct stat st;
    return ::lstat(a_path.c_str(), &st) == 0;
}

} // namespace

TEST(LoopHost, WithoutItsOwnFolderItMakesNothing)
{
    // A temporary folder that is missing, or a file: no folder of its own
    // can be made, and nothing is made elsewhere instead.
    TempDir dir;
    std::ofstream(dir.file("file")) << "x";
    for (const std::string& temporary : {dir.file("missing"), dir.file("file")}) {
        const std::string name = "kxsnap-loop-host-test-" + std::to_string(::getpid());
        const std::string atRoot = "/" + name;
        {
            ScopedEnv env({{"TMPDIR", temporary.c_str()}});
            LoopHost host;
            EXPECT_TRUE(host.folder().empty()) << temporary;
            EXPECT_EQ(host.image(name, 1), "") << temporary;
            EXPECT_EQ(host.mountPoint(name + ".d"), "") << temporary;
            std::string error;
            EXPECT_EQ(host.attach(dir.file(name), &error), "") << temporary;
            EXPECT_TRUE(host.release());
        }
        EXPECT_FALSE(exists(dir.file("missing"))) << temporary;
        EXPECT_FALSE(exists(atRoot)) << temporary;
        EXPECT_FALSE(exists(atRoot + ".d")) << temporary;
    }
}

namespace {

std::vector<std::string> numberedLines(const std::string& a_kind, size_t a_count)
{
    std::vector<std::string> lines;
    for (size_t i = 0; i < a_count; ++i)
        lines.push_back(a_kind + " " + std::to_string(i));
    return lines;
}

} // namespace

// What holds a device is said in a few lines however many processes and
// namespaces hold it: each kind in its turn, the namespaces that surely
// mount it before those that only may, each line as found, and for each
// kind left short one "and N more" line.
TEST(LoopHolders, WhatHoldsADeviceIsSaidInAFewLinesHoweverManyHoldIt)
{
    const char* kinds[] = {"processes", "mount namespaces that mount it",
                           "mount namespaces whose mounts this kernel does not show", "devices"};
    for (size_t processes : {0, 1, 8, 30})
        for (size_t mounting : {0, 2, 12})
            for (size_t unshown : {0, 4, 20})
                for (size_t stacked : {0, 1, 3}) {
                    HolderLines holders{numberedLines("process", processes), numberedLines("mounting", mounting),
                                        numberedLines("unshown", unshown), numberedLines("stacked", stacked)};
                    const std::vector<std::string>* groups[] = {&holders.processes, &holders.mounting,
                                                                &holders.unshown, &holders.stacked};
                    const std::string text = holdersText(holders);
                    SCOPED_TRACE(text);
                    std::vector<std::string> lines;
                    for (size_t at = 0; at < text.size();) {
                        const size_t end = text.find('\n', at);
                        ASSERT_NE(end, std::string::npos);
                        lines.push_back(text.substr(at, end - at));
                        at = end + 1;
                    }
                    const size_t all = processes + mounting + unshown + stacked;
                    EXPECT_EQ(lines.size(), std::min(all, kHolderLines));
                    // Kind by kind: its first lines as found, then how many
                    // more, which leaves none unnamed or uncounted.
                    size_t at = 0;
                    for (size_t kind = 0; kind < 4; ++kind) {
                        const std::vector<std::string>& group = *groups[kind];
                        size_t named = 0;
                        while (at < lines.size() && named < group.size() && lines[at] == group[named])
                            ++at, ++named;
                        EXPECT_EQ(named > 0, !group.empty()) << kinds[kind];
                        if (named < group.size()) {
                            ASSERT_LT(at, lines.size()) << kinds[kind];
                            EXPECT_EQ(lines[at],
                                      "and " + std::to_string(group.size() - named) + " more " + kinds[kind]);
                            ++at;
                        }
                    }
                    EXPECT_EQ(at, lines.size());
                }
    // The shape, once in full.
    HolderLines holders{numberedLines("process", 21), {}, numberedLines("unshown", 6), {}};
    EXPECT_EQ(holdersText(holders), "process 0\nprocess 1\nprocess 2\nprocess 3\n"
                                    "and 17 more processes\n"
                                    "unshown 0\nunshown 1\nunshown 2\nunshown 3\n"
                                    "and 2 more mount namespaces whose mounts this kernel does not show\n");
}
