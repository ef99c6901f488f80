// Marks of restored HANA data against the host's trusted extended
// attributes: root sets them on a folder of the test's own temporary
// folder; a child without CAP_SYS_ADMIN looks them up as such a process
// would. Two clean-ups at once on an ext4 file system of the test's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CaptureLog.h"
#include "CloneCleanupTestSupport.h"
#include "FakeAccountDatabase.h"
#include "FakeCommandRunner.h"
#include "ForkedChild.h"
#include "KXSnapCloneCleanup.h"
#include "LoopHost.h"
#include "MemberProcess.h"
#include "ScopedUmask.h"
#include "database/RestoreMarks.h"
#include "platform/paths/ExtendedAttributes.h"
#include "platform/paths/RemoveTree.h"

namespace fs = std::filesystem;
using clonecleanup::RestoreMark;

namespace {

// Why this host cannot run the rows: "" when root may set trusted
// attributes in the temporary folder.
std::string skipReason(const TempDir& a_dir)
{
    if (::geteuid() != 0 || !extendedAttributes().seesTrusted())
        return "needs CAP_SYS_ADMIN to set trusted extended attributes";
    const std::string probe = a_dir.file("probe");
    fs::create_directories(probe);
    const int fd = ::open(probe.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = fd < 0 || ::fsetxattr(fd, "trusted.kxsnap.probe", "1", 1, 0) == 0 ? 0 : errno;
    if (fd >= 0)
        ::close(fd);
    fs::remove(probe);
    if (error != 0)
        return std::string("the temporary folder's file system keeps no trusted extended attributes: ") +
               std::strerror(error);
    return "";
}

RestoreMark lookUp(const std::string& a_path, std::string& a_job, std::string& a_why)
{
    const int fd = ::open(a_path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);  // as the walk holds it
    if (fd < 0) {
        a_why = a_path + ": " + std::strerror(errno);
        return RestoreMark::Unknown;
    }
    const RestoreMark mark = clonecleanup::findRestoreMark(fd, a_job, a_why);
    ::close(fd);
    return mark;
}

// What a_body answers in a child that dropped CAP_SYS_ADMIN; -1 when the
// child failed (100, 101: it could not drop it).
int withoutCapSysAdmin(const std::function<int()>& a_body)
{
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (!diesWithParent(parent))
            ::_exit(100);
        struct __user_cap_header_struct header{};
        header.version = _LINUX_CAPABILITY_VERSION_3;
        struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        if (::syscall(SYS_capget, &header, data) != 0)
            ::_exit(100);
        data[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective &= ~CAP_TO_MASK(CAP_SYS_ADMIN);
        if (::syscall(SYS_capset, &header, data) != 0 || extendedAttributes().seesTrusted())
            ::_exit(101);
        ::_exit(a_body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The answer a process without CAP_SYS_ADMIN gets for a_path.
int lookUpWithoutCapSysAdmin(const std::string& a_path)
{
    return withoutCapSysAdmin([&] {
        std::string job, why;
        return static_cast<int>(lookUp(a_path, job, why));
    });
}

// The answer root of a user namespace of its own gets for a_path: it holds
// CAP_SYS_ADMIN there, not in the host's; -1 when the child failed, -2 when
// no user namespace could be made.
int lookUpInAUserNamespace(const std::string& a_path)
{
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (!diesWithParent(parent))
            ::_exit(103);
        if (::unshare(CLONE_NEWUSER) != 0)
            ::_exit(102);
        // Root maps to root, as in a container; the group map needs
        // setgroups refused first.
        const std::pair<const char*, const char*> kMaps[] = {
            {"/proc/self/uid_map", "0 0 1\n"}, {"/proc/self/setgroups", "deny"}, {"/proc/self/gid_map", "0 0 1\n"}};
        for (const auto& map : kMaps) {
            const int fd = ::open(map.first, O_WRONLY | O_CLOEXEC);
            const ssize_t length = static_cast<ssize_t>(std::strlen(map.second));
            if (fd < 0 || ::write(fd, map.second, length) != length)
                ::_exit(103);
            ::close(fd);
        }
        std::string job, why;
        ::_exit(static_cast<int>(lookUp(a_path, job, why)));
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status) == 102 ? -2 : WEXITSTATUS(status);
}

class RestoreMarksOnTheHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string skip = skipReason(m_settings.dir);
        if (!skip.empty())
            GTEST_SKIP() << skip;
        fs::create_directories(m_home);
        fs::permissions(m_home, fs::perms(0755));
    }

    // Marks a_path as restored by job a_job, through the descriptor the
    // clean-up holds its saved copy by.
    void mark(const std::string& a_path, long long a_job)
    {
        const int fd = ::open(a_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ASSERT_GE(fd, 0) << a_path;
        std::string why, moved;
        EXPECT_TRUE(clonecleanup::markRestored(fd, a_job, a_path, why, moved)) << why;
        EXPECT_EQ(moved, "");
        ::close(fd);
    }

    std::string markName(const std::string& a_path, int a_deviceShift = 0)
    {
        struct stat status;
        EXPECT_EQ(::lstat(a_path.c_str(), &status), 0) << a_path;
        return std::to_string(status.st_dev + a_deviceShift) + "-" + std::to_string(status.st_ino);
    }

    // The member of the home's group renames the marks folder away.
    void shareHomeAndTakeTheMarks()
    {
        ASSERT_EQ(::chown(m_home.c_str(), 0, 65534), 0);
        ASSERT_EQ(::chmod(m_home.c_str(), 02770), 0);
        if (fs::exists(m_home + "/RestoredData"))
            fs::rename(m_home + "/RestoredData", m_home + "/taken");
    }

    CleanupSettings m_settings;
    const std::string m_home = m_settings.dir.file("product/Base");
};

} // namespace

// The attribute is on the folder itself, set through a descriptor open for
// reading, and read through the walk's O_PATH one: it moves with the
// folder and keeps it whatever device number a remount gives it.
TEST_F(RestoreMarksOnTheHost, TheAttributeMarksTheFolderItself)
{
    const std::string data = m_settings.dir.file("hana/data");
    fs::create_directories(data);
    mark(data, 7);
    char value[64] = {};
    ASSERT_EQ(::getxattr(data.c_str(), "trusted.kxsnap.restored", value, sizeof(value) - 1), 6);
    EXPECT_STREQ(value, "job=7\n");

    fs::rename(m_home + "/RestoredData/" + markName(data), m_home + "/RestoredData/" + markName(data, 1));
    const std::string moved = m_settings.dir.file("hana/moved");
    fs::rename(data, moved);
    std::string job, why;
    EXPECT_EQ(lookUp(moved, job, why), RestoreMark::Found) << why;
    EXPECT_EQ(job, "7");
    EXPECT_EQ(why, "[trusted.kxsnap.restored]");
}

// Without CAP_SYS_ADMIN every trusted attribute reads as missing: the marks
// folder decides, and once a member of the home's group took it away, the
// answer cannot be told (the data is kept), where root still finds the
// attribute. A folder never restored reads as such to root on a file
// system that keeps trusted attributes, whoever could write the home.
TEST_F(RestoreMarksOnTheHost, AProcessWithoutCapSysAdminDoesNotTakeAMissingAttributeForNone)
{
    const std::string data = m_settings.dir.file("hana/data");
    const std::string never = m_settings.dir.file("hana/never");
    fs::create_directories(data);
    fs::create_directories(never);
    mark(data, 8);
    EXPECT_EQ(lookUpWithoutCapSysAdmin(data), static_cast<int>(RestoreMark::Found));
    EXPECT_EQ(lookUpWithoutCapSysAdmin(never), static_cast<int>(RestoreMark::None));

    shareHomeAndTakeTheMarks();
    EXPECT_EQ(lookUpWithoutCapSysAdmin(data), static_cast<int>(RestoreMark::Unknown));
    EXPECT_EQ(lookUpWithoutCapSysAdmin(never), static_cast<int>(RestoreMark::Unknown));
    std::string job, why;
    EXPECT_EQ(lookUp(data, job, why), RestoreMark::Found) << why;
    EXPECT_EQ(lookUp(never, job, why), RestoreMark::None) << why;
}

// Root of a user namespace (a container) holds CAP_SYS_ADMIN there only:
// the kernel reads root's attribute as missing to it, which it must not
// take for "never restored" once the marks folder is gone.
TEST_F(RestoreMarksOnTheHost, RootOfAUserNamespaceDoesNotTakeAMissingAttributeForNone)
{
    const std::string data = m_settings.dir.file("hana/data");
    fs::create_directories(data);
    mark(data, 9);
    shareHomeAndTakeTheMarks();
    const int answer = lookUpInAUserNamespace(data);
    if (answer == -2)
        GTEST_SKIP() << "this host makes no user namespace";
    EXPECT_EQ(answer, static_cast<int>(RestoreMark::Unknown));
    std::string job, why;
    EXPECT_EQ(lookUp(data, job, why), RestoreMark::Found) << why;
}

// --- Two clean-ups at once on ext4 -------------------------------------------

namespace {

constexpr uid_t kMember = 3900001;
constexpr gid_t kGroup = 3900100;

// The product's home and the HANA paths on an ext4 file system of the
// test's own, which keeps trusted attributes and gives an inode number
// freed to the next object made: the home root:G 3770.
class MarksOnExt4 : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
        if (lacks.empty() && !extendedAttributes().seesTrusted())
            lacks = "needs CAP_SYS_ADMIN of the host to set trusted extended attributes";
        if (!lacks.empty())
            GTEST_SKIP() << lacks;
        std::string error;
        m_image = m_host.image("marks.img", 64);
        ASSERT_FALSE(m_image.empty());
        // 256-byte inodes keep birth times, whatever a host's defaults.
        ASSERT_TRUE(m_host.run({"mkfs.ext4", "-q", "-F", "-I", "256", m_image}, &error)) << error;
        m_device = m_host.attach(m_image, &error);
        ASSERT_FALSE(m_device.empty()) << error;
        m_root = m_host.mountPoint("m");
        ASSERT_EQ(::mount(m_device.c_str(), m_root.c_str(), "ext4", 0, nullptr), 0) << std::strerror(errno);
        const int probe = ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(probe, 0);
        const int set = ::fsetxattr(probe, "trusted.kxsnap.probe", "1", 1, 0) == 0 ? 0 : errno;
        ::close(probe);
        if (set != 0)
            GTEST_SKIP() << "ext4 here keeps no trusted extended attributes: " << std::strerror(set);
        for (const char* folder : {"tmp", "product/Base"})
            fs::create_directories(m_root + "/" + folder);
        ASSERT_EQ(::chown(home().c_str(), 0, kGroup), 0);
        ASSERT_EQ(::chmod(home().c_str(), 03770), 0);
        m_settings.set("Platform", "dTempDirectory", m_root + "/tmp");
        m_settings.set("Platform", "dInstallDirectory", m_root + "/product");
        m_commands.otherwise({0, "", ""});
    }

    std::string home() const { return m_root + "/product/Base"; }
    std::string path(const std::string& a_name) const { return m_root + "/" + a_name; }

    // Runs the clean-up of job a_job with a_options.
    static void detach(const DbOptions& a_options, int a_job)
    {
        SMVolSnapInfo record = cloneRecord({{38, a_options.text()}}, a_job);
        EXPECT_TRUE(detachHana(record));
    }

    // The test's folders and files as root's shell makes them by default,
    // whatever the shell's umask: the library's user and the members reach
    // them.
    ScopedUmask m_mask{022};
    LoopHost m_host;
    std::string m_image, m_device;
    std::string m_root;
    MemoryConfigStore m_settings;
    FakeCommandRunner m_commands;
    CaptureLog m_log;
};

} // namespace

// Job B (root, with CAP_SYS_ADMIN) cleans a path that holds job A's data
// path; A restores its data in a process without CAP_SYS_ADMIN, marking it
// by its mark file alone. A member of the home's group leaves a link to
// nowhere at the marks folder's name, which B's listing finds missing, and
// takes it away before A's first restore makes the marks folder (which ext4
// would give the link's inode number, were B not holding the link); or
// makes a folder of its own there, which A moves aside. B judges A's
// folder on the marks folder standing there then, and keeps it.
TEST_F(MarksOnExt4, ACleanUpJudgesOnTheMarksFolderStandingAtItsNameThen)
{
    struct Row {
        const char* what;
        bool link;  // the member's link to nowhere (else its folder)
    };
    const Row kRows[] = {{"a link to nowhere, taken away before A's restore", true},
                         {"the member's folder, moved aside by A's restore", false}};
    const std::string removed = path("hana/data"), restored = removed + "/A";
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        for (const std::string& made : {path("hana"), path("b"), home() + "/RestoredData"})
            fs::remove_all(made);
        for (const auto& entry : fs::directory_iterator(home()))
            fs::remove_all(entry.path());
        const int homeFd = ::open(home().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(homeFd, 0);
        ASSERT_EQ(runAsMember(kMember, kGroup, {kGroup}, [&] {
                      const int made = r.link ? ::symlinkat("nowhere", homeFd, "RestoredData")
                                              : ::mkdirat(homeFd, "RestoredData", 0777);
                      return made == 0 ? 0 : errno;
                  }),
                  0);
        fs::create_directories(restored + ".b4clone");
        std::ofstream(restored + ".b4clone/saved-data") << "before the clone";
        fs::create_directories(restored);  // the clone's folder, its file system gone
        fs::create_directories(removed + "/x");
        fs::create_directories(path("b/data"));
        DbOptions a;
        a.userName = "root";
        a.dataDir = restored;
        DbOptions b;
        b.dataDir = path("b/data");  // judged first: the marks are read then
        b.cleanupPath1 = removed;
        int restoredA = -1;
        AtTheCheck at([&] {
            if (r.link) {
                EXPECT_EQ(runAsMember(kMember, kGroup, {kGroup},
                                      [&] { return ::unlinkat(homeFd, "RestoredData", 0) == 0 ? 0 : errno; }),
                          0);
            }
            restoredA = withoutCapSysAdmin([&] {
                detach(a, 4800);
                return fs::exists(restored + "/saved-data") ? 0 : 1;
            });
        });
        m_log.clear();
        detach(b, 4711);
        ::close(homeFd);
        ASSERT_EQ(restoredA, 0) << "A's restore, in a process without CAP_SYS_ADMIN";
        std::string kept;
        for (const std::string& text : m_log.texts())
            kept += text + "\n";
        EXPECT_EQ(readFile(restored + "/saved-data"), "before the clone") << kept;
        EXPECT_TRUE(m_log.contains("Keeping the directory=[" + restored + "] in the directory=[" + removed +
                                   "]: job 4800 restored it from its saved copy (mark [" + home() + "/RestoredData/"))
            << kept;
        EXPECT_FALSE(fs::exists(removed + "/x")) << kept;
        EXPECT_TRUE(m_log.contains("Removed the directory contents for the directory=[" + removed + "] retCode=0"))
            << kept;
    }
    std::string error;
    EXPECT_TRUE(m_host.release(&error)) << error;
    EXPECT_EQ(m_host.leftovers(), "");
}

namespace {

// The birth time of what a_path names, as the marks give it ("" for none).
std::string birthOf(const std::string& a_path)
{
    struct statx status;
    if (::statx(AT_FDCWD, a_path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &status) != 0 ||
        !(status.stx_mask & STATX_BTIME))
        return "";
    return std::to_string(status.stx_btime.tv_sec) + "." + std::to_string(status.stx_btime.tv_nsec);
}

} // namespace

// The library's own user of another run (no CAP_SYS_ADMIN) restores job A's
// data, a folder of the database's user's in a 1001:G 2775 folder, in a
// home of its own on ext4, and marks it by its file alone; a member of G
// renames A. Root's clean-up of a path holding it, with the host's
// CAP_SYS_ADMIN and the kernel's own attributes (A carries none), keeps A
// where it now lies, known by its inode number and birth time. A block copy
// of the file system mounted as a clone (A's copy there has A's inode
// number and birth time, on another device, at another path) is no
// restored data: a clean-up of its path removes the copy. Once A is gone, a
// folder made at its inode number (another birth time, made past the
// file system's clock tick) is removed too.
TEST_F(MarksOnExt4, AFolderIsKnownByItsBirthTimeOnItsOwnFileSystemOnly)
{
    constexpr uid_t kLibraryUser = 3900002, kDatabaseUser = 1001;
    ASSERT_EQ(::chmod(m_host.folder().c_str(), 0755), 0);  // the library's user reaches its home through it
    ASSERT_EQ(::chown(home().c_str(), kLibraryUser, kGroup), 0);
    ASSERT_EQ(::chmod(home().c_str(), 0755), 0);
    const std::string hana = path("hana"), folder = hana + "/data", restored = folder + "/A";
    fs::create_directories(restored + ".b4clone");
    std::ofstream(restored + ".b4clone/saved-data") << "before the clone";
    fs::create_directories(restored);  // the clone's folder, its file system gone
    fs::create_directories(hana + "/x");
    ASSERT_EQ(::chown(hana.c_str(), kLibraryUser, kGroup), 0);
    ASSERT_EQ(::chown((hana + "/x").c_str(), kLibraryUser, kGroup), 0);
    ASSERT_EQ(::chown(folder.c_str(), kDatabaseUser, kGroup), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
    for (const std::string& made : {restored, restored + ".b4clone", restored + ".b4clone/saved-data"})
        ASSERT_EQ(::chown(made.c_str(), kDatabaseUser, kGroup), 0);
    DbOptions a;
    a.userName = "root";
    a.dataDir = restored;
    ASSERT_EQ(runAsMember(kLibraryUser, kGroup, {kGroup}, [&] {
                  detach(a, 4800);
                  return fs::exists(restored + "/saved-data") ? 0 : 1;
              }),
              0);
    struct stat status;
    ASSERT_EQ(::lstat(restored.c_str(), &status), 0);
    const std::string mark = home() + "/RestoredData/" + std::to_string(status.st_dev) + "-" +
                             std::to_string(status.st_ino);
    const std::string born = birthOf(restored);
    ASSERT_FALSE(born.empty()) << "ext4 here keeps no birth times";
    ASSERT_NE(readFile(mark).find("born=" + born + "\n"), std::string::npos) << readFile(mark);
    const std::string moved = folder + "/A2";
    ASSERT_EQ(runAsMember(kMember, kGroup, {kGroup},
                          [&] { return ::rename(restored.c_str(), moved.c_str()) == 0 ? 0 : errno; }),
              0);

    // The clone: a block copy of the file system, mounted elsewhere.
    std::string error;
    ASSERT_EQ(::umount(m_root.c_str()), 0) << std::strerror(errno);
    const std::string copyImage = m_host.image("copy.img", 64);
    ASSERT_FALSE(copyImage.empty());
    ASSERT_TRUE(m_host.run({"cp", "--sparse=always", m_image, copyImage}, &error)) << error;
    ASSERT_EQ(::mount(m_device.c_str(), m_root.c_str(), "ext4", 0, nullptr), 0) << std::strerror(errno);
    const std::string copyDevice = m_host.attach(copyImage, &error);
    ASSERT_FALSE(copyDevice.empty()) << error;
    const std::string clone = m_host.mountPoint("clone");
    ASSERT_EQ(::mount(copyDevice.c_str(), clone.c_str(), "ext4", 0, nullptr), 0) << std::strerror(errno);
    const std::string copy = clone + "/hana/data/A2";
    struct stat original, copied;
    ASSERT_EQ(::lstat(moved.c_str(), &original), 0);
    ASSERT_EQ(::lstat(copy.c_str(), &copied), 0);
    ASSERT_NE(copied.st_dev, original.st_dev);
    ASSERT_EQ(copied.st_ino, original.st_ino);
    ASSERT_EQ(birthOf(copy), born);

    FakeAccountDatabase accounts;
    accounts.members.insert({kLibraryUser, kGroup});
    auto cleanUp = [&](const std::string& a_path) {
        DbOptions b;
        b.cleanupPath1 = a_path;
        m_log.clear();
        detach(b, 4711);
        std::string said;
        for (const std::string& text : m_log.texts())
            said += text + "\n";
        EXPECT_TRUE(m_log.contains("Removed the directory contents for the directory=[" + a_path + "] retCode=0"))
            << said;
        return said;
    };
    std::string said = cleanUp(clone + "/hana");
    EXPECT_FALSE(fs::exists(copy)) << said;
    EXPECT_FALSE(m_log.contains("Keeping the directory=")) << said;

    said = cleanUp(hana);
    EXPECT_EQ(readFile(moved + "/saved-data"), "before the clone") << said;
    EXPECT_TRUE(m_log.contains("Keeping the directory=[" + moved + "] in the directory=[" + hana +
                               "]: job 4800 restored it from its saved copy (mark [" + mark + "])"))
        << said;
    EXPECT_FALSE(fs::exists(hana + "/x")) << said;

    // A gone; folders made past the clock's tick until one has its number.
    fs::remove_all(moved);
    fs::create_directories(folder);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string anew;
    for (int i = 0; i < 64 && anew.empty(); ++i) {
        const std::string made = folder + "/new" + std::to_string(i);
        ASSERT_EQ(::mkdir(made.c_str(), 0755), 0) << made;
        ASSERT_EQ(::lstat(made.c_str(), &status), 0);
        if (status.st_ino == original.st_ino)
            anew = made;
    }
    ASSERT_FALSE(anew.empty()) << "no folder made took A's inode number";
    ASSERT_NE(birthOf(anew), born);
    std::ofstream(anew + "/clone-data") << "the clone's";
    said = cleanUp(hana);
    EXPECT_FALSE(fs::exists(anew)) << said;
    EXPECT_FALSE(m_log.contains("Keeping the directory=")) << said;

    ASSERT_EQ(::umount(clone.c_str()), 0) << std::strerror(errno);
    EXPECT_TRUE(m_host.release(&error)) << error;
    EXPECT_EQ(m_host.leftovers(), "");
}

// Root restores job A's data, the database's user's at hana/data/db/A (data
// and db 1001:G 2775), in a process without CAP_SYS_ADMIN, in a root 0755
// home: marked by its file alone. The file system is block-copied and
// mounted as a clone (A's copy: A's inode number and birth time, another
// device). A member renames the original's db away and puts a link at db
// that leads to the clone's copy of db: the original's mark, whose path
// now leads through that link to the copy, keeps nothing there, and root's
// clean-up with CAP_SYS_ADMIN of the clone's hana/data removes the copy. A
// link of root's there keeps it (root steers its own paths).
TEST_F(MarksOnExt4, AMembersLinkToAClonesCopyKeepsNothing)
{
    constexpr uid_t kDatabaseUser = 1001;
    ASSERT_EQ(::chmod(m_host.folder().c_str(), 0755), 0);  // the member reaches the data through it
    ASSERT_EQ(::chmod(home().c_str(), 0755), 0);
    ASSERT_EQ(::chown(home().c_str(), 0, 0), 0);
    const std::string data = path("hana/data"), db = data + "/db", restored = db + "/A";
    fs::create_directories(restored + ".b4clone");
    std::ofstream(restored + ".b4clone/saved-data") << "before the clone";
    fs::create_directories(restored);  // the clone's folder, its file system gone
    for (const std::string& made : {data, db}) {
        ASSERT_EQ(::chown(made.c_str(), kDatabaseUser, kGroup), 0);
        ASSERT_EQ(::chmod(made.c_str(), 02775), 0);
    }
    for (const std::string& made : {restored, restored + ".b4clone", restored + ".b4clone/saved-data"})
        ASSERT_EQ(::chown(made.c_str(), kDatabaseUser, kGroup), 0);
    DbOptions a;
    a.userName = "root";
    a.dataDir = restored;
    ASSERT_EQ(withoutCapSysAdmin([&] {
                  detach(a, 4800);
                  return fs::exists(restored + "/saved-data") ? 0 : 1;
              }),
              0);
    std::string error;
    ASSERT_EQ(::umount(m_root.c_str()), 0) << std::strerror(errno);
    const std::string copyImage = m_host.image("copy.img", 64);
    ASSERT_FALSE(copyImage.empty());
    ASSERT_TRUE(m_host.run({"cp", "--sparse=always", m_image, copyImage}, &error)) << error;
    ASSERT_EQ(::mount(m_device.c_str(), m_root.c_str(), "ext4", 0, nullptr), 0) << std::strerror(errno);
    const std::string copyDevice = m_host.attach(copyImage, &error);
    ASSERT_FALSE(copyDevice.empty()) << error;
    const std::string clone = m_host.mountPoint("clone");
    ASSERT_EQ(::mount(copyDevice.c_str(), clone.c_str(), "ext4", 0, nullptr), 0) << std::strerror(errno);
    const std::string copy = clone + "/hana/data/db/A";
    struct stat original, copied;
    ASSERT_EQ(::lstat(restored.c_str(), &original), 0);
    ASSERT_EQ(::lstat(copy.c_str(), &copied), 0);
    ASSERT_NE(copied.st_dev, original.st_dev);
    ASSERT_EQ(copied.st_ino, original.st_ino);
    ASSERT_EQ(birthOf(copy), birthOf(restored));
    ASSERT_EQ(runAsMember(kMember, kGroup, {kGroup}, [&] {
                  return ::rename(db.c_str(), (data + "/db2").c_str()) == 0 &&
                                 ::symlink((clone + "/hana/data/db").c_str(), db.c_str()) == 0
                             ? 0
                             : errno;
              }),
              0);

    const std::string mark = home() + "/RestoredData/" + std::to_string(original.st_dev) + "-" +
                             std::to_string(original.st_ino);
    auto cleanUp = [&] {
        DbOptions b;
        b.cleanupPath1 = clone + "/hana/data";
        m_log.clear();
        detach(b, 4711);
        std::string said;
        for (const std::string& text : m_log.texts())
            said += text + "\n";
        EXPECT_TRUE(m_log.contains("Removed the directory contents for the directory=[" + b.cleanupPath1 +
                                   "] retCode=0"))
            << said;
        return said;
    };
    // Root's link: its own steering.
    ASSERT_EQ(::lchown(db.c_str(), 0, 0), 0);
    std::ofstream(clone + "/hana/data/db/clone-data") << "the clone's";
    std::string said = cleanUp();
    EXPECT_EQ(readFile(copy + "/saved-data"), "before the clone") << said;
    EXPECT_TRUE(m_log.contains("Keeping the directory=[" + copy + "] in the directory=[" + clone +
                               "/hana/data]: job 4800 restored it from its saved copy (mark [" + mark + "])"))
        << said;
    EXPECT_FALSE(fs::exists(clone + "/hana/data/db/clone-data")) << said;

    // The member's.
    ASSERT_EQ(::lchown(db.c_str(), kMember, kGroup), 0);
    said = cleanUp();
    EXPECT_FALSE(fs::exists(copy)) << said;
    EXPECT_FALSE(m_log.contains("Keeping the directory=")) << said;
    EXPECT_EQ(readFile(data + "/db2/A/saved-data"), "before the clone") << said;

    ASSERT_EQ(::umount(clone.c_str()), 0) << std::strerror(errno);
    EXPECT_TRUE(m_host.release(&error)) << error;
    EXPECT_EQ(m_host.leftovers(), "");
}

// The library's own user of another run restores job A's data in its own
// 0755 home on ext4, its marks folder one a clean-up run as root will not
// walk to: a root:root 1777 RestoredData in that home, or that user's link
// there, absolute or relative, to a root 1777 folder or to a root:G 1770
// one. That process has no CAP_SYS_ADMIN and can set no attribute: it
// leaves no mark, keeps the saved copy and says why; root's clean-up with
// the host's CAP_SYS_ADMIN of a path holding it keeps the copy.
TEST_F(MarksOnExt4, TheLibrarysUserKeepsItsSavedCopyWhereRootsCleanUpWalksToNoMark)
{
    constexpr uid_t kLibraryUser = 3900002;
    ASSERT_EQ(::chmod(m_host.folder().c_str(), 0755), 0);  // the library's user reaches its home through it
    ASSERT_EQ(::chown(home().c_str(), kLibraryUser, kGroup), 0);
    ASSERT_EQ(::chmod(home().c_str(), 0755), 0);
    const std::string marks = home() + "/RestoredData", shared = path("shared");
    const std::string hana = path("hana"), restored = hana + "/A";
    struct Row {
        const char* what;
        std::string link;  // the library's user's link at RestoredData ("": a root 1777 folder there)
        mode_t shared;     // where it leads: a folder of root's, of group G where 01770
    };
    const Row kRows[] = {
        {"a root:root 1777 folder in its home", "", 01777},
        {"its absolute link to a root:root 1777 folder", shared, 01777},
        {"its relative link to a root:root 1777 folder", "../../shared", 01777},
        {"its absolute link to a root:G 1770 folder", shared, 01770},
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        for (const std::string& made : {marks, shared, hana})
            fs::remove_all(made);
        fs::create_directories(r.link.empty() ? marks : shared);
        const std::string folder = r.link.empty() ? marks : shared;
        ASSERT_EQ(::chown(folder.c_str(), 0, r.shared == 01770 ? kGroup : 0), 0);
        ASSERT_EQ(::chmod(folder.c_str(), r.shared), 0);
        if (!r.link.empty()) {
            ASSERT_EQ(::symlink(r.link.c_str(), marks.c_str()), 0);
            ASSERT_EQ(::lchown(marks.c_str(), kLibraryUser, kGroup), 0);
        }
        fs::create_directories(restored + ".b4clone");
        std::ofstream(restored + ".b4clone/saved-data") << "before the clone";
        fs::create_directories(restored);  // the clone's folder, its file system gone
        fs::create_directories(hana + "/x");
        for (const std::string& made :
             {hana, hana + "/x", restored, restored + ".b4clone", restored + ".b4clone/saved-data"})
            ASSERT_EQ(::chown(made.c_str(), kLibraryUser, kGroup), 0);
        DbOptions a;
        a.userName = "root";
        a.dataDir = restored;
        ASSERT_EQ(runAsMember(kLibraryUser, kGroup, {kGroup}, [&] {
                      detach(a, 4800);
                      if (fs::exists(restored + "/saved-data"))
                          return 1;
                      return m_log.contains("Failed to mark [" + restored + ".b4clone] as restored data: ") ? 0 : 2;
                  }),
                  0);
        ASSERT_EQ(readFile(restored + ".b4clone/saved-data"), "before the clone");

        DbOptions b;
        b.cleanupPath1 = hana;
        m_log.clear();
        detach(b, 4711);
        std::string said;
        for (const std::string& text : m_log.texts())
            said += text + "\n";
        EXPECT_EQ(readFile(restored + ".b4clone/saved-data"), "before the clone") << said;
        EXPECT_FALSE(fs::exists(hana + "/x")) << said;
        EXPECT_TRUE(m_log.contains("Removed the directory contents for the directory=[" + hana + "] retCode=0"))
            << said;
    }
    std::string error;
    EXPECT_TRUE(m_host.release(&error)) << error;
    EXPECT_EQ(m_host.leftovers(), "");
}

namespace {

// The first listings of the folder of inode a_inode fail with EIO (however
// it is reached: a bind mount of it too), a_times of them (-1: every one);
// each listing takes a0 first, then l0, then the rest as the folder gives
// them.
class FailingFirstListings : public ListingFailure, public ListingOrder {
public:
    FailingFirstListings(ino_t a_inode, int a_times) : m_inode(a_inode), m_times(a_times), m_fail(*this), m_order(*this)
    {
    }
    int failure(int a_folder) override
    {
        struct stat status;
        if (m_times == 0 || ::fstat(a_folder, &status) != 0 || status.st_ino != m_inode)
            return 0;
        if (m_times > 0)
            --m_times;
        return EIO;
    }
    void order(std::vector<std::string>& a_names) override
    {
        auto rank = [](const std::string& a_name) { return a_name == "a0" ? 0 : a_name == "l0" ? 1 : 2; };
        std::stable_sort(a_names.begin(), a_names.end(), [&](const std::string& a_one, const std::string& a_other) {
            return rank(a_one) < rank(a_other);
        });
    }

private:
    ino_t m_inode;
    int m_times;
    ScopedListingFailure m_fail;
    ScopedListingOrder m_order;
};

} // namespace

// Root restores job A's data at hana/d0/r0/db/A through its own link
// hana/d0/l0 -> hana/d0/r0, in a process without CAP_SYS_ADMIN: marked by
// its file alone, the mark then under the next device number (a remount),
// so root's clean-up with CAP_SYS_ADMIN walks its path. The clean-up's
// first listing of hana/d0 fails (EIO): whatever clean-up paths name it
// (hana, hana/d0 either way round, a bind mount of hana/d0 either way
// round) and whatever the look met before it (a tmpfs mounted at hana/a0),
// no path of the run is removed, each said so with the error and the
// first path hana/d0 was met at, and the next clean-up removes the clone's
// data and keeps A and its link, as one with no failure does at once (the
// tmpfs, another mount, left as ever). Where every listing of hana/d0
// fails and the looks meet it at two paths (in hana and as a bind mount of
// it), it is told as one folder not read, with no "and 1 more".
TEST_F(MarksOnExt4, ALookThatCouldNotReadAFolderRemovesNothing)
{
    ASSERT_EQ(::chmod(home().c_str(), 0755), 0);
    ASSERT_EQ(::chown(home().c_str(), 0, 0), 0);
    const std::string hana = path("hana"), d0 = hana + "/d0", r0 = d0 + "/r0", link = d0 + "/l0";
    const std::string restored = link + "/db/A", found = r0 + "/db/A", bind = path("bind"), a0 = hana + "/a0";
    struct Row {
        const char* what;
        std::vector<std::string> paths;  // the clean-up paths
        bool tmpfs;                      // a tmpfs at hana/a0
        bool fails;                      // the first listing of hana/d0 fails
        bool every = false;              // every listing of hana/d0 fails
    };
    const Row kRows[] = {
        {"hana", {hana}, false, true},
        {"hana, then hana/d0", {hana, d0}, false, true},
        {"hana/d0, then hana", {d0, hana}, false, true},
        {"hana, then a bind mount of hana/d0", {hana, bind}, false, true},
        {"a bind mount of hana/d0, then hana", {bind, hana}, false, true},
        {"hana, then hana/d0, every listing fails", {hana, d0}, false, true, true},
        {"hana, then a bind mount of hana/d0, every listing fails", {hana, bind}, false, true, true},
        {"a bind mount of hana/d0, then hana, every listing fails", {bind, hana}, false, true, true},
        {"a tmpfs at hana/a0 listed first", {hana}, true, true},
        {"no failure, a tmpfs at hana/a0 listed first", {hana}, true, false},
        {"no failure", {hana}, false, false},
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        for (const std::string& made : {hana, bind, home() + "/RestoredData"})
            fs::remove_all(made);
        fs::create_directories(r0 + "/db");
        ASSERT_EQ(::symlink(r0.c_str(), link.c_str()), 0);
        fs::create_directories(restored + ".b4clone");
        std::ofstream(restored + ".b4clone/saved-data") << "before the clone";
        fs::create_directories(restored);  // the clone's folder, its file system gone
        fs::create_directories(hana + "/x");
        std::ofstream(hana + "/x/clone-data") << "the clone's";
        std::ofstream(d0 + "/clone-data") << "the clone's";
        DbOptions a;
        a.userName = "root";
        a.dataDir = restored;
        ASSERT_EQ(withoutCapSysAdmin([&] {
                      detach(a, 4800);
                      return fs::exists(found + "/saved-data") ? 0 : 1;
                  }),
                  0);
        struct stat data, folder;
        ASSERT_EQ(::lstat(found.c_str(), &data), 0);
        ASSERT_EQ(::lstat(d0.c_str(), &folder), 0);
        const std::string marks = home() + "/RestoredData/";
        const std::string mark = marks + std::to_string(data.st_dev + 1) + "-" + std::to_string(data.st_ino);
        ASSERT_EQ(::rename((marks + std::to_string(data.st_dev) + "-" + std::to_string(data.st_ino)).c_str(),
                           mark.c_str()),
                  0);
        bool bound = false, mounted = false;
        if (std::find(r.paths.begin(), r.paths.end(), bind) != r.paths.end()) {
            fs::create_directories(bind);
            ASSERT_EQ(::mount(d0.c_str(), bind.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
            bound = true;
        }
        if (r.tmpfs) {
            fs::create_directories(a0);
            ASSERT_EQ(::mount("kxsnap-test", a0.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m"), 0)
                << std::strerror(errno);
            mounted = true;
            std::ofstream(a0 + "/other-mount") << "another file system's";
        }
        DbOptions b;
        b.cleanupPath1 = r.paths[0];
        if (r.paths.size() > 1)
            b.cleanupPath2 = r.paths[1];
        // The bind mount and the tmpfs are the job's own volumes' mounts,
        // which its clean-up paths may hold or be.
        SMVolSnapInfo record = cloneRecord({{38, b.text()}}, 4711);
        int volumeId = 0;
        for (const std::string& mountPath : {bound ? bind : "", mounted ? a0 : ""}) {
            if (mountPath.empty())
                continue;
            SMVolumeInfo volume;
            volume.setSMVolumeId(++volumeId);
            volume.setMountPath(mountPath);
            record.addVolume(volume, false);
        }
        for (const bool first : {true, false}) {
            SCOPED_TRACE(first ? "this clean-up" : "the next clean-up");
            const bool failing = first && r.fails;
            FailingFirstListings listings(folder.st_ino, !failing ? 0 : r.every ? -1 : 1);
            m_log.clear();
            SMVolSnapInfo run = record;
            EXPECT_TRUE(detachHana(run));
            std::string said;
            for (const std::string& text : m_log.texts())
                said += text + "\n";
            EXPECT_EQ(readFile(found + "/saved-data"), "before the clone") << said;
            EXPECT_TRUE(fs::is_symlink(link)) << said;
            EXPECT_EQ(fs::exists(hana + "/x"), failing) << said;
            EXPECT_EQ(fs::exists(d0 + "/clone-data"), failing) << said;
            if (r.tmpfs) {
                EXPECT_EQ(readFile(a0 + "/other-mount"), "another file system's") << said;
            }
            // hana/d0 as the first look met it, once however many paths reached it.
            const std::string unread = "[" + (r.paths[0] == bind ? bind : d0) + "] (it cannot be listed: " +
                                       std::strerror(EIO) + "), and what it could not read cannot be judged";
            for (const std::string& path : r.paths) {
                EXPECT_EQ(m_log.contains("Keeping the directory=[" + path + "]: the look before the removal could "
                                         "not read [") &&
                              m_log.contains("(it cannot be listed: " + std::string(std::strerror(EIO)) + ")"),
                          failing)
                    << said;
                if (failing) {
                    EXPECT_TRUE(m_log.contains("Keeping the directory=[" + path + "]: the look before the removal "
                                               "could not read " + unread))
                        << said;
                }
                EXPECT_EQ(m_log.contains("Removed the directory contents for the directory=[" + path + "]"),
                          !failing)
                    << said;
            }
            if (!failing) {
                EXPECT_TRUE(m_log.contains("Removed the directory contents for the directory=[" + hana +
                                           "] retCode=" + (r.tmpfs ? "18" : "0")))
                    << said;
                EXPECT_TRUE(m_log.contains("Keeping the directory=[" + found + "] in the directory=[")) << said;
                EXPECT_TRUE(m_log.contains("(mark [" + mark + "])")) << said;
            }
        }
        if (mounted) {
            EXPECT_EQ(::umount(a0.c_str()), 0) << std::strerror(errno);
        }
        if (bound) {
            EXPECT_EQ(::umount(bind.c_str()), 0) << std::strerror(errno);
        }
    }
    std::string error;
    EXPECT_TRUE(m_host.release(&error)) << error;
    EXPECT_EQ(m_host.leftovers(), "");
}

// --- The marks' lock on file systems of the test's own ------------------------

namespace {

// The product's folder and home on tmpfs mounts of the test's own mount
// namespace (no loop device): a home with a file system of its own in a
// folder mounted read-only, and a small file system a member fills.
class MarksLockOnTmpfs : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to mount tmpfs file systems of its own";
        const std::string lacks = ownMountNamespaceLacks();
        if (!lacks.empty())
            GTEST_SKIP() << "needs a mount namespace of its own (" << lacks << ")";
        ASSERT_FALSE(m_host.folder().empty());
        fs::create_directories(m_host.folder() + "/tmp");
        ::chmod((m_host.folder() + "/tmp").c_str(), 0755);
        m_settings.set("Platform", "dTempDirectory", m_host.folder() + "/tmp");
        m_commands.otherwise({0, "", ""});
    }

    // Mounts a tmpfs at a_folder with a_options besides its mode.
    static void mountTmpfs(const std::string& a_folder, const std::string& a_options)
    {
        ASSERT_EQ(::mount("kxsnap-test", a_folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                          ("mode=0755," + a_options).c_str()),
                  0)
            << a_folder << ": " << std::strerror(errno);
    }
    // Mounts the file system at a_folder read-only or read-write again.
    static void remount(const std::string& a_folder, bool a_readOnly)
    {
        ASSERT_EQ(::mount(nullptr, a_folder.c_str(), nullptr,
                          MS_REMOUNT | MS_NOSUID | MS_NODEV | (a_readOnly ? MS_RDONLY : 0), nullptr),
                  0)
            << a_folder << ": " << std::strerror(errno);
    }
    static void detach(const DbOptions& a_options, int a_job)
    {
        SMVolSnapInfo record = cloneRecord({{38, a_options.text()}}, a_job);
        EXPECT_TRUE(detachHana(record));
    }
    std::string logText()
    {
        std::string text;
        for (const std::string& line : m_log.texts())
            text += line + "\n";
        return text;
    }

    LoopHost m_host;
    MemoryConfigStore m_settings;
    FakeCommandRunner m_commands;
    CaptureLog m_log;
};

} // namespace

// Root's restores in a root:G 3770 home. With a file system of its own,
// mounted in a folder on a read-only one, the home takes the marks' lock
// itself (no file can be made in the folder above) and the data is put
// back. Where a member filled the file system that holds the lock, or the
// home's own is read-only too, the restore keeps its saved copy and says
// what puts it back by the cause (room made; the file system read-write
// again), not the lock's advice; doing that puts it back.
TEST_F(MarksLockOnTmpfs, EachRestoreTakesTheLockWhereItCanOrSaysWhatPutsItsDataBack)
{
    struct Row {
        const char* what;
        bool homeMounted;    // the home is a tmpfs of its own in the product's folder
        bool aboveReadOnly;  // the product's folder (above the home) is mounted read-only
        bool homeReadOnly;   // the home's own mount is read-only
        bool full;           // a member filled the file system of the home and its folder
        const char* why;     // "" where the data is put back at once
        const char* advice;
    };
    const char* const kRoom =
        "once the mark can be written (room made, an immutable flag cleared), the next clean-up run puts it back";
    const char* const kReadWrite = "its file system is mounted read-only: the next clean-up run puts it back once "
                                   "that file system is read-write again";
    const Row kRows[] = {
        {"a home of its own in a read-only folder", true, true, false, false, "", ""},
        {"a home in a folder of a file system a member filled", false, false, false, true,
         "RestoredData.lock]: cannot be made: No space left on device", kRoom},
        {"a read-only home of its own in a read-only folder", true, true, true, false,
         "Base/RestoredData.lock]: cannot be made: Read-only file system", kReadWrite},
    };
    int turn = 0;
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        const std::string product = m_host.mountPoint("product" + std::to_string(++turn));
        const std::string home = product + "/Base";
        const std::string data = m_host.folder() + "/hana" + std::to_string(turn) + "/A";
        ASSERT_FALSE(product.empty());
        mountTmpfs(product, r.full ? "size=1m,nr_inodes=64" : "size=1m");
        fs::create_directories(home);
        if (r.homeMounted)
            mountTmpfs(home, "size=1m");
        ASSERT_EQ(::chown(home.c_str(), 0, kGroup), 0);
        ASSERT_EQ(::chmod(home.c_str(), 03770), 0);
        m_settings.set("Platform", "dInstallDirectory", product);
        const int homeFd = ::open(home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(homeFd, 0);
        if (r.full) {
            // Files of the member's own until no inode is left.
            EXPECT_EQ(runAsMember(kMember, kGroup, {kGroup}, [&] {
                          for (int i = 0; i < 1000; ++i) {
                              const std::string name = "fill-" + std::to_string(i);
                              const int fd = ::openat(homeFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                                      0600);
                              if (fd < 0)
                                  return errno == ENOSPC ? 0 : errno;
                              ::close(fd);
                          }
                          return -1;
                      }),
                      0);
        }
        if (r.homeReadOnly)
            remount(home, true);
        if (r.aboveReadOnly)
            remount(product, true);
        fs::create_directories(data + ".b4clone");
        std::ofstream(data + ".b4clone/saved-data") << "before the clone";
        fs::create_directories(data);  // the clone's folder, its file system gone
        DbOptions a;
        a.userName = "root";
        a.dataDir = data;
        m_log.clear();
        detach(a, 4805);
        if (*r.why) {
            EXPECT_FALSE(fs::exists(data)) << logText();
            EXPECT_TRUE(m_log.contains("Failed to mark [" + data + ".b4clone] as restored data: [")) << logText();
            EXPECT_TRUE(m_log.contains(r.why)) << logText();
            EXPECT_TRUE(m_log.contains("] is left absent: " + std::string(r.advice))) << logText();
            // What the line says: room made, or the home read-write again.
            if (r.full) {
                EXPECT_EQ(runAsMember(kMember, kGroup, {kGroup}, [&] {
                              for (int i = 0; i < 1000; ++i)
                                  ::unlinkat(homeFd, ("fill-" + std::to_string(i)).c_str(), 0);
                              return 0;
                          }),
                          0);
            }
            if (r.homeReadOnly)
                remount(home, false);
            m_log.clear();
            detach(a, 4805);
        }
        ::close(homeFd);
        EXPECT_EQ(readFile(data + "/saved-data"), "before the clone") << logText();
        const std::string lockFolder = r.aboveReadOnly ? home : product;
        struct stat lock;
        ASSERT_EQ(::lstat((lockFolder + "/RestoredData.lock").c_str(), &lock), 0) << logText();
        EXPECT_EQ(lock.st_uid, 0u);
        EXPECT_EQ(lock.st_mode & 07777, 0600u);
        EXPECT_FALSE(fs::exists((r.aboveReadOnly ? product : home) + "/RestoredData.lock"));
        struct stat restored;
        ASSERT_EQ(::lstat(data.c_str(), &restored), 0);
        EXPECT_TRUE(fs::exists(home + "/RestoredData/" + std::to_string(restored.st_dev) + "-" +
                               std::to_string(restored.st_ino)))
            << logText();
    }
    std::string error;
    EXPECT_TRUE(m_host.release(&error)) << error;
    EXPECT_EQ(m_host.leftovers(), "");
}
