// Mark files of restored data as others may reach them: at every moment a
// mark has a name, only its writer may write it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AclGrant.h"
#include "CaptureLog.h"
#include "CloneCleanupTestSupport.h"
#include "ForkedChild.h"
#include "FakeExtendedAttributes.h"
#include "MemberProcess.h"
#include "ModesWhileNamed.h"
#include "database/RestoreMarks.h"

namespace fs = std::filesystem;

namespace {

class MarkFiles : public ::testing::Test {
protected:
    MarkFiles()
    {
        fs::create_directories(home());
        ::chmod(m_dir.file("product").c_str(), 0755);
        ::chmod(home().c_str(), 0755);
    }

    std::string home() { return m_dir.file("product/Base"); }
    std::string marksFolder() { return home() + "/RestoredData"; }

    // A new folder of the test's, which a restore puts back; its mark's name.
    std::string restoredFolder(const std::string& a_path)
    {
        fs::create_directories(a_path);
        struct stat status;
        EXPECT_EQ(::lstat(a_path.c_str(), &status), 0) << a_path;
        return std::to_string(status.st_dev) + "-" + std::to_string(status.st_ino);
    }

    // Marks a_path as put back by job a_job, through the descriptor the
    // clean-up holds it by.
    static bool mark(const std::string& a_path, long long a_job, std::string& a_why)
    {
        const int fd = ::open(a_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            a_why = a_path + ": " + std::strerror(errno);
            return false;
        }
        std::string moved;
        const bool marked = clonecleanup::markRestored(fd, a_job, a_path, a_why, moved);
        ::close(fd);
        return marked;
    }

    // A mark an earlier restore left at a_name, with the mode a_mode.
    void oldMark(const std::string& a_name, const std::string& a_path, mode_t a_mode)
    {
        fs::create_directories(marksFolder());
        ASSERT_EQ(::chmod(marksFolder().c_str(), 0755), 0);
        const std::string mark = marksFolder() + "/" + a_name;
        std::ofstream(mark) << "job=1\npath=" << a_path << "\n";
        ASSERT_EQ(::chmod(mark.c_str(), a_mode), 0);
    }

    // The test's own folders and files as root's shell makes them by
    // default, whatever the shell's umask: the library's user and the
    // members reach them. A row that depends on the umask sets its own.
    ScopedUmask m_mask{022};
    CleanupSettings m_settings;
    TempDir& m_dir = m_settings.dir;
    CaptureLog m_log;
    FakeExtendedAttributes m_attributes{false, true};
};

} // namespace

// Through the steps of saving a mark, by either road (the file unnamed
// until set up, or, where the file system cannot, named first), whatever
// the umask and whatever mode a mark at its name had: no name the new mark
// has is ever writable by its group or others. Before, a new mark took
// 0666 within the umask (0664 under 002), or the old mark's mode, until
// after it had a name, and a member that opened it then kept a descriptor
// that still wrote it once it was in place.
TEST_F(MarkFiles, NoNameOfAMarkIsEverWritableByAnyoneButItsWriter)
{
    int job = 4800;
    for (bool named : {false, true}) {
        for (mode_t umask : {002, 000, 022}) {
            for (mode_t old : {0, 0664, 0666}) {
                std::ostringstream what;
                what << (named ? "named first" : "unnamed first") << ", umask " << std::oct << umask
                     << ", old mark " << old;
                SCOPED_TRACE(what.str());
                const std::string restored = m_dir.file("data/A" + std::to_string(++job));
                const std::string name = restoredFolder(restored);
                if (old != 0)
                    oldMark(name, restored, old);
                if (HasFatalFailure())
                    return;
                ModesWhileNamed io(named);
                std::string why;
                {
                    ScopedUmask mask(umask);
                    ASSERT_TRUE(mark(restored, job, why)) << why;
                }
                ASSERT_EQ(io.modes.size(), 3u);
                for (mode_t mode : io.modes)
                    EXPECT_EQ(mode & 022, 0u) << std::oct << mode;
                EXPECT_EQ(io.modes.back(), 0644 & ~umask);
                EXPECT_EQ(io.owners, std::vector<uid_t>(3, ::geteuid()));
                const std::string text = readFile(marksFolder() + "/" + name);
                EXPECT_EQ(text.substr(0, text.find('\n')), "job=" + std::to_string(job));
                EXPECT_EQ(text.substr(text.rfind("path=")), "path=" + restored + "\n");
            }
        }
    }
    // One file per mark, no temporary file left.
    EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(marksFolder()), {})), 18u);
}

// The library's own user restores with umask 002 in a 0755 home of its
// own, its group G; a member of G watches the marks folder and opens every
// new name in it for writing the moment it has one, with the restore
// waiting for it at each step: by either road, over no mark or one written
// before with the group's write bit, it gets no descriptor that writes.
TEST_F(MarkFiles, AMemberWatchingTheMarksFolderOpensNoNewNameForWriting)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (a process of the library's user, a member's process)";
    constexpr uid_t kLibraryUser = 3900002, kMember = 3900001;
    constexpr gid_t kGroup = 3900100;
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(home().c_str(), kLibraryUser, kGroup), 0);
    fs::create_directories(marksFolder());
    ASSERT_EQ(::chown(marksFolder().c_str(), kLibraryUser, kGroup), 0);
    ASSERT_EQ(::chmod(marksFolder().c_str(), 0755), 0);
    struct Row {
        bool named;
        bool old;  // a mark written before stands at its name, 0664
    };
    const Row kRows[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    std::vector<std::string> restored;
    for (const Row& r : kRows) {
        restored.push_back(m_dir.file("data/A" + std::to_string(restored.size())));
        const std::string name = restoredFolder(restored.back());
        if (r.old) {
            oldMark(name, restored.back(), 0664);
            ASSERT_EQ(::chown((marksFolder() + "/" + name).c_str(), kLibraryUser, kGroup), 0);
        }
    }
    enum Turn { kWatch, kTry, kWritable, kTried };
    const std::string marks = marksFolder();
    int watch = -1, folder = -1, writable = 0, tried = 0;
    MemberProcess member(kMember, kGroup, {kGroup}, [=](int a_turn) mutable {
        if (a_turn == kWatch) {
            watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            folder = ::open(marks.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            return watch >= 0 && folder >= 0 && ::inotify_add_watch(watch, marks.c_str(), IN_CREATE | IN_MOVED_TO) >= 0
                       ? 0
                       : errno;
        }
        if (a_turn == kWritable)
            return writable;
        if (a_turn == kTried)
            return tried;
        alignas(struct inotify_event) char events[4096];
        ssize_t got;
        while ((got = ::read(watch, events, sizeof(events))) > 0) {
            for (char* at = events; at < events + got;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(at);
                at += sizeof(struct inotify_event) + event->len;
                if (event->len == 0)
                    continue;
                ++tried;
                const int fd = ::openat(folder, event->name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ++writable;
                    std::fprintf(stderr, "the member opened [%s/%s] for writing\n", marks.c_str(), event->name);
                    ::close(fd);
                }
            }
        }
        return 0;
    });
    ASSERT_TRUE(member.started());
    ASSERT_EQ(member.turn(kWatch), 0);
    EXPECT_EQ(runAsMember(kLibraryUser, kGroup, {kGroup},
                          [&] {
                              ::umask(002);
                              ModesWhileNamed io;
                              io.atName = [&](const std::string&) { member.turn(kTry); };
                              for (size_t i = 0; i < restored.size(); ++i) {
                                  io.named = kRows[i].named;
                                  std::string why;
                                  if (!mark(restored[i], 4800, why)) {
                                      std::fprintf(stderr, "not marked: %s\n", why.c_str());
                                      return 1;
                                  }
                              }
                              return 0;
                          }),
              0);
    EXPECT_EQ(member.turn(kWritable), 0);
    // Each mark's temporary name and its own.
    EXPECT_GE(member.turn(kTried), 8);
}

namespace {

// The administration guide's commands that replace the marks written
// before, as the guide gives them, to be run in the marks folder "$1";
// "" where the guide has them no more.
std::string replaceMarksScript()
{
    const std::string first = "cd <home>/RestoredData || exit 1\n";
    std::ifstream in(std::string(KXSNAP_TEST_DATA_DIR) + "/../docs/administration.md");
    const std::string guide((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = guide.find(first);
    const size_t end = guide.find("```", at);
    if (at == std::string::npos || end == std::string::npos)
        return "";
    // Its lines as the guide's list indents them.
    const std::string indent = guide.substr(guide.rfind('\n', at) + 1, at - guide.rfind('\n', at) - 1);
    std::string script = "cd \"$1\" || exit 1\n";
    for (size_t line = at + first.size(); line < end;) {
        const size_t next = guide.find('\n', line) + 1;
        if (guide.compare(line, indent.size(), indent) == 0)
            line += indent.size();
        script += guide.substr(line, std::min(next, end) - line);
        line = next;
    }
    return script.substr(0, script.find_last_not_of(' ') + 1);
}

// Runs a_script with sh as the user a_user (group a_group) with the
// argument a_argument; its exit status, and its output in a_out.
int runScriptAs(uid_t a_user, gid_t a_group, const std::string& a_script, const std::string& a_argument,
                std::string& a_out)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    const int status = runAsMember(a_user, a_group, {a_group}, [&] {
        if (::dup2(ends[1], STDOUT_FILENO) < 0)
            return 126;
        ::execl("/bin/sh", "sh", "-c", a_script.c_str(), "sh", a_argument.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
    ::close(ends[1]);
    a_out.clear();
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(ends[0], buffer, sizeof(buffer))) > 0)
        a_out.append(buffer, static_cast<size_t>(got));
    ::close(ends[0]);
    return status;
}

// A member's process that, for its lifetime, keeps putting a link to
// a_target at each of the names a_names in the folder a_folder: it wins
// every race for a name that is free for a moment.
class PlantingMember {
public:
    PlantingMember(uid_t a_user, gid_t a_group, const std::string& a_folder, const std::vector<std::string>& a_names,
                   const std::string& a_target)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        std::fflush(nullptr);
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ends[1]);
            const gid_t groups[] = {a_group};
            if (::setgroups(1, groups) != 0 || ::setgid(a_group) != 0 || ::setuid(a_user) != 0 ||
                !diesWithParent(parent))
                ::_exit(100);
            const int folder = ::open(a_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            struct pollfd stop = {ends[0], POLLIN, 0};
            while (folder >= 0 && ::poll(&stop, 1, 0) == 0)
                for (const std::string& name : a_names)
                    (void)::symlinkat(a_target.c_str(), folder, name.c_str());
            ::_exit(0);
        }
        ::close(ends[0]);
        m_stop = ends[1];
    }
    ~PlantingMember()
    {
        if (m_stop >= 0)
            ::close(m_stop);
        int status;
        while (m_pid > 0 && ::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    PlantingMember(const PlantingMember&) = delete;
    PlantingMember& operator=(const PlantingMember&) = delete;

private:
    pid_t m_pid = -1;
    int m_stop = -1;
};

} // namespace

// A mark an earlier version wrote writable by its group, which a member
// opened for writing then. The guide's old advice, `chmod go-w`, leaves
// the member's descriptor writing the mark the clean-ups read. Its
// commands now, run by the mark's writer, replace the mark by a new file
// with the text checked: the descriptor then writes a file no clean-up
// reads. A mark the member rewrote first is named and left as it is, not
// made the writer's anew.
TEST_F(MarkFiles, AMarkWrittenBeforeIsReplacedSoNoDescriptorOpenedEarlierWritesIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (a process of the library's user, a member's process)";
    constexpr uid_t kLibraryUser = 3900002, kMember = 3900001;
    constexpr gid_t kGroup = 3900100;
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(home().c_str(), kLibraryUser, kGroup), 0);
    struct Row {
        const char* what;
        bool replaced;  // the guide's commands run; else `chmod go-w`
        bool rewrittenFirst;  // the member rewrote the mark before
    };
    const std::string script = replaceMarksScript();
    ASSERT_NE(script, "");
    const Row kRows[] = {
        {"chmod go-w", false, false},
        {"replaced", true, false},
        {"replaced, the member rewrote it first", true, true},
    };
    int row = 0;
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(marksFolder());
        const std::string restored = m_dir.file("data/B" + std::to_string(++row));
        const std::string name = restoredFolder(restored);
        const std::string file = marksFolder() + "/" + name;
        ASSERT_EQ(runAsMember(kLibraryUser, kGroup, {kGroup},
                              [&] {
                                  ::umask(002);
                                  std::string why;
                                  return mark(restored, 4800, why) ? 0 : 1;
                              }),
                  0);
        const std::string written = readFile(file);
        ASSERT_NE(written.find("\nborn="), std::string::npos) << written;
        ASSERT_EQ(::chmod(file.c_str(), 0664), 0);  // as an earlier version left it
        const std::string forged = "job=4800\nborn=1.1\npath=" + restored + "\n";
        int fd = -1;
        MemberProcess member(kMember, kGroup, {kGroup}, [=](int a_turn) mutable {
            if (a_turn == 0) {
                fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
                return fd >= 0 ? 0 : errno;
            }
            return ::ftruncate(fd, 0) == 0 &&
                           ::pwrite(fd, forged.data(), forged.size(), 0) == static_cast<ssize_t>(forged.size())
                       ? 0
                       : errno;
        });
        ASSERT_TRUE(member.started());
        ASSERT_EQ(member.turn(0), 0);
        if (r.rewrittenFirst) {
            ASSERT_EQ(member.turn(1), 0);
        }
        std::string said;
        if (r.replaced) {
            ASSERT_EQ(runScriptAs(kLibraryUser, kGroup, script, marksFolder(), said), 0);
        } else {
            ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        }
        EXPECT_EQ(said, r.rewrittenFirst ? name + ": check by hand\n" : "");
        EXPECT_EQ(member.turn(1), 0);  // the descriptor still writes
        EXPECT_EQ(readFile(file), r.replaced && !r.rewrittenFirst ? written : forged);
        struct stat status;
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, kLibraryUser);
        EXPECT_EQ(status.st_mode & 07777, r.rewrittenFirst ? 0664u : 0644u);
        EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(marksFolder()), {})), 1u);
    }
}

// The guide's commands where others reach the marks folder or a mark's
// path. Root's marks in a sticky folder of root's that its group may
// write, with a member putting links to a file of root's at every name
// beside each mark it can tell beforehand while root runs them; a default
// ACL on the marks folder that gives a member write on every new file
// (the umask then counts for nothing); a path with a line break, which
// the library writes and reads as it is. Each mark is replaced by a file
// of its writer's that no one else could ever write, and nothing outside
// the marks folder is written. A marks folder others may write with no
// sticky bit, where anyone who may write it can put a file of their own
// at a mark's name whatever is done, stops them with nothing replaced.
TEST_F(MarkFiles, TheGuidesCommandsReplaceMarksOnlyByFilesNoOneElseCouldWrite)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (a process of the library's user, a member's process)";
    constexpr uid_t kLibraryUser = 3900002, kMember = 3900001;
    constexpr gid_t kGroup = 3900100;
    const std::string script = replaceMarksScript();
    ASSERT_NE(script, "");
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    const std::string precious = m_dir.file("precious");
    struct Row {
        const char* what;
        uid_t writer;
        mode_t folder;  // the marks folder's mode, its group G
        bool acl;  // its default ACL gives the member write on new files
        bool planting;
        const char* restored;  // the restored folder's name
        int status;
        const char* said;  // what it says (after the marks folder's path where it stops)
    };
    const Row kRows[] = {
        {"root's marks in a sticky folder its group may write", 0, 01770, false, true, "C", 0, ""},
        {"a default ACL gives a member write", kLibraryUser, 0755, true, false, "D", 0, ""},
        {"a path with a line break", kLibraryUser, 0755, false, false, "E\nborn=1.1", 0, ""},
        {"a marks folder its group may write", kLibraryUser, 0775, false, false, "F", 1,
         ": others may write it; replace its marks by hand\n"},
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(home());
        fs::create_directories(marksFolder());
        std::ofstream(precious) << "precious\n";
        ASSERT_EQ(::chmod(home().c_str(), 0755), 0);
        ASSERT_EQ(::chown(home().c_str(), r.writer, kGroup), 0);
        ASSERT_EQ(::chown(marksFolder().c_str(), r.writer, kGroup), 0);
        ASSERT_EQ(::chmod(marksFolder().c_str(), r.folder), 0);
        const std::string restored = m_dir.file(std::string("data/") + r.restored);
        const std::string name = restoredFolder(restored);
        const std::string file = marksFolder() + "/" + name;
        ASSERT_EQ(runAsMember(r.writer, kGroup, {kGroup},
                              [&] {
                                  std::string why;
                                  (void)mark(restored, 4800, why);
                                  if (::access(file.c_str(), F_OK) == 0)
                                      return 0;
                                  std::fprintf(stderr, "not marked: %s\n", why.c_str());
                                  return 1;
                              }),
                  0);
        const std::string written = readFile(file);
        ASSERT_EQ(written.substr(written.rfind("\npath=")), "\npath=" + restored + "\n");
        if (r.acl) {
            ASSERT_TRUE(grantNewFilesByAcl(marksFolder(), kMember, 07)) << std::strerror(errno);
        }
        ASSERT_EQ(::chmod(file.c_str(), 0664), 0);  // as an earlier version left it
        std::string said;
        int status;
        {
            std::unique_ptr<PlantingMember> member;
            if (r.planting)
                member = std::make_unique<PlantingMember>(kMember, kGroup, marksFolder(),
                                                          std::vector<std::string>{name + ".new", name + ".tmp"},
                                                          precious);
            status = runScriptAs(r.writer, kGroup, script, marksFolder(), said);
        }
        EXPECT_EQ(status, r.status);
        EXPECT_EQ(said, r.status == 0 ? std::string(r.said) : marksFolder() + r.said);
        EXPECT_EQ(readFile(precious), "precious\n");
        EXPECT_EQ(readFile(file), written);
        struct stat made;
        ASSERT_EQ(::lstat(file.c_str(), &made), 0);
        EXPECT_TRUE(S_ISREG(made.st_mode));
        EXPECT_EQ(made.st_uid, r.writer);
        EXPECT_EQ(made.st_mode & 07777, r.status == 0 ? 0644u : 0664u);
        EXPECT_EQ(runAsMember(kMember, kGroup, {kGroup},
                              [&] { return ::open(file.c_str(), O_WRONLY | O_CLOEXEC) >= 0 ? 1 : 0; }),
                  r.status == 0 ? 0 : 1);
    }
}
