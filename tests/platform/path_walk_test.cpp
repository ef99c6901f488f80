#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <unordered_set>

#include "OtherUser.h"
#include "ScopedUmask.h"
#include "TempDir.h"
#include "Watchdog.h"
#include "platform/paths/PathWalk.h"

namespace {

// A tree in the test's folder: "mine" and "theirs" folders, files, links.
// Objects marked "theirs" belong to another user when the test runs as root.
class PathWalkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.path().empty());
        m_root = m_dir.path();
        ASSERT_EQ(::mkdir(at("mine").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(at("mine/sub").c_str(), 0755), 0);
        file("mine/file");
        ASSERT_EQ(::symlink("file", at("mine/rel").c_str()), 0);
        ASSERT_EQ(::symlink(at("mine/file").c_str(), at("mine/abs").c_str()), 0);
        ASSERT_EQ(::symlink("loop2", at("mine/loop1").c_str()), 0);
        ASSERT_EQ(::symlink("loop1", at("mine/loop2").c_str()), 0);
        ASSERT_EQ(::symlink("sub/../file", at("mine/dotted").c_str()), 0);
    }

    // The other user's part of the tree; false when it cannot be made here.
    bool makeTheirs()
    {
        if (!m_other.skipReason().empty())
            return false;
        const uid_t uid = m_other.uid();
        const gid_t gid = m_other.gid();
        EXPECT_EQ(::mkdir(at("theirs").c_str(), 0755), 0);
        EXPECT_EQ(::mkdir(at("theirs/sub").c_str(), 0755), 0);
        file("theirs/own");
        file("theirs/roots");  // root's file in their folder
        file("theirs-target"); // root's file in root's folder
        EXPECT_EQ(::symlink("/", at("theirs/toroot").c_str()), 0);
        EXPECT_EQ(::symlink("own", at("theirs/toown").c_str()), 0);
        EXPECT_EQ(::symlink("../mine/file", at("theirs/up").c_str()), 0);
        EXPECT_EQ(::symlink("sub/../own", at("theirs/around").c_str()), 0);
        EXPECT_EQ(::symlink(at("theirs-target").c_str(), at("link-abs").c_str()), 0);
        EXPECT_EQ(::symlink("theirs-target", at("link-rel").c_str()), 0);
        EXPECT_EQ(::symlink("theirs/own", at("link-down").c_str()), 0);
        for (const char* name : {"theirs", "theirs/sub", "theirs/own", "theirs/toroot", "theirs/toown", "theirs/up",
                                 "theirs/around", "link-abs", "link-rel", "link-down"})
            EXPECT_EQ(::lchown(at(name).c_str(), uid, gid), 0) << name;
        return !::testing::Test::HasFailure();
    }

    std::string at(const std::string& a_name) const { return m_root + "/" + a_name; }
    void file(const std::string& a_name) { std::ofstream(at(a_name)) << "x"; }

    // The modes the tree is made with: the other user's walks pass "mine".
    ScopedUmask m_mask{022};
    TempDir m_dir;
    std::string m_root;
    OtherUser m_other;
};

struct Case {
    const char* path;  // below the test's folder
    int error;         // what the walk answers
    const char* reached;
    bool theirs;       // needs the other user's part of the tree
    bool followLast;
    bool missingLastOk;
};

} // namespace

// Each row a path through the tree and what the walk makes of it: where it
// ends, or the error of the step it refuses.
TEST_F(PathWalkTest, EachStepIsJudgedByWhoCouldHaveSteeredIt)
{
    const Case kCases[] = {
        {"mine/file", 0, "mine/file", false, true, false},
        {"mine/rel", 0, "mine/file", false, true, false},
        {"mine/abs", 0, "mine/file", false, true, false},
        {"mine//sub/./../file", 0, "mine/file", false, true, false},
        {"mine/dotted", 0, "mine/file", false, true, false},
        {"mine/rel", 0, "mine/rel", false, false, false},
        {"mine/loop1", ELOOP, nullptr, false, true, false},
        {"mine/missing", ENOENT, nullptr, false, true, false},
        {"mine/missing", 0, "mine/missing", false, true, true},
        {"mine/missing/deeper", ENOENT, nullptr, false, true, true},
        {"mine/file/deeper", ENOTDIR, nullptr, false, true, false},
        {"mine/file/", ENOTDIR, nullptr, false, true, false},
        {"mine/sub/", 0, "mine/sub", false, true, false},
        // A link's "x/" or "x/." names a folder, wherever the link stands.
        {"mine/slashed", ENOTDIR, nullptr, false, true, false},
        {"mine/absslash", ENOTDIR, nullptr, false, true, false},
        {"mine/slashdot", ENOTDIR, nullptr, false, true, false},
        {"mine/chain", ENOTDIR, nullptr, false, true, false},
        {"mine/viaslash", ENOTDIR, nullptr, false, true, false},
        {"mine/slashed/deeper", ENOTDIR, nullptr, false, true, false},
        {"mine/slashdot/..", ENOTDIR, nullptr, false, true, false},
        {"mine/slashed", 0, "mine/slashed", false, false, false},
        {"mine/todir", 0, "mine/sub", false, true, false},
        {"mine/todir/", 0, "mine/sub", false, true, false},
        {"mine/todir/../file", 0, "mine/file", false, true, false},
        // Another user's folder yields only that user's entries.
        {"theirs/own", 0, "theirs/own", true, true, false},
        {"theirs/roots", EACCES, nullptr, true, true, false},
        {"theirs/sub/..", 0, "theirs", true, true, false},
        {"theirs/..", EACCES, nullptr, true, true, false},
        // Their links lead only to their own objects.
        {"theirs/toown", 0, "theirs/own", true, true, false},
        {"theirs/around", 0, "theirs/own", true, true, false},
        {"theirs/toroot", EACCES, nullptr, true, true, false},
        {"theirs/toroot", 0, "theirs/toroot", true, false, false},
        {"theirs/up", EACCES, nullptr, true, true, false},
        {"link-abs", EACCES, nullptr, true, true, false},
        {"link-rel", EACCES, nullptr, true, true, false},
        {"link-down", 0, "theirs/own", true, true, false},
    };
    ASSERT_EQ(::symlink("file/", at("mine/slashed").c_str()), 0);
    ASSERT_EQ(::symlink(("/.." + m_root + "/./mine/file/").c_str(), at("mine/absslash").c_str()), 0);
    ASSERT_EQ(::symlink("file/.", at("mine/slashdot").c_str()), 0);
    ASSERT_EQ(::symlink("slashed", at("mine/chain").c_str()), 0);
    ASSERT_EQ(::symlink("rel/", at("mine/viaslash").c_str()), 0);
    ASSERT_EQ(::symlink("sub/", at("mine/todir").c_str()), 0);
    const bool theirs = makeTheirs();
    int skipped = 0;
    for (const Case& c : kCases) {
        if (c.theirs && !theirs) {
            ++skipped;
            continue;
        }
        if (!c.missingLastOk) {  // the walk answers as the kernel does
            const int fd = ::open(at(c.path).c_str(), O_PATH | O_CLOEXEC | (c.followLast ? 0 : O_NOFOLLOW));
            EXPECT_EQ(fd >= 0 ? 0 : errno, c.error == EACCES ? 0 : c.error) << c.path;
            if (fd >= 0)
                ::close(fd);
        }
        for (bool readable : {false, true}) {  // folders held open for reading judge alike
            PathWalkOptions options;
            options.followLast = c.followLast;
            options.missingLastOk = c.missingLastOk;
            options.readableFolders = readable;
            WalkedPath walked;
            std::string why;
            EXPECT_EQ(walkPath(at(c.path), options, walked, why), c.error) << c.path << ": " << why;
            if (c.error == 0) {
                EXPECT_EQ(walked.path, at(c.reached)) << c.path;
                EXPECT_TRUE(walked.folder) << c.path;
                EXPECT_EQ(static_cast<bool>(walked.object), !c.missingLastOk) << c.path;
            } else {
                EXPECT_FALSE(why.empty()) << c.path;
                EXPECT_FALSE(walked.folder) << c.path;
            }
        }
    }
    if (skipped)
        std::printf("%d rows skipped: %s\n", skipped, m_other.skipReason().c_str());
}

TEST_F(PathWalkTest, ARefusalNamesTheStep)
{
    if (!makeTheirs())
        GTEST_SKIP() << m_other.skipReason();
    WalkedPath walked;
    std::string why;
    ASSERT_EQ(walkPath(at("theirs/roots"), {}, walked, why), EACCES);
    EXPECT_EQ(why, "[" + at("theirs/roots") + "]: " + at("theirs/roots") + " is owned by uid 0, reached from " +
                       at("theirs") + " owned by uid " + std::to_string(m_other.uid()));
    ASSERT_EQ(walkPath(at("link-abs"), {}, walked, why), EACCES);
    EXPECT_EQ(why, "[" + at("link-abs") + "]: / is owned by uid 0, reached from " + at("link-abs") +
                       " owned by uid " + std::to_string(m_other.uid()));
}

// The caller's own mounts are its own whatever their root folder's owner;
// a link standing where such a mount was, or "/" named as one, exempts no
// other user's link.
TEST_F(PathWalkTest, AStepOntoAnUnjudgedPathIsTheCallers)
{
    if (!makeTheirs())
        GTEST_SKIP() << m_other.skipReason();
    ASSERT_EQ(::symlink(at("mine").c_str(), at("theirs/mnt").c_str()), 0);
    ASSERT_EQ(::lchown(at("theirs/mnt").c_str(), m_other.uid(), m_other.gid()), 0);
    struct Row {
        std::string unjudged;
        const char* path;
        int error;
    };
    const Row kRows[] = {
        {at("theirs"), "theirs/roots", 0},
        {at("theirs"), "link-abs", EACCES},
        {at("theirs/mnt"), "theirs/mnt/file", EACCES},
        {at("theirs/mnt"), "theirs/mnt", EACCES},
        {"/", "link-abs", EACCES},
        {"/", "theirs/toroot/", EACCES},
    };
    for (const Row& r : kRows) {
        const std::unordered_set<std::string> unjudged{r.unjudged};
        PathWalkOptions options;
        options.unjudged = &unjudged;
        WalkedPath walked;
        std::string why;
        EXPECT_EQ(walkPath(at(r.path), options, walked, why), r.error) << r.unjudged << ", " << r.path << ": " << why;
    }
}

// A walk that only compares what it reaches with an object held judges no
// owner: another user's folders and links lead anywhere, as the kernel's
// would; a loop, a relative path or a missing step is still an error.
TEST_F(PathWalkTest, AWalkThatOnlyComparesJudgesNoOwner)
{
    if (!makeTheirs())
        GTEST_SKIP() << m_other.skipReason();
    struct Row {
        std::string path;
        int error;
        std::string reached;
    };
    const Row kRows[] = {
        {at("theirs/roots"), 0, at("theirs/roots")},
        {at("theirs/.."), 0, m_root},
        {at("theirs/toroot"), 0, "/"},
        {at("theirs/toroot") + "/" + m_root.substr(1) + "/mine/file", 0, at("mine/file")},
        {at("theirs/up"), 0, at("mine/file")},
        {at("link-abs"), 0, at("theirs-target")},
        {at("mine/loop1"), ELOOP, ""},
        {at("theirs/missing"), ENOENT, ""},
        {"mine/file", EINVAL, ""},
    };
    for (const Row& r : kRows) {
        PathWalkOptions options;
        options.judgeOwners = false;
        WalkedPath walked;
        std::string why;
        EXPECT_EQ(walkPath(r.path, options, walked, why), r.error) << r.path << ": " << why;
        EXPECT_EQ(walked.path, r.reached) << r.path;
    }
}

// A link of another user's names nothing root would make for it.
TEST_F(PathWalkTest, NothingIsMadeThroughAnotherUsersLink)
{
    if (!makeTheirs())
        GTEST_SKIP() << m_other.skipReason();
    ASSERT_EQ(::symlink("made-for-them", at("theirs-new").c_str()), 0);
    ASSERT_EQ(::lchown(at("theirs-new").c_str(), m_other.uid(), m_other.gid()), 0);
    PathWalkOptions options;
    options.missingLastOk = true;
    WalkedPath walked;
    std::string why;
    EXPECT_EQ(walkPath(at("theirs-new"), options, walked, why), EACCES) << why;
}

// With holdFolders each folder step holds that folder, as the walk met it;
// without, none does.
TEST_F(PathWalkTest, StepsListTheFoldersPassedAndTheLinksFollowed)
{
    for (const bool hold : {false, true}) {
        SCOPED_TRACE(hold ? "folders held" : "nothing held");
        PathWalkOptions options;
        options.holdFolders = hold;
        WalkedPath walked;
        std::string why;
        ASSERT_EQ(walkPath(at("mine/rel"), options, walked, why), 0) << why;
        ASSERT_GE(walked.steps.size(), 3u);
        EXPECT_EQ(walked.steps.front().path, "/");
        EXPECT_EQ(walked.steps[walked.steps.size() - 2].path, at("mine"));
        EXPECT_EQ(walked.steps.back().kind, PathStep::Link);
        EXPECT_EQ(walked.steps.back().path, at("mine/rel"));
        EXPECT_EQ(walked.name, "file");
        EXPECT_TRUE(S_ISREG(walked.status.st_mode));
        for (const PathStep& step : walked.steps) {
            EXPECT_EQ(static_cast<bool>(step.held), hold && step.kind == PathStep::Folder) << step.path;
            struct stat held;
            if (step.held) {
                ASSERT_EQ(::fstat(step.held.get(), &held), 0) << step.path;
                EXPECT_TRUE(held.st_dev == step.status.st_dev && held.st_ino == step.status.st_ino) << step.path;
            }
        }
    }
}

TEST_F(PathWalkTest, RelativePathsAreRefused)
{
    WalkedPath walked;
    std::string why;
    EXPECT_EQ(walkPath("mine/file", {}, walked, why), EINVAL);
    EXPECT_EQ(walkPath("", {}, walked, why), EINVAL);
}

// What is opened is what was walked: an object swapped in since is refused.
TEST_F(PathWalkTest, OpeningReachesTheWalkedObjectOnly)
{
    WalkedPath walked;
    std::string why;
    ASSERT_EQ(walkPath(at("mine/file"), {}, walked, why), 0) << why;
    int fd = openWalked(walked, O_RDONLY);
    ASSERT_GE(fd, 0);
    ::close(fd);

    file("mine/other");
    ASSERT_EQ(::rename(at("mine/other").c_str(), at("mine/file").c_str()), 0);
    EXPECT_EQ(openWalked(walked, O_RDONLY), -1);
    EXPECT_EQ(errno, ESTALE);

    ASSERT_EQ(::unlink(at("mine/file").c_str()), 0);
    ASSERT_EQ(::symlink(at("mine/abs").c_str(), at("mine/file").c_str()), 0);
    EXPECT_EQ(openWalked(walked, O_RDONLY), -1);

    PathWalkOptions options;
    options.missingLastOk = true;
    ASSERT_EQ(walkPath(at("mine/new"), options, walked, why), 0) << why;
    fd = openWalked(walked, O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    struct stat status;
    EXPECT_EQ(::lstat(at("mine/new").c_str(), &status), 0);
}

namespace {

bool openForReading(int a_fd) { return a_fd >= 0 && (::fcntl(a_fd, F_GETFL) & O_PATH) == 0; }

} // namespace

// With readableFolders a folder is held open for reading, so its ACL is
// read and its entries listed on it without opening it again; a link, a
// file or a FIFO is still held by O_PATH, which opens nothing and waits for
// nothing, and a folder that cannot be read is held so too. Each walk counts.
TEST_F(PathWalkTest, ReadableFoldersAreHeldOpenForReadingAndNothingElseIs)
{
    ASSERT_EQ(::mkfifo(at("mine/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(at("mine/closed").c_str(), 0311), 0);
    const int answer = runWithin(10, [&] {
        PathWalkOptions options;
        options.readableFolders = true;
        WalkedPath walked;
        std::string why;
        return walkPath(at("mine/fifo"), options, walked, why);
    });
    ASSERT_EQ(answer, 0) << "the walk waited on the FIFO";
    struct Case {
        const char* path;
        bool followLast;
        bool objectReadable;
    };
    const Case kCases[] = {
        {"mine/sub", true, true},
        {"mine/file", true, false},
        {"mine/rel", false, false},
        {"mine/fifo", true, false},
        {"mine/closed", true, ::geteuid() == 0},  // root reads any folder
    };
    for (const Case& c : kCases) {
        PathWalkOptions options;
        options.followLast = c.followLast;
        options.readableFolders = true;
        WalkedPath walked;
        std::string why;
        const unsigned long long walks = pathWalksBegun();
        ASSERT_EQ(walkPath(at(c.path), options, walked, why), 0) << c.path << ": " << why;
        EXPECT_EQ(pathWalksBegun() - walks, 1u) << c.path;
        EXPECT_TRUE(openForReading(walked.folder.get())) << c.path;
        EXPECT_EQ(openForReading(walked.object.get()), c.objectReadable) << c.path;

        options.readableFolders = false;
        ASSERT_EQ(walkPath(at(c.path), options, walked, why), 0) << c.path << ": " << why;
        EXPECT_FALSE(openForReading(walked.folder.get())) << c.path;
        EXPECT_FALSE(openForReading(walked.object.get())) << c.path;
    }
}

// rootAlone: a walk judged as root's walk judges it, whoever runs it. Run as
// the other user, its own folders and links then lead only to its own
// objects, as another user's do in root's walk; in root's own walk it
// changes nothing. linkOwner: a link is followed only where root or that
// user owns it, wherever it stands and whatever judgeOwners says; a last
// link that is not followed is the object, whoever owns it.
TEST_F(PathWalkTest, AWalkMayTrustRootAloneAndFollowOnlySomeLinks)
{
    if (!makeTheirs())
        GTEST_SKIP() << m_other.skipReason();
    ASSERT_EQ(::chmod(m_root.c_str(), 0755), 0);  // the other user walks from "/"
    ASSERT_EQ(::symlink("sub", at("theirs/tosub").c_str()), 0);
    ASSERT_EQ(::symlink("../theirs/toown", at("mine/tothem").c_str()), 0);
    ASSERT_EQ(::symlink("../mine/rel", at("theirs/tomine").c_str()), 0);
    for (const char* name : {"theirs/tosub", "theirs/tomine"})
        ASSERT_EQ(::lchown(at(name).c_str(), m_other.uid(), m_other.gid()), 0) << name;

    struct AloneRow {
        const char* path;
        bool followLast;
        int asThemself;  // the other user's walk as it judges
        int asRoot;      // the other user's walk as root's judges
        const char* reached;
    };
    const AloneRow kAlone[] = {
        {"theirs/own", true, 0, 0, "theirs/own"},
        {"theirs/sub/..", true, 0, 0, "theirs"},
        {"theirs/tosub/../own", true, 0, 0, "theirs/own"},
        {"link-down", true, 0, 0, "theirs/own"},
        {"mine/file", true, 0, 0, "mine/file"},
        {"theirs/toroot", false, 0, 0, "theirs/toroot"},
        {"theirs/roots", true, 0, EACCES, "theirs/roots"},
        {"theirs/..", true, 0, EACCES, ""},
        {"theirs/up", true, 0, EACCES, "mine/file"},
        {"theirs/tomine", true, 0, EACCES, "mine/file"},
        {"link-abs", true, 0, EACCES, "theirs-target"},
        {"link-rel", true, 0, EACCES, "theirs-target"},
    };
    for (const AloneRow& r : kAlone) {
        SCOPED_TRACE(r.path);
        for (const bool alone : {false, true}) {
            const int expected = alone ? r.asRoot : r.asThemself;
            // The child's answer: the walk's error, 200 for another object.
            const std::string reached = r.reached[0] ? at(r.reached) : m_root;
            EXPECT_TRUE(m_other.run([&] {
                PathWalkOptions options;
                options.followLast = r.followLast;
                options.rootAlone = alone;
                WalkedPath walked;
                std::string why;
                const int error = walkPath(at(r.path), options, walked, why);
                return error != expected ? 100 : error == 0 && walked.path != reached ? 101 : 0;
            })) << (alone ? "as root's" : "as its own");
        }
        // Root's own walk is root's either way.
        int error[2];
        for (const bool alone : {false, true}) {
            PathWalkOptions options;
            options.followLast = r.followLast;
            options.rootAlone = alone;
            WalkedPath walked;
            std::string why;
            error[alone] = walkPath(at(r.path), options, walked, why);
        }
        EXPECT_EQ(error[0], error[1]);
    }

    const uid_t them = m_other.uid(), someoneElse = m_other.uid() + 1;
    struct LinkRow {
        const char* path;
        uid_t owner;  // linkOwner
        bool judgeOwners;
        bool followLast;
        int error;
        const char* reached;
        const char* refused;  // the link refused
    };
    const LinkRow kLinks[] = {
        {"link-abs", PathWalkOptions::kAnyLinkOwner, false, true, 0, "theirs-target", ""},
        {"link-abs", them, false, true, 0, "theirs-target", ""},
        {"link-abs", someoneElse, false, true, EACCES, "", "link-abs"},
        {"link-abs", 0, false, true, EACCES, "", "link-abs"},
        {"link-abs", 0, false, false, 0, "link-abs", ""},
        {"mine/rel", someoneElse, false, true, 0, "mine/file", ""},
        {"theirs/roots", 0, false, true, 0, "theirs/roots", ""},
        {"mine/tothem", them, false, true, 0, "theirs/own", ""},
        {"mine/tothem", 0, false, true, EACCES, "", "theirs/toown"},
        {"theirs/tomine", 0, false, true, EACCES, "", "theirs/tomine"},
        {"theirs/tomine", them, false, true, 0, "mine/file", ""},
        {"theirs/tosub/../own", them, false, true, 0, "theirs/own", ""},
        {"theirs/tosub/../own", someoneElse, false, true, EACCES, "", "theirs/tosub"},
        {"link-down", PathWalkOptions::kAnyLinkOwner, true, true, 0, "theirs/own", ""},
        {"link-down", 0, true, true, EACCES, "", "link-down"},
    };
    for (const LinkRow& r : kLinks) {
        SCOPED_TRACE(std::string(r.path) + ", links of uid " + std::to_string(r.owner));
        PathWalkOptions options;
        options.linkOwner = r.owner;
        options.judgeOwners = r.judgeOwners;
        options.followLast = r.followLast;
        WalkedPath walked;
        std::string why;
        EXPECT_EQ(walkPath(at(r.path), options, walked, why), r.error) << why;
        if (r.error == 0) {
            EXPECT_EQ(walked.path, at(r.reached));
        } else {
            EXPECT_FALSE(walked.folder);
            struct stat link;
            ASSERT_EQ(::lstat(at(r.refused).c_str(), &link), 0);
            EXPECT_EQ(why, "[" + at(r.path) + "]: " + at(r.refused) + " is a link of uid " +
                               std::to_string(link.st_uid) + ", not followed");
        }
    }
}
