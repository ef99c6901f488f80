/*
 * Checks how mount options are trimmed by skip lists and then, if configured, rewritten by an
 * outside program. GetMountOptionsFilter builds the list from settings or from default tables
 * chosen by phase, FilterMountOptions drops the matching options, and EditMountOptions passes the
 * rest to the program; UpdateMountOptions does both in that order. The program tests plant a small
 * shell script that records its arguments, so they can tell whether it ran and what it received.
 * The default tables are global, so a test that changes one has to put it back.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "KXSnapOSUtilUNIX.h"
#include "MemoryConfigStore.h"
#include "PlantedProgram.h"
#include "TempDir.h"
#include "linux/KXSOUtilLinux.h"
#include "unix/MountOptionFilter.h"

namespace {

// The settings used in this file are stored under this section.
constexpr const char* kSection = "~Korrin";

class OptionFilterTest : public ::testing::Test {
protected:
    MemoryConfigStore m_settings;
    CaptureLog m_log;
};

// A probe for "sEditMountOptions": writes its argument count and arguments,
// one a line, to a file, prints a_output and exits with a_status.
std::string writeProbe(const TempDir& a_dir, const std::string& a_output, int a_status)
{
    // The space in the name is deliberate: the configured path must be used as one word and not
    // split as a command line would be.
    const std::string path = a_dir.file("edit probe");
    // The args file appears only when the script runs, so later tests take its absence as proof
    // that it did not. The output stands between single quotes in the script and therefore must
    // not contain one itself.
    std::ofstream(path) << "#!/bin/sh\n"
                        << "{ echo $#; for a in \"$@\"; do echo \"[$a]\"; done; } > '" << a_dir.file("args") << "'\n"
                        << "printf '%s' '" << a_output << "'\n"
                        << "exit " << a_status << "\n";
    ::chmod(path.c_str(), 0700);
    return path;
}

} // namespace

TEST_F(OptionFilterTest, BuiltInDefaultsAndSettingsDropWhatTheyName)
{
    struct Case {
        const char* name;   // a setting to set first, or null
        const char* value;
        const char* type;
        int phase;
        const char* options;
        const char* want;
    };
    // An entry matches regardless of case and as a prefix: "cio" drops "CIO" and "cio=x", "heart"
    // drops "heartbeat=x". A setting replaces the built-in default, so cio survives once
    // sSkipMountOptions is set. Blank entries are ignored; as a prefix, an empty one would match
    // all options. The NFS list applies to "NFS4" but not to ext4, and the per-type setting ends
    // in the type in capitals. Phase 2 has no cio default.
    const Case kCases[] = {
        {nullptr, nullptr, "jfs2", 1, "rw,cio,noatime", "rw,noatime"},
        {nullptr, nullptr, "jfs2", 1, "CIO,cio=x,rw", "rw"},
        {nullptr, nullptr, "jfs2", 2, "rw,cio,noatime", "rw,cio,noatime"},
        {nullptr, nullptr, "ocfs2", 1, "heartbeat=local,rw", "rw"},
        {"sSkipMountOptions", "noatime, ,sync", "ext4", 1, "rw,noatime,sync,acl", "rw,acl"},
        {"sSkipMountOptions", " ro , rw", "ext4", 1, "ro,rw,cio,acl", "cio,acl"},
        {"sSkipMountOptions", "heart", "ocfs2", 2, "heartbeat=x,rw", "rw"},
        {"sSkipNfsOptions", "intr", "NFS4", 1, "rw,intr", "rw"},
        {"sSkipNfsOptions", "intr", "ext4", 1, "rw,intr", "rw,intr"},
        {"sSkipMountOptionsEXT4", "acl", "ext4", 2, "rw,ACL,user_xattr", "rw,user_xattr"},
        {nullptr, nullptr, "ext4", 1, ",,,", ""},
        {nullptr, nullptr, "ext4", 1, "cio", ""},
    };
    for (const Case& c : kCases) {
        // A new store for each case, so that a setting made for one case does not reach the next.
        MemoryConfigStore settings;
        if (c.name)
            settings.set(kSection, c.name, c.value);
        EXPECT_EQ(FilterMountOptions("/mnt/snap", c.options, c.type, c.phase), c.want)
            << c.options << " " << c.type << " " << c.phase;
    }
}

// The exported snapshot table may be emptied by its users; the snapshot
// mount then still skips "cio", and the filter leaves the table as it found it.
TEST_F(OptionFilterTest, AnEmptySnapshotTableStillSkipsCio)
{
    // Puts the global table back when the test ends, however it ends. A later test checks its
    // exact contents and would otherwise find it empty.
    struct Restore {
        std::map<std::string, std::string> kept;
        ~Restore() { defaultSnapMountOptionFilter = kept; }
    } restore{defaultSnapMountOptionFilter};
    defaultSnapMountOptionFilter.clear();
    EXPECT_EQ(FilterMountOptions("/mnt/snap", "rw,cio,noatime", "jfs2", 1), "rw,noatime");
    // The number in brackets is the count of entries found, not the phase.
    EXPECT_TRUE(m_log.contains("default common skip options [cio] (1)"));
    // The fallback to cio belongs to phase 1 only; in phase 2 the option stays.
    EXPECT_EQ(FilterMountOptions("/mnt/snap", "rw,cio,noatime", "jfs2", 2), "rw,cio,noatime");
    EXPECT_TRUE(defaultSnapMountOptionFilter.empty());
}

TEST_F(OptionFilterTest, TheSkipListIsCommonNfsHeartbeatPerTypeInThatOrder)
{
    m_settings.set(kSection, "sSkipMountOptions", "a,b");
    m_settings.set(kSection, "sSkipNfsOptions", "c");
    m_settings.set(kSection, "sSkipMountOptionsNFSX", " d ");
    // An old entry that must be gone afterwards: the function replaces the list and does not add
    // to it.
    std::vector<std::string> skip = {"stale"};
    // "nfsx" counts as an NFS type, so the NFS list is used, and its own setting is looked up as
    // sSkipMountOptionsNFSX. The entry " d " is trimmed in the list, while the log shows the
    // setting as it was written.
    GetMountOptionsFilter(skip, "/mnt/snap", "nfsx", 1);
    EXPECT_EQ(skip, (std::vector<std::string>{"a", "b", "c", "d"}));
    GetMountOptionsFilter(skip, "/mnt/snap", "ocfs2", 1);
    EXPECT_EQ(skip, (std::vector<std::string>{"a", "b", "heartbeat"}));
    EXPECT_TRUE(m_log.contains("common skip options from reg. [a,b] (2)"));
    EXPECT_TRUE(m_log.contains("NFSX skip options from reg. [ d ] (1)"));
    EXPECT_TRUE(m_log.contains("Will skip options: a,b,heartbeat"));

    // A store without settings takes over. Phase 2 has no defaults either, so the list left from
    // the call above has to be emptied.
    MemoryConfigStore none;
    GetMountOptionsFilter(skip, "/mnt/snap", "ext4", 2);
    EXPECT_TRUE(skip.empty());
    EXPECT_TRUE(m_log.contains("Will skip options: "));
}

TEST_F(OptionFilterTest, LongOptionTextsPassWhole)
{
    std::string options;
    while (options.size() < 4000)
        options += "opt" + std::to_string(options.size()) + ",";
    // Removes the last comma. The filter drops empty options, so with it the text would not come
    // back equal.
    options.pop_back();
    EXPECT_EQ(FilterMountOptions("/mnt/snap", options, "ext4", 1), options);
    EXPECT_EQ(EditMountOptions("/mnt/snap", options, "ext4", 1), options);
}

TEST_F(OptionFilterTest, TheEditScriptGetsFourArgumentsAndItsOutputReplacesTheOptions)
{
    TempDir dir;
    // The output has spaces in front and two newlines at the end. Leading blanks and final
    // newlines are cut, but the space before the newlines stays, hence "rw,noatime " below.
    m_settings.set(kSection, "sEditMountOptions", writeProbe(dir, "  rw,noatime \n\n", 0));
    // A shell would split this path and run the part in $( ). It has to reach the script unchanged
    // as a single argument.
    const std::string path = "/mnt/a b;$(touch x)";
    EXPECT_EQ(EditMountOptions(path, "ro,cio", "ext4", 2), "rw,noatime ");
    // The count comes first, then the arguments in their order: phase, type, path, options.
    EXPECT_EQ(readFile(dir.file("args")), "4\n[2]\n[ext4]\n[" + path + "]\n[ro,cio]\n");
    EXPECT_TRUE(m_log.contains("Mount options edited [rw,noatime ]"));

    // Empty options are passed as an empty last argument.
    EXPECT_EQ(EditMountOptions("/mnt/snap", "", "", 1), "rw,noatime ");
    // Four arguments even with an empty type and empty options, so a script can rely on their
    // positions.
    EXPECT_EQ(readFile(dir.file("args")), "4\n[1]\n[]\n[/mnt/snap]\n[]\n");
}

TEST_F(OptionFilterTest, AFailingOrMissingEditScriptKeepsTheOptions)
{
    TempDir dir;
    // The script prints "other" but exits with 1, so its output is discarded and the options stay
    // as they were.
    m_settings.set(kSection, "sEditMountOptions", writeProbe(dir, "other", 1));
    EXPECT_EQ(EditMountOptions("/mnt/snap", "ro,acl", "ext4", 1), "ro,acl");
    EXPECT_FALSE(m_log.contains("Mount options edited"));

    // A shell line is no program file: not run, said at level -1.
    m_settings.set(kSection, "sEditMountOptions", "touch " + dir.file("ran") + ";");
    m_log.clear();
    EXPECT_EQ(EditMountOptions("/mnt/snap", "ro,acl", "ext4", 1), "ro,acl");
    EXPECT_FALSE(std::ifstream(dir.file("ran")).good());
    // The level and the text must be found on the same log line, which is why the lines are
    // searched by hand here.
    bool said = false;
    for (const LogLine& line : m_log.lines())
        said |= line.level == -1 && line.text.find("is not an executable file") != std::string::npos;
    EXPECT_TRUE(said);
}

TEST_F(OptionFilterTest, AnEditScriptOtherUsersCanChangeIsNotRun)
{
    struct Case {
        const char* what;
        mode_t fileMode;
        mode_t folderMode;
        bool runs;
    };
    // The mode of the script and that of its folder both count, because whoever can write the
    // folder can replace the file. A sticky folder stops others from doing that, but it is
    // accepted only when it belongs to root. The test's folder has that owner only when the tests
    // run as root, so the expected result depends on the user.
    const Case kCases[] = {
        {"others may write the script", 0707, 0700, false},
        {"others may write its folder", 0700, 0777, false},
        // Only a sticky folder of root's: the test's folder is the test user's.
        {"a sticky folder others may write", 0700, 01777, ::geteuid() == 0},
        {"only its owner may change it", 0755, 0755, true},
    };
    for (const Case& c : kCases) {
        TempDir dir;
        const std::string probe = writeProbe(dir, "rw", 0);
        ASSERT_EQ(::chmod(probe.c_str(), c.fileMode), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), c.folderMode), 0);
        m_settings.set(kSection, "sEditMountOptions", probe);
        m_log.clear();
        // The script prints "rw" and the options passed in are "ro", so the result shows which of
        // the two was used. The args file and the log line then confirm it independently.
        EXPECT_EQ(EditMountOptions("/mnt/snap", "ro", "ext4", 1), c.runs ? "rw" : "ro") << c.what;
        EXPECT_EQ(std::ifstream(dir.file("args")).good(), c.runs) << c.what;
        EXPECT_EQ(m_log.contains("can be changed by other users"), !c.runs) << c.what;
        ::chmod(dir.path().c_str(), 0700);
    }

    // Another user's program, or a link another user planted that points to
    // one, is not run either; a link to a program of ours runs that program.
    if (::geteuid() != 0)
        return;
    TempDir dir;
    const std::string probe = writeProbe(dir, "rw", 0);
    // Giving a file to another user needs root, hence the return above. The id only has to differ
    // from root's. The mode is still 0700, so it is the owner alone that causes the refusal.
    ASSERT_EQ(::chown(probe.c_str(), 65534, 65534), 0);
    m_settings.set(kSection, "sEditMountOptions", probe);
    EXPECT_EQ(EditMountOptions("/mnt/snap", "ro", "ext4", 1), "ro");
    EXPECT_FALSE(std::ifstream(dir.file("args")).good());
    ASSERT_EQ(::chown(probe.c_str(), 0, 0), 0);
    const std::string link = dir.file("link");
    // The script belongs to root again, and so does the link. The link is followed, and the script
    // receives the usual four arguments.
    ASSERT_EQ(::symlink(probe.c_str(), link.c_str()), 0);
    m_settings.set(kSection, "sEditMountOptions", link);
    EXPECT_EQ(EditMountOptions("/mnt/snap", "ro", "ext4", 1), "rw");
    EXPECT_EQ(readFile(dir.file("args")), "4\n[1]\n[ext4]\n[/mnt/snap]\n[ro]\n");
}

// The whole way up counts, not the file and its folder only: another user
// who owns a folder higher up could swap what lies below it.
TEST_F(OptionFilterTest, OnlyAnEditProgramTheTrustRuleLetsRunIsRun)
{
    // An empty reason means the placements can be set up here; otherwise the test is skipped and
    // shows the reason.
    const std::string skip = placementSkipReason();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    for (const PlacementCase& c : kPlacements) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string ran = dir.file("ran");
        // The program leaves a file behind as well as printing "rw". A program that ran but whose
        // output was thrown away would therefore still be noticed.
        const std::string program =
            placeProgram(dir, c.where, "edit", "#!/bin/sh\ntouch '" + ran + "'\nprintf rw\n");
        m_settings.set(kSection, "sEditMountOptions", program);
        m_log.clear();
        EXPECT_EQ(EditMountOptions("/mnt/snap", "ro", "ext4", 1), c.runs ? "rw" : "ro");
        EXPECT_EQ(std::filesystem::exists(ran), c.runs);
        EXPECT_EQ(m_log.contains("Refusing to run program [" + program + "]: "), !c.runs);
    }
}

TEST_F(OptionFilterTest, TheDefaultTablesHoldTheBuiltInSkipListsByPhase)
{
    // Compared in full, so a new built-in default has to be added here as well. Tests that ran
    // earlier must have restored the table.
    EXPECT_EQ(defaultSnapMountOptionFilter, (std::map<std::string, std::string>{{"sSkipMountOptions", "cio"}}));
    EXPECT_TRUE(defaultRevertMountOptionFilter.empty());

    // A per-type default of the revert table counts when its setting is unset.
    defaultRevertMountOptionFilter["sSkipMountOptionsEXT4"] = "acl";
    std::vector<std::string> skip;
    GetMountOptionsFilter(skip, "/mnt/snap", "ext4", 2);
    // Returns the global table to the empty state checked above, before the results are compared.
    defaultRevertMountOptionFilter.clear();
    EXPECT_EQ(skip, std::vector<std::string>{"acl"});
    EXPECT_TRUE(m_log.contains("default EXT4 skip options [acl] (1)"));
}

TEST_F(OptionFilterTest, UpdateMountOptionsFiltersThenEdits)
{
    TempDir dir;
    // The reply differs from both the original and the filtered options, so the result can only
    // have come from the script.
    m_settings.set(kSection, "sEditMountOptions", writeProbe(dir, "rw,nouuid", 0));
    KXSnapOSUtilUNIX util;
    EXPECT_EQ(util.UpdateMountOptions("/mnt/snap", "rw,cio,noatime", "xfs", 1), "rw,nouuid");
    // The script sees "rw,noatime": cio was removed before it was called.
    EXPECT_EQ(readFile(dir.file("args")), "4\n[1]\n[xfs]\n[/mnt/snap]\n[rw,noatime]\n");

    // Without a script and in phase 2, which has no default skip list, the options pass through
    // unchanged.
    m_settings.erase(kSection, "sEditMountOptions");
    EXPECT_EQ(util.UpdateMountOptions("/mnt/snap", "rw,cio,noatime", "xfs", 2), "rw,cio,noatime");
}

TEST_F(OptionFilterTest, LongSkipListsAreReadWhole)
{
    // An entry that a cut at 1,023 characters would leave as "no", a prefix
    // of options the list never names.
    std::string list;
    while (list.size() < 1020)
        list += "x" + std::to_string(list.size()) + ",";
    // The loop may run past 1,020, and this cuts the list to exactly that length. The comma then
    // takes place 1,021 and "no" places 1,022 and 1,023, so a cut there would leave "no" as an
    // entry and, by prefix, drop nodev and nosuid too.
    list.resize(1020, 'x');
    list += ",noexec_not_an_option";
    m_settings.set(kSection, "sSkipMountOptions", list);
    EXPECT_EQ(FilterMountOptions("/mnt/snap", "rw,nodev,nosuid,noexec_not_an_option", "ext4", 1), "rw,nodev,nosuid");

    m_settings.set(kSection, "sSkipNfsOptions", list);
    // The NFS filter has to read its list whole as well: nodev stays and only the option named in
    // full is dropped.
    EXPECT_EQ(FilterNFSOptions("rw,nodev,noexec_not_an_option"), "rw,nodev");
}

// The per-option lines hide a quoted password value in every piece the comma
// split cut from it; the filter's result keeps the pieces as they were.
TEST_F(OptionFilterTest, APasswordValueInQuotesIsHiddenInEveryOptionLine)
{
    // Splitting at the commas gives five pieces: ro, password="Qa, Comma9, x" and user=u. The
    // middle three belong to the quoted value, though only the first of them carries the name
    // password.
    const std::string options = "ro,password=\"Qa,Comma9,x\",user=u";
    EXPECT_EQ(FilterMountOptions("/mnt/snap", options, "cifs", 2), options);
    std::vector<std::string> shown;
    for (const std::string& line : m_log.texts()) {
        // The prefix is 16 characters long, so substr(16) leaves just the option as it was logged.
        if (line.rfind("   mount option:", 0) == 0)
            shown.push_back(line.substr(16));
        // These checks cover each captured line and not only the per-option ones, so the value
        // must not show up in a summary line either.
        EXPECT_EQ(line.find("Qa"), std::string::npos) << line;
        EXPECT_EQ(line.find("Comma9"), std::string::npos) << line;
        EXPECT_EQ(line.find("x\""), std::string::npos) << line;
    }
    // The first piece keeps its name and hides its value. The other two are hidden entirely, and
    // the closing quote ends the hiding, so user=u is shown again.
    EXPECT_EQ(shown, (std::vector<std::string>{"ro", "password=******", "******", "******", "user=u"}));
}
