/*
 * Checks the Unix helpers for text, folders, mounts, device flushing and small value types.
 * Several tests run a table of cases in a loop and put the input into the failure message, so a
 * new case is one more row. The folder tests build real folders, files and links in a TempDir. Log
 * lines are read back through a CaptureLog and commands through a FakeCommandRunner, so those
 * objects have to exist before the call they observe.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "FakeCommandRunner.h"
#include "KXSnapPredicates.h"
#include "KXSnapUNIXTypes.h"
#include "SMVolSnapMapInfo.h"
#include "ScopedUmask.h"
#include "TempDir.h"
#include "unix/KXSnapUNIXUtil.h"

namespace {

// Brackets make empty items visible: the items a, empty, b give "<a>|<>|<b>". An empty list gives
// an empty string, one empty item gives "<>".
std::string join(const std::list<std::string>& a_items)
{
    std::string out;
    for (const std::string& item : a_items)
        out += (out.empty() ? "" : "|") + std::string("<") + item + ">";
    return out;
}

// stat follows links, so a link to a folder counts. A failed stat also gives false, the same as a
// plain file.
bool isFolder(const std::string& a_path)
{
    struct stat st;
    return ::stat(a_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// With collapse set, a run of separators makes one cut, yet the empty piece outside a leading or
// trailing separator stays: ",a" still gives "<>|<a>". Empty text gives no items, not one empty
// item.
TEST(UnixSplit, CutsAtEverySeparator)
{
    struct Case {
        const char* text;
        const char* separator;
        bool collapse;
        const char* want;
    };
    const Case kCases[] = {
        {"", ",", false, ""},
        {"a,,b", ",", false, "<a>|<>|<b>"},
        {"a,,b", ",", true, "<a>|<b>"},
        {",a", ",", true, "<>|<a>"},
        {"a,", ",", true, "<a>|<>"},
        {"a,", ",", false, "<a>|<>"},
        {"a::b::::c", "::", true, "<a>|<b>|<c>"},
        {"a::b::::c", "::", false, "<a>|<b>|<>|<c>"},
        {"abc", ",", false, "<abc>"},
        {"a,b", "", false, "<a,b>"},  // no separator: the text whole, at once
        {"", "", false, ""},
    };
    for (const Case& c : kCases) {
        // The old item must be gone afterwards, even for empty text: Split replaces the list's
        // content.
        std::list<std::string> out{"stale"};
        Split(c.text, c.separator, out, c.collapse);
        EXPECT_EQ(join(out), c.want) << c.text << " / " << c.separator << " / " << c.collapse;
    }
}

TEST(UnixTrim, TrimsTheSetFromEitherEnd)
{
    EXPECT_EQ(trim_right("  ab c \t", " \t"), "  ab c");
    EXPECT_EQ(trim_left("  ab c \t", " \t"), "ab c \t");
    EXPECT_EQ(trim_right(" \t ", " \t"), "");
    EXPECT_EQ(trim_left(" \t ", " \t"), "");
    EXPECT_EQ(_my_trim("\r\n\t value \r\n"), "value");
    EXPECT_EQ(_my_trim(""), "");
    EXPECT_EQ(_my_tolower('Q'), 'q');
    EXPECT_EQ(_strnicmp("LOG=inline", "log=", 4), 0);
}

// The backslash is escaped along with the listed characters; without that, a backslash before a
// bar in the text could not be told from an escaped bar, and the round trip would fail.
TEST(UnixEscape, EscapesAndUnescapesTheRevertFields)
{
    struct Case {
        const char* text;
        const char* escaped;
    };
    const Case kCases[] = {
        {"a|b\\c", "a\\|b\\\\c"},
        {"", ""},
        {"||", "\\|\\|"},
        {"\\", "\\\\"},
        {"plain", "plain"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(escapeString(c.text, "|"), c.escaped) << c.text;
        EXPECT_EQ(unEscapeString(escapeString(c.text, "|")), c.text) << c.text;
    }
    // With a null set nothing is escaped, not even the backslash.
    EXPECT_EQ(escapeString("a|b\\c", nullptr), "a|b\\c");
    EXPECT_EQ(unEscapeString("abc\\"), "abc");
    // The text is three backslashes and a bar: the first two give one backslash, the third with
    // the bar gives the bar.
    EXPECT_EQ(unEscapeString("\\\\\\|"), "\\|");
    EXPECT_EQ(escapeString("a,b|c", ",|"), "a\\,b\\|c");
}

TEST(UnixRecursiveMkdir, MakesEveryMissingLevel)
{
    TempDir dir;
    EXPECT_EQ(recursiveMkdir(dir.path().c_str(), 0755), 0);  // already there
    EXPECT_EQ(recursiveMkdir(dir.file("a/b/c").c_str(), 0755), 0);
    EXPECT_TRUE(isFolder(dir.file("a/b/c")));
    EXPECT_EQ(recursiveMkdir(dir.file("x/y/z/").c_str(), 0755), 0);
    EXPECT_TRUE(isFolder(dir.file("x/y/z")));

    // Pads the path to exactly 1027 characters, a length the function refuses with an errno value
    // of its own instead of one from the system.
    std::string tooLong = dir.file("");
    tooLong += std::string(1027 - tooLong.size(), 'q');
    ASSERT_EQ(tooLong.size(), 1027u);
    errno = 0;
    EXPECT_EQ(recursiveMkdir(tooLong.c_str(), 0755), -1);
    EXPECT_EQ(errno, -777);
    EXPECT_FALSE(isFolder(tooLong.substr(0, dir.path().size() + 2)));

    // A file in the way is a failure, not a success.
    ASSERT_EQ(recursiveMkdir(dir.file("f").c_str(), 0755), 0);
    ASSERT_EQ(::rmdir(dir.file("f").c_str()), 0);
    { std::FILE* f = std::fopen(dir.file("f").c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    EXPECT_EQ(recursiveMkdir(dir.file("f/g").c_str(), 0755), -1);
}

// Each folder made gets the mode asked whatever the umask, with a
// set-group-ID bit inherited from its parent; a folder there keeps its mode.
TEST(UnixRecursiveMkdir, EachFolderItMakesGetsTheModeWhateverTheUmask)
{
    // Against 0755, umask 077 would leave 0700 and 027 would leave 0750, so these two show that
    // the mode does not rest on mkdir alone; 002 and 000 take nothing away.
    for (const mode_t umask : {077, 027, 002, 000}) {
        SCOPED_TRACE(::testing::Message() << "umask " << std::oct << umask);
        TempDir dir;
        ASSERT_EQ(::mkdir(dir.file("kept").c_str(), 0700), 0);
        ASSERT_EQ(::chmod(dir.file("kept").c_str(), 0750), 0);
        ASSERT_EQ(::mkdir(dir.file("shared").c_str(), 0700), 0);
        ASSERT_EQ(::chmod(dir.file("shared").c_str(), 02750), 0);
        ScopedUmask mask(umask);
        EXPECT_EQ(recursiveMkdir(dir.file("kept/a/b").c_str(), 0755), 0);
        EXPECT_EQ(recursiveMkdir(dir.file("shared/c/d").c_str(), 0755), 0);
        const std::pair<const char*, mode_t> kModes[] = {
            {"kept", 0750}, {"kept/a", 0755}, {"kept/a/b", 0755},
            {"shared", 02750}, {"shared/c", 02755}, {"shared/c/d", 02755},
        };
        for (const auto& m : kModes) {
            struct stat status;
            ASSERT_EQ(::stat(dir.file(m.first).c_str(), &status), 0) << m.first;
            // Masking with 07777 drops the file type but keeps the set-group-ID bit, so 02755 and
            // 0755 count as different; 0777 would hide the loss of that bit.
            EXPECT_EQ(status.st_mode & 07777, m.second) << m.first;
        }
    }
}

// Below a folder every user may write, where another user could rename a
// folder of root's to the name before the mode is given, each folder made
// keeps the mode mkdir gave it, and one line says which and why; a folder
// of ours below it does not make the way trusted again.
TEST(UnixRecursiveMkdir, AFolderMadeBelowAFolderOthersMayWriteKeepsMkdirsMode)
{
    struct Case {
        const char* made;   // below the temporary folder; "open" is 0777
        const char* first;  // the first folder made
    };
    const Case kCases[] = {
        {"open/a/b", "open/a"},
        {"open/ours/c/d", "open/ours/c"},
    };
    // Both umasks cut 0755, so mkdir's mode differs from the one asked. With 002 the two would be
    // equal and the test could not tell them apart.
    for (const mode_t umask : {077, 027}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(::testing::Message() << c.made << ", umask " << std::oct << umask);
            TempDir dir;
            // The log names folders by their resolved path, so the expected text needs it too in
            // case the temporary folder is reached through a link.
            char real[PATH_MAX];
            ASSERT_NE(::realpath(dir.path().c_str(), real), nullptr);
            const std::string top = std::string(real) + "/";
            ASSERT_EQ(::mkdir(dir.file("open").c_str(), 0700), 0);
            ASSERT_EQ(::chmod(dir.file("open").c_str(), 0777), 0);
            ASSERT_EQ(::mkdir(dir.file("open/ours").c_str(), 0700), 0);
            ScopedUmask mask(umask);
            CaptureLog log;
            EXPECT_EQ(recursiveMkdir(dir.file(c.made).c_str(), 0755, 42), 0);
            const mode_t mkdirs = 0755 & ~umask;
            // Walks up from the deepest folder by cutting the last name until the path is shorter
            // than the first folder made: "open/a/b", then "open/a"; "open" ends the loop, since
            // the call did not make that one.
            for (std::string folder = c.made; folder.size() >= std::strlen(c.first);
                 folder = folder.substr(0, folder.rfind('/'))) {
                struct stat status;
                ASSERT_EQ(::stat(dir.file(folder).c_str(), &status), 0) << folder;
                EXPECT_EQ(status.st_mode & 07777, mkdirs) << folder;
            }
            char text[512];
            std::snprintf(text, sizeof(text),
                          "Not giving mode 0755 to the folder '%s%s' or any made below it; they keep the one mkdir "
                          "gave (%04o): folder [%sopen] is writable by every user",
                          top.c_str(), c.first, static_cast<unsigned>(mkdirs), top.c_str());
            const std::vector<LogLine> lines = log.lines();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].text, text);
            EXPECT_EQ(lines[0].level, 0);
            EXPECT_EQ(lines[0].jobId, 42);
        }
    }
}

// The contract callers rely on, links on the way included: a link to a
// folder is followed, one to nowhere fails as mkdir by the path would, and
// a link or a file at the last name is taken as there, wherever the link
// leads (a loop, through a file).
TEST(UnixRecursiveMkdir, LinksOnTheWayAreFollowedAsThePathWouldBe)
{
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("real", dir.file("link").c_str()), 0);
    ASSERT_EQ(::symlink("gone/deeper", dir.file("dangling").c_str()), 0);
    ASSERT_EQ(::symlink("loop", dir.file("loop").c_str()), 0);
    ASSERT_EQ(::symlink("file/x", dir.file("throughFile").c_str()), 0);
    { std::FILE* f = std::fopen(dir.file("file").c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    struct Case {
        const char* path;
        int result;
        int error;
        const char* folder;  // made, where the call succeeds
    };
    // In "link/../x/./y/" the link leads to real and ".." from there back to the temporary folder,
    // so x/y is made there; the trailing slash adds no level.
    const Case kCases[] = {
        {"link/a/b", 0, 0, "real/a/b"},
        {"link/../x/./y/", 0, 0, "x/y"},
        {"link", 0, 0, "real"},
        {"dangling", 0, 0, nullptr},
        {"dangling/a", -1, ENOENT, nullptr},
        {"file", 0, 0, nullptr},
        {"file/a", -1, ENOTDIR, nullptr},
        {"loop", 0, 0, nullptr},
        {"loop/", 0, 0, nullptr},
        {"loop/a", -1, ELOOP, nullptr},
        {"throughFile", 0, 0, nullptr},
        {"throughFile/a", -1, ENOTDIR, nullptr},
    };
    for (const Case& c : kCases) {
        errno = 0;
        EXPECT_EQ(recursiveMkdir(dir.file(c.path).c_str(), 0755), c.result) << c.path;
        if (c.result != 0) {
            EXPECT_EQ(errno, c.error) << c.path;
        }
        // A result of 0 does not prove that a folder is there: a dangling link or a plain file as
        // the last name gives 0 too, and such rows name no folder.
        if (c.folder) {
            EXPECT_TRUE(isFolder(dir.file(c.folder))) << c.path;
        }
    }
    EXPECT_FALSE(isFolder(dir.file("gone")));
}

// The match has to end at a slash: "/database" begins with "/data" but is not below it, and the
// mount point itself is not its own child.
TEST(UnixPaths, APathBelowAMountIsItsChild)
{
    std::list<MountInfo> mounts(2);
    mounts.front().Path = "/data";
    mounts.back().Path = "/srv/db/";
    struct Case {
        const char* path;
        bool child;
    };
    const Case kCases[] = {
        {"/data/x", true}, {"/srv/db/logs/1", true}, {"/data", false}, {"/database", false}, {"/", false},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(isPathChildOfAnyOf(c.path, mounts.begin(), mounts.end()), c.child) << c.path;
    std::list<MountInfo> none;
    EXPECT_FALSE(isPathChildOfAnyOf("/data/x", none.begin(), none.end()));
}

TEST(UnixFlushDeviceBuffers, RunsBlockdevAsAnArgumentVector)
{
    FakeCommandRunner host;
    // The name with the blank and semicolon has to stay one argument, so that no shell splits it.
    // The status 1 makes the call log the error text.
    host.answer({"/sbin/blockdev", "--flushbufs", "/dev/sdb; reboot"}, {1, "", "no such device"});
    host.answer({"/sbin/blockdev", "--flushbufs", "/dev/sdc"}, {0, "", ""});
    CaptureLog log;
    flushDeviceBuffers(9, "/dev/sdc");
    flushDeviceBuffers(9, "/dev/sdb; reboot");
    EXPECT_EQ(host.calls(), (Calls{{"/sbin/blockdev", "--flushbufs", "/dev/sdc"},
                                   {"/sbin/blockdev", "--flushbufs", "/dev/sdb; reboot"}}));
    EXPECT_TRUE(log.contains("'/sbin/blockdev --flushbufs /dev/sdb; reboot' failed:\nno such device"));

    // Only a device path becomes an argument.
    flushDeviceBuffers(9, "-rf");
    flushDeviceBuffers(9, nullptr);
    // Still the two calls from above: neither "-rf" nor the null name reached the runner.
    EXPECT_EQ(host.calls().size(), 2u);
    EXPECT_TRUE(log.contains("Not flushing buffers of [-rf]: not an absolute device path"));
}

TEST(UnixValueTypes, StartAsDocumented)
{
    MountInfo mount;
    EXPECT_EQ(mount.MetaDataId, -1);
    EXPECT_EQ(mount.volumeId, -1);
    EXPECT_FALSE(mount.remount);
    EXPECT_FALSE(mount.loopbackFS);
    VGRevert revert;
    EXPECT_EQ(revert.lvm, nullptr);
    EXPECT_EQ(revert.metadata_id, -1);
    MountOpt mountOpt;
    EXPECT_EQ(mountOpt.fsKind, 0);
    EXPECT_EQ(mountOpt.phase, 0);
    UnMountOpt unmountOpt;
    EXPECT_EQ(unmountOpt.mode, 0);
    EXPECT_EQ(unmountOpt.fsKind, 0);
    LVM::PV pv;
    EXPECT_EQ(pv.pv_state, LVM::PV_GOOD);
    EXPECT_EQ(kxcast::llu(18446744073709551615ull), 18446744073709551615ull);
    EXPECT_STREQ(kxcast::s(nullptr), "(null)");
}

TEST(UnixValueTypes, AnArrayHolderFreesWhatItHolds)
{
    auto_ptr_array<char> holder(new char[8]);
    char* first = holder.get();
    // Resetting to the pointer already held must not free it, or the holder would be left with a
    // freed buffer and free it again later.
    holder.reset(first);  // the same buffer stays
    EXPECT_EQ(holder.get(), first);
    holder.reset(new char[4]);
    EXPECT_NE(holder.get(), nullptr);
    holder.reset(nullptr);
    EXPECT_EQ(holder.get(), nullptr);
}

TEST(UnixPredicates, AMapMatchesItsVolumeAndSnapshot)
{
    SMVolSnapMapInfo map;
    map.setSMVolumeId(3);
    map.setSMSnapId(7);
    // The volume id comes first and the snapshot id second; the two differ here so that swapped
    // arguments are caught.
    EXPECT_TRUE(isMapFor(3, 7)(map));
    EXPECT_FALSE(isMapFor(7, 3)(map));
    EXPECT_FALSE(isMapFor(3, 8)(map));
    EXPECT_TRUE(isVolumeId(3)(map));
    EXPECT_FALSE(isVolumeId(7)(map));
}
