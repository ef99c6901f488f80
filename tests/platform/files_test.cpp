#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "CRoDirectory.h"
#include "CRoFile.h"
#include "CRoPath.h"
#include "CRoUTFOSAPI.h"
#include "ComparePath.h"
#include "FXErrorUtil.h"
#include "FXFile.h"
#include "TempDir.h"
#include "platform/paths/RemoveTree.h"

namespace fs = std::filesystem;

namespace {

void touch(const std::string& a_path, const std::string& a_text = "")
{
    std::ofstream(a_path) << a_text;
}

std::vector<std::string> list(const std::string& a_path, const char* a_pattern)
{
    std::vector<std::string> names;
    CRoDirectory listing;
    EXPECT_FALSE(listing.Open(a_path.c_str(), a_pattern).IsError());
    SRoDirEntry entry;
    bool done = false;
    while (!listing.Read(entry, done).IsError() && !done)
        names.push_back(entry.m_name.str());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(ComparePath, SameBelowOrDifferent)
{
    struct Case {
        const char* first;
        const char* second;
        int want;
    };
    const Case kCases[] = {
        {"/mnt/a", "/mnt/a", 0},      {"/mnt/a/", "/mnt//a", 0},  {"/mnt/./a", "/mnt/a", 0},
        {"/", "/", 0},                {"/mnt/a", "/mnt/a/b", 2},  {"/", "/mnt", 2},
        {"/mnt/a", "/mnt/ab", 1},     {"/mnt/a/b", "/mnt/a", 1},  {"/Mnt", "/mnt", 1},
        {"mnt", "/mnt", 1},           {"", "", 1},                {nullptr, "/mnt", 1},
        {"/dev/sdb", "/dev/sdb1", 1},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(ComparePath::Check(c.first, c.second), c.want)
            << (c.first ? c.first : "(null)") << " vs " << c.second;
}

TEST(CRoPath, KindsOfPath)
{
    TempDir dir;
    touch(dir.file("file"));
    fs::create_symlink(dir.file("file"), dir.file("link"));
    EXPECT_TRUE(CRoPath::IsDirectory(dir.path().c_str()));
    EXPECT_FALSE(CRoPath::IsFile(dir.path().c_str()));
    EXPECT_TRUE(CRoPath::IsFile(dir.file("file").c_str()));
    EXPECT_TRUE(CRoPath::IsFile(dir.file("link").c_str()));
    EXPECT_FALSE(CRoPath::IsDirectory(dir.file("file").c_str()));
    for (const char* none : {"", "/nonexistent/x"}) {
        EXPECT_FALSE(CRoPath::IsFile(none));
        EXPECT_FALSE(CRoPath::IsDirectory(none));
    }
    EXPECT_FALSE(CRoPath::IsFile(nullptr));

    struct stat status;
    EXPECT_EQ(stat_utf(dir.file("file").c_str(), &status), 0);
    errno = 0;
    EXPECT_EQ(stat_utf(dir.file("missing").c_str(), &status), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(CRoDirectory, CreatesWithParentsAndListsByPattern)
{
    TempDir dir;
    std::string key = dir.file("KX_SnapStatus/1/-417/");
    ASSERT_FALSE(CRoDirectory::Create(key.c_str()).IsError());
    EXPECT_FALSE(CRoDirectory::Create(key.c_str()).IsError());
    for (const char* name : {"S1", "S22", "Sx", "V0", "V-2"})
        touch(key + name);
    EXPECT_EQ(list(key, "S*"), (std::vector<std::string>{"S1", "S22", "Sx"}));
    EXPECT_EQ(list(key, nullptr), (std::vector<std::string>{"S1", "S22", "Sx", "V-2", "V0"}));
    EXPECT_EQ(list(dir.file("KX_SnapStatus/1"), "Q*"), std::vector<std::string>{});

    touch(dir.file("file"));
    CRoError error = CRoDirectory::Create(dir.file("file/below").c_str());
    EXPECT_TRUE(error.IsError());
    EXPECT_EQ(error.GetErrorCode(), -ENOTDIR);

    CRoDirectory listing;
    error = listing.Open(dir.file("missing").c_str(), "S*");
    EXPECT_EQ(error.GetErrorCode(), -ENOENT);
    EXPECT_NE(error.AsString().find(dir.file("missing")), std::string::npos);
    SRoDirEntry entry;
    bool done = false;
    EXPECT_TRUE(listing.Read(entry, done).IsError());
    EXPECT_TRUE(done);
}

TEST(CRoDirectory, RemovesATreeButNothingItLinksTo)
{
    TempDir dir;
    std::string outside = dir.file("outside");
    ASSERT_FALSE(CRoDirectory::Create((outside + "/kept").c_str()).IsError());
    touch(outside + "/kept/file", "data");

    std::string tree = dir.file("KX_SnapStatus");
    ASSERT_FALSE(CRoDirectory::Create((tree + "/1/7").c_str()).IsError());
    touch(tree + "/1/7/S59");
    touch(tree + "/1/7/V0", "text");
    fs::create_directory_symlink(outside + "/kept", tree + "/1/7/dirlink");
    fs::create_symlink(outside + "/kept/file", tree + "/1/filelink");

    EXPECT_FALSE(CRoDirectory::Remove((tree + "/").c_str()).IsError());
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_TRUE(fs::exists(outside + "/kept/file"));

    EXPECT_EQ(CRoDirectory::Remove(tree.c_str()).GetErrorCode(), -ENOENT);
    for (const char* refused : {"/", "", "///"})
        EXPECT_TRUE(CRoDirectory::Remove(refused).IsError()) << refused;
}

TEST(CRoFile, WritesReadsAndStats)
{
    TempDir dir;
    std::string path = dir.file("V3");
    CRoFile file;
    ASSERT_FALSE(file.Open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0660).IsError());
    ASSERT_FALSE(file.Write("0123456789", 10).IsError());
    struct stat status;
    ASSERT_FALSE(file.Stat(status).IsError());
    EXPECT_EQ(status.st_size, 10);
    EXPECT_FALSE(file.Close().IsError());
    EXPECT_FALSE(file.Close().IsError());

    ASSERT_FALSE(CRoFile::Stat(path.c_str(), status).IsError());
    EXPECT_EQ(status.st_size, 10);
    ASSERT_FALSE(file.Open(path.c_str(), O_RDONLY).IsError());
    char buffer[8];
    size_t got = 0;
    std::string read;
    do {
        ASSERT_FALSE(file.Read(buffer, sizeof(buffer), got).IsError());
        read.append(buffer, got);
    } while (got > 0);
    EXPECT_EQ(read, "0123456789");

    EXPECT_EQ(file.Open(dir.file("missing").c_str(), O_RDONLY).GetErrorCode(), -ENOENT);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(CRoFile::Stat(dir.file("missing").c_str(), status).GetErrorCode(), -ENOENT);
}

TEST(CRoUTFOSAPI, CreatEmptiesAndUnlinkDeletes)
{
    TempDir dir;
    std::string path = dir.file("S7");
    touch(path, "old");
    ASSERT_FALSE(CRoUTFOSAPI::creat(path.c_str(), 0660).IsError());
    EXPECT_EQ(fs::file_size(path), 0u);
    ASSERT_FALSE(CRoUTFOSAPI::creat(dir.file("S0").c_str(), 0660).IsError());
    EXPECT_TRUE(fs::exists(dir.file("S0")));
    EXPECT_TRUE(CRoUTFOSAPI::creat(dir.file("missing/S1").c_str(), 0660).IsError());

    EXPECT_FALSE(CRoUTFOSAPI::unlink(path.c_str()).IsError());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(CRoUTFOSAPI::unlink(path.c_str()).GetErrorCode(), -ENOENT);
}

TEST(FXFile, RemovesOnlyAnEmptyFolder)
{
    TempDir dir;
    std::string mount = dir.file("SnapMnt_1_2_3_4_7");
    fs::create_directory(mount);
    touch(mount + "/data", "still mounted");
    EXPECT_TRUE(FXFile::RemoveFolder(mount.c_str(), 0).IsError());
    EXPECT_TRUE(fs::exists(mount + "/data"));

    fs::remove(mount + "/data");
    EXPECT_FALSE(FXFile::RemoveFolder(mount.c_str(), 0).IsError());
    EXPECT_FALSE(fs::exists(mount));
    EXPECT_TRUE(FXFile::RemoveFolder(mount.c_str(), 0).IsError());
}

TEST(CRoPath, ParentsAndKindsOfPaths)
{
    const std::pair<const char*, const char*> kParents[] = {
        {"/mnt/snap1", "/mnt"}, {"/mnt//snap1/", "/mnt"}, {"/snap1", ""}, {"snap1", ""}, {"a/b", "a"}, {"", ""}};
    for (const auto& [path, parent] : kParents)
        EXPECT_EQ(CRoPath::GetParent(path), parent) << path;
    for (const char* system : {"/", "/etc", "/usr/", "/proc/x", "/dev/sda"})
        EXPECT_TRUE(CRoPath(system).IsSystemPath()) << system;
    for (const char* other : {"/mnt/x", "/etc/x", "/devices"})
        EXPECT_FALSE(CRoPath(other).IsSystemPath()) << other;
    // Through ".." or a link, as the path resolves.
    TempDir folder;
    std::string climb = folder.path() + "/missing/..";  // back to "/" from wherever the folder is
    for (char c : folder.path())
        if (c == '/')
            climb += "/..";
    ASSERT_EQ(::symlink("/dev", (folder.path() + "/devlink").c_str()), 0);
    ASSERT_EQ(::mkdir((folder.path() + "/sub").c_str(), 0755), 0);
    for (const std::string& system : {std::string("/mnt/../dev"), std::string("/tmp/../etc/"),
                                      folder.path() + "/devlink", folder.path() + "/devlink/new",
                                      folder.path() + "/sub/../devlink/x", climb + "/dev/x"})
        EXPECT_TRUE(CRoPath(system.c_str()).IsSystemPath()) << system;
    for (const std::string& other : {folder.path() + "/sub", folder.path() + "/sub/../sub/new"})
        EXPECT_FALSE(CRoPath(other.c_str()).IsSystemPath()) << other;
    EXPECT_TRUE(CRoPath("/x").IsAbsolute());
    EXPECT_FALSE(CRoPath("x/y").IsAbsolute());
}

TEST(CRoDirectory, RemovesOnlyAnEmptyFolderWhenNotRecursive)
{
    TempDir dir;
    const std::string folder = dir.file("f");
    ASSERT_FALSE(CRoDirectory::Create(folder.c_str(), false).IsError());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(CRoDirectory::Create(folder.c_str(), false), EEXIST));
    EXPECT_TRUE(CRoDirectory::IsEmpty(folder.c_str()));
    std::ofstream(folder + "/x") << "x";
    EXPECT_FALSE(CRoDirectory::IsEmpty(folder.c_str()));
    EXPECT_TRUE(FXErrorUtil::IsErrNo(CRoDirectory::Remove(folder.c_str(), false, false), ENOTEMPTY));
    EXPECT_TRUE(CRoPath::Exists((folder + "/x").c_str()));
    std::remove((folder + "/x").c_str());
    EXPECT_FALSE(CRoDirectory::Remove(folder.c_str(), false, false).IsError());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(CRoDirectory::Remove(folder.c_str(), false, false), ENOENT));
    EXPECT_FALSE(CRoDirectory::IsEmpty(folder.c_str()));
}

// A folder is made with its missing parents whatever the spelling of its
// path; what is in the way fails with the reason and the first path that
// could not be made.
TEST(Files, CreateMakesMissingParentsFromAnySpelling)
{
    TempDir dir;
    touch(dir.file("file"));
    struct Case {
        std::string path;
        int error;  // 0: made
        std::string named;
    };
    const Case kCases[] = {
        {dir.file("a"), 0, ""},
        {dir.file("a"), 0, ""},  // there already
        {dir.file("b/c/d"), 0, ""},
        {dir.file("e/f/"), 0, ""},
        {dir.file("g//h///i"), 0, ""},
        {dir.file("b/./j/../k"), 0, ""},
        {dir.file("file"), ENOTDIR, dir.file("file")},
        {dir.file("file/x/y"), ENOTDIR, dir.file("file/x") + "]"},
    };
    for (const Case& c : kCases) {
        CRoError error = CRoDirectory::Create(c.path.c_str());
        EXPECT_EQ(error.GetErrorCode(), -c.error) << c.path;
        if (c.error == 0)
            EXPECT_TRUE(fs::is_directory(c.path)) << c.path;
        else
            EXPECT_NE(error.AsString().find(c.named), std::string::npos) << error.AsString();
    }
}

namespace {

// Mount ids by inode: a_default for every folder but those given.
class MountIdsByInode : public MountIdReader {
public:
    explicit MountIdsByInode(int a_default) : m_default(a_default) {}
    int mountId(int a_folder, const char* a_name) override
    {
        struct stat status;
        if (::fstatat(a_folder, a_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            return -1;
        const auto found = m_ids.find(status.st_ino);
        return found == m_ids.end() ? m_default : found->second;
    }
    std::map<ino_t, int> m_ids;

private:
    int m_default;
};

} // namespace

// A removal enters no folder on another mount, nor one whose mount cannot be
// told: a bind mount of the same file system keeps the device number, and
// where neither statx nor a file handle gives the mount, it may be one.
TEST(RemoveTreeThroughFolders, EntersNoFolderWhoseMountDiffersOrCannotBeTold)
{
    struct Case {
        const char* what;
        int mount, inner;  // ids of the tree's folders and of the inner one
        int error;
    };
    const Case kCases[] = {
        {"one mount", 7, 7, 0},
        {"inner folder on another mount", 7, 9, EXDEV},
        {"inner folder's mount not told", 7, -1, EXDEV},
        {"no folder's mount told", -1, -1, EXDEV},
    };
    for (const Case& c : kCases) {
        TempDir dir;
        const std::string tree = dir.file("clone"), inner = tree + "/logs/mnt";
        fs::create_directories(inner);
        touch(inner + "/keep", "data");
        touch(tree + "/logs/clone.log");
        MountIdsByInode mounts(c.mount);
        struct stat status;
        ASSERT_EQ(::stat(inner.c_str(), &status), 0);
        mounts.m_ids[status.st_ino] = c.inner;
        ScopedMountIdReader use(mounts);
        EXPECT_EQ(removeTreeThroughFolders(tree), c.error) << c.what;
        EXPECT_EQ(fs::exists(inner + "/keep"), c.error != 0) << c.what;
        EXPECT_EQ(fs::exists(tree), c.error != 0) << c.what;
    }
}

namespace {

// Answers mount ids as MountIdsByInode, and the first time it is asked
// about a_name, swaps another folder in under that name after answering
// for the one that stood there: as its owner could between the removal's
// look at a folder and its opening.
class SwapWhenAsked : public MountIdsByInode {
public:
    SwapWhenAsked(std::string a_name, std::string a_at, std::string a_in)
        : MountIdsByInode(7), m_name(std::move(a_name)), m_at(std::move(a_at)), m_in(std::move(a_in))
    {
    }
    int mountId(int a_folder, const char* a_name) override
    {
        const int id = MountIdsByInode::mountId(a_folder, a_name);
        if (!swapped && m_name == a_name) {
            swapped = ::rename(m_at.c_str(), (m_at + ".old").c_str()) == 0 && ::rename(m_in.c_str(), m_at.c_str()) == 0;
        }
        return id;
    }
    bool swapped = false;

private:
    std::string m_name, m_at, m_in;
};

} // namespace

// The folder opened is the one whose mount was read: one swapped in between
// (from another mount) is not entered, and nothing in it is removed.
TEST(RemoveTreeThroughFolders, AFolderSwappedInAfterItsMountWasReadIsNotEntered)
{
    TempDir dir;
    const std::string tree = dir.file("clone"), sub = tree + "/logs/sub", foreign = dir.file("foreign");
    fs::create_directories(sub);
    fs::create_directories(foreign);
    touch(foreign + "/keep", "data");
    SwapWhenAsked mounts("sub", sub, foreign);
    struct stat status;
    ASSERT_EQ(::stat(foreign.c_str(), &status), 0);
    mounts.m_ids[status.st_ino] = 9;  // another mount's folder
    ScopedMountIdReader use(mounts);
    EXPECT_NE(removeTreeThroughFolders(tree), 0);
    EXPECT_TRUE(mounts.swapped);
    EXPECT_TRUE(fs::exists(sub + "/keep"));
}

// Given the object checked, the removal takes away that one only.
TEST(RemoveTreeThroughFolders, RemovesOnlyTheExpectedObject)
{
    TempDir dir;
    const std::string tree = dir.file("clone"), other = dir.file("other");
    fs::create_directories(tree + "/logs");
    fs::create_directories(other);
    struct stat treeStatus, otherStatus;
    ASSERT_EQ(::lstat(tree.c_str(), &treeStatus), 0);
    ASSERT_EQ(::lstat(other.c_str(), &otherStatus), 0);
    EXPECT_EQ(removeTreeThroughFolders(tree, &otherStatus), ESTALE);
    EXPECT_TRUE(fs::exists(tree + "/logs"));
    EXPECT_EQ(removeTreeThroughFolders(tree, &treeStatus), 0);
    EXPECT_FALSE(fs::exists(tree));
}

// A keeper is asked of every entry by the path it was met at, and of every
// folder through a descriptor open for reading; all it keeps stays, with
// the folders above it, and all else goes.
TEST(RemoveTreeThroughFolders, KeepsWhatAKeeperKeeps)
{
    class Keeper : public TreeKeeper {
    public:
        bool keepEntry(const std::string& a_path, const struct stat&) override
        {
            entries.push_back(a_path);
            return a_path.size() >= 5 && a_path.compare(a_path.size() - 5, 5, "/file") == 0;
        }
        bool keepFolder(const std::string& a_path, const struct stat& a_status, int a_folder, int a_parent) override
        {
            // The folder itself, open for reading (attributes can be read),
            // and the folder it was met in.
            struct stat opened, named;
            EXPECT_EQ(::fstat(a_folder, &opened), 0);
            EXPECT_EQ(opened.st_ino, a_status.st_ino);
            EXPECT_EQ(::fcntl(a_folder, F_GETFL) & (O_PATH | O_ACCMODE), O_RDONLY);
            EXPECT_EQ(::fstatat(a_parent, a_path.substr(a_path.find_last_of('/') + 1).c_str(), &named,
                                AT_SYMLINK_NOFOLLOW),
                      0);
            EXPECT_EQ(named.st_ino, a_status.st_ino);
            return a_path.size() >= 5 && a_path.compare(a_path.size() - 5, 5, "/keep") == 0;
        }
        std::vector<std::string> entries;
    };
    TempDir dir;
    const std::string tree = dir.file("clone");
    for (const char* file : {"a/keep/x", "a/other/y", "b/file", "b/z", "c"}) {
        fs::create_directories(fs::path(tree + "/" + file).parent_path());
        std::ofstream(tree + "/" + file) << "x";
    }
    Keeper keeper;
    EXPECT_EQ(removeTreeThroughFolders(tree, nullptr, keeper), 0);
    for (const char* stays : {"a/keep/x", "b/file"})
        EXPECT_TRUE(fs::exists(tree + "/" + stays)) << stays;
    for (const char* goes : {"a/other", "b/z", "c"})
        EXPECT_FALSE(fs::exists(tree + "/" + goes)) << goes;
    std::vector<std::string> asked = {tree};
    for (const char* entry : {"a", "a/keep", "a/other", "a/other/y", "b", "b/file", "b/z", "c"})
        asked.push_back(tree + "/" + entry);
    std::sort(keeper.entries.begin(), keeper.entries.end());
    EXPECT_EQ(keeper.entries, asked);
}

// A look through the tree meets the folders the removal would enter, in the
// order the listing gives, and asks the keeper the same of them, removing
// nothing; a kept folder is not entered. Then the removal keeps an emptied
// folder its keeper asks for, with the folders that hold it, and nothing
// in it.
TEST(RemoveTreeThroughFolders, ALookMeetsWhatTheRemovalWouldAndRemovesNothing)
{
    class Keeper : public TreeKeeper {
    public:
        bool keepEntry(const std::string& a_path, const struct stat&) override
        {
            met.push_back(a_path);
            return false;
        }
        bool keepFolder(const std::string& a_path, const struct stat&, int, int) override
        {
            return a_path.size() >= 5 && a_path.compare(a_path.size() - 5, 5, "/keep") == 0;
        }
        bool keepEmptied(const std::string& a_path, const struct stat&) override
        {
            return a_path.size() >= 5 && a_path.compare(a_path.size() - 5, 5, "/step") == 0;
        }
        std::vector<std::string> met;
    };
    class Reversed : public ListingOrder {
    public:
        void order(std::vector<std::string>& a_names) override
        {
            std::sort(a_names.rbegin(), a_names.rend());
        }
    };
    TempDir dir;
    const std::string tree = dir.file("clone");
    for (const char* file : {"a/keep/x", "a/step/y", "b/z", "c"}) {
        fs::create_directories(fs::path(tree + "/" + file).parent_path());
        std::ofstream(tree + "/" + file) << "x";
    }
    Reversed reversed;
    ScopedListingOrder order(reversed);
    Keeper looked;
    EXPECT_EQ(lookThroughTree(tree, nullptr, looked), 0);
    for (const char* stays : {"a/keep/x", "a/step/y", "b/z", "c"})
        EXPECT_TRUE(fs::exists(tree + "/" + stays)) << stays;
    // The folders, in the removal's order (files too where the listing
    // does not tell what an entry is).
    std::vector<std::string> lookedFolders;
    for (const std::string& entry : looked.met)
        if (fs::is_directory(entry))
            lookedFolders.push_back(entry);
    std::vector<std::string> folders = {tree};
    for (const char* entry : {"b", "a", "a/step", "a/keep"})
        folders.push_back(tree + "/" + entry);
    EXPECT_EQ(lookedFolders, folders);
    std::vector<std::string> inOrder = {tree};
    for (const char* entry : {"c", "b", "b/z", "a", "a/step", "a/step/y", "a/keep"})
        inOrder.push_back(tree + "/" + entry);
    Keeper removing;
    EXPECT_EQ(removeTreeThroughFolders(tree, nullptr, removing), 0);
    EXPECT_EQ(removing.met, inOrder);
    // Whatever else it met, it met in that order.
    auto at = inOrder.begin();
    for (const std::string& entry : looked.met)
        EXPECT_NE(at = std::find(at, inOrder.end(), entry), inOrder.end()) << entry;
    EXPECT_TRUE(fs::exists(tree + "/a/keep/x"));
    EXPECT_TRUE(fs::is_directory(tree + "/a/step"));
    for (const char* goes : {"a/step/y", "b", "c"})
        EXPECT_FALSE(fs::exists(tree + "/" + goes)) << goes;
}

namespace {

// Listings that fail, by the folder's inode: the error each answers.
class FailingListings : public ListingFailure {
public:
    FailingListings() : m_use(*this) {}
    int failure(int a_folder) override
    {
        struct stat status;
        if (::fstat(a_folder, &status) != 0)
            return 0;
        const auto found = errors.find(status.st_ino);
        return found == errors.end() ? 0 : found->second;
    }
    std::map<ino_t, int> errors;

private:
    ScopedListingFailure m_use;
};

} // namespace

// A look tells its keeper of every folder it could not read and goes on:
// a folder on another mount, which it sets aside as the removal enters it
// not, hides nothing met after it, and one whose mount cannot be told, or
// one swapped for a new one as it is looked at, is one it could not read,
// each told with what stands there. It answers the first error (0 where it
// read all), tells each folder it read whole, and removes nothing.
TEST(RemoveTreeThroughFolders, ALookTellsAllItCouldNotReadAndSetsAsideOtherMounts)
{
    class Keeper : public TreeKeeper {
    public:
        explicit Keeper(std::string a_tree) : m_tree(std::move(a_tree)) {}
        bool keepEntry(const std::string&, const struct stat&) override { return false; }
        bool keepFolder(const std::string&, const struct stat&, int, int) override { return false; }
        void unread(const std::string& a_path, const struct stat* a_status, const std::string& a_why) override
        {
            unreadAt.push_back(a_path.substr(m_tree.size()) + ": " + a_why);
            struct stat there;
            told.push_back(a_status && ::lstat(a_path.c_str(), &there) == 0 && a_status->st_dev == there.st_dev &&
                           a_status->st_ino == there.st_ino);
        }
        void readWhole(const std::string& a_path, const struct stat&) override
        {
            whole.push_back(a_path.substr(m_tree.size()));
        }
        std::vector<std::string> unreadAt, whole;
        std::vector<bool> told;  // each with the status of what is there

    private:
        std::string m_tree;
    };
    class Sorted : public ListingOrder {
    public:
        void order(std::vector<std::string>& a_names) override { std::sort(a_names.begin(), a_names.end()); }
    };
    // Swaps c for a new folder as its mount is read, once: c is kept as c1.
    class Swapping : public MountIdsByInode {
    public:
        Swapping() : MountIdsByInode(7) {}
        int mountId(int a_folder, const char* a_name) override
        {
            if (swap && std::strcmp(a_name, "c") == 0) {
                swap = false;
                EXPECT_EQ(::renameat(a_folder, "c", a_folder, "c1"), 0) << std::strerror(errno);
                EXPECT_EQ(::mkdirat(a_folder, "c", 0700), 0) << std::strerror(errno);
            }
            return MountIdsByInode::mountId(a_folder, a_name);
        }
        bool swap = false;
    };
    struct Case {
        const char* what;
        bool otherMount;  // a0 lies on another mount
        int listing;      // the error b/d's listing answers
        bool untold;      // which mount c lies on cannot be told
        std::vector<std::string> unread, whole;  // below the tree ("" the tree)
        int error;
        bool swapped = false;  // c swapped for a new folder as it is looked at
    };
    const std::string eio = std::string(": it cannot be listed: ") + std::strerror(EIO);
    const Case kCases[] = {
        {"all read", false, 0, false, {}, {"/a0", "/b/d", "/b", "/c", ""}, 0},
        {"a folder on another mount, set aside", true, 0, false, {}, {"/b/d", "/b", "/c", ""}, 0},
        {"a listing that fails", false, EIO, false, {"/b/d" + eio}, {"/a0", "/c"}, EIO},
        {"a folder on another mount before a listing that fails", true, EIO, false, {"/b/d" + eio}, {"/c"}, EIO},
        {"a folder whose mount cannot be told", false, 0, true, {"/c: which mount it lies on cannot be told"},
         {"/a0", "/b/d", "/b"}, EXDEV},
        {"all of them", true, ESTALE, true,
         {"/b/d: it cannot be listed: " + std::string(std::strerror(ESTALE)),
          "/c: which mount it lies on cannot be told"},
         {},
         ESTALE},
        {"a folder swapped for another as it is looked at", false, 0, false,
         {"/c: another folder took its place while it was looked at"}, {"/a0", "/b/d", "/b"}, ESTALE, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string tree = dir.file("clone");
        for (const char* file : {"a0/x", "b/d/y", "c/z"}) {
            fs::create_directories(fs::path(tree + "/" + file).parent_path());
            touch(tree + "/" + file);
        }
        Swapping mounts;
        mounts.swap = c.swapped;
        FailingListings listings;
        struct stat status;
        ASSERT_EQ(::stat((tree + "/a0").c_str(), &status), 0);
        if (c.otherMount)
            mounts.m_ids[status.st_ino] = 9;
        ASSERT_EQ(::stat((tree + "/b/d").c_str(), &status), 0);
        if (c.listing)
            listings.errors[status.st_ino] = c.listing;
        ASSERT_EQ(::stat((tree + "/c").c_str(), &status), 0);
        if (c.untold)
            mounts.m_ids[status.st_ino] = -1;
        ScopedMountIdReader use(mounts);
        Sorted sorted;
        ScopedListingOrder order(sorted);
        Keeper keeper(tree);
        EXPECT_EQ(lookThroughTree(tree, nullptr, keeper), c.error);
        EXPECT_EQ(keeper.unreadAt, c.unread);
        EXPECT_EQ(keeper.told, std::vector<bool>(c.unread.size(), true));
        EXPECT_EQ(keeper.whole, c.whole);
        for (const char* file : {"a0/x", "b/d/y", c.swapped ? "c1/z" : "c/z"})
            EXPECT_TRUE(fs::exists(tree + "/" + file)) << file;
    }
}

// An object to keep stays with the folders that hold it, wherever it lies;
// all else goes.
TEST(RemoveTreeThroughFolders, KeepsOneObjectAndTheFoldersAboveIt)
{
    struct Case {
        const char* kept;  // below the tree; "" for the tree itself, nullptr for an object elsewhere
        std::vector<const char*> stay, gone;
    };
    const Case kCases[] = {
        {"a/b/data", {"a/b/data/x", "a/b"}, {"a/b/other", "a/c", "d"}},
        {"d", {"d"}, {"a"}},
        {"", {"a/b/data/x", "a/c", "d"}, {}},
        {nullptr, {}, {"a", "d"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.kept ? c.kept : "elsewhere");
        TempDir dir;
        const std::string tree = dir.file("clone");
        for (const char* file : {"a/b/data/x", "a/b/other/y", "a/c/z", "d"}) {
            fs::create_directories(fs::path(tree + "/" + file).parent_path());
            std::ofstream(tree + "/" + file) << "x";
        }
        fs::create_directories(dir.file("elsewhere"));
        struct stat keep;
        const std::string kept = c.kept ? (*c.kept ? tree + "/" + c.kept : tree) : dir.file("elsewhere");
        ASSERT_EQ(::lstat(kept.c_str(), &keep), 0);
        bool met = !c.kept;
        EXPECT_EQ(removeTreeThroughFolders(tree, nullptr, &keep, &met), 0);
        EXPECT_EQ(met, c.kept != nullptr);
        EXPECT_EQ(fs::exists(tree), c.kept != nullptr);
        for (const char* stays : c.stay)
            EXPECT_TRUE(fs::exists(tree + "/" + stays)) << stays;
        for (const char* goes : c.gone)
            EXPECT_FALSE(fs::exists(tree + "/" + goes)) << goes;
    }
}

namespace {

// Runs a step once, as the removal reads the mount of the entry a_name (after
// its look at it, before it opens it), or as it asks about the entry a_name
// (after its look, before it acts); and writes down what it is told it leaves.
class AtTheEntry : public TreeKeeper, public MountIdReader {
public:
    struct Left {
        std::string path;
        int error;
        mode_t removed;  // the kind of what the removal met (S_IFMT bits); 0: none
        bool operator==(const Left& a_other) const
        {
            return path == a_other.path && error == a_other.error && removed == a_other.removed;
        }
        friend std::ostream& operator<<(std::ostream& a_out, const Left& a_left)
        {
            return a_out << "[" << a_left.path << "] " << a_left.error << " " << std::oct << a_left.removed
                         << std::dec;
        }
    };
    AtTheEntry(std::string a_name, bool a_atMount, std::function<void()> a_step)
        : m_name(std::move(a_name)), m_atMount(a_atMount), m_step(std::move(a_step)), m_use(*this)
    {
    }
    // As the kernel answers: none for an entry gone since.
    int mountId(int a_folder, const char* a_name) override
    {
        if (m_atMount)
            at(a_name);
        struct stat status;
        return ::fstatat(a_folder, a_name, &status, AT_SYMLINK_NOFOLLOW) == 0 ? 7 : -1;
    }
    bool keepEntry(const std::string& a_path, const struct stat&) override
    {
        if (!m_atMount)
            at(a_path.substr(a_path.find_last_of('/') + 1));
        return false;
    }
    bool keepFolder(const std::string&, const struct stat&, int, int) override { return false; }
    void left(const std::string& a_path, int, const char*, const struct stat* a_removed, int a_error) override
    {
        lefts.push_back({a_path, a_error, a_removed ? a_removed->st_mode & S_IFMT : 0});
    }
    std::vector<Left> lefts;

private:
    void at(const std::string& a_name)
    {
        if (m_step && a_name == m_name)
            std::exchange(m_step, nullptr)();
    }
    std::string m_name;
    bool m_atMount;
    std::function<void()> m_step;
    ScopedMountIdReader m_use;
};

} // namespace

// Another process acts where the removal is at work (a restore takes an
// empty folder or a link away and puts its own folder in its place). What
// went meanwhile counts as gone; what came is left, and the keeper is told
// of it with what the removal met there: the removed path itself (checked
// as a link or a folder) or an entry in it (a link about to be unlinked).
TEST(RemoveTreeThroughFolders, WhatGoesOrComesWhileTheRemovalIsAtWork)
{
    using Left = AtTheEntry::Left;
    struct Case {
        const char* what;
        // Below the tree, where the step runs: "<path>/" a folder, "<path>@"
        // a link, else a file. "": the tree alone (a link for "link>folder",
        // else a folder), the step run before the removal.
        const char* made;
        bool atMount;  // at its mount's reading, else as the keeper is asked
        const char* step;  // "rmdir"; "unlink+rmdir" (the entry, then its folder); "link>folder" or
                           // "folder>folder" (what stands there made another folder); "folder>link" or
                           // "unlink+rmdir>link" (the folder, or the entry's, made a link to a folder)
        int error;
        std::vector<Left> lefts;  // paths below the tree ("" the tree)
    };
    const Case kCases[] = {
        {"a folder taken away before it is opened", "a/", true, "rmdir", 0, {}},
        {"an emptied folder taken away before it goes", "a/f", false, "unlink+rmdir", 0, {}},
        {"a link made a folder before it is unlinked", "l@", false, "link>folder", EISDIR, {{"/l", EISDIR, S_IFLNK}}},
        {"the removed path, a link, made a folder", "", false, "link>folder", ESTALE, {{"", ESTALE, S_IFLNK}}},
        {"the removed path, a folder, another one", "", false, "folder>folder", ESTALE, {{"", ESTALE, S_IFDIR}}},
        {"a folder made a link before it is opened", "a/", true, "folder>link", ESTALE, {{"/a", ESTALE, S_IFDIR}}},
        {"an emptied folder made a link before it goes", "a/f", false, "unlink+rmdir>link", ENOTDIR,
         {{"/a", ENOTDIR, S_IFDIR}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string tree = dir.file("clone");
        std::string made = c.made;
        const char kind = made.empty() ? (std::string(c.step) == "link>folder" ? '@' : '/') : made.back();
        if (!made.empty() && (kind == '/' || kind == '@'))
            made.pop_back();
        const std::string at = made.empty() ? tree : tree + "/" + made;
        fs::create_directories(fs::path(at).parent_path());
        if (kind == '/')
            fs::create_directories(at);
        else if (kind == '@')
            ASSERT_EQ(::symlink("nowhere", at.c_str()), 0);
        else
            touch(at);
        // Where the other object is put: the entry's folder where the entry goes first.
        const bool entryFirst = std::string(c.step).compare(0, 7, "unlink+") == 0;
        const std::string placed = entryFirst ? fs::path(at).parent_path().string() : at;
        auto step = [&] {
            const std::string kind = c.step;
            if (kind == "rmdir") {
                ASSERT_EQ(::rmdir(at.c_str()), 0);
            } else if (kind == "unlink+rmdir") {
                ASSERT_EQ(::unlink(at.c_str()), 0);
                ASSERT_EQ(::rmdir(fs::path(at).parent_path().c_str()), 0);
            } else if (kind == "folder>link" || kind == "unlink+rmdir>link") {
                if (entryFirst) {
                    ASSERT_EQ(::unlink(at.c_str()), 0);
                }
                fs::create_directories(dir.file("theirs"));
                touch(dir.file("theirs/theirs"), "data");
                ASSERT_EQ(::rmdir(placed.c_str()), 0);
                ASSERT_EQ(::symlink(dir.file("theirs").c_str(), placed.c_str()), 0);
            } else {  // made beside it first: it gets an inode number of its own
                fs::create_directories(at + ".new");
                touch(at + ".new/theirs", "data");
                ASSERT_EQ(kind == "link>folder" ? ::unlink(at.c_str()) : ::rmdir(at.c_str()), 0);
                ASSERT_EQ(::rename((at + ".new").c_str(), at.c_str()), 0);
            }
        };
        struct stat checked;
        ASSERT_EQ(::lstat(tree.c_str(), &checked), 0);
        const bool before = made.empty();
        AtTheEntry keeper(fs::path(at).filename(), c.atMount,
                          before ? std::function<void()>() : std::function<void()>(step));
        if (before)
            step();
        std::vector<Left> lefts;
        for (const Left& left : c.lefts)
            lefts.push_back({tree + left.path, left.error, left.removed});
        EXPECT_EQ(removeTreeThroughFolders(tree, &checked, keeper), c.error);
        EXPECT_EQ(keeper.lefts, lefts);
        EXPECT_EQ(fs::exists(placed + "/theirs"), !c.lefts.empty());
        EXPECT_EQ(fs::exists(tree), !c.lefts.empty());
    }
}
