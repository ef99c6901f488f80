// Things made in the product's temporary folder for a program to reach by path.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "HostTempFolders.h"
#include "OtherUser.h"
#include "TempDir.h"
#include "platform/paths/TempFolder.h"

namespace fs = std::filesystem;

namespace {

mode_t modeOf(const std::string& a_path)
{
    struct stat status;
    return ::lstat(a_path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Makes a private folder holding one file in a_folder, as the MySQL
// clean-up does; its path, or "" with a_why.
std::string makeOne(const std::string& a_folder, PrivateTempFolder& a_private, std::string& a_why)
{
    TempFolder temp;
    if (!temp.open(a_folder, a_why) || a_private.make(temp, "kxsnap-test-", a_why) != 0)
        return "";
    const int fd = a_private.makeFile("default_logs", 0600, a_why);
    if (fd < 0)
        return "";
    ::close(fd);
    return a_private.path() + "/default_logs";
}

} // namespace

// Nothing is made in a folder another user or a group could change (the
// folder or one above it, its own or taken over by a link); root's folder
// and root's sticky folder, where no one else can move root's entries, are
// used.
TEST(TempFolder, NothingIsMadeWhereAnotherUserOrAGroupCouldRenameIt)
{
    const OtherUser other;
    const std::string skip = tempPlaceSkipReason(other);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    for (const TempPlaceCase& c : kTempPlaces) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string reason;
        const std::string folder = placeTempFolder(dir, other, c.where, reason);
        PrivateTempFolder made;
        std::string why;
        const std::string file = makeOne(folder, made, why);
        EXPECT_EQ(!file.empty(), c.usable) << why;
        if (c.usable) {
            EXPECT_EQ(fs::path(file).parent_path().parent_path(), folder);
            EXPECT_EQ(modeOf(made.path()), 0700u);
            EXPECT_EQ(modeOf(file), 0600u);
            made.remove();
            EXPECT_TRUE(fs::is_empty(folder));
        } else {
            EXPECT_NE(why.find(reason), std::string::npos) << why;
            EXPECT_FALSE(anythingNamed(dir.path(), "kxsnap-test-"));
        }
    }
}

// What any user can tell: only an absolute folder of its own (or root's)
// that no one else may write is used; what cannot be used says why.
TEST(TempFolder, OnlyAnAbsoluteFolderNoOneElseMayWriteIsUsed)
{
    TempDir dir;
    fs::create_directory(dir.file("ours"));
    ::chmod(dir.file("ours").c_str(), 0700);
    fs::create_directory(dir.file("everyones"));
    ::chmod(dir.file("everyones").c_str(), 0777);
    std::ofstream(dir.file("file")) << "x";
    struct Case {
        std::string folder;
        bool usable;
        const char* why;
    };
    const Case kCases[] = {
        {dir.file("ours"), true, ""},
        {dir.file("ours/"), true, ""},
        {dir.file("everyones"), false, "is writable by every user"},
        {dir.file("missing"), false, "does not exist"},
        {dir.file("file"), false, "is not a folder"},
        {"relative/tmp", false, "is not an absolute path"},
        {"", false, "is not an absolute path"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.folder);
        PrivateTempFolder made;
        std::string why;
        const std::string file = makeOne(c.folder, made, why);
        EXPECT_EQ(!file.empty(), c.usable) << why;
        if (!c.usable) {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
    }
    EXPECT_TRUE(fs::is_empty(dir.file("ours")));
    EXPECT_TRUE(fs::is_empty(dir.file("everyones")));
}

// The removal goes through the descriptors of what was made: a folder put
// in the private folder's place (by whoever could) keeps what it holds, and
// the file made is removed where it went.
TEST(PrivateTempFolder, TheRemovalReachesOnlyWhatWasMade)
{
    TempDir dir;
    PrivateTempFolder made;
    std::string why;
    const std::string file = makeOne(dir.path(), made, why);
    ASSERT_FALSE(file.empty()) << why;
    const std::string place = made.path();
    ASSERT_EQ(::rename(place.c_str(), dir.file("moved").c_str()), 0);
    fs::create_directory(place);
    std::ofstream(file) << "someone else's";

    made.remove();
    EXPECT_EQ(readFile(file), "someone else's");
    EXPECT_TRUE(fs::exists(dir.file("moved")));
    EXPECT_FALSE(fs::exists(dir.file("moved/default_logs")));
    EXPECT_EQ(made.path(), "");
}

// Each private folder is new: a name already taken is never used.
TEST(PrivateTempFolder, EachIsANewFolderOfItsOwn)
{
    TempDir dir;
    PrivateTempFolder one, two;
    std::string why;
    ASSERT_FALSE(makeOne(dir.path(), one, why).empty()) << why;
    ASSERT_FALSE(makeOne(dir.path(), two, why).empty()) << why;
    EXPECT_NE(one.path(), two.path());
    EXPECT_EQ(fs::path(one.path()).filename().string().size(), std::string("kxsnap-test-XXXXXX").size());
    EXPECT_EQ(two.makeFile("default_logs", 0600, why), -1);
    EXPECT_NE(why.find("File exists"), std::string::npos) << why;
}

// A program is handed the path of what is made: nothing is made whose path
// is too long for a program to open (it would find no file there, and a
// clean-up would read that as a server that does not run).
TEST(TempFolder, NothingIsMadeWhosePathNoProgramCouldOpen)
{
    TempDir dir;
    const DeepFolder deep(dir.path(), PATH_MAX - 8);
    ASSERT_FALSE(deep.path().empty());
    TempFolder temp;
    std::string why;
    ASSERT_TRUE(temp.open(deep.path(), why)) << why;

    int fd = temp.makeFile("fits", 0600);
    EXPECT_GE(fd, 0) << temp.pathOf("fits");
    ::close(fd);
    errno = 0;
    EXPECT_EQ(temp.makeFile("kx_loopDeviceForHeartbeat_7", 0600), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);

    PrivateTempFolder made;
    ASSERT_EQ(made.make(temp, "p-", why), 0) << why;
    fd = made.makeFile("default_logs", 0600, why);
    EXPECT_EQ(fd, -1);
    ::close(fd);
    EXPECT_NE(why.find("File name too long"), std::string::npos) << why;
    made.remove();
}
