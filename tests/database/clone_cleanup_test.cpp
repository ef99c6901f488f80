// MySQL, PostgreSQL, SAP HANA and file-system clones against recorded commands.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "AclGrant.h"
#include "CaptureLog.h"
#include "CloneCleanupTestSupport.h"
#include "FailingFileReplaceIO.h"
#include "FakeClock.h"
#include "ForkedChild.h"
#include "FakeAccountDatabase.h"
#include "ScopedUmask.h"
#include "FakeCommandRunner.h"
#include "FakeExtendedAttributes.h"
#include "FakeMountTable.h"
#include "FakeUnmounter.h"
#include "HostTempFolders.h"
#include "MemberProcess.h"
#include "OtherUser.h"
#include "PlantedProgram.h"
#include "KXSnapCloneCleanup.h"
#include "database/CloneCleanupSupport.h"
#include "database/RestoreMarks.h"
#include "platform/mounts/KxMntTab.h"
#include "platform/paths/RemoveTree.h"
#include "platform/text/TextFormat.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kCanary = "Canary-pw 'with' \"quotes\" $HOME";

void makeFile(const std::string& a_path, const std::string& a_text = "x")
{
    fs::create_directories(fs::path(a_path).parent_path());
    std::ofstream(a_path) << a_text;
}

constexpr unsigned kAclUser = 0x02, kAclGroup = 0x08;

// Gives a_path an access ACL (the kernel's little-endian form): the owner
// all rights, the entry a_tag (kAclUser, kAclGroup) naming a_id a_perm, the
// owning group read and search, the mask a_mask and others a_others; the
// mode then shows the mask as its group bits. False where the file system
// takes no ACL.
bool setAccessAcl(const std::string& a_path, unsigned a_tag, unsigned a_id, unsigned a_perm, unsigned a_mask,
                  unsigned a_others)
{
    std::string acl;
    auto put = [&](unsigned a_value, int a_bytes) {
        for (int i = 0; i < a_bytes; ++i)
            acl += static_cast<char>((a_value >> (8 * i)) & 0xff);
    };
    auto entry = [&](unsigned a_entryTag, unsigned a_perms, unsigned a_entryId) {
        put(a_entryTag, 2);
        put(a_perms, 2);
        put(a_entryId, 4);
    };
    put(2, 4);  // the entries in the order of their tags, as the kernel wants them
    entry(0x01, 7, 0xffffffff);
    if (a_tag == kAclUser)
        entry(a_tag, a_perm, a_id);
    entry(0x04, 5, 0xffffffff);
    if (a_tag == kAclGroup)
        entry(a_tag, a_perm, a_id);
    entry(0x10, a_mask, 0xffffffff);
    entry(0x20, a_others, 0xffffffff);
    return ::setxattr(a_path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
}

// Settings of a test: the product's temporary folder and a password key.
class CleanupTest : public ::testing::Test {
protected:
    std::string seal(const char* a_plain) { return m_settings.seal(a_plain); }
    bool tmpIsEmpty() { return fs::is_empty(m_dir.file("tmp")); }
    // A tools folder whose mysqladmin the trust rule lets run (the fake
    // runner stands in for it).
    std::string mysqlBin()
    {
        const std::string bin = m_dir.file("mysql/bin");
        if (!fs::exists(bin + "/mysqladmin")) {
            makeFile(bin + "/mysqladmin", "#!/bin/sh\n");
            fs::permissions(bin + "/mysqladmin", fs::perms(0755));
        }
        return bin;
    }
    // The same for pg_ctl, which runs as root for the user root.
    std::string pgBin()
    {
        const std::string bin = m_dir.file("pg/bin");
        if (!fs::exists(bin + "/pg_ctl")) {
            makeFile(bin + "/pg_ctl", "#!/bin/sh\n");
            fs::permissions(bin + "/pg_ctl", fs::perms(0755));
        }
        return bin;
    }
    // The word su's line runs a tool of the temporary folder by.
    std::string realTool(const std::string& a_path) { return shellQuote(fs::canonical(a_path).string()); }

    // The socket of the clone's server: a socket of this process's user in
    // the test's folder (the fake runner answers for the server).
    std::string socket()
    {
        const std::string path = m_dir.file("mysql.sock");
        if (!fs::exists(path)) {
            EXPECT_TRUE(makeSocket(path)) << path;
        }
        return path;
    }

    // The modes of the test's own folders and files as root's shell makes
    // them by default (members and other users reach them; root's copies
    // are no member's to write), whatever the shell's umask: a row that
    // depends on the umask sets its own.
    ScopedUmask m_mask{022};
    CleanupSettings m_settings;
    TempDir& m_dir = m_settings.dir;
    CaptureLog m_log;
};

// A runner that looks at mysqladmin's option file while the command runs.
class OptionFileProbe : public CommandRunner {
public:
    OptionFileProbe() : m_use(*this) {}

    CommandResult run(const Argv& a_argv) override
    {
        m_calls.push_back(a_argv);
        for (const std::string& word : a_argv)
            if (word.rfind("--defaults-file=", 0) == 0)
                look(word.substr(std::strlen("--defaults-file=")));
        const std::string& last = a_argv.back();
        return last == "ping" ? m_ping : last == "shutdown" ? m_shutdown : CommandResult{127, "", ""};
    }

    CommandResult m_ping{0, "mysqld is alive\n", ""};
    CommandResult m_shutdown{0, "", ""};
    Calls m_calls;
    std::string m_path, m_content;
    mode_t m_fileMode = 0, m_folderMode = 0;

private:
    void look(const std::string& a_path)
    {
        m_path = a_path;
        m_content = readFile(a_path);
        struct stat status;
        m_fileMode = ::lstat(a_path.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? status.st_mode & 07777 : 0;
        m_folderMode = ::lstat(fs::path(a_path).parent_path().c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    }

    ScopedCommandRunner m_use;
};

} // namespace

// --- MySQL -------------------------------------------------------------------

TEST_F(CleanupTest, MySqlShutsDownThroughAPrivateOptionFile)
{
    std::string logDir = m_dir.file("clone/mysql/logs");
    makeFile(logDir + "/error.log");
    DbOptions options{logDir, "", mysqlBin(), socket(), "dba", seal(kCanary)};
    SMVolSnapInfo record = cloneRecord(options.text());
    OptionFileProbe probe;
    EXPECT_TRUE(detachMySql(record));

    ASSERT_EQ(probe.m_calls.size(), 2u);
    const std::string file = "--defaults-file=" + probe.m_path;
    const std::string tool = mysqlBin() + "/mysqladmin";
    EXPECT_EQ(probe.m_calls[0], (Argv{tool, file, "-u", "dba", "--socket=" + socket(), "ping"}));
    EXPECT_EQ(probe.m_calls[1], (Argv{tool, file, "-u", "dba", "--socket=" + socket(), "shutdown"}));
    EXPECT_EQ(fs::path(probe.m_path).filename(), "default_logs");
    EXPECT_EQ(fs::path(probe.m_path).parent_path().parent_path(), m_dir.file("tmp"));
    EXPECT_EQ(probe.m_content, "[client]\npassword=\"Canary-pw 'with' \\\"quotes\\\" $HOME\"\n");
    EXPECT_EQ(probe.m_fileMode, 0600u);
    EXPECT_EQ(probe.m_folderMode, 0700u);
    EXPECT_FALSE(fs::exists(logDir));
    EXPECT_TRUE(tmpIsEmpty());
    for (const Argv& call : probe.m_calls)
        for (const std::string& word : call)
            EXPECT_EQ(word.find("Canary"), std::string::npos);
    EXPECT_FALSE(m_log.contains("Canary"));
    EXPECT_TRUE(m_log.contains("MetaData Received: "));
    EXPECT_FALSE(m_log.contains(options.sealedPassword));
}

// A password holding a line break, "#", quotes or backslashes is one value
// of the option file: it can neither end early nor add an option.
TEST_F(CleanupTest, MySqlPasswordIsOneValueOfTheOptionFile)
{
    struct Case {
        const char* password;
        const char* written;
    };
    const Case kCases[] = {
        {"pw\n[client]\nplugin-dir=/tmp/evil", "\"pw\\n[client]\\nplugin-dir=/tmp/evil\""},
        {"pw#not a comment", "\"pw#not a comment\""},
        {" blanks \t", "\" blanks \\t\""},
        {"a\"b#c\\", "\"a\\\"b#c\\\\\""},
        {"cr\rend", "\"cr\\rend\""},
    };
    for (const Case& c : kCases) {
        SMVolSnapInfo record = cloneRecord(DbOptions{"", "", mysqlBin(), socket(), "dba", seal(c.password)}.text());
        OptionFileProbe probe;
        probe.m_ping = {1, "", ""};
        EXPECT_TRUE(detachMySql(record)) << c.password;
        EXPECT_EQ(probe.m_content, std::string("[client]\npassword=") + c.written + "\n") << c.password;
    }
}

TEST_F(CleanupTest, MySqlOptionFileNames)
{
    struct Case {
        std::string logDir;
        const char* name;
    };
    const Case kCases[] = {
        {"", "default_"},
        {m_dir.file("clone/mysql/logs/"), "default_"},
        {m_dir.file("clone/mysql/logs"), "default_logs"},
    };
    for (const Case& c : kCases) {
        SMVolSnapInfo record = cloneRecord(DbOptions{c.logDir, "", mysqlBin(), socket()}.text());
        OptionFileProbe probe;
        probe.m_ping = {1, "", "connect to server failed"};
        EXPECT_TRUE(detachMySql(record)) << c.logDir;
        EXPECT_EQ(fs::path(probe.m_path).filename(), c.name) << c.logDir;
    }
}

TEST_F(CleanupTest, MySqlOutcomesOfPingAndShutdown)
{
    struct Case {
        const char* what;
        CommandResult ping, shutdown;
        bool want;
        size_t calls;
        bool logsRemoved;
    };
    const Case kCases[] = {
        {"server stopped", {1, "", "error: 'Can't connect'"}, {0, "", ""}, true, 1, true},
        {"ping not run", {-1, "", "no such program"}, {0, "", ""}, false, 1, false},
        {"ping not found", {127, "", ""}, {0, "", ""}, false, 1, false},
        {"shutdown failed", {0, "", ""}, {1, "out-text", "denied"}, false, 2, false},
    };
    for (const Case& c : kCases) {
        m_log.clear();
        std::string logDir = m_dir.file("logs");
        makeFile(logDir + "/error.log");
        SMVolSnapInfo record = cloneRecord(DbOptions{logDir, "", mysqlBin(), socket(), "dba", seal("pw")}.text());
        OptionFileProbe probe;
        probe.m_ping = c.ping;
        probe.m_shutdown = c.shutdown;
        EXPECT_EQ(detachMySql(record), c.want) << c.what;
        EXPECT_EQ(probe.m_calls.size(), c.calls) << c.what;
        EXPECT_EQ(fs::exists(logDir), !c.logsRemoved) << c.what;
        EXPECT_TRUE(tmpIsEmpty()) << c.what;
        EXPECT_EQ(m_log.contains("system failed out = "), !c.want) << c.what;
    }
    EXPECT_TRUE(m_log.contains("system failed out = out-text err = denied"));
}

// mysqladmin runs as root from the folder the clone's options name: one
// another user could have changed (the database's own user included) is a
// command that could not run.
TEST_F(CleanupTest, MySqlRunsOnlyAMysqladminTheTrustRuleLetsRun)
{
    const std::string skip = placementSkipReason();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    for (const PlacementCase& c : kPlacements) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string tool = placeProgram(dir, c.where, "mysqladmin");
        const std::string logDir = m_dir.file("logs");
        makeFile(logDir + "/error.log");
        m_log.clear();
        SMVolSnapInfo record =
            cloneRecord(DbOptions{logDir, "", fs::path(tool).parent_path(), socket(), "dba", seal("pw")}.text());
        OptionFileProbe probe;
        EXPECT_EQ(detachMySql(record), c.runs);
        EXPECT_EQ(probe.m_calls.size(), c.runs ? 2u : 0u);
        if (!probe.m_calls.empty()) {
            EXPECT_EQ(probe.m_calls[0][0], tool);
        }
        EXPECT_EQ(fs::exists(logDir), !c.runs);
        EXPECT_TRUE(tmpIsEmpty());
        EXPECT_EQ(m_log.contains("Refusing to run program [" + tool + "]: "), !c.runs);
    }
}

TEST_F(CleanupTest, MySqlWithAPasswordThatDoesNotDecryptUsesAnEmptyOne)
{
    SMVolSnapInfo record = cloneRecord(DbOptions{"", "", mysqlBin(), socket(), "dba", "not-sealed-at-all"}.text());
    OptionFileProbe probe;
    probe.m_ping = {1, "", ""};
    EXPECT_TRUE(detachMySql(record));
    EXPECT_TRUE(m_log.contains("PW.decrypt error"));
    EXPECT_EQ(probe.m_content, "[client]\npassword=\n");
}

// mysqladmin is handed the option file's path: it is made only in a
// temporary folder no one else can change (another user could otherwise
// swap the private folder for one of its own, whose option file names a
// plugin-dir of its own). A refused folder is logged with the reason and
// nothing runs, as for a mysqladmin the trust rule refuses.
TEST_F(CleanupTest, MySqlMakesItsOptionFileOnlyWhereNoOneElseCanChangeIt)
{
    const OtherUser other;
    const std::string skip = tempPlaceSkipReason(other);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    for (const TempPlaceCase& c : kTempPlaces) {
        SCOPED_TRACE(c.what);
        TempDir host;
        std::string reason;
        const std::string temp = placeTempFolder(host, other, c.where, reason);
        m_settings.config.set("Platform", "dTempDirectory", temp);
        const std::string logDir = m_dir.file("logs");
        makeFile(logDir + "/error.log");
        m_log.clear();
        SMVolSnapInfo record = cloneRecord(DbOptions{logDir, "", mysqlBin(), socket(), "dba", seal("pw")}.text());
        OptionFileProbe probe;
        EXPECT_EQ(detachMySql(record), c.usable);
        EXPECT_EQ(probe.m_calls.size(), c.usable ? 2u : 0u);
        EXPECT_EQ(fs::exists(logDir), !c.usable);
        EXPECT_FALSE(anythingNamed(host.path(), "kxsnap-mysql-"));
        if (c.usable) {
            EXPECT_EQ(fs::path(probe.m_path).parent_path().parent_path(), temp);
            EXPECT_EQ(probe.m_content, "[client]\npassword=\"pw\"\n");
        } else {
            EXPECT_TRUE(m_log.contains("Refusing to use the temporary directory [" + temp + "]: "));
            EXPECT_TRUE(m_log.contains(reason));
            EXPECT_TRUE(m_log.contains("system failed out = "));
        }
    }
}

// An option file that cannot be made runs no mysqladmin: its ping would
// fail on the missing file and read as a server that does not run, and the
// logs of a running server would go.
TEST_F(CleanupTest, MySqlRunsNothingWithoutItsOptionFile)
{
    std::ofstream(m_dir.file("a-file")) << "x";
    for (const std::string& temp : {m_dir.file("missing"), m_dir.file("a-file")}) {
        SCOPED_TRACE(temp);
        m_settings.config.set("Platform", "dTempDirectory", temp);
        const std::string logDir = m_dir.file("logs");
        makeFile(logDir + "/error.log");
        m_log.clear();
        SMVolSnapInfo record = cloneRecord(DbOptions{logDir, "", mysqlBin(), socket(), "dba", seal("pw")}.text());
        OptionFileProbe probe;
        probe.m_ping = {1, "", "error: Found option without preceding group in config file"};
        EXPECT_FALSE(detachMySql(record));
        EXPECT_TRUE(probe.m_calls.empty());
        EXPECT_TRUE(fs::exists(logDir));
        EXPECT_TRUE(m_log.contains(" Failed to open the file [" + temp + "/kxsnap-mysql-XXXXXX/default_logs] "));
        EXPECT_TRUE(m_log.contains("system failed out =  err = no option file for " + mysqlBin() + "/mysqladmin"));
    }
}

// The same for an option file whose path is too long for mysqladmin to
// open: it would find no options, fail its ping, and the logs of a running
// server would go.
TEST_F(CleanupTest, MySqlRunsNothingWithAnOptionFileOutOfItsReach)
{
    const DeepFolder temp(m_dir.path(), PATH_MAX - 16);
    ASSERT_FALSE(temp.path().empty());
    m_settings.config.set("Platform", "dTempDirectory", temp.path());
    const std::string logDir = m_dir.file("logs");
    makeFile(logDir + "/error.log");
    SMVolSnapInfo record = cloneRecord(DbOptions{logDir, "", mysqlBin(), socket(), "dba", seal("pw")}.text());
    OptionFileProbe probe;
    probe.m_ping = {1, "", "mysqladmin: [ERROR] Could not open required defaults file"};
    EXPECT_FALSE(detachMySql(record));
    EXPECT_TRUE(probe.m_calls.empty());
    EXPECT_TRUE(fs::exists(logDir));
    EXPECT_TRUE(m_log.contains("File name too long"));
}

// mysqladmin talks only to the clone's server: nothing at the socket path
// is a server that does not run (nothing is asked, the logs go); anything
// but a socket of root's, of this process's user or of the log folder's
// owner (another user's listener that would take the password, or never
// answer) fails the clean-up before mysqladmin runs, with the reason.
TEST_F(CleanupTest, MySqlTalksOnlyToTheClonesServer)
{
    enum class At { Nothing, File, Folder, Fifo, LinkToOurSocket, OurSocket, TheirSocket };
    // TheirsInShared: the log folder is another user's in a folder anyone
    // may write, so anyone could have made it (the clone's gone).
    enum class Logs { Ours, Theirs, TheirsInShared, None };
    struct Case {
        const char* what;
        At at;
        Logs logs;
        bool needsRoot;
        size_t calls;  // 0: refused or taken as stopped
        const char* why;  // the reason logged, "" when none
    };
    const Case kCases[] = {
        {"nothing there", At::Nothing, Logs::Ours, false, 0, ""},
        {"a regular file", At::File, Logs::Ours, false, 0, "it is not a socket"},
        {"a folder", At::Folder, Logs::Ours, false, 0, "it is not a socket"},
        {"a FIFO", At::Fifo, Logs::Ours, false, 0, "it is not a socket"},
        {"a link to the clone's socket", At::LinkToOurSocket, Logs::Ours, false, 0,
         "it is a symbolic link, not a socket"},
        {"the clone's socket", At::OurSocket, Logs::Ours, false, 2, ""},
        {"the clone's socket, no log folder", At::OurSocket, Logs::None, false, 2, ""},
        {"another user's socket", At::TheirSocket, Logs::Ours, true, 0,
         "it is owned by uid 65534, neither root nor the owner of the log directory (uid 0)"},
        {"another user's socket, no log folder", At::TheirSocket, Logs::None, true, 0,
         "it is owned by uid 65534, not root, and there is no log directory"},
        {"the log folder owner's socket", At::TheirSocket, Logs::Theirs, true, 2, ""},
        {"the socket of the owner of a log folder anyone could have made", At::TheirSocket, Logs::TheirsInShared,
         true, 0, "it is owned by uid 65534, not root, and the log directory lies where anyone could have made it"},
    };
    const bool root = ::geteuid() == 0;
    int row = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) {
            std::cout << "[ SKIPPED ROW ] " << c.what << ": needs root to make files of another user\n";
            continue;
        }
        m_log.clear();
        const std::string base = m_dir.file("row" + std::to_string(row++));
        const std::string sock = base + "/run/mysql.sock", logDir = base + "/logs";
        fs::create_directories(base + "/run");
        if (c.logs != Logs::None)
            makeFile(logDir + "/error.log");
        if (c.logs == Logs::Theirs || c.logs == Logs::TheirsInShared) {
            ASSERT_EQ(::chown(logDir.c_str(), 65534, 65534), 0);
        }
        if (c.logs == Logs::TheirsInShared) {
            ASSERT_EQ(::chmod(base.c_str(), 01777), 0);
        }
        switch (c.at) {
        case At::Nothing: break;
        case At::File: makeFile(sock); break;
        case At::Folder: fs::create_directory(sock); break;
        case At::Fifo: ASSERT_EQ(::mkfifo(sock.c_str(), 0666), 0); break;
        case At::LinkToOurSocket:
            ASSERT_TRUE(makeSocket(base + "/run/real.sock"));
            fs::create_symlink(base + "/run/real.sock", sock);
            break;
        case At::OurSocket: ASSERT_TRUE(makeSocket(sock)); break;
        case At::TheirSocket:
            ASSERT_TRUE(makeSocket(sock));
            ASSERT_EQ(::lchown(sock.c_str(), 65534, 65534), 0);
            break;
        }
        SMVolSnapInfo record = cloneRecord(
            DbOptions{c.logs == Logs::None ? "" : logDir, "", mysqlBin(), sock, "dba", seal(kCanary)}.text());
        OptionFileProbe probe;
        const bool cleaned = c.calls > 0 || c.at == At::Nothing;
        EXPECT_EQ(detachMySql(record), cleaned);
        EXPECT_EQ(probe.m_calls.size(), c.calls);
        if (c.logs != Logs::None) {
            EXPECT_EQ(fs::exists(logDir), !cleaned);
        }
        EXPECT_TRUE(tmpIsEmpty());
        const std::string line = "Refusing to talk to the MySQL server at [" + sock + "]: " + c.why;
        EXPECT_EQ(m_log.contains(line), *c.why != '\0') << line;
        EXPECT_EQ(m_log.contains("Refusing to talk"), *c.why != '\0');
    }
}

// Another user's folder or link on the way to the socket leads only to that
// user's objects: root's socket reached through them is not the clone's.
TEST_F(CleanupTest, MySqlReachesNoSocketThroughAnotherUsersFolderOrLink)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of another user";
    const std::string theirs = m_dir.file("theirs"), logDir = m_dir.file("logs");
    fs::create_directories(theirs);
    makeFile(logDir + "/error.log");
    ASSERT_TRUE(makeSocket(theirs + "/roots.sock"));
    ASSERT_TRUE(makeSocket(m_dir.file("real.sock")));
    fs::create_symlink(m_dir.file("real.sock"), theirs + "/link.sock");
    ASSERT_EQ(::lchown((theirs + "/link.sock").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    for (const std::string& sock : {theirs + "/roots.sock", theirs + "/link.sock/."}) {
        SCOPED_TRACE(sock);
        m_log.clear();
        SMVolSnapInfo record = cloneRecord(DbOptions{logDir, "", mysqlBin(), sock, "dba", seal(kCanary)}.text());
        OptionFileProbe probe;
        EXPECT_FALSE(detachMySql(record));
        EXPECT_TRUE(probe.m_calls.empty());
        EXPECT_TRUE(fs::exists(logDir));
        EXPECT_TRUE(m_log.contains("Refusing to talk to the MySQL server at [" + sock + "]: [" + sock + "]: "));
        EXPECT_TRUE(tmpIsEmpty());
    }
}

// --- Bad input, MySQL and PostgreSQL -----------------------------------------

// Folders of the test that the host facts make someone else's: a folder
// holding an account's home, one holding another file system's mount, the
// product's installation folder and one holding a source volume's path.
class ForeignFolders {
public:
    explicit ForeignFolders(CleanupSettings& a_settings) : m_dir(a_settings.dir)
    {
        for (const char* name : {"homes/u", "mounts/other", "product/Base", "source/data"})
            makeFile(m_dir.file(name) + "/keep");
        accounts.homeFolders = {"/root", m_dir.file("homes/u")};
        mounts.mount("/dev/sda1", "/");
        mounts.mount("/dev/sdz1", m_dir.file("mounts/other"));
        a_settings.config.set("Platform", "dInstallDirectory", m_dir.file("product"));
    }

    // The job's record: its volume's source is the "source/data" folder.
    SMVolSnapInfo record(const std::string& a_appInfo) const
    {
        SMVolSnapInfo job = cloneRecord(a_appInfo);
        SMVolumeInfo volume;
        volume.setSMVolumeId(3);
        volume.setSourcePath(m_dir.file("source/data"));
        job.addVolume(volume, false);
        return job;
    }
    // Each foreign folder and the reason it is refused for.
    std::vector<std::pair<std::string, std::string>> folders() const
    {
        return {{m_dir.file("homes"), "it holds the home folder [" + m_dir.file("homes/u") + "] of an account"},
                {m_dir.file("mounts"), "a file system is mounted on [" + m_dir.file("mounts/other") + "] below it"},
                {m_dir.file("product"), "it holds the product's folder [" + m_dir.file("product") + "]"},
                {m_dir.file("source"),
                 "it holds the source path [" + m_dir.file("source/data") + "] of volume 3 of the job"}};
    }
    bool allKept() const
    {
        for (const char* name : {"homes/u", "mounts/other", "product/Base", "source/data"})
            if (!fs::exists(m_dir.file(name) + "/keep"))
                return false;
        return true;
    }

    FakeAccountDatabase accounts;
    FakeMountTable mounts;

private:
    const TempDir& m_dir;
};

TEST_F(CleanupTest, DatabaseCleanupsRefuseBadOptionsBeforeAnyCommand)
{
    std::string logs = m_dir.file("logs");
    makeFile(logs + "/keep");
    ForeignFolders foreign(m_settings);
    struct Case {
        std::string what;
        std::string text;
    };
    std::vector<Case> cases = {
        {"undecodable", "{not json"},
        {"other message", fsOptions("true")},
        {"no binDir", DbOptions{logs, "/data", "", socket(), "root"}.text()},
        {"relative logDir", DbOptions{"clone/logs", "/data", "/bin", socket(), "root"}.text()},
        {"logDir with ..", DbOptions{logs + "/../logs", "/data", "/bin", socket(), "root"}.text()},
        {"logDir with .", DbOptions{m_dir.path() + "/./logs", "/data", "/bin", socket(), "root"}.text()},
    };
    for (const auto& [folder, reason] : foreign.folders())
        cases.push_back({"logDir " + folder, DbOptions{folder, "/data", "/bin", socket(), "root"}.text()});
    for (auto detach : {&detachMySql, &detachPg})
        for (const Case& c : cases) {
            FakeCommandRunner host;
            host.otherwise({0, "pg_ctl: server is running", ""});
            SMVolSnapInfo record = foreign.record(c.text);
            EXPECT_FALSE(detach(record)) << c.what;
            EXPECT_TRUE(host.calls().empty()) << c.what;
            EXPECT_TRUE(fs::exists(logs + "/keep")) << c.what;
            EXPECT_TRUE(foreign.allKept()) << c.what;
        }
    for (const auto& [folder, reason] : foreign.folders()) {
        const std::string line = "Refusing to clean up the log directory [" + folder + "]: " + reason;
        EXPECT_TRUE(m_log.contains(line)) << line;
    }
    for (const LogLine& line : m_log.lines()) {
        if (line.text.rfind("Refusing to clean up", 0) == 0) {
            EXPECT_EQ(line.level, 0) << line.text;
        }
    }
    FakeCommandRunner host;
    SMVolSnapInfo noUser = cloneRecord(DbOptions{logs, "/data", "/bin", "/s", ""}.text());
    EXPECT_FALSE(detachPg(noUser));
    EXPECT_TRUE(host.calls().empty());
}

TEST_F(CleanupTest, DatabaseCleanupsSkipALogFolderThatIsNotThere)
{
    for (std::string logDir : {std::string(), m_dir.file("never-made")})
        for (auto detach : {&detachMySql, &detachPg}) {
            FakeCommandRunner host;
            host.otherwise({1, "pg_ctl: no server running", ""});
            const std::string bin = detach == &detachPg ? pgBin() : mysqlBin();
            SMVolSnapInfo record = cloneRecord(DbOptions{logDir, "/data", bin, socket(), "root"}.text());
            EXPECT_TRUE(detach(record)) << logDir;
        }
}

// A clean-up retried after the clone was unmounted: the log folder, removed
// by the first run, is not there, and nothing is mounted at the job's
// mount path any more. Nothing is removed and the clean-up succeeds; a log
// folder still there is judged as before.
TEST_F(CleanupTest, DatabaseCleanupsRetriedAfterTheUnmountSucceed)
{
    const std::string mountRoot = m_dir.file("mounts");
    m_settings.config.set("Platform", "dProductionMountDirectory", mountRoot);
    const std::string clone = mountRoot + "/SnapVolumeMounts/job/vol";
    const std::string logDir = clone + "/mysql/logs";
    struct Row {
        const char* what;
        bool there, mounted, result, refused;
    };
    const Row kRows[] = {
        {"the retry: gone, nothing mounted", false, false, true, false},
        {"there, nothing mounted", true, false, false, true},
        {"there, mounted", true, true, true, false},
    };
    for (auto detach : {&detachMySql, &detachPg})
        for (const Row& r : kRows) {
            SCOPED_TRACE(std::string(detach == &detachPg ? "PostgreSQL: " : "MySQL: ") + r.what);
            fs::remove_all(mountRoot);
            fs::create_directories(clone);
            if (r.there)
                makeFile(logDir + "/keep");
            m_log.clear();
            FakeMountTable mounts;
            mounts.mount("/dev/sda1", "/");
            if (r.mounted)
                mounts.mount("/dev/sdw1", clone);
            FakeCommandRunner host;
            host.otherwise({1, "pg_ctl: no server running", ""});
            const std::string bin = detach == &detachPg ? pgBin() : mysqlBin();
            SMVolSnapInfo record = cloneRecord(DbOptions{logDir, "/d", bin, m_dir.file("none.sock"), "root"}.text());
            SMVolumeInfo volume;
            volume.setSMVolumeId(5);
            volume.setMountPath(clone);
            record.addVolume(volume, false);
            EXPECT_EQ(detach(record), r.result);
            EXPECT_EQ(fs::exists(logDir + "/keep"), r.refused);
            EXPECT_EQ(m_log.contains("Refusing to clean up the log directory [" + logDir +
                                     "]: it lies in the product's folder [" + mountRoot + "]"),
                      r.refused);
            EXPECT_TRUE(fs::exists(clone));
        }
}

TEST_F(CleanupTest, DatabaseCleanupsWithoutApplicationInformationHaveNothingToDo)
{
    for (auto detach : {&detachMySql, &detachPg, &detachHana, &cleanupAppForTestEnvFileSystem}) {
        m_log.clear();
        FakeCommandRunner host;
        SMVolSnapInfo record = cloneRecord({{2, "lvm"}, {10, "host"}});
        EXPECT_TRUE(detach(record));
        EXPECT_TRUE(host.calls().empty());
        EXPECT_TRUE(m_log.contains("Unable to getMetaData of type SM_MDT_TEST_ENV_APP_INFO from VolSnapInfo"));
        EXPECT_TRUE(m_log.contains(" Meta data type [10] "));
    }
}

// --- PostgreSQL --------------------------------------------------------------

TEST_F(CleanupTest, PgStopsARunningServerAsItsUser)
{
    const std::string pgCtl = realTool(pgBin() + "/pg_ctl");
    const std::string status = pgCtl + " status -D '/clone/data '\\''x'\\'''";
    const std::string stop = pgCtl + " stop -D '/clone/data '\\''x'\\''' -m fast ";
    struct Case {
        const char* what;
        CommandResult status;
        bool stops;
    };
    const Case kCases[] = {
        {"server", {0, "pg_ctl: server is running (PID: 12)\n", ""}, true},
        {"postmaster, non-zero exit", {1, "pg_ctl: postmaster is running\n", ""}, true},
        {"stopped", {3, "pg_ctl: no server running\n", ""}, false},
    };
    for (const Case& c : kCases) {
        std::string logDir = m_dir.file("pglogs");
        makeFile(logDir + "/pg.log");
        FakeCommandRunner host;
        host.answer({"su", "-", "root", "-c", status}, c.status);
        host.answer({"su", "-", "root", "-c", stop}, {0, "server stopped", ""});
        SMVolSnapInfo record = cloneRecord(DbOptions{logDir, "/clone/data 'x'", pgBin(), "/s", "root"}.text());
        EXPECT_TRUE(detachPg(record)) << c.what;
        Calls want{{"su", "-", "root", "-c", status}};
        if (c.stops)
            want.push_back({"su", "-", "root", "-c", stop});
        EXPECT_EQ(host.calls(), want) << c.what;
        EXPECT_FALSE(fs::exists(logDir)) << c.what;
    }
}

TEST_F(CleanupTest, PgFailsWhenItCannotCheckOrStop)
{
    struct Case {
        const char* what;
        std::string user;
        CommandResult status, stop;
        size_t calls;
    };
    const Case kCases[] = {
        {"no pg_ctl", "root", {127, "", "sh: 1: /pg/bin/pg_ctl: not found"}, {0, "", ""}, 1},
        {"not executable", "root", {126, "", "permission denied"}, {0, "", ""}, 1},
        {"not started", "root", {-1, "", ""}, {0, "", ""}, 1},
        {"su failed", "root", {1, "", "su: Authentication failure"}, {0, "", ""}, 1},
        {"stop failed", "root", {0, "pg_ctl: server is running", ""}, {1, "", "timed out"}, 2},
        {"option for a user", "-x", {0, "", ""}, {0, "", ""}, 0},
        {"no such user", "kxsnap-no-such-user", {0, "", ""}, {0, "", ""}, 0},
    };
    for (const Case& c : kCases) {
        std::string logDir = m_dir.file("pglogs");
        makeFile(logDir + "/pg.log");
        FakeCommandRunner host;
        const std::string pgCtl = realTool(pgBin() + "/pg_ctl");
        host.answer({"su", "-", c.user, "-c", pgCtl + " status -D '/d'"}, c.status);
        host.answer({"su", "-", c.user, "-c", pgCtl + " stop -D '/d' -m fast "}, c.stop);
        SMVolSnapInfo record = cloneRecord(DbOptions{logDir, "/d", pgBin(), "", c.user}.text());
        EXPECT_FALSE(detachPg(record)) << c.what;
        EXPECT_EQ(host.calls().size(), c.calls) << c.what;
        EXPECT_TRUE(fs::exists(logDir + "/pg.log")) << c.what;
    }
}

// --- A folder swapped after the check ---------------------------------------

namespace {

// The password database, read by the check after its walks: its reading
// stands for the moment after the check when another user swaps a folder
// of the clone's path for a link to a folder that is no clone's.
class SwappingAccounts : public FakeAccountDatabase {
public:
    SwappingAccounts(std::string a_folder, std::string a_target)
        : m_folder(std::move(a_folder)), m_target(std::move(a_target))
    {
    }
    bool homes(std::vector<std::string>& a_homes) override
    {
        if (!swapped)
            swapped = ::rename(m_folder.c_str(), (m_folder + ".moved").c_str()) == 0 &&
                      ::symlink(m_target.c_str(), m_folder.c_str()) == 0;
        return FakeAccountDatabase::homes(a_homes);
    }
    bool swapped = false;

private:
    std::string m_folder, m_target;
};

} // namespace

// The removal reaches the folder it checked, never through a link made
// after the check.
TEST_F(CleanupTest, AFolderSwappedForALinkAfterTheCheckLeadsTheRemovalNowhere)
{
    for (const std::string kind : {"mysql", "pg", "hana"}) {
        const std::string clone = m_dir.file(kind + "/clone");  // swapped for a link
        const std::string logs = clone + "/log";
        const std::string other = m_dir.file(kind + "/other");  // a folder that is no clone's
        makeFile(logs + "/clone.log");
        makeFile(other + "/log/keep");
        SwappingAccounts accounts(clone, other);
        FakeCommandRunner host;
        host.otherwise({0, "", ""});
        if (kind == "hana") {
            DbOptions o;
            o.cleanupPath1 = logs;
            SMVolSnapInfo record = cloneRecord(o.text());
            EXPECT_TRUE(detachHana(record));
        } else {
            DbOptions o{logs, "/d", kind == "pg" ? pgBin() : mysqlBin(), socket(), "root", seal(kCanary)};
            SMVolSnapInfo record = cloneRecord(o.text());
            EXPECT_FALSE((kind == "pg" ? detachPg : detachMySql)(record)) << kind;
        }
        EXPECT_TRUE(accounts.swapped) << kind;
        EXPECT_TRUE(fs::exists(other + "/log/keep")) << kind;
        EXPECT_TRUE(fs::exists(clone + ".moved/log/clone.log")) << kind;
    }

    // A link that was there at the check leads the removal to what was checked.
    makeFile(m_dir.file("real/log/clone.log"));
    ASSERT_EQ(::symlink(m_dir.file("real").c_str(), m_dir.file("link").c_str()), 0);
    DbOptions o;
    o.cleanupPath1 = m_dir.file("link/log");
    SMVolSnapInfo record = cloneRecord(o.text());
    EXPECT_TRUE(detachHana(record));
    EXPECT_FALSE(fs::exists(m_dir.file("real/log")));
    EXPECT_TRUE(fs::is_symlink(m_dir.file("link")));
    // A link as the last part is removed, not followed.
    makeFile(m_dir.file("real/data/keep"));
    ASSERT_EQ(::symlink(m_dir.file("real/data").c_str(), m_dir.file("real/last").c_str()), 0);
    o.cleanupPath1 = m_dir.file("link/last");
    record = cloneRecord(o.text());
    EXPECT_TRUE(detachHana(record));
    EXPECT_FALSE(fs::is_symlink(m_dir.file("real/last")));
    EXPECT_TRUE(fs::exists(m_dir.file("real/data/keep")));
}

namespace {

// Tells one mount for everything, and the first time the removal asks about
// a_name, renames a_in there first (a_name's folder moved aside): as the
// folder's owner could once the removal has set out for the checked path.
class SwapOnTheWay : public MountIdReader {
public:
    SwapOnTheWay(std::string a_name, std::string a_at, std::string a_in)
        : m_name(std::move(a_name)), m_at(std::move(a_at)), m_in(std::move(a_in))
    {
    }
    int mountId(int, const char* a_name) override
    {
        if (!swapped && m_name == a_name)
            swapped = ::rename(m_at.c_str(), (m_at + ".old").c_str()) == 0 && ::rename(m_in.c_str(), m_at.c_str()) == 0;
        return 7;
    }
    bool swapped = false;

private:
    std::string m_name, m_at, m_in;
};

} // namespace

// What the removal takes away is the object the check walked to: a folder
// renamed into its place since (root's, in the same folder) is left whole.
TEST_F(CleanupTest, AFolderRenamedIntoTheCheckedPlaceIsNotRemoved)
{
    const std::string logs = m_dir.file("clone/logs"), data = m_dir.file("clone/data");
    makeFile(logs + "/clone.log");
    makeFile(data + "/keep");
    SMVolSnapInfo record = cloneRecord(DbOptions{}.text());
    WalkedPath checked;
    ASSERT_TRUE(clonecleanup::checkClonePath(logs, record, clonecleanup::PathUse::Remove, "the log directory", "test",
                                             &checked));
    SwapOnTheWay swap("logs", logs, data);
    ScopedMountIdReader use(swap);
    EXPECT_NE(clonecleanup::removeTree(checked), 0);
    EXPECT_TRUE(swap.swapped);
    EXPECT_TRUE(fs::exists(logs + "/keep"));
    EXPECT_TRUE(fs::exists(logs + ".old/clone.log"));
}

// A path the check found missing (the folder above it, or itself) is
// removed only while still missing: a folder renamed into its place since
// was never judged, and is left whole.
TEST_F(CleanupTest, WhatAppearedWhereTheCheckFoundNothingIsNotRemoved)
{
    const std::string clone = m_dir.file("clone");
    fs::create_directories(clone);
    SMVolSnapInfo record = cloneRecord(DbOptions{}.text());
    for (const std::string& path : {clone + "/logs", clone + "/run/logs"}) {
        SCOPED_TRACE(path);
        WalkedPath checked;
        ASSERT_TRUE(clonecleanup::checkClonePath(path, record, clonecleanup::PathUse::Remove, "the log directory",
                                                 "test", &checked));
        EXPECT_FALSE(checked.object);
        EXPECT_EQ(clonecleanup::removeTree(checked), 0);  // still nothing there
        makeFile(path + "/keep");
        EXPECT_NE(clonecleanup::removeTree(checked), 0);
        EXPECT_TRUE(fs::exists(path + "/keep"));
    }
}

// --- Links another user placed before the check ------------------------------

// A database user's links in its own folder of the clone lead no clean-up
// to root's folders elsewhere: the walk refuses the step, and the clean-up
// logs it and removes nothing.
TEST_F(CleanupTest, AnotherUsersLinkOnAClonePathLeadsNowhere)
{
    OtherUser other;
    if (!other.skipReason().empty())
        GTEST_SKIP() << other.skipReason();
    const std::string userFolder = m_dir.file("clone/pg");  // the database user's, in root's folder
    fs::create_directories(userFolder);
    ASSERT_TRUE(other.own(userFolder));
    struct Case {
        std::string kind;
        const char* link;
        const char* target;  // root's folder elsewhere
        const char* below;   // the path below the link
    };
    const Case kCases[] = {
        {"pg", "run1", "srv/app", "/logs"},
        {"mysql", "run2", "opt/otherapp", "/logs"},
        {"hana", "run3", "home/u/work", "/logs"},
        {"pg", "logs", "var/log/app", ""},  // the link is the path's last part
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.kind);
        const std::string target = m_dir.file(c.target);
        makeFile(target + "/logs/keep");
        const std::string link = userFolder + "/" + c.link;
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), other.uid(), other.gid()), 0);
        const std::string path = link + c.below;
        m_log.clear();
        FakeCommandRunner host;
        host.otherwise({1, "pg_ctl: no server running", "no server"});
        std::string what = "the log directory";
        if (c.kind == "hana") {
            DbOptions o;
            o.cleanupPath1 = path;
            SMVolSnapInfo record = cloneRecord(o.text());
            EXPECT_TRUE(detachHana(record));
            what = "the path";
        } else {
            DbOptions o{path, "/d", c.kind == "pg" ? pgBin() : mysqlBin(), "/s", "root", seal("pw")};
            SMVolSnapInfo record = cloneRecord(o.text());
            EXPECT_FALSE((c.kind == "pg" ? detachPg : detachMySql)(record));
            EXPECT_TRUE(host.calls().empty());
        }
        EXPECT_TRUE(fs::exists(target + "/logs/keep"));
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_TRUE(m_log.contains("Refusing to clean up " + what + " [" + path + "]: [" + path +
                                   "]: / is owned by uid 0, reached from " + link + " owned by uid " +
                                   std::to_string(other.uid())));
    }
}

// The mount path of one of the job's volumes, while a file system is
// mounted there, is the product's own whatever the owner of the folder it
// lies in: root's folders below it are reached. With nothing mounted there
// it is an entry of that folder like any other.
TEST_F(CleanupTest, TheJobsOwnMountInAUsersFolderIsReached)
{
    OtherUser other;
    if (!other.skipReason().empty())
        GTEST_SKIP() << other.skipReason();
    const std::string userFolder = m_dir.file("clone/hana");
    fs::create_directories(userFolder);
    ASSERT_TRUE(other.own(userFolder));
    const std::string mountPath = userFolder + "/data";  // root's, as the job's volume mounted there
    struct Row {
        bool volume;   // the record names it as a volume's mount path
        bool mounted;  // the mount table lists it
    };
    for (const Row r : {Row{false, true}, Row{true, false}, Row{true, true}}) {
        const bool own = r.volume && r.mounted;
        SCOPED_TRACE(std::string(r.volume ? "the job's volume" : "no volume of the job") +
                     (r.mounted ? ", mounted" : ", nothing mounted"));
        FakeMountTable mounts;
        mounts.mount("/dev/sda1", "/");
        if (r.mounted)
            mounts.mount("/dev/sdw1", mountPath);
        makeFile(mountPath + "/logs/keep");
        m_log.clear();
        DbOptions o;
        o.cleanupPath1 = mountPath + "/logs";
        SMVolSnapInfo record = cloneRecord(o.text());
        if (r.volume) {
            SMVolumeInfo volume;
            volume.setSMVolumeId(5);
            volume.setMountPath(mountPath);
            record.addVolume(volume, false);
        }
        EXPECT_TRUE(detachHana(record));
        EXPECT_EQ(fs::exists(mountPath + "/logs"), !own);
        EXPECT_EQ(m_log.contains("Refusing to clean up the path [" + o.cleanupPath1 + "]: [" + o.cleanupPath1 +
                                 "]: " + mountPath + " is owned by uid 0, reached from " + userFolder +
                                 " owned by uid " + std::to_string(other.uid())),
                  !own);
    }
}

// A volume's mount path exempts only the mount there: not "/" (the start of
// every absolute link, and above every path), nor a link the database user
// put where the mount path lies, nor where such a link leads.
TEST_F(CleanupTest, TheJobsMountPathsExemptNoOtherUsersLink)
{
    OtherUser other;
    if (!other.skipReason().empty())
        GTEST_SKIP() << other.skipReason();
    const std::string userFolder = m_dir.file("clone/pg");
    const std::string target = m_dir.file("srv/app");      // root's folder elsewhere
    const std::string source = m_dir.file("source/data");  // a source path of the job
    fs::create_directories(userFolder);
    ASSERT_TRUE(other.own(userFolder));
    auto theirLink = [&](const std::string& a_name, const std::string& a_to) {
        const std::string link = userFolder + "/" + a_name;
        ASSERT_EQ(::symlink(a_to.c_str(), link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), other.uid(), other.gid()), 0);
    };
    theirLink("run1", target);
    theirLink("toroot", "/");
    theirLink("mnt", target);
    const std::string near = userFolder + "/data";  // root's, with a file system of its own mounted
    makeFile(near + "/logs/keep");  // something there to judge
    theirLink("near", "data");
    // Listed as mounted, so that only the links refuse (no kernel lists a
    // link; a table naming one still exempts nothing).
    FakeMountTable mounts;
    for (const std::string& listed : {std::string("/"), userFolder + "/toroot", userFolder + "/mnt", target, near})
        mounts.mount("/dev/sdw1", listed);
    const std::string stepRefused = "]: / is owned by uid 0, reached from ";
    const std::string inSource = "it lies in the source path [" + source + "] of volume 6 of the job";
    struct Row {
        std::string mountPath;  // of the job's volume
        std::string path;       // to clean up
        std::string why;        // what the refusal says after the path
    };
    const Row kRows[] = {
        {"/", userFolder + "/run1/logs", "[" + userFolder + "/run1/logs" + stepRefused},
        {"//", userFolder + "/run1/logs", "[" + userFolder + "/run1/logs" + stepRefused},
        {userFolder + "/toroot", userFolder + "/run1/logs", "[" + userFolder + "/run1/logs" + stepRefused},
        {userFolder + "/mnt", userFolder + "/mnt/logs", "[" + userFolder + "/mnt/logs" + stepRefused},
        {userFolder + "/mnt/", userFolder + "/mnt/logs", "[" + userFolder + "/mnt/logs" + stepRefused},
        // A link to a mount that is no volume's.
        {userFolder + "/near", userFolder + "/near/logs",
         "[" + userFolder + "/near/logs]: " + near + " is owned by uid 0, reached from " + userFolder + " owned by"},
        {"/", source + "/logs", inSource},
        {userFolder + "/toroot", source + "/logs", inSource},
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE("mount path " + r.mountPath + ", " + r.path);
        makeFile(target + "/logs/keep");
        makeFile(source + "/logs/keep");
        m_log.clear();
        DbOptions o;
        o.cleanupPath1 = r.path;
        SMVolSnapInfo record = cloneRecord(o.text());
        SMVolumeInfo volume;
        volume.setSMVolumeId(5);
        volume.setMountPath(r.mountPath);
        record.addVolume(volume, false);
        SMVolumeInfo sourceVolume;
        sourceVolume.setSMVolumeId(6);
        sourceVolume.setSourcePath(source);
        record.addVolume(sourceVolume, false);
        EXPECT_TRUE(detachHana(record));
        EXPECT_TRUE(fs::exists(target + "/logs/keep"));
        EXPECT_TRUE(fs::exists(source + "/logs/keep"));
        EXPECT_TRUE(fs::exists(near + "/logs/keep"));
        EXPECT_TRUE(m_log.contains("Refusing to clean up the path [" + r.path + "]: " + r.why));
    }
}

// A record's mount path leads no clean-up into the product's folders while
// nothing is mounted there: PostgreSQL's log folder at the installation's
// bin stays, and so does one in the clone's mount folder; while the clone is
// mounted, its log folder is removed.
TEST_F(CleanupTest, PgRemovesALogFolderInAMountPathOnlyWhileItIsMounted)
{
    const std::string install = m_dir.file("install"), mountRoot = m_dir.file("mounts");
    m_settings.config.set("Platform", "dInstallDirectory", install);
    m_settings.config.set("Platform", "dProductionMountDirectory", mountRoot);
    const std::string clone = mountRoot + "/SnapVolumeMounts/job/vol";
    struct Row {
        std::string mountPath, logDir;
        bool mounted;
        std::string why;  // empty when removed
    };
    const Row kRows[] = {
        {install + "/bin", install + "/bin", false, "it lies in the product's folder [" + install + "]"},
        {clone, clone + "/pg_log", false, "it lies in the product's folder [" + mountRoot + "]"},
        {clone, clone + "/pg_log", true, ""},
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.logDir + (r.mounted ? ", mounted" : ", nothing mounted"));
        makeFile(r.logDir + "/keep");
        m_log.clear();
        FakeMountTable mounts;
        mounts.mount("/dev/sda1", "/");
        if (r.mounted)
            mounts.mount("/dev/sdw1", r.mountPath);
        FakeCommandRunner host;
        host.otherwise({1, "pg_ctl: no server running", ""});
        SMVolSnapInfo record = cloneRecord(DbOptions{r.logDir, "/d", pgBin(), "", "root"}.text());
        SMVolumeInfo volume;
        volume.setSMVolumeId(5);
        volume.setMountPath(r.mountPath);
        record.addVolume(volume, false);
        EXPECT_EQ(detachPg(record), r.why.empty());
        EXPECT_EQ(fs::exists(r.logDir + "/keep"), !r.why.empty());
        if (!r.why.empty()) {
            EXPECT_TRUE(host.calls().empty());
            EXPECT_TRUE(m_log.contains("Refusing to clean up the log directory [" + r.logDir + "]: " + r.why));
        }
    }
}

// --- pg_ctl and HDB as root --------------------------------------------------

// As root, pg_ctl runs only when the trust rule lets it, by its real path;
// one the rule refuses is a command that could not run.
TEST_F(CleanupTest, PgCtlRunsAsRootOnlyWhenTheTrustRuleLetsIt)
{
    const std::string skip = placementSkipReason();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    auto expectRuns = [&](const std::string& a_binDir, const std::string& a_real) {
        const std::string logDir = m_dir.file("pglogs");
        makeFile(logDir + "/pg.log");
        m_log.clear();
        FakeCommandRunner host;
        host.otherwise({0, "pg_ctl: server is running", ""});
        SMVolSnapInfo record = cloneRecord(DbOptions{logDir, "/d", a_binDir, "", "root"}.text());
        EXPECT_EQ(detachPg(record), !a_real.empty());
        Calls want;
        if (!a_real.empty())
            want = {{"su", "-", "root", "-c", realTool(a_real) + " status -D '/d'"},
                    {"su", "-", "root", "-c", realTool(a_real) + " stop -D '/d' -m fast "}};
        EXPECT_EQ(host.calls(), want);
        EXPECT_EQ(fs::exists(logDir), a_real.empty());
        EXPECT_EQ(m_log.contains("Refusing to run program [" + a_binDir + "/pg_ctl]: "), a_real.empty());
        EXPECT_EQ(m_log.contains("system failed out =  err = refused to run " + a_binDir + "/pg_ctl"),
                  a_real.empty());
    };
    for (const PlacementCase& c : kPlacements) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string tool = placeProgram(dir, c.where, "pg_ctl");
        expectRuns(fs::path(tool).parent_path(), c.runs ? tool : "");
    }
    SCOPED_TRACE("root's link to root's pg_ctl");
    TempDir dir;
    const std::string tool = placeProgram(dir, Placement::Trusted, "pg_ctl");
    fs::create_directories(dir.file("links"));
    ASSERT_EQ(::symlink(tool.c_str(), dir.file("links/pg_ctl").c_str()), 0);
    expectRuns(dir.file("links"), tool);
}

// --- SAP HANA ----------------------------------------------------------------

namespace {

// Runs a_then once, as the clean-up's removal first asks for the mount of
// what it is about to enter (one mount for everything).
class AtTheRemoval : public MountIdReader {
public:
    explicit AtTheRemoval(std::function<void()> a_then) : m_then(std::move(a_then)), m_use(*this) {}
    int mountId(int, const char*) override
    {
        if (m_then)
            std::exchange(m_then, nullptr)();
        return 7;
    }

private:
    std::function<void()> m_then;
    ScopedMountIdReader m_use;
};

class HanaTest : public CleanupTest {
protected:
    HanaTest() : m_root(m_dir.file("sap"))
    {
        makeFile(system("global.ini.b4clone"), "saved");
        makeFile(system("global.ini"), "clone");
        makeFile(system("global.ini.prev"), "older");
        makeFile(tenant("global.ini.b4clone"), "tenant saved");
        makeFile(tenant("global.ini"), "tenant clone");
        makeFile(m_dir.file("clean1/a/b"));
        makeFile(m_dir.file("clean2/c"));
        makeFile(m_dir.file("data.b4clone/saved-data"), "before the clone");
        fs::create_directories(m_dir.file("data"));
        makeFile(m_dir.file("hanalog/.keep"));
        fs::remove(m_dir.file("hanalog/.keep"));
    }

    std::string system(const std::string& a_name) { return m_dir.file("sap/HDB/SYS/global/hdb/custom/config/") + a_name; }
    std::string tenant(const std::string& a_name) { return system("DB_T1/") + a_name; }

    DbOptions options(const std::string& a_user, const std::string& a_binDir = "")
    {
        DbOptions o;
        o.userName = a_user;
        o.binDir = a_binDir;
        o.dataDir = m_dir.file("data");
        o.logDir = m_dir.file("hanalog");
        o.hanaSid = "HDB";
        o.tenantName = "T1";
        o.cleanupPath1 = m_dir.file("clean1");
        o.cleanupPath2 = m_dir.file("clean2");
        return o;
    }

    void expectRotated()
    {
        EXPECT_EQ(readFile(system("global.ini")), "saved");
        EXPECT_EQ(readFile(system("global.ini.prev")), "clone");
        EXPECT_FALSE(fs::exists(system("global.ini.b4clone")));
        EXPECT_EQ(readFile(tenant("global.ini")), "tenant saved");
        EXPECT_EQ(readFile(tenant("global.ini.prev")), "tenant clone");
    }

    // Where restored data is marked, and the marks there.
    std::string marksFolder() { return m_dir.file("product/Base/RestoredData"); }
    std::vector<std::string> marks()
    {
        std::vector<std::string> names;
        if (fs::exists(marksFolder()))
            for (const auto& entry : fs::directory_iterator(marksFolder()))
                names.push_back(entry.path().filename());
        return names;
    }
    // The mark's name of what a_path names.
    static std::string markOf(const std::string& a_path)
    {
        struct stat status;
        EXPECT_EQ(::lstat(a_path.c_str(), &status), 0) << a_path;
        return std::to_string(status.st_dev) + "-" + std::to_string(status.st_ino);
    }
    // The same, under the next device number: after a remount.
    static std::string nextDeviceMarkOf(const std::string& a_path)
    {
        struct stat status;
        EXPECT_EQ(::lstat(a_path.c_str(), &status), 0) << a_path;
        return std::to_string(status.st_dev + 1) + "-" + std::to_string(status.st_ino);
    }
    // The mark's text job a_job leaves for what a_path names.
    static std::string markText(int a_job, const std::string& a_path)
    {
        struct statx status;
        std::string born;
        if (::statx(AT_FDCWD, a_path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &status) == 0 &&
            (status.stx_mask & STATX_BTIME))
            born = "born=" + std::to_string(status.stx_btime.tv_sec) + "." +
                   std::to_string(status.stx_btime.tv_nsec) + "\n";
        return "job=" + std::to_string(a_job) + "\n" + born + "path=" + a_path + "\n";
    }
    std::string logText()
    {
        std::string text;
        for (const LogLine& line : m_log.lines())
            text += std::to_string(line.level) + " " + line.text + "\n";
        return text;
    }
    bool loggedAt(int a_level, const std::string& a_text)
    {
        for (const LogLine& line : m_log.lines())
            if (line.level == a_level && line.text.find(a_text) != std::string::npos)
                return true;
        return false;
    }
    // The options of a job with a data path and one clean-up path alone
    // (either may be ""): no log path, system id or tenant.
    DbOptions job(const std::string& a_user, const std::string& a_data, const std::string& a_cleanup = "")
    {
        DbOptions o = options(a_user);
        o.dataDir = a_data;
        o.cleanupPath1 = a_cleanup;
        o.logDir = o.cleanupPath2 = o.hanaSid = o.tenantName = "";
        return o;
    }
    // Job A's data path a_restored in job B's clean-up path a_removed: its
    // saved copy, the clone's folder there (its file system gone), and a
    // clone's file for B to remove.
    void makeRestoreIn(const std::string& a_restored, const std::string& a_removed)
    {
        makeFile(a_restored + ".b4clone/saved-data", "before the clone");
        fs::create_directories(a_restored);
        makeFile(a_removed + "/x/clone-data");
    }
    // Job 4800's data put back at a_restored, marked by its mark file alone:
    // by root in a home of mode a_homeMode, or, a_library set, by the
    // library's own user in a 0755 home of its own that owns a_restored's
    // folder too; with umask a_umask. The product's folder and a_restored's
    // folder are made anew.
    void putBackMarkedByFile(const std::string& a_restored, bool a_library, mode_t a_homeMode, mode_t a_umask);
    // The clone's folders of job A's data, put back at a_found, in B's
    // clean-up path a_hana: a_hana and all it holds a_writer's, the folders
    // a_shared the database's user's 02775 (a_writer in its group), and A
    // with its saved copy the database's user's.
    void ownAsADatabasesFolders(const std::string& a_hana, uid_t a_writer, const std::vector<std::string>& a_shared,
                                const std::string& a_found);
    // Job 4800 puts back a_restored, which lies at a_found, as a_writer:
    // root, or the library's own user in the home's group.
    void restoreAs(uid_t a_writer, const std::string& a_restored, const std::string& a_found);
    // Job 4800's data put back at a_found, in B's clean-up path a_hana
    // (with what it holds, the writer's), through the link a_link to
    // a_target (the mark's path goes through it) by root or (a_library) the
    // library's own user, whose link it is and whose home the product's
    // is, and marked by its file alone, under the next device number (a
    // remount since): a clean-up walks its path. The folders a_shared are
    // the database's user's. a_mark: the mark.
    void putBackThroughALink(const std::string& a_hana, const std::string& a_link, const std::string& a_target,
                             const std::string& a_found, const std::vector<std::string>& a_shared, bool a_library,
                             std::string& a_mark);
    // Runs the clean-up as a_job would, with a stop command that succeeds.
    void detach(const DbOptions& a_options, int a_job = 4711)
    {
        FakeCommandRunner host;
        host.otherwise({0, "", ""});
        SMVolSnapInfo record = cloneRecord({{38, a_options.text()}}, a_job);
        EXPECT_TRUE(detachHana(record));
    }
    // Job 4800's data put back at a_restored, and kept, marked, by the
    // removal of the clean-up path a_removed that holds it.
    void expectPutBackAndKept(const std::string& a_restored, const std::string& a_removed)
    {
        EXPECT_TRUE(m_log.contains("Renamed the the file =[" + a_restored + ".b4clone] to [" + a_restored +
                                   "] successfully"))
            << logText();
        EXPECT_EQ(readFile(a_restored + "/saved-data"), "before the clone") << logText();
        EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + a_restored + "] in the directory=[" + a_removed +
                                    "]: job 4800 restored it from its saved copy (mark ["))
            << logText();
    }
    // Job B's clean-up of a_hana, which holds job A's restored data: the
    // clone's own file there goes and the path's contents are removed.
    void cleanUpHolding(const std::string& a_hana)
    {
        m_log.clear();
        detach(job("", "", a_hana));
        EXPECT_FALSE(fs::exists(a_hana + "/x")) << logText();
        EXPECT_TRUE(m_log.contains("Removed the directory contents for the directory=[" + a_hana + "] retCode=0"))
            << logText();
    }
    // That B kept job A's a_restored in a_hana for the mark a_mark: as job
    // 4800's, or (a_untold) as a mark with more than one name.
    void expectKeptForItsMark(const std::string& a_hana, const std::string& a_restored, const std::string& a_mark,
                              bool a_untold)
    {
        const std::string kept = "Keeping the directory=[" + a_restored + "] in the directory=[" + a_hana + "]: ";
        EXPECT_EQ(readFile(a_restored + "/saved-data"), "before the clone") << logText();
        EXPECT_TRUE(loggedAt(0, kept + (a_untold ? "whether it was restored from its saved copy cannot be told: [" +
                                                       a_mark + "]: a file with more than one name"
                                                 : "job 4800 restored it from its saved copy (mark [" + a_mark + "])")))
            << logText();
    }
    // Runs job B's clean-up a_b with a_beside run once beside it: once B's
    // removal set out, or else after B read the marks (as B checks its path).
    void detachBeside(const DbOptions& a_b, bool a_atTheRemoval, const std::function<void()>& a_beside)
    {
        if (a_atTheRemoval) {
            AtTheRemoval at(a_beside);
            detach(a_b);
        } else {
            AtTheCheck at(a_beside);
            detach(a_b);
        }
    }

    ScopedHanaInstallRoot m_root;
    FakeUnmounter m_unmounts;
    // No CAP_SYS_ADMIN, whoever runs the tests: marks live in the marks
    // folder only, unless a test installs another.
    FakeExtendedAttributes m_attributes;
};

} // namespace

TEST_F(HanaTest, WithoutAUserOnlyTheConfigurationAndTheFoldersAreCleaned)
{
    FakeCommandRunner host;
    SMVolSnapInfo record = cloneRecord(options("").text());
    EXPECT_TRUE(detachHana(record));
    EXPECT_TRUE(host.calls().empty());
    expectRotated();
    EXPECT_FALSE(fs::exists(m_dir.file("clean1")));
    EXPECT_FALSE(fs::exists(m_dir.file("clean2")));
    EXPECT_FALSE(fs::exists(m_dir.file("data")));  // not restored, so removed
    EXPECT_TRUE(fs::exists(m_dir.file("data.b4clone/saved-data")));
    EXPECT_TRUE(fs::exists(m_dir.file("hanalog")));
    EXPECT_TRUE(m_log.contains("Removed the directory contents for the directory=[" + m_dir.file("clean1") + "] retCode=0"));
}

TEST_F(HanaTest, AUserThatIsNoAccountRunsNoStopButTheRestStillRuns)
{
    FakeCommandRunner host;
    host.otherwise({0, "", ""});
    SMVolSnapInfo record = cloneRecord(options("-x").text());
    EXPECT_TRUE(detachHana(record));
    EXPECT_TRUE(host.calls().empty());
    EXPECT_EQ(m_unmounts.paths(), (std::vector<std::string>{m_dir.file("hanalog")}));
    EXPECT_TRUE(m_log.contains("User [-x] is not a local account; HDB stop is skipped"));
    expectRotated();
    EXPECT_EQ(readFile(m_dir.file("data/saved-data")), "before the clone");
    EXPECT_FALSE(fs::exists(m_dir.file("hanalog")));
    EXPECT_FALSE(fs::exists(m_dir.file("clean1")));
    EXPECT_FALSE(fs::exists(m_dir.file("clean2")));
}

TEST_F(HanaTest, TheInstanceIsStoppedAndARestoredDataPathSurvives)
{
    struct Case {
        std::string binDir, line;
    };
    const std::string hdb = m_dir.file("hana/exe dir/HDB");
    makeFile(hdb, "#!/bin/sh\n");
    fs::permissions(hdb, fs::perms(0755));
    const Case kCases[] = {{"", "HDB stop"}, {m_dir.file("hana/exe dir"), realTool(hdb) + " stop"}};
    for (const Case& c : kCases) {
        fs::remove_all(m_dir.file("data"));
        fs::create_directory_symlink(m_dir.file("elsewhere"), m_dir.file("data"));
        makeFile(m_dir.file("data.b4clone/saved-data"), "before the clone");
        m_log.clear();
        FakeCommandRunner host;
        host.answer({"su", "-", "root", "-c", c.line}, {1, "out", "instance busy"});
        host.otherwise({0, "", ""});
        SMVolSnapInfo record = cloneRecord(options("root", c.binDir).text());
        EXPECT_TRUE(detachHana(record));
        EXPECT_EQ(host.calls(), (Calls{{"su", "-", "root", "-c", c.line}}));
        EXPECT_EQ(m_unmounts.paths().back(), m_dir.file("hanalog"));
        EXPECT_FALSE(fs::exists(m_dir.file("hanalog")));
        EXPECT_TRUE(m_log.contains("system failed out = out err = instance busy"));
        EXPECT_FALSE(fs::is_symlink(m_dir.file("data")));
        EXPECT_EQ(readFile(m_dir.file("data/saved-data")), "before the clone");
        EXPECT_FALSE(fs::exists(m_dir.file("data.b4clone")));
        fs::create_directories(m_dir.file("hanalog"));
    }
}

// A retried unmount runs the clean-up again: the data it put back stays,
// whichever path names it, and the data of a clone made again over it is
// restored and kept the same way, its one mark replaced.
TEST_F(HanaTest, ALaterRunKeepsTheDataItRestored)
{
    const DbOptions o = options("root");
    detach(o);
    ASSERT_EQ(readFile(o.dataDir + "/saved-data"), "before the clone");
    const std::string mark = markOf(o.dataDir);
    EXPECT_EQ(marks(), (std::vector<std::string>{mark}));
    EXPECT_EQ(readFile(marksFolder() + "/" + mark), markText(4711, o.dataDir));

    DbOptions namedTwice = o;
    namedTwice.cleanupPath2 = o.dataDir;
    for (const DbOptions& again : {o, namedTwice}) {
        m_log.clear();
        detach(again);
        EXPECT_EQ(readFile(o.dataDir + "/saved-data"), "before the clone");
        EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + o.dataDir +
                                    "]: job 4711 restored it from its saved copy (mark [" + marksFolder() + "/" +
                                    mark + "])"));
        EXPECT_FALSE(m_log.contains("Removed the directory contents for the directory=[" + o.dataDir + "]"));
    }

    for (int job : {4712, 4713, 4714}) {
        fs::rename(o.dataDir, o.dataDir + ".b4clone");  // the same folder saved again
        fs::create_directory(o.dataDir);
        detach(o, job);
        EXPECT_EQ(readFile(o.dataDir + "/saved-data"), "before the clone");
        EXPECT_EQ(marks(), (std::vector<std::string>{mark}));
        EXPECT_EQ(readFile(marksFolder() + "/" + mark), markText(job, o.dataDir));
    }
}

// A mark keeps only the folder it names: a data path never restored, one
// replaced by a new folder since, and a link to the restored folder are
// removed as a clone's (the link, not where it leads).
TEST_F(HanaTest, OnlyTheFolderItRestoredIsKept)
{
    const DbOptions o = options("root");
    DbOptions neverRestored = o;
    neverRestored.dataDir = m_dir.file("other-data");
    makeFile(neverRestored.dataDir + "/clone-data");
    detach(neverRestored);
    EXPECT_FALSE(fs::exists(neverRestored.dataDir));
    EXPECT_TRUE(marks().empty());

    detach(o);
    const std::string restored = m_dir.file("restored");
    fs::rename(o.dataDir, restored);  // still there, so its inode is not reused
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link to the restored folder" : "a new folder");
        if (link)
            fs::create_directory_symlink(restored, o.dataDir);
        else
            makeFile(o.dataDir + "/clone-data");
        ASSERT_NE(markOf(o.dataDir), markOf(restored));
        m_log.clear();
        detach(o);
        EXPECT_FALSE(fs::exists(o.dataDir) || fs::is_symlink(o.dataDir));
        EXPECT_TRUE(m_log.contains("Removed the directory contents for the directory=[" + o.dataDir + "] retCode=0"));
        EXPECT_FALSE(m_log.contains("Keeping the directory"));
        EXPECT_EQ(readFile(restored + "/saved-data"), "before the clone");
    }
    EXPECT_EQ(marks(), (std::vector<std::string>{markOf(restored)}));
}

// A mark that cannot be written: the saved copy stays where it is, and the
// log says why; the next run puts it back. Marks that cannot be read: the
// data path is kept, saying why.
TEST_F(HanaTest, AMarkThatCannotBeWrittenOrReadIsSaidSo)
{
    const DbOptions o = options("root");
    {
        FailingFileReplaceIO failing;
        failing.failReplace = true;
        detach(o);
    }
    EXPECT_EQ(readFile(o.dataDir + ".b4clone/saved-data"), "before the clone");
    EXPECT_FALSE(fs::exists(o.dataDir));
    EXPECT_TRUE(marks().empty());
    EXPECT_TRUE(loggedAt(-1, "Failed to mark [" + o.dataDir + ".b4clone] as restored data: "));
    EXPECT_TRUE(m_log.contains("; it is not put back to [" + o.dataDir + "], where a clean-up would remove it "
                               "unmarked"));
    EXPECT_FALSE(m_log.contains("Renamed the the file =[" + o.dataDir + ".b4clone]"));

    m_log.clear();
    detach(o);
    EXPECT_EQ(readFile(o.dataDir + "/saved-data"), "before the clone");
    EXPECT_EQ(marks(), (std::vector<std::string>{markOf(o.dataDir)}));

    fs::permissions(marksFolder(), fs::perms(0777));  // its marks could be anyone's
    m_log.clear();
    detach(o);
    EXPECT_EQ(readFile(o.dataDir + "/saved-data"), "before the clone");
    EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + o.dataDir +
                                "]: whether it was restored from its saved copy cannot be told: "));
    EXPECT_TRUE(m_log.contains("writable by every user"));
}

// A clean-up killed while it marks what it put back leaves the data to the
// next run, which puts it back and keeps it: the mark is made first.
TEST_F(HanaTest, ACleanUpKilledWhileItMarksLeavesTheDataToTheNextRun)
{
    // Ends the process just before the mark would take its place.
    class Killed : public FileReplaceIO {
    public:
        Killed() : m_use(*this) {}
        bool replace(const ReplaceTarget&, const std::string&) override { ::_exit(9); }

    private:
        ScopedFileReplaceIO m_use;
    };
    const DbOptions o = options("root");
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!diesWithParent(parent))
            ::_exit(1);
        Killed killed;
        detach(o);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << status;

    detach(o);
    EXPECT_EQ(readFile(o.dataDir + "/saved-data"), "before the clone");
    EXPECT_EQ(marks(), (std::vector<std::string>{markOf(o.dataDir)}));
    m_log.clear();
    detach(o);
    EXPECT_EQ(readFile(o.dataDir + "/saved-data"), "before the clone");
    EXPECT_TRUE(m_log.contains("Keeping the directory=[" + o.dataDir + "]: job 4711 restored it"));
}

// An inode number goes to a new object once its folder is gone: a mark of
// the restored folder keeps no folder made since under its number (here,
// the clone's data path the mark is given to), unless the file system
// keeps no birth time to tell them apart.
TEST_F(HanaTest, AMarkKeepsNoNewFolderOfTheSameInodeNumber)
{
    struct statx born;
    if (::statx(AT_FDCWD, m_dir.path().c_str(), 0, STATX_BTIME, &born) != 0 || !(born.stx_mask & STATX_BTIME))
        GTEST_SKIP() << "the temporary folder's file system keeps no birth times";
    const DbOptions o = options("root");
    detach(o);
    ASSERT_EQ(marks().size(), 1u);
    const std::string mark = marksFolder() + "/" + marks().front();
    fs::remove_all(o.dataDir);  // the restored folder goes, a clone's comes
    makeFile(o.dataDir + "/clone-data");
    fs::rename(mark, marksFolder() + "/" + markOf(o.dataDir));
    m_log.clear();
    detach(o);
    EXPECT_FALSE(fs::exists(o.dataDir));
    EXPECT_FALSE(m_log.contains("Keeping the directory"));

    // A mark without a birth time keeps whatever has its number.
    makeFile(o.dataDir + "/clone-data");
    makeFile(marksFolder() + "/" + markOf(o.dataDir), "job=4711\npath=" + o.dataDir + "\n");
    m_log.clear();
    detach(o);
    EXPECT_TRUE(fs::exists(o.dataDir + "/clone-data"));
    EXPECT_TRUE(m_log.contains("Keeping the directory=[" + o.dataDir + "]: job 4711 restored it"));
}

// A missing mark reads as "never restored" only where that can be trusted:
// this process sees trusted attributes on a file system that keeps them,
// or no one but root and us can have taken a mark from the marks folder
// (its home passes the trust rule's folder rule). Otherwise whether the
// data path was restored cannot be told, and it is kept. A mark left under
// the device number the data had before a remount is its own: its path
// still leads to it.
TEST_F(HanaTest, AMissingMarkMeansNeverRestoredOnlyWhereThatCanBeTrusted)
{
    const DbOptions o = options("root");
    const std::string home = m_dir.file("product/Base");
    const gid_t group = ::getegid() != 0 ? ::getegid() : 65534;
    struct Row {
        const char* what;
        bool restored;        // an earlier run put the data back
        bool markedByRoot;    // that run had CAP_SYS_ADMIN
        bool sharedHome;      // the home root:G 2770, its marks folder renamed by a member of G
        bool deviceChanged;   // the data's device number changed since (a remount)
        bool seesTrusted;     // this run has CAP_SYS_ADMIN
        bool attributesKept;  // the file system keeps extended attributes
        const char* said;     // in the level 0 line keeping it; "" when removed
    };
    const std::string byGroup = "cannot be told: folder [" + home + "] is writable by group " + std::to_string(group);
    const std::string earlier = "job 4711 restored it from its saved copy (mark [" + marksFolder() + "/";
    const Row kRows[] = {
        {"the member's rename of the marks folder", true, false, true, false, false, true, byGroup.c_str()},
        {"nothing ever restored, a 0755 home", false, false, false, false, false, true, ""},
        {"marked by root, the marks folder renamed, looked up without CAP_SYS_ADMIN", true, true, true, false, false,
         true, byGroup.c_str()},
        {"marked by root, the marks folder renamed, looked up with CAP_SYS_ADMIN", true, true, true, false, true, true,
         "restored it from its saved copy (mark [trusted.kxsnap.restored])"},
        {"a marks-folder mark after the device number changed", true, false, false, true, false, true,
         earlier.c_str()},
        {"a marks-folder mark after the device number changed, looked up with CAP_SYS_ADMIN", true, false, false,
         true, true, true, earlier.c_str()},
        {"the attribute after the device number changed", true, true, false, true, true, true,
         "restored it from its saved copy (mark [trusted.kxsnap.restored])"},
        {"never restored, a shared home, the attribute road", false, false, true, false, true, true, ""},
        {"never restored, a shared home, a file system without attributes", false, false, true, false, true, false,
         byGroup.c_str()},
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(home);
        fs::remove_all(o.dataDir);
        fs::remove_all(o.dataDir + ".b4clone");
        FakeExtendedAttributes attributes(r.markedByRoot, r.attributesKept);
        if (r.restored) {
            makeFile(o.dataDir + ".b4clone/saved-data", "before the clone");
            fs::create_directories(o.dataDir);
            detach(o);
            ASSERT_EQ(readFile(o.dataDir + "/saved-data"), "before the clone");
            ASSERT_EQ(attributes.count(), r.markedByRoot ? 1u : 0u);
        } else {
            makeFile(o.dataDir + "/clone-data");
            fs::create_directories(home);
            fs::permissions(home, fs::perms(0755));
        }
        if (r.sharedHome) {
            ASSERT_EQ(::chown(home.c_str(), -1, group), 0);
            ASSERT_EQ(::chmod(home.c_str(), 02770), 0);
            if (fs::exists(marksFolder()))
                fs::rename(marksFolder(), home + "/taken");
        }
        if (r.deviceChanged) {
            struct stat status;
            ASSERT_EQ(::lstat(o.dataDir.c_str(), &status), 0);
            fs::rename(marksFolder() + "/" + markOf(o.dataDir),
                       marksFolder() + "/" + std::to_string(status.st_dev + 1) + "-" + std::to_string(status.st_ino));
        }
        attributes.seesTrusted_ = r.seesTrusted;
        m_log.clear();
        detach(o);
        const bool kept = *r.said != '\0';
        EXPECT_EQ(fs::exists(o.dataDir), kept);
        if (kept) {
            EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + o.dataDir + "]: ")) << logText();
            EXPECT_TRUE(loggedAt(0, r.said)) << logText();
        } else {
            EXPECT_TRUE(m_log.contains("Removed the directory contents for the directory=[" + o.dataDir +
                                       "] retCode=0"));
        }
    }
}

// Where the marks cannot be trusted (no trusted attributes seen, and the
// home or its marks folder writable by others), whether a folder was
// restored cannot be told: the clean-up keeps every folder it cannot judge,
// the clean-up paths too, and says once why, naming the marks folder.
// Where they can (a home no one else may change, root:<group> 3770 too, in
// which a member's rename of the marks folder is refused; or trusted
// attributes seen), an unrelated clean-up path goes whole, and so does what
// no mark keeps below one.
TEST_F(HanaTest, MarksThatCannotBeTrustedKeepWhatTheyCannotJudge)
{
    const bool root = ::geteuid() == 0;
    constexpr uid_t kMember = 3900001;
    const gid_t group = root ? 3900100 : ::getegid();  // G: root's home is root:G, a user's its own
    const std::string home = m_dir.file("product/Base");
    const std::string hana = m_dir.file("hana");
    const std::string restored = hana + "/other/data";  // job 4800's
    struct Row {
        const char* what;
        mode_t home;          // the home's mode
        bool everyoneWrites;  // the marks folder 0777
        bool memberTakes;     // a member of G renames the marks folder away (the kernel refuses it in 3770)
        bool seesTrusted;     // this process has CAP_SYS_ADMIN
        bool attributesKept;  // the file system keeps extended attributes
        bool trusted;         // what no mark keeps goes
    };
    const Row kRows[] = {
        {"the marks folder writable by every user", 0755, true, false, false, true, false},
        {"a member's rename in a 2770 home, attributes unsupported", 02770, false, true, true, false, false},
        {"a 2770 home, no trusted attributes", 02770, false, false, false, true, false},
        {"a 2770 home, trusted attributes seen", 02770, false, false, true, true, true},
        {"a home no one else may write", 0755, false, false, false, true, true},
        {"a member's rename refused in a 3770 home", 03770, false, true, false, true, true},
    };
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);  // a member reaches the home through it
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        if (r.home == 03770 && !root) {
            std::cout << "[ SKIPPED ROW ] " << r.what << ": needs root (a home of root's, a member's process)\n";
            continue;
        }
        for (const std::string& path : {home, hana, m_dir.file("data"), m_dir.file("clean2")})
            fs::remove_all(path);
        makeFile(m_dir.file("data.b4clone/saved-data"), "before the clone");
        FakeExtendedAttributes attributes(r.seesTrusted, r.attributesKept);
        DbOptions restorer = options("root");
        restorer.dataDir = restored;
        restorer.logDir = restorer.cleanupPath1 = restorer.cleanupPath2 = "";
        makeFile(restored + ".b4clone/saved-data", "before the clone");
        detach(restorer, 4800);
        DbOptions o = options("root");
        o.cleanupPath1 = "";
        detach(o);  // job 4711 restores its own data path
        ASSERT_EQ(readFile(restored + "/saved-data"), "before the clone");
        ASSERT_EQ(readFile(o.dataDir + "/saved-data"), "before the clone");

        ASSERT_EQ(::chown(home.c_str(), root ? 0 : -1, group), 0);
        ASSERT_EQ(::chmod(home.c_str(), r.home), 0);
        if (r.everyoneWrites)
            fs::permissions(marksFolder(), fs::perms(0777));
        if (r.memberTakes) {
            const std::string taken = home + "/taken";
            if (root) {
                const int error = runAsMember(kMember, group, {group}, [&] {
                    return ::rename(marksFolder().c_str(), taken.c_str()) == 0 ? 0 : errno;
                });
                ASSERT_EQ(error, r.home == 03770 ? EPERM : 0);
            } else {
                fs::rename(marksFolder(), taken);
            }
        }
        makeFile(hana + "/log/x");
        makeFile(o.cleanupPath2 + "/c");
        o.cleanupPath1 = hana;
        m_log.clear();
        detach(o);
        EXPECT_EQ(readFile(restored + "/saved-data"), "before the clone");
        EXPECT_EQ(readFile(o.dataDir + "/saved-data"), "before the clone");
        EXPECT_EQ(fs::exists(hana + "/log/x"), !r.trusted);
        EXPECT_EQ(fs::exists(o.cleanupPath2 + "/c"), !r.trusted);
        size_t said = 0;
        for (const LogLine& line : m_log.lines())
            if (line.text.find("Cannot tell which directories were restored from their saved copies") !=
                std::string::npos) {
                ++said;
                EXPECT_EQ(line.level, 0);
                EXPECT_NE(line.text.find("so they are kept: the marks in [" + marksFolder() + "] cannot be trusted: "),
                          std::string::npos)
                    << line.text;
            }
        EXPECT_EQ(said, r.trusted ? 0u : 1u) << logText();
        if (r.trusted) {
            EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + restored + "] in the directory=[" + hana +
                                        "]: job 4800 restored it from its saved copy"))
                << logText();
            EXPECT_TRUE(m_log.contains("Removed the directory contents for the directory=[" + o.cleanupPath2 +
                                       "] retCode=0"));
        } else {
            for (const std::string& path : {hana, o.cleanupPath2})
                EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + path +
                                            "]: whether it was restored from its saved copy cannot be told"))
                    << logText();
        }
    }
}

// A folder another user made where root keeps its marks never takes them:
// root moves it aside (it is not removed, and the log says where it went)
// and makes its own, which no one else can take away in a sticky home, so
// the mark holds. Where another user's folder stood on the way to the
// marks folder and is gone, that user may have taken the marks with it:
// the clean-up keeps what it cannot judge. Attributes unsupported.
TEST_F(HanaTest, AMarksFolderAnotherUserMadeTakesNoMark)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (a home of root's, a member's process)";
    constexpr uid_t kMember = 3900001;
    constexpr gid_t kGroup = 3900100;
    const std::string product = m_dir.file("product");
    const std::string home = product + "/Base";
    const std::string hana = m_dir.file("hana");
    const std::string restored = hana + "/other/data";  // job 4800's
    struct Row {
        const char* what;
        const char* folder;  // where the member makes its folder: the home's, or above it
        mode_t mode;         // that folder's mode (root's, of group G)
        bool movedAside;     // root moves the member's marks folder aside
    };
    const Row kRows[] = {
        {"the member's marks folder in a root:G 3770 home", "product/Base", 03770, true},
        {"the member's marks folder in a 1777 home", "product/Base", 01777, true},
        {"the member's home in a 1777 folder, renamed away", "product", 01777, false},
    };
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        for (const std::string& path : {product, hana})
            fs::remove_all(path);
        const std::string folder = m_dir.file(r.folder);
        fs::create_directories(folder);
        ASSERT_EQ(::chown(folder.c_str(), 0, kGroup), 0);
        ASSERT_EQ(::chmod(folder.c_str(), r.mode), 0);
        const std::string mine = folder + (r.movedAside ? "/RestoredData" : "/Base");
        ASSERT_EQ(runAsMember(kMember, kGroup, {kGroup}, [&] { return ::mkdir(mine.c_str(), 0777) == 0 ? 0 : errno; }),
                  0);
        ASSERT_EQ(::chmod(mine.c_str(), 0777), 0);

        FakeExtendedAttributes attributes(true, false);  // ENOTSUP, as on NFS
        DbOptions restorer = options("root");
        restorer.dataDir = restored;
        restorer.logDir = restorer.cleanupPath1 = restorer.cleanupPath2 = "";
        makeFile(restored + ".b4clone/saved-data", "before the clone");
        m_log.clear();
        detach(restorer, 4800);
        ASSERT_EQ(readFile(restored + "/saved-data"), "before the clone") << logText();
        if (r.movedAside) {
            EXPECT_FALSE(loggedAt(-1, "Failed to mark ")) << logText();
            std::string aside;
            for (const auto& entry : fs::directory_iterator(home))
                if (entry.path().filename() != "RestoredData")
                    aside = entry.path();
            struct stat status;
            ASSERT_EQ(::lstat(aside.c_str(), &status), 0) << logText();
            EXPECT_EQ(status.st_uid, kMember);
            EXPECT_TRUE(loggedAt(0, "Moved [" + marksFolder() + "] aside to [" + aside + "]: ")) << logText();
            EXPECT_EQ(marks(), (std::vector<std::string>{markOf(restored)}));
        }
        // The member takes away what it can: its own folder, not root's.
        const std::string taken = folder + "/taken";
        EXPECT_EQ(runAsMember(kMember, kGroup, {kGroup},
                              [&] { return ::rename(mine.c_str(), taken.c_str()) == 0 ? 0 : errno; }),
                  r.movedAside ? EPERM : 0);

        DbOptions o = options("root");
        o.cleanupPath1 = hana;
        o.cleanupPath2 = "";
        makeFile(hana + "/log/x");
        m_log.clear();
        detach(o);
        EXPECT_EQ(readFile(restored + "/saved-data"), "before the clone") << logText();
        if (r.movedAside) {
            EXPECT_FALSE(fs::exists(hana + "/log/x"));
            EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + restored + "] in the directory=[" + hana +
                                        "]: job 4800 restored it from its saved copy"))
                << logText();
        } else {
            EXPECT_TRUE(loggedAt(0, "Cannot tell which directories were restored from their saved copies, so they "
                                    "are kept: the marks in [" + marksFolder() + "] cannot be trusted: "))
                << logText();
        }
    }

    // Root's marks folder made writable by every user (sticky): a member's
    // file at the name of a mark keeps the mark out, and goes when the
    // member takes it away. Such a folder is no proof of an absence.
    SCOPED_TRACE("root's marks folder 1777, a member's file at the mark's name");
    for (const std::string& path : {product, hana})
        fs::remove_all(path);
    fs::create_directories(marksFolder());
    ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(product.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(marksFolder().c_str(), 01777), 0);
    makeFile(restored + ".b4clone/saved-data", "before the clone");
    const std::string planted = marksFolder() + "/" + markOf(restored + ".b4clone");
    auto plant = [&] { return ::close(::open(planted.c_str(), O_CREAT | O_WRONLY, 0600)) == 0 ? 0 : errno; };
    ASSERT_EQ(runAsMember(kMember, kGroup, {kGroup}, plant), 0);
    FakeExtendedAttributes attributes(true, false);
    DbOptions restorer = options("root");
    restorer.dataDir = restored;
    restorer.logDir = restorer.cleanupPath1 = restorer.cleanupPath2 = "";
    detach(restorer, 4800);
    ASSERT_EQ(readFile(restored + "/saved-data"), "before the clone");
    ASSERT_EQ(runAsMember(kMember, kGroup, {kGroup}, [&] { return ::unlink(planted.c_str()) == 0 ? 0 : errno; }), 0);
    DbOptions o = options("root");
    o.cleanupPath1 = hana;
    o.cleanupPath2 = "";
    m_log.clear();
    detach(o);
    EXPECT_EQ(readFile(restored + "/saved-data"), "before the clone") << logText();
    EXPECT_TRUE(loggedAt(0, "so they are kept: the marks in [" + marksFolder() + "] cannot be trusted: folder [" +
                                marksFolder() + "] is writable by every user"))
        << logText();
}

// A remount may give restored data another device number: a mark of its
// inode under the number it had before keeps it, below a clean-up path and
// as one, where the mark's path still leads to it, whether or not trusted
// attributes are seen (a run without CAP_SYS_ADMIN marked it), and whoever
// owns it and the folders on its way (the database's user's data in a
// folder of the library's user's): the walk only tells which object the
// mark is for. A mark of its inode number whose path leads elsewhere is
// another file system's.
TEST_F(HanaTest, AMarkUnderAnEarlierDeviceNumberKeepsTheFolderItsPathLeadsTo)
{
    constexpr uid_t kLibraryUser = 3900002, kDatabaseUser = 1001;
    const std::string hana = m_dir.file("hana");
    const std::string data = hana + "/other/data";
    struct Row {
        const char* what;
        bool asThePath;      // the clean-up path names the folder, or holds it
        bool seesTrusted;    // this run has CAP_SYS_ADMIN (the folder has no attribute)
        bool pathLeadsHere;  // the mark's path is the folder's
        bool crossOwners = false;  // the folder the database's user's, in a folder of the library's user's
    };
    const Row kRows[] = {
        {"below a clean-up path", false, false, true},
        {"as the clean-up path", true, false, true},
        {"below a clean-up path, trusted attributes seen", false, true, true},
        {"as the clean-up path, trusted attributes seen", true, true, true},
        {"another file system's folder of the same inode number, below a clean-up path", false, false, false},
        {"another file system's folder of the same inode number, as the clean-up path", true, true, false},
        {"the database's user's in the library's user's folder, below a clean-up path", false, false, true, true},
        {"the database's user's in the library's user's folder, below a clean-up path, trusted attributes seen",
         false, true, true, true},
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        if (r.crossOwners && ::geteuid() != 0) {
            std::cout << "[ SKIPPED ROW ] " << r.what << ": needs root (folders of other users)\n";
            continue;
        }
        fs::remove_all(hana);
        fs::remove_all(marksFolder());
        DbOptions restorer = options("root");
        restorer.dataDir = data;
        restorer.logDir = restorer.cleanupPath1 = restorer.cleanupPath2 = "";
        makeFile(data + ".b4clone/saved-data", "before the clone");
        if (r.crossOwners) {
            ASSERT_EQ(::chown((hana + "/other").c_str(), kLibraryUser, kLibraryUser), 0);
            for (const std::string& path : {data + ".b4clone", data + ".b4clone/saved-data"})
                ASSERT_EQ(::chown(path.c_str(), kDatabaseUser, kDatabaseUser), 0);
        }
        detach(restorer, 4800);
        ASSERT_EQ(readFile(data + "/saved-data"), "before the clone");
        // The remount: the mark stays under the number the folder had.
        struct stat status;
        ASSERT_EQ(::lstat(data.c_str(), &status), 0);
        const std::string mark = marksFolder() + "/" + markOf(data);
        const std::string earlier =
            marksFolder() + "/" + std::to_string(status.st_dev + 1) + "-" + std::to_string(status.st_ino);
        std::string text = readFile(mark);
        if (!r.pathLeadsHere)
            text = text.substr(0, text.find("path=")) + "path=" + m_dir.file("elsewhere/data") + "\n";
        fs::remove(mark);
        std::ofstream(earlier) << text;

        FakeExtendedAttributes attributes(r.seesTrusted);
        DbOptions o = options("root");
        o.cleanupPath1 = r.asThePath ? data : hana;
        makeFile(hana + "/log/x");
        m_log.clear();
        detach(o);
        EXPECT_EQ(fs::exists(data + "/saved-data"), r.pathLeadsHere);
        EXPECT_EQ(fs::exists(hana + "/log/x"), r.asThePath);
        const std::string why = "job 4800 restored it from its saved copy (mark [" + earlier + "])";
        if (r.pathLeadsHere) {
            EXPECT_TRUE(loggedAt(0, r.asThePath ? "Keeping the directory=[" + data + "]: " + why
                                                : "Keeping the directory=[" + data + "] in the directory=[" + hana +
                                                      "]: " + why))
                << logText();
        } else {
            EXPECT_FALSE(m_log.contains("Keeping the directory=[" + data)) << logText();
            EXPECT_TRUE(m_log.contains("Removed the directory contents for the directory=[" + o.cleanupPath1 +
                                       "] retCode=0"));
        }
    }
}

// A clean-up path that lies in data the keeper keeps stays whole, judged
// on the walk that reaches it: HANA's own layout, the data path .../SID and
// a clean-up path .../SID/mnt00001, on the retry that restores the data
// once the clone is gone, in one run whose data path was the clone's link,
// and in a later run that finds the data by its mark.
TEST_F(HanaTest, ACleanUpPathInKeptDataStays)
{
    const std::string hana = m_dir.file("hana");
    const std::string sid = hana + "/SID";
    const std::string volume = sid + "/mnt00001";
    DbOptions o = options("root");
    o.dataDir = sid;
    o.cleanupPath1 = volume;
    for (const bool cloneLink : {false, true}) {
        SCOPED_TRACE(cloneLink ? "the data path the clone's link" : "the retry once the clone is gone");
        fs::remove_all(hana);
        fs::remove_all(marksFolder());
        makeFile(sid + ".b4clone/mnt00001/production", "production");
        if (cloneLink) {
            makeFile(hana + "/clone/SID/mnt00001/clone-data");
            fs::create_directory_symlink(hana + "/clone/SID", sid);
        } else {
            makeFile(volume + "/clone-data");
        }
        m_log.clear();
        detach(o);
        if (!cloneLink) {
            // The clone is still there: its files go, the saved copy stays.
            EXPECT_TRUE(loggedAt(0, "Keeping [" + sid + "]: it is in use (not empty), so [" + sid +
                                        ".b4clone] is not restored over it"))
                << logText();
            EXPECT_FALSE(fs::exists(volume + "/clone-data"));
            EXPECT_EQ(readFile(sid + ".b4clone/mnt00001/production"), "production");
            m_log.clear();
            detach(o);
        }
        EXPECT_EQ(readFile(volume + "/production"), "production");
        EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + volume + "]: it lies in [" + sid +
                                    "], which this clean-up restored from its saved copy"))
            << logText();
        EXPECT_FALSE(m_log.contains("Removed the directory contents for the directory=[" + volume + "]"));

        m_log.clear();
        detach(o);
        EXPECT_EQ(readFile(volume + "/production"), "production");
        EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + volume + "]: it lies in [" + sid +
                                    "], which job 4711 restored from its saved copy (mark [" + marksFolder() + "/" +
                                    markOf(sid) + "])"))
            << logText();
    }
}

// A data path given with a trailing or repeated "/" is taken without: its
// saved copy is ".../SID.b4clone", restored, marked and logged by that
// form, or, not restored, kept in a clean-up path that holds it. A
// clean-up path "<link>/" is the link, removed alone.
TEST_F(HanaTest, APathWithATrailingSlashIsTakenWithoutIt)
{
    const std::string hana = m_dir.file("hana");
    const std::string sid = hana + "/SID";
    const std::string link = m_dir.file("link"), target = m_dir.file("target");
    for (const std::string& given : {sid + "/", sid + "//", hana + "//SID/", sid + "/.", hana + "/./SID/."}) {
        SCOPED_TRACE(given);
        fs::remove_all(hana);
        fs::remove_all(marksFolder());
        makeFile(sid + ".b4clone/saved-data", "before the clone");
        fs::create_directories(sid);
        DbOptions o = options("root");
        o.dataDir = given;
        o.cleanupPath1 = o.cleanupPath2 = "";
        m_log.clear();
        detach(o);
        EXPECT_EQ(readFile(sid + "/saved-data"), "before the clone");
        EXPECT_FALSE(fs::exists(sid + ".b4clone"));
        EXPECT_TRUE(m_log.contains("Renamed the the file =[" + sid + ".b4clone] to [" + sid + "] successfully"));
        EXPECT_EQ(readFile(marksFolder() + "/" + markOf(sid)), markText(4711, sid));

        fs::remove_all(hana);
        makeFile(sid + ".b4clone/saved-data", "before the clone");
        makeFile(sid + "/clone-data");
        o = options("");  // no user: nothing is restored
        o.dataDir = given;
        o.cleanupPath1 = hana + "/";
        o.cleanupPath2 = link + "/";
        makeFile(target + "/keep");
        fs::create_directory_symlink(target, link);
        m_log.clear();
        detach(o);
        EXPECT_EQ(readFile(sid + ".b4clone/saved-data"), "before the clone");
        EXPECT_FALSE(fs::exists(sid));
        EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + sid + ".b4clone] in the directory=[" + hana +
                                    "]: it is the saved copy of [" + sid + "], which was not restored"))
            << logText();
        EXPECT_TRUE(m_log.contains("Removed the directory contents for the directory=[" + hana + "] retCode=0"));
        EXPECT_FALSE(fs::is_symlink(link));
        EXPECT_EQ(readFile(target + "/keep"), "x");
        EXPECT_TRUE(m_log.contains("Removed the directory contents for the directory=[" + link + "] retCode=0"));
    }
}

// A clean-up path "<link>/." is the link itself, as "<link>/" is: the link
// goes alone, and the log names it by that one form, also on a retry that
// finds it gone.
TEST_F(HanaTest, ACleanUpPathEndingInADotIsTheLinkItself)
{
    const std::string hana = m_dir.file("hana");
    const std::string link = hana + "/to-sid", target = hana + "/SID";
    makeFile(target + "/production", "production");
    fs::create_directory_symlink(target, link);
    DbOptions o = options("");
    o.dataDir = o.cleanupPath2 = "";
    o.cleanupPath1 = link + "/.";
    for (const bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "a retry, the link gone" : "the link there");
        m_log.clear();
        detach(o);
        EXPECT_FALSE(fs::is_symlink(link));
        EXPECT_EQ(readFile(target + "/production"), "production");
        EXPECT_TRUE(m_log.contains("Removed the directory contents for the directory=[" + link + "] retCode=0"))
            << logText();
        EXPECT_FALSE(m_log.contains("[" + link + "/.]")) << logText();
        EXPECT_FALSE(m_log.contains("Refusing")) << logText();
    }
}

// A clean-up path with a ".." part is refused by name whether or not
// anything is there, never logged as removed.
TEST_F(HanaTest, ACleanUpPathWithADotDotPartIsRefusedThereOrNot)
{
    const std::string hana = m_dir.file("hana");
    makeFile(hana + "/there/x");
    for (const std::string& given :
         {hana + "/gone/../gone", hana + "/gone/..", hana + "/there/../there", hana + "/there/x/.."}) {
        SCOPED_TRACE(given);
        DbOptions o = options("");
        o.dataDir = o.cleanupPath2 = "";
        o.cleanupPath1 = given;
        m_log.clear();
        detach(o);
        EXPECT_TRUE(m_log.contains("Refusing to clean up the path [" + given + "]: it holds a \".\" or \"..\" component"))
            << logText();
        EXPECT_FALSE(m_log.contains("Removed the directory contents")) << logText();
        EXPECT_EQ(readFile(hana + "/there/x"), "x");
    }
}

// A clean-up path that holds the data path keeps the restored data and the
// folders above it up to that path; the rest of it goes, and so does an
// unrelated clean-up path.
TEST_F(HanaTest, ACleanUpPathThatHoldsTheRestoredDataKeepsIt)
{
    const std::string hana = m_dir.file("hana");
    DbOptions o = options("root");
    o.dataDir = hana + "/mnt/data";
    o.cleanupPath1 = hana;
    makeFile(o.dataDir + ".b4clone/saved-data", "before the clone");
    fs::create_directories(o.dataDir);
    auto clone = [&] {
        makeFile(hana + "/log/x");
        makeFile(hana + "/trace/deep/y");
        makeFile(hana + "/mnt/other/z");
        makeFile(o.cleanupPath2 + "/c");
    };
    for (const int run : {1, 2}) {
        SCOPED_TRACE(run == 1 ? "the run that restores it" : "a later run");
        clone();
        const std::string why = run == 1 ? std::string("this clean-up restored it from its saved copy")
                                         : "job 4711 restored it from its saved copy (mark [" + marksFolder() + "/" +
                                               markOf(o.dataDir) + "])";
        m_log.clear();
        detach(o);
        EXPECT_EQ(readFile(o.dataDir + "/saved-data"), "before the clone");
        EXPECT_FALSE(fs::exists(o.dataDir + ".b4clone"));
        for (const char* gone : {"/log", "/trace", "/mnt/other"})
            EXPECT_FALSE(fs::exists(hana + gone)) << gone;
        EXPECT_FALSE(fs::exists(o.cleanupPath2));
        EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + o.dataDir + "] in the directory=[" + hana + "]: " + why))
            << logText();
        EXPECT_TRUE(m_log.contains("Removed the directory contents for the directory=[" + hana + "] retCode=0"));
        EXPECT_TRUE(m_log.contains("Removed the directory contents for the directory=[" + o.cleanupPath2 +
                                   "] retCode=0"));
    }
}

// Every folder a mark says was restored stays wherever a clean-up path's
// removal meets it, with the folders above it up to that path, and the log
// names where it was found; what no mark keeps goes with the rest.
TEST_F(HanaTest, ACleanUpPathKeepsEveryRestoredFolderItHolds)
{
    const std::string hana = m_dir.file("hana");
    struct Row {
        const char* what;
        const char* dataDir;   // below hana, for the job that restores
        const char* foundAt;   // below hana, where the restored data is when the clean-up runs
        bool otherJob;         // job 4800 restored it, without clean-up paths; job 4711 cleans up
        bool attributeOnly;    // marked by a run with CAP_SYS_ADMIN, its mark file gone since
        bool movedAside;       // the database user renamed it and put a folder of its own at the data path
    };
    const Row kRows[] = {
        {"another job's restored folder", "/other/data", "/other/data", true, false, false},
        {"another job's, marked by its attribute only", "/other/data", "/other/data", true, true, false},
        {"the data renamed, another folder at the data path", "/mnt/data", "/mnt/moved", false, false, true},
        {"the data path reached through a link", "/link/data", "/mnt/data", false, false, false},
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(hana);
        fs::remove_all(marksFolder());
        FakeExtendedAttributes attributes(r.attributeOnly);
        fs::create_directories(hana + "/mnt");
        fs::create_directory_symlink(hana + "/mnt", hana + "/link");
        DbOptions restorer = options("root");
        restorer.dataDir = hana + r.dataDir;
        restorer.logDir = restorer.cleanupPath1 = restorer.cleanupPath2 = "";
        makeFile(restorer.dataDir + ".b4clone/saved-data", "before the clone");
        fs::create_directories(restorer.dataDir);

        DbOptions o = options("root");
        o.cleanupPath1 = hana;
        if (r.otherJob) {
            detach(restorer, 4800);
        } else {
            o.dataDir = restorer.dataDir;
            o.cleanupPath1 = "";  // the first run restores only
            detach(o);
            o.cleanupPath1 = hana;
        }
        ASSERT_EQ(readFile(restorer.dataDir + "/saved-data"), "before the clone");
        const std::string found = hana + r.foundAt;
        if (r.movedAside) {
            fs::rename(o.dataDir, found);
            makeFile(o.dataDir + "/clone-data");
        }
        std::string why = "job " + std::string(r.otherJob ? "4800" : "4711") +
                          " restored it from its saved copy (mark [" + marksFolder() + "/" + markOf(found) + "])";
        if (r.attributeOnly) {
            ASSERT_EQ(attributes.count(), 1u);
            fs::remove(marksFolder() + "/" + markOf(found));
            why = "job 4800 restored it from its saved copy (mark [trusted.kxsnap.restored])";
        }
        makeFile(hana + "/log/x");
        makeFile(found + "/../sibling/y");
        makeFile(o.cleanupPath2 + "/c");
        m_log.clear();
        detach(o);
        EXPECT_EQ(readFile(found + "/saved-data"), "before the clone");
        EXPECT_FALSE(fs::exists(hana + "/log"));
        EXPECT_FALSE(fs::exists(fs::path(found).parent_path() / "sibling"));
        // A link the mark's path goes through stays, so the next clean-up
        // finds the mark by it too, as it must under another device number.
        const bool throughLink = std::string(r.dataDir).rfind("/link/", 0) == 0;
        EXPECT_EQ(fs::is_symlink(hana + "/link"), throughLink);
        EXPECT_EQ(loggedAt(0, "Keeping the directory=[" + hana + "/link] in the directory=[" + hana +
                                  "]: the path in the mark [" + marksFolder() + "/" + markOf(found) + "] of [" +
                                  found + "], which job 4711 restored from its saved copy, goes through it"),
                  throughLink)
            << logText();
        EXPECT_FALSE(fs::exists(o.cleanupPath2));
        if (r.movedAside) {
            EXPECT_FALSE(fs::exists(o.dataDir));
        }
        EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + found + "] in the directory=[" + hana + "]: " + why))
            << logText();
        EXPECT_TRUE(m_log.contains("Removed the directory contents for the directory=[" + hana + "] retCode=0"));
        EXPECT_TRUE(m_log.contains("Removed the directory contents for the directory=[" + o.cleanupPath2 +
                                   "] retCode=0"));
    }
}

// A saved copy that is not put back (no user to stop the instance, a data
// path in use) holds the data from before the clone: a clean-up path that
// holds it keeps it, and the data path goes as a clone's. So does any
// folder named as a saved copy, another system's, met below a clean-up
// path or named as one.
TEST_F(HanaTest, ASavedCopyNotRestoredStaysInACleanUpPath)
{
    const std::string hana = m_dir.file("hana");
    const std::string others = hana + "/other/X.b4clone", named = m_dir.file("Y.b4clone");
    const std::string bySuffix = "it is a saved copy: its name ends in \".b4clone\"";
    for (const bool inUse : {false, true}) {
        SCOPED_TRACE(inUse ? "the data path in use" : "no user");
        DbOptions o = options(inUse ? "root" : "");
        o.dataDir = hana + "/mnt/data";
        o.cleanupPath1 = hana;
        o.cleanupPath2 = named;
        makeFile(o.dataDir + ".b4clone/saved-data", "before the clone");
        makeFile(o.dataDir + "/clone-data");
        makeFile(hana + "/log/x");
        makeFile(others + "/production", "another system's");
        makeFile(named + "/production", "another system's");
        m_log.clear();
        detach(o);
        EXPECT_EQ(readFile(o.dataDir + ".b4clone/saved-data"), "before the clone");
        EXPECT_FALSE(fs::exists(o.dataDir));
        EXPECT_FALSE(fs::exists(hana + "/log"));
        EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + o.dataDir + ".b4clone] in the directory=[" + hana +
                                    "]: it is the saved copy of [" + o.dataDir + "], which was not restored"))
            << logText();
        EXPECT_EQ(readFile(others + "/production"), "another system's");
        EXPECT_EQ(readFile(named + "/production"), "another system's");
        EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + others + "] in the directory=[" + hana + "]: " + bySuffix))
            << logText();
        EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + named + "]: " + bySuffix)) << logText();
        fs::remove_all(hana);
    }
}

// A saved copy may be a link (a data path that was one) or a file: one
// named so stays, met below a clean-up path or named as one, and what such
// a link leads to is judged on its own (here a clone's folder, removed).
TEST_F(HanaTest, ALinkOrAFileNamedAsASavedCopyStays)
{
    const std::string hana = m_dir.file("hana");
    const std::string clone = hana + "/clone", link = hana + "/other/L.b4clone", file = hana + "/other/F.b4clone";
    const std::string named = m_dir.file("N.b4clone");
    const std::string bySuffix = "it is a saved copy: its name ends in \".b4clone\"";
    makeFile(clone + "/clone-data");
    makeFile(file, "another system's");
    fs::create_directory_symlink(clone, link);
    fs::create_directory_symlink(clone, named);
    DbOptions o = options("");
    o.cleanupPath1 = hana;
    o.cleanupPath2 = named + "/";
    detach(o);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_symlink(named));
    EXPECT_EQ(readFile(file), "another system's");
    EXPECT_FALSE(fs::exists(clone));
    for (const std::string& path : {link, file})
        EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + path + "] in the directory=[" + hana + "]: " + bySuffix))
            << logText();
    EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + named + "]: " + bySuffix)) << logText();
}

// A data path that is a link stands for the folder it leads to: restored,
// marked, or its saved copy not put back, a clean-up path that holds that
// folder keeps it (and the log says which link leads there).
TEST_F(HanaTest, ADataPathThatIsALinkKeepsWhereItLeads)
{
    const std::string hana = m_dir.file("hana");
    const std::string production = hana + "/prod", data = hana + "/data";
    struct Row {
        const char* what;
        const char* user;  // "": nothing is restored
        bool again;        // a later run, which finds the link by its mark
        const char* which;
    };
    const Row kRows[] = {
        {"restored by this run", "root", false, "this clean-up restored from its saved copy"},
        {"restored by an earlier run", "root", true, "job 4711 restored from its saved copy (mark ["},
        {"the saved copy not put back", "", false, "is the saved copy of [" },
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(hana);
        fs::remove_all(marksFolder());
        makeFile(production + "/production", "production");
        makeFile(hana + "/clone/clone-data");
        fs::create_directory_symlink(production, data + ".b4clone");
        fs::create_directory_symlink(hana + "/clone", data);
        DbOptions o = options(r.user);
        o.dataDir = data;
        o.cleanupPath1 = hana;
        o.cleanupPath2 = "";
        if (r.again) {
            o.cleanupPath1 = "";
            detach(o);
            o.cleanupPath1 = hana;
            makeFile(hana + "/clone/clone-data");
        }
        m_log.clear();
        detach(o);
        EXPECT_EQ(readFile(production + "/production"), "production") << logText();
        EXPECT_FALSE(fs::exists(hana + "/clone"));
        const std::string link = *r.user ? data : data + ".b4clone";
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + production + "] in the directory=[" + hana +
                                    "]: it is where [" + link + "] leads, which " + r.which))
            << logText();
    }
}

// Where whether a folder was restored cannot be told, a file or a link
// named as a clean-up path in it stays with it (it is part of that data),
// said once why. Where the marks are trusted, they go.
TEST_F(HanaTest, AFileOrALinkInAFolderThatCannotBeJudgedStays)
{
    const std::string hana = m_dir.file("hana");
    const std::string file = hana + "/data/volume.dat", link = hana + "/data/current";
    for (const bool trusted : {true, false}) {
        SCOPED_TRACE(trusted ? "the marks trusted" : "the marks folder writable by every user");
        fs::remove_all(hana);
        makeFile(file, "production");
        fs::create_directory_symlink(hana + "/data", link);
        fs::create_directories(marksFolder());
        fs::permissions(marksFolder(), trusted ? fs::perms(0755) : fs::perms(0777));
        DbOptions o = options("");
        o.dataDir = "";
        o.cleanupPath1 = file;
        o.cleanupPath2 = link + "/";
        m_log.clear();
        detach(o);
        EXPECT_EQ(fs::exists(file), !trusted);
        EXPECT_EQ(fs::is_symlink(link), !trusted);
        size_t said = 0;
        for (const LogLine& line : m_log.lines())
            said += line.text.find("Cannot tell which directories were restored") != std::string::npos;
        EXPECT_EQ(said, trusted ? 0u : 1u) << logText();
        for (const std::string& path : {file, link}) {
            if (!trusted) {
                EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + path + "]: it lies in [" + hana +
                                            "/data], which may have been restored from its saved copy (the marks "
                                            "in [" + marksFolder() + "] cannot be trusted)"))
                    << logText();
            }
        }
    }
}

// A clean-up path that is not there (a retry once the clone is gone) is
// not judged: nothing is removed or refused. One that is there is judged.
TEST_F(HanaTest, ACleanUpPathThatIsNotThereIsNotJudged)
{
    const std::string mountRoot = m_dir.file("mounts");
    m_settings.config.set("Platform", "dProductionMountDirectory", mountRoot);
    const std::string clone = mountRoot + "/SnapVolumeMounts/job/vol";
    fs::create_directories(clone);
    DbOptions o = options("");
    o.cleanupPath1 = clone + "/hana/shared";
    o.cleanupPath2 = "";
    for (const bool there : {false, true}) {
        SCOPED_TRACE(there ? "there" : "gone");
        if (there)
            makeFile(o.cleanupPath1 + "/keep");
        m_log.clear();
        SMVolSnapInfo record = cloneRecord(o.text());
        SMVolumeInfo volume;
        volume.setSMVolumeId(5);
        volume.setMountPath(clone);
        record.addVolume(volume, false);
        EXPECT_TRUE(detachHana(record));
        EXPECT_EQ(m_log.contains("Refusing to clean up the path [" + o.cleanupPath1 +
                                 "]: it lies in the product's folder [" + mountRoot + "]"),
                  there);
        EXPECT_EQ(m_log.contains("Removed the directory contents for the directory=[" + o.cleanupPath1 +
                                 "] retCode=0"),
                  !there);
        EXPECT_EQ(fs::exists(o.cleanupPath1 + "/keep"), there);
    }
}

// A data path that cannot be taken away keeps its saved copy in place, and
// the log says why it is in use.
TEST_F(HanaTest, ADataPathInUseIsNotReplaced)
{
    const std::string data = m_dir.file("data");
    for (const bool folder : {true, false}) {
        SCOPED_TRACE(folder ? "a folder that is not empty" : "a file");
        fs::remove_all(data);
        makeFile(folder ? data + "/clone-data" : data);
        m_log.clear();
        FakeCommandRunner host;
        host.otherwise({0, "", ""});
        SMVolSnapInfo record = cloneRecord(options("root").text());
        EXPECT_TRUE(detachHana(record));
        EXPECT_TRUE(fs::exists(m_dir.file("data.b4clone/saved-data")));
        EXPECT_FALSE(fs::exists(data));  // removed at the end, as a clone's path
        EXPECT_TRUE(loggedAt(0, "Keeping [" + data + "]: it is in use (" + (folder ? "not empty" : "not a folder") +
                                    "), so [" + data + ".b4clone] is not restored over it"))
            << logText();
    }
}

// The saved copy is put back in the folder the check walked: a folder
// above the data path swapped for a link while the clean-up runs leads
// the restore to no other system's data.
TEST_F(HanaTest, TheSavedCopyIsPutBackInTheFolderTheCheckWalked)
{
    struct SwapOnMark : FakeExtendedAttributes {
        std::function<void()> onSet;
        int set(int a_fd, const std::string& a_name, const std::string& a_value) override
        {
            if (onSet)
                std::exchange(onSet, nullptr)();
            return FakeExtendedAttributes::set(a_fd, a_name, a_value);
        }
    };
    const std::string sys = m_dir.file("sys"), moved = m_dir.file("sys.moved"), other = m_dir.file("other");
    makeFile(sys + "/data.b4clone/saved-data", "before the clone");
    fs::create_directories(sys + "/data");
    makeFile(other + "/data.b4clone/theirs", "another system's");
    SwapOnMark attributes;
    attributes.onSet = [&] {
        fs::rename(sys, moved);
        fs::create_directory_symlink(other, sys);
    };
    DbOptions o = options("root");
    o.dataDir = sys + "/data";
    detach(o);
    EXPECT_EQ(readFile(moved + "/data/saved-data"), "before the clone");
    EXPECT_EQ(readFile(other + "/data.b4clone/theirs"), "another system's");
    EXPECT_FALSE(fs::exists(other + "/data"));
}

// --- Two clean-ups at once ---------------------------------------------------

// Job B's clean-up path holds job A's data path, and A's clean-up puts A's
// data back while B's runs: after B has read the marks, or once B's
// removal has set out. B looks at the folder's own mark as it meets it, and
// keeps it: with trusted attributes unsupported (as on NFS), seen by both,
// seen by B alone (A ran without CAP_SYS_ADMIN; also where the marks folder
// is a sticky one every user may write, whose marks B takes only to keep),
// and where A's restore is the first and makes the marks folder. A restore
// whose marks cannot be written (the marks folder's file system full, and
// no trusted attribute) leaves the saved copy where it is, which B keeps:
// put back unmarked, B would take it for a clone's folder. The rest of B's
// path goes.
TEST_F(HanaTest, DataAnotherCleanUpRestoresWhileThisOneRunsIsKept)
{
    const std::string hana = m_dir.file("hana");
    const std::string removed = hana + "/data";   // job B's clean-up path
    const std::string restored = removed + "/A";  // job A's data path
    const std::string home = m_dir.file("product/Base");
    struct Row {
        const char* what;
        bool bSees;          // B has CAP_SYS_ADMIN
        bool aSees;          // A has it
        bool kept;           // the file system keeps extended attributes
        mode_t marksFolder;  // its mode before A's restore; 0: not there
        bool full;           // A's mark file cannot be written
    };
    const Row kRows[] = {
        {"attributes unsupported (ENOTSUP)", true, true, false, 0755, false},
        {"attributes seen by both", true, true, true, 0755, false},
        {"attributes seen by B, not by A", true, false, true, 0755, false},
        {"attributes seen by B, not by A, a sticky marks folder every user may write", true, false, true, 01777,
         false},
        {"no trusted attributes, A's restore makes the marks folder", false, false, true, 0, false},
        {"attributes unsupported, A's mark file not written", true, true, false, 0755, true},
        {"attributes seen by B, not by A, A's mark file not written", true, false, true, 0755, true},
    };
    for (const Row& r : kRows)
        for (const bool atTheRemoval : {false, true}) {
            if ((r.marksFolder & S_ISVTX) && ::geteuid() != 0)
                continue;  // only a sticky folder of root's takes a mark
            SCOPED_TRACE(std::string(r.what) +
                         (atTheRemoval ? ", once B's removal set out" : ", after B read the marks"));
            for (const std::string& path : {hana, home, m_dir.file("b")})
                fs::remove_all(path);
            fs::create_directories(home);
            fs::permissions(home, fs::perms(0755));
            if (r.marksFolder) {
                fs::create_directories(marksFolder());
                ASSERT_EQ(::chmod(marksFolder().c_str(), r.marksFolder), 0);
            }
            makeRestoreIn(restored, removed);
            FakeExtendedAttributes attributes(r.bSees, r.kept);
            DbOptions a = job("root", restored);
            DbOptions b = job("", m_dir.file("b/data"), removed);  // its data path judged first: marks read then
            makeFile(b.dataDir + "/clone-data");
            bool ran = false;
            auto restoreA = [&] {
                FailingFileReplaceIO full;
                full.failReplace = r.full;
                attributes.seesTrusted_ = r.aSees;
                detach(a, 4800);
                attributes.seesTrusted_ = r.bSees;
                ran = true;
            };
            m_log.clear();
            detachBeside(b, atTheRemoval, restoreA);
            ASSERT_TRUE(ran);
            if (r.full) {
                EXPECT_EQ(readFile(restored + ".b4clone/saved-data"), "before the clone") << logText();
                EXPECT_FALSE(m_log.contains("Renamed the the file =[" + restored + ".b4clone]")) << logText();
                EXPECT_TRUE(loggedAt(-1, "Failed to mark [" + restored + ".b4clone] as restored data: "))
                    << logText();
                EXPECT_FALSE(fs::exists(restored));
            } else {
                expectPutBackAndKept(restored, removed);
            }
            EXPECT_FALSE(fs::exists(removed + "/x"));
            EXPECT_FALSE(fs::exists(b.dataDir));
            EXPECT_TRUE(m_log.contains("Removed the directory contents for the directory=[" + removed +
                                       "] retCode=0"));
        }
}

// Two clean-ups of unrelated paths run at once, on two threads that meet
// as both removals set out: each removes its own, and neither keeps or
// waits for anything of the other's.
TEST_F(HanaTest, TwoCleanUpsOfUnrelatedPathsAtOnceRemoveTheirOwn)
{
    // Holds each removal at its first step until both are there.
    class BothAtTheRemoval : public MountIdReader {
    public:
        BothAtTheRemoval() : m_use(*this) {}
        int mountId(int, const char*) override
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_arrived.insert(std::this_thread::get_id()).second) {
                m_changed.notify_all();
                m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_arrived.size() >= 2; });
            }
            return 7;
        }
        bool met()
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_arrived.size() == 2;
        }

    private:
        std::mutex m_mutex;
        std::condition_variable m_changed;
        std::set<std::thread::id> m_arrived;
        ScopedMountIdReader m_use;
    };
    fs::create_directories(marksFolder());
    fs::permissions(marksFolder(), fs::perms(0755));
    std::vector<DbOptions> jobs;
    for (const std::string job : {"1", "2"}) {
        DbOptions o = options("");
        o.dataDir = m_dir.file("job" + job + "/data");
        o.cleanupPath1 = m_dir.file("job" + job + "/hana");
        o.logDir = o.cleanupPath2 = o.hanaSid = o.tenantName = "";
        makeFile(o.dataDir + "/clone-data");
        for (const char* folder : {"/a/b", "/c", "/d/e/f"})
            makeFile(o.cleanupPath1 + folder + "/clone-data");
        jobs.push_back(o);
    }
    FakeCommandRunner host;
    BothAtTheRemoval meet;
    bool done[2] = {false, false};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < jobs.size(); ++i)
        threads.emplace_back([&, i] {
            SMVolSnapInfo record = cloneRecord({{38, jobs[i].text()}}, 4711 + static_cast<int>(i));
            done[i] = detachHana(record);
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(meet.met());
    EXPECT_TRUE(host.calls().empty());
    for (size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_TRUE(done[i]);
        for (const std::string& path : {jobs[i].cleanupPath1, jobs[i].dataDir}) {
            EXPECT_FALSE(fs::exists(path)) << path;
            EXPECT_TRUE(m_log.contains("Removed the directory contents for the directory=[" + path + "] retCode=0"))
                << logText();
        }
    }
    EXPECT_FALSE(m_log.contains("Keeping")) << logText();
}

// --- What stands at the marks folder's name ----------------------------------

namespace {

constexpr uid_t kHomeMember = 3900001;

// The group of the product's home: root's G where the test runs as root (the
// home then root:G), else the test user's own.
gid_t homeGroup() { return ::geteuid() == 0 ? 3900100 : ::getegid(); }

// Runs a_body as a member of the home's group where the test runs as root,
// else as the test's user, who then stands for the member. Its answer.
int asHomeMember(const std::function<int()>& a_body)
{
    return ::geteuid() == 0 ? runAsMember(kHomeMember, homeGroup(), {homeGroup()}, a_body) : a_body();
}

// Makes the product's home a_home with the mode a_mode, of the home's group.
void makeHome(const std::string& a_home, mode_t a_mode)
{
    fs::create_directories(a_home);
    ASSERT_EQ(::chown(a_home.c_str(), -1, homeGroup()), 0);
    ASSERT_EQ(::chmod(a_home.c_str(), a_mode), 0);
}

void HanaTest::ownAsADatabasesFolders(const std::string& a_hana, uid_t a_writer,
                                      const std::vector<std::string>& a_shared, const std::string& a_found)
{
    constexpr uid_t kDatabaseUser = 1001;
    for (const auto& entry : fs::recursive_directory_iterator(a_hana))
        ASSERT_EQ(::lchown(entry.path().c_str(), a_writer, homeGroup()), 0);
    ASSERT_EQ(::chown(a_hana.c_str(), a_writer, homeGroup()), 0);
    for (const std::string& path : a_shared) {
        ASSERT_EQ(::chown(path.c_str(), kDatabaseUser, homeGroup()), 0);
        ASSERT_EQ(::chmod(path.c_str(), 02775), 0);
    }
    for (const std::string& path : {a_found, a_found + ".b4clone", a_found + ".b4clone/saved-data"})
        ASSERT_EQ(::lchown(path.c_str(), kDatabaseUser, homeGroup()), 0);
}

void HanaTest::restoreAs(uid_t a_writer, const std::string& a_restored, const std::string& a_found)
{
    if (a_writer == 0) {
        detach(job("root", a_restored), 4800);
        return;
    }
    ASSERT_EQ(runAsMember(a_writer, homeGroup(), {homeGroup()}, [&] {
                  detach(job("root", a_restored), 4800);
                  return fs::exists(a_found + "/saved-data") ? 0 : 1;
              }),
              0);
}

void HanaTest::putBackThroughALink(const std::string& a_hana, const std::string& a_link, const std::string& a_target,
                                   const std::string& a_found, const std::vector<std::string>& a_shared,
                                   bool a_library, std::string& a_mark)
{
    constexpr uid_t kLibraryUser = 3900002;
    const std::string product = m_dir.file("product");
    const std::string restored = a_link + a_found.substr(a_found.find("/db/"));
    fs::remove_all(product);
    fs::create_directories(product);
    ASSERT_EQ(::chmod(product.c_str(), 0755), 0);
    makeHome(product + "/Base", 0755);
    const uid_t writer = a_library ? kLibraryUser : 0;
    ASSERT_EQ(::chown((product + "/Base").c_str(), writer, homeGroup()), 0);
    fs::create_directories(fs::path(a_found).parent_path());
    ASSERT_EQ(::symlink(a_target.c_str(), a_link.c_str()), 0);
    makeRestoreIn(restored, a_hana);
    ASSERT_NO_FATAL_FAILURE(ownAsADatabasesFolders(a_hana, writer, a_shared, a_found));
    FakeExtendedAttributes unseen(false, true);
    ASSERT_NO_FATAL_FAILURE(restoreAs(writer, restored, a_found));
    ASSERT_EQ(readFile(a_found + "/saved-data"), "before the clone") << logText();
    const std::string mark = marksFolder() + "/" + markOf(a_found);
    ASSERT_NE(readFile(mark).find("path=" + restored + "\n"), std::string::npos) << readFile(mark);
    a_mark = marksFolder() + "/" + nextDeviceMarkOf(a_found);
    ASSERT_EQ(::rename(mark.c_str(), a_mark.c_str()), 0);
}

void HanaTest::putBackMarkedByFile(const std::string& a_restored, bool a_library, mode_t a_homeMode, mode_t a_umask)
{
    constexpr uid_t kLibraryUser = 3900002;
    const std::string home = m_dir.file("product/Base");
    const std::string hana = fs::path(a_restored).parent_path().string();
    for (const std::string& path : {hana, m_dir.file("product")})
        fs::remove_all(path);
    fs::create_directories(m_dir.file("product"));
    ASSERT_EQ(::chmod(m_dir.file("product").c_str(), 0755), 0);
    makeHome(home, a_library ? 0755 : a_homeMode);
    makeRestoreIn(a_restored, hana);
    if (a_library) {
        ASSERT_EQ(::chown(home.c_str(), kLibraryUser, homeGroup()), 0);
        for (const auto& entry : fs::recursive_directory_iterator(hana))
            ASSERT_EQ(::lchown(entry.path().c_str(), kLibraryUser, homeGroup()), 0);
        ASSERT_EQ(::chown(hana.c_str(), kLibraryUser, homeGroup()), 0);
        ASSERT_EQ(runAsMember(kLibraryUser, homeGroup(), {homeGroup()}, [&] {
                      ::umask(a_umask);
                      detach(job("root", a_restored), 4800);
                      return fs::exists(a_restored + "/saved-data") ? 0 : 1;
                  }),
                  0);
    } else {
        const mode_t was = ::umask(a_umask);
        detach(job("root", a_restored), 4800);
        ::umask(was);
    }
}

// Runs a_then once, as the removal first asks for the mount of the entry
// named a_name: after it looked at that entry, before it opens it. Answers
// as the kernel does: none for an entry gone since.
class AtTheMountOf : public MountIdReader {
public:
    AtTheMountOf(std::string a_name, std::function<void()> a_then)
        : m_name(std::move(a_name)), m_then(std::move(a_then)), m_use(*this)
    {
    }
    int mountId(int a_folder, const char* a_name) override
    {
        if (m_then && m_name == a_name)
            std::exchange(m_then, nullptr)();
        struct stat status;
        return ::fstatat(a_folder, a_name, &status, AT_SYMLINK_NOFOLLOW) == 0 ? 7 : -1;
    }

private:
    std::string m_name;
    std::function<void()> m_then;
    ScopedMountIdReader m_use;
};

// Attributes that run a_then once, as an attribute of the folder of inode
// a_inode is first read: when a removal judges that folder, once opened.
class AtTheAttributeOf : public FakeExtendedAttributes {
public:
    AtTheAttributeOf(bool a_seesTrusted, bool a_kept) : FakeExtendedAttributes(a_seesTrusted, a_kept) {}
    int get(int a_fd, const std::string& a_name, std::string& a_value) override
    {
        struct stat status;
        if (m_then && ::fstat(a_fd, &status) == 0 && status.st_ino == inode)
            std::exchange(m_then, nullptr)();
        return FakeExtendedAttributes::get(a_fd, a_name, a_value);
    }
    ino_t inode = 0;
    std::function<void()> m_then;
};

} // namespace

// Where the listing found the marks folder missing, not a folder or another
// user's, a folder is judged on the marks folder standing at its name when
// it is judged. A member of the home's group (root:G 3770; the test's user,
// in its own 0755 home, where the test runs as another) leaves a link to
// nowhere, a file or a FIFO at the name, or a folder of its own; job B lists
// the marks; the member takes its object away (not its folder); job A's
// first restore makes the marks folder (moving the member's folder aside),
// marks and puts its data back, after B's listing or once B's removal set
// out. The new marks folder would be given the link's inode number (as
// ext4 gives it) but that B holds the link. B keeps A's data, with
// attributes unsupported and where A runs without CAP_SYS_ADMIN.
TEST_F(HanaTest, AFolderIsJudgedOnTheMarksFolderStandingAtItsNameThen)
{
    const bool root = ::geteuid() == 0;
    const std::string home = m_dir.file("product/Base");
    const std::string hana = m_dir.file("hana");
    const std::string removed = hana + "/data";   // job B's clean-up path
    const std::string restored = removed + "/A";  // job A's data path
    enum Standing { Link, File, Fifo, Folder };
    struct Row {
        const char* what;
        Standing standing;  // what the member leaves at the marks folder's name
        bool aSees;         // A has CAP_SYS_ADMIN
        bool kept;          // the file system keeps extended attributes (B has the capability)
        bool setsOut;       // B's removal sets out before A restores (else B keeps its path whole
                            // while the marks it listed cannot be trusted, and judges it after)
    };
    const Row kRows[] = {
        {"a link to nowhere, attributes unsupported", Link, true, false, true},
        {"a link to nowhere, A without CAP_SYS_ADMIN", Link, false, true, true},
        {"a file, attributes unsupported", File, true, false, false},
        {"a FIFO, attributes unsupported", Fifo, true, false, false},
        {"the member's folder, A without CAP_SYS_ADMIN", Folder, false, true, true},
        {"the member's folder, attributes unsupported", Folder, true, false, false},
    };
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);  // a member reaches the home through it
    for (const Row& r : kRows)
        for (const bool atTheRemoval : {false, true}) {
            const std::string what =
                std::string(r.what) + (atTheRemoval ? ", A once B's removal set out" : ", A after B's listing");
            SCOPED_TRACE(what);
            if (atTheRemoval && !r.setsOut)
                continue;
            if (r.standing == Folder && !root) {
                std::cout << "[ SKIPPED ROW ] " << what << ": needs root (a member's folder in a home of root's)\n";
                continue;
            }
            for (const std::string& path : {hana, home, m_dir.file("b")})
                fs::remove_all(path);
            makeHome(home, root ? 03770 : 0755);
            const std::string name = marksFolder();
            ASSERT_EQ(asHomeMember([&] {
                          switch (r.standing) {
                          case Link:
                              return ::symlink("nowhere", name.c_str()) == 0 ? 0 : errno;
                          case File:
                              return ::close(::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)) == 0 ? 0
                                                                                                            : errno;
                          case Fifo:
                              return ::mkfifo(name.c_str(), 0644) == 0 ? 0 : errno;
                          case Folder:
                              return ::mkdir(name.c_str(), 0777) == 0 ? 0 : errno;
                          }
                          return EINVAL;
                      }),
                      0);
            makeRestoreIn(restored, removed);
            FakeExtendedAttributes attributes(true, r.kept);
            DbOptions a = job("root", restored);
            DbOptions b = job("", m_dir.file("b/data"), removed);  // its data path judged first: marks read then
            makeFile(b.dataDir + "/clone-data");
            bool ran = false;
            auto restoreA = [&] {
                if (r.standing != Folder) {
                    EXPECT_EQ(asHomeMember([&] { return ::unlink(name.c_str()) == 0 ? 0 : errno; }), 0);
                }
                attributes.seesTrusted_ = r.aSees;
                detach(a, 4800);
                attributes.seesTrusted_ = true;
                ran = true;
            };
            m_log.clear();
            detachBeside(b, atTheRemoval, restoreA);
            ASSERT_TRUE(ran) << logText();
            expectPutBackAndKept(restored, removed);
            EXPECT_FALSE(fs::exists(removed + "/x"));
            EXPECT_TRUE(m_log.contains("Removed the directory contents for the directory=[" + removed +
                                       "] retCode=0"));
        }
}

// A saved copy is put back only where no later clean-up, with or without
// CAP_SYS_ADMIN, can call it never restored, whatever a member of the
// home's group does. Not by a restore without the capability in a root:G
// 2770 home, which marks by a file alone that the member can take away by
// renaming the marks folder, or hide by putting an empty folder of its own
// in its place: job B, which sees attributes, would remove the data then.
// Nor by one with it whose mark file cannot be written where a clean-up
// without it trusts the marks folder. The copy stays, said at level -1, and
// B keeps it. Put back, unchanged: with the capability in a 2770 home
// (its attribute, or none on a file system that keeps none, where the
// marks folder is trusted by no clean-up), and without it in a 3770 home.
// Not with it in a 2770 home on a file system that refuses to set the
// attribute yet answers a read of one with "no such attribute", which B
// takes for a proof; put back in the other homes.
// A restores before B begins, or once B's removal set out.
TEST_F(HanaTest, ASavedCopyIsPutBackOnlyWhereNoLaterCleanUpCanCallItNeverRestored)
{
    const bool root = ::geteuid() == 0;
    const std::string home = m_dir.file("product/Base");
    const std::string hana = m_dir.file("hana");
    const std::string removed = hana + "/data";   // job B's clean-up path
    const std::string restored = removed + "/A";  // job A's data path
    enum Member { Nothing, Rename, Replace };
    struct Row {
        const char* what;
        mode_t home;
        bool aSees;    // A has CAP_SYS_ADMIN (B has it)
        bool kept;     // the file system keeps extended attributes
        bool full;     // A's mark file cannot be written
        Member member;  // what the member does once A restored
        bool putBack;
        bool readsNone = false;  // attributes unsupported, yet a read of one answers "no such attribute"
    };
    const Row kRows[] = {
        {"2770, A without CAP_SYS_ADMIN, the member renames the marks folder away", 02770, false, true, false, Rename,
         false},
        {"2770, A without CAP_SYS_ADMIN, the member puts an empty folder of its own in its place", 02770, false, true,
         false, Replace, false},
        {"2770, A without CAP_SYS_ADMIN, attributes unsupported", 02770, false, false, false, Rename, false},
        {"0755, A with CAP_SYS_ADMIN, its mark file not written", 0755, true, true, true, Nothing, false},
        {"2770, A with CAP_SYS_ADMIN, its mark file not written", 02770, true, true, true, Rename, true},
        {"2770, A with CAP_SYS_ADMIN, attributes unsupported", 02770, true, false, false, Rename, true},
        {"3770, A without CAP_SYS_ADMIN", 03770, false, true, false, Nothing, true},
        {"2770, A with CAP_SYS_ADMIN, attributes refused but read as missing, the member renames the marks folder "
         "away",
         02770, true, false, false, Rename, false, true},
        {"2770, A with CAP_SYS_ADMIN, attributes refused but read as missing, the member puts an empty folder of its "
         "own in its place",
         02770, true, false, false, Replace, false, true},
        {"0755, A with CAP_SYS_ADMIN, attributes refused but read as missing", 0755, true, false, false, Nothing, true,
         true},
        {"3770, A with CAP_SYS_ADMIN, attributes refused but read as missing", 03770, true, false, false, Nothing, true,
         true},
    };
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    for (const Row& r : kRows)
        for (const bool atTheRemoval : {false, true}) {
            const std::string what =
                std::string(r.what) + (atTheRemoval ? ", A once B's removal set out" : ", A before B");
            SCOPED_TRACE(what);
            if (r.home == 03770 && !root) {
                std::cout << "[ SKIPPED ROW ] " << what << ": needs root (a home of root's)\n";
                continue;
            }
            // B sees attributes: a 2770 home's marks prove nothing where the
            // file system keeps none, and B keeps its path whole, with no
            // removal to meet.
            const bool trusted = r.home != 02770 || r.kept || r.readsNone;
            if (atTheRemoval && !trusted)
                continue;
            for (const std::string& path : {hana, home, m_dir.file("b")})
                fs::remove_all(path);
            makeHome(home, r.home);
            makeRestoreIn(restored, removed);
            FakeExtendedAttributes attributes(true, r.kept);
            attributes.readsNone = r.readsNone;
            DbOptions a = job("root", restored);
            DbOptions b = job("", m_dir.file("b/data"), removed);
            makeFile(b.dataDir + "/clone-data");
            auto restoreA = [&] {
                {
                    FailingFileReplaceIO full;
                    full.failReplace = r.full;
                    attributes.seesTrusted_ = r.aSees;
                    detach(a, 4800);
                    attributes.seesTrusted_ = true;
                }
                const std::string taken = home + "/taken";
                if (r.member != Nothing) {
                    EXPECT_EQ(asHomeMember([&] {
                                  if (::rename(marksFolder().c_str(), taken.c_str()) != 0)
                                      return errno;
                                  return r.member == Replace && ::mkdir(marksFolder().c_str(), 0777) != 0 ? errno : 0;
                              }),
                              0);
                }
            };
            m_log.clear();
            if (atTheRemoval) {
                AtTheRemoval at(restoreA);
                detach(b);
            } else {
                restoreA();
                detach(b);
            }
            if (r.putBack) {
                EXPECT_TRUE(m_log.contains("Renamed the the file =[" + restored + ".b4clone] to [" + restored +
                                           "] successfully"))
                    << logText();
                EXPECT_EQ(readFile(restored + "/saved-data"), "before the clone") << logText();
                EXPECT_FALSE(loggedAt(-1, "Failed to mark [")) << logText();
            } else {
                EXPECT_TRUE(loggedAt(-1, "Failed to mark [" + restored + ".b4clone] as restored data: ")) << logText();
                EXPECT_TRUE(m_log.contains("; it is not put back to [" + restored +
                                           "], where a clean-up would remove it unmarked"));
                EXPECT_EQ(readFile(restored + ".b4clone/saved-data"), "before the clone") << logText();
                if (trusted) {
                    EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + restored + ".b4clone] in the directory=[" +
                                                removed + "]: it is a saved copy"))
                        << logText();
                }
            }
            EXPECT_EQ(fs::exists(removed + "/x"), !trusted) << logText();
        }
}

// The administrator's jobs, in each home the docs name (0755; root:G 2770;
// root:G 3770), with trusted attributes kept, unsupported, and refused yet
// read as missing (a file system that answers so), each run with
// and without CAP_SYS_ADMIN: system 1's clean-up while its data path is
// still in use (the unmount then fails), the retry once it is free, a
// second run, and the clean-up of a second system on the host whose
// clean-up path holds both. Production data stays, put back or as its saved
// copy, which a restore that cannot be marked for every later clean-up
// leaves, saying so; the clone's own folders go wherever that run can trust
// the marks (every home but 2770, and 2770 where it sees attributes).
TEST_F(HanaTest, TheAdministratorsJobsKeepProductionAndRemoveTheClonesOwn)
{
    const bool root = ::geteuid() == 0;
    const std::string home = m_dir.file("product/Base");
    const std::string hana = m_dir.file("hana");
    const std::string data1 = hana + "/S1/data", log1 = hana + "/S1/log";
    const std::string data2 = hana + "/S2/data", log2 = hana + "/S2/log";
    // Production as it stands: put back, or in its saved copy.
    auto production = [](const std::string& a_data) {
        return fs::exists(a_data + "/production") ? readFile(a_data + "/production")
                                                  : readFile(a_data + ".b4clone/production");
    };
    // What the file system does with extended attributes: keeps them,
    // refuses them, or refuses to set one yet reads it as missing.
    enum Attributes { Kept, Unsupported, ReadAsMissing };
    struct Case {
        mode_t home;
        Attributes attributes;
        bool first;  // the first two runs have CAP_SYS_ADMIN
        bool later;  // the later ones have it
    };
    std::vector<Case> cases;
    for (const mode_t home : {mode_t(0755), mode_t(02770), mode_t(03770)})
        for (const Attributes attributes : {Kept, Unsupported, ReadAsMissing})
            for (const bool first : {false, true})
                for (const bool later : {false, true})
                    cases.push_back({home, attributes, first, later});
    for (const Case& c : cases) {
        const std::string what =
            std::string(c.home == 0755 ? "a 0755 home" : c.home == 02770 ? "a 2770 home" : "a 3770 home") +
            (c.attributes == Kept          ? ", attributes kept"
             : c.attributes == Unsupported ? ", attributes unsupported"
                                           : ", attributes refused but read as missing") +
            (c.first ? ", the first runs with CAP_SYS_ADMIN" : ", the first runs without CAP_SYS_ADMIN") +
            (c.later ? ", the later ones with it" : ", the later ones without it");
        SCOPED_TRACE(what);
        if (c.home == 03770 && !root) {
            std::cout << "[ SKIPPED ROW ] " << what << ": needs root (a home of root's)\n";
            continue;
        }
        for (const std::string& path : {hana, home})
            fs::remove_all(path);
        makeHome(home, c.home);
        auto trustedBy = [&](bool a_sees) { return c.home != 02770 || (a_sees && c.attributes != Unsupported); };
        auto putBackBy = [&](bool a_sees) { return c.home != 02770 || (a_sees && c.attributes != ReadAsMissing); };
        FakeExtendedAttributes attributes(c.first, c.attributes == Kept);
        attributes.readsNone = c.attributes == ReadAsMissing;
        const DbOptions s1 = job("root", data1, log1);
        makeFile(data1 + ".b4clone/production", "production 1");
        makeFile(data1 + "/clone-data");  // the clone still there: its unmount fails
        makeFile(log1 + "/clone-log");
        m_log.clear();
        detach(s1);
        EXPECT_TRUE(loggedAt(0, "Keeping [" + data1 + "]: it is in use (not empty), so [" + data1 +
                                    ".b4clone] is not restored over it"))
            << logText();
        EXPECT_EQ(readFile(data1 + ".b4clone/production"), "production 1");
        EXPECT_EQ(fs::exists(log1), !trustedBy(c.first)) << logText();
        EXPECT_EQ(fs::exists(data1 + "/clone-data"), !trustedBy(c.first)) << logText();

        // The retry once the clone's file system is gone.
        fs::remove_all(data1);
        fs::create_directories(data1);
        makeFile(log1 + "/clone-log");
        m_log.clear();
        detach(s1);
        bool restored1 = putBackBy(c.first);
        EXPECT_EQ(m_log.contains("Renamed the the file =[" + data1 + ".b4clone] to [" + data1 + "] successfully"),
                  restored1)
            << logText();
        EXPECT_EQ(loggedAt(-1, "Failed to mark [" + data1 + ".b4clone] as restored data: "), !restored1)
            << logText();
        EXPECT_EQ(production(data1), "production 1") << logText();
        EXPECT_EQ(fs::exists(log1), !trustedBy(c.first)) << logText();

        // A second run.
        attributes.seesTrusted_ = c.later;
        makeFile(log1 + "/clone-log");
        m_log.clear();
        detach(s1);
        if (restored1) {
            EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + data1 + "]: ")) << logText();
        } else {
            restored1 = putBackBy(c.later);
            EXPECT_EQ(loggedAt(-1, "Failed to mark [" + data1 + ".b4clone] as restored data: "), !restored1)
                << logText();
        }
        EXPECT_EQ(production(data1), "production 1") << logText();
        EXPECT_EQ(fs::exists(data1 + "/production"), restored1);
        EXPECT_EQ(fs::exists(log1), !trustedBy(c.later)) << logText();

        // A second system on the host, whose clean-up path holds both.
        const DbOptions s2 = job("root", data2, hana);
        makeFile(data2 + ".b4clone/production", "production 2");
        fs::create_directories(data2);
        makeFile(log1 + "/clone-log");
        makeFile(log2 + "/clone-log");
        m_log.clear();
        detach(s2, 4800);
        EXPECT_EQ(production(data1), "production 1") << logText();
        EXPECT_EQ(production(data2), "production 2") << logText();
        EXPECT_EQ(fs::exists(data2 + "/production"), putBackBy(c.later)) << logText();
        EXPECT_EQ(fs::exists(log1), !trustedBy(c.later)) << logText();
        EXPECT_EQ(fs::exists(log2), !trustedBy(c.later)) << logText();
        EXPECT_EQ(m_log.contains("Cannot tell which directories were restored from their saved copies"),
                  !trustedBy(c.later))
            << logText();
    }
}

// A restore that keeps its saved copy has taken away what stood at the data
// path (the clone's empty folder) first: the level -1 line says that the
// data path is left absent and what puts it back, by its cause; the
// clean-up still returns true. Doing what it says puts the data back.
TEST_F(HanaTest, AKeptSavedCopySaysTheDataPathIsLeftAbsentAndWhatPutsItBack)
{
    const bool root = ::geteuid() == 0;
    const std::string home = m_dir.file("product/Base");
    const std::string data = m_dir.file("hana/data");
    const std::string trusted = "the marks can be trusted (the product's home root's and writable by no one else, "
                                "or root:<group> 3770)";
    enum Remedy { WithCapSysAdmin, Room, TrustedHome, ByHand };
    struct Row {
        const char* what;
        mode_t home;
        bool sees;       // this run has CAP_SYS_ADMIN
        bool kept;       // the file system keeps extended attributes
        bool readsNone;  // where it keeps none: a read answers "no such attribute"
        bool full;       // the mark file cannot be written
        std::string advice;
        Remedy remedy;
    };
    const Row kRows[] = {
        {"no CAP_SYS_ADMIN in a 2770 home", 02770, false, true, false, false,
         "a clean-up run with the host's CAP_SYS_ADMIN puts it back, or any run once " + trusted, WithCapSysAdmin},
        {"a full marks folder", 0755, true, true, false, true,
         "once the mark can be written (room made, an immutable flag cleared), the next clean-up run puts it back",
         Room},
        {"attributes refused but read as missing, in a 2770 home", 02770, true, false, true, false,
         "only a clean-up run once " + trusted +
             " puts it back: its file system refuses the attribute yet answers a read of it",
         TrustedHome},
        {"no CAP_SYS_ADMIN in a 2770 home, put back by hand", 02770, false, true, false, false,
         "a clean-up run with the host's CAP_SYS_ADMIN puts it back, or any run once " + trusted, ByHand},
    };
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        for (const std::string& path : {m_dir.file("hana"), home})
            fs::remove_all(path);
        makeHome(home, r.home);
        makeFile(data + ".b4clone/production", "production");
        fs::create_directories(data);  // the clone's, its file system gone
        FakeExtendedAttributes attributes(r.sees, r.kept);
        attributes.readsNone = r.readsNone;
        const DbOptions o = job("root", data);
        m_log.clear();
        {
            FailingFileReplaceIO full;
            full.failReplace = r.full;
            detach(o);  // true
        }
        EXPECT_FALSE(fs::exists(data)) << logText();
        EXPECT_EQ(readFile(data + ".b4clone/production"), "production");
        EXPECT_TRUE(loggedAt(-1, "Failed to mark [" + data + ".b4clone] as restored data: ")) << logText();
        EXPECT_TRUE(m_log.contains("; it is not put back to [" + data +
                                   "], where a clean-up would remove it unmarked, and [" + data +
                                   "] is left absent: " + r.advice))
            << logText();
        EXPECT_TRUE(m_log.contains("Removed the directory contents for the directory=[" + data + "] retCode=0"));

        // What the line says, or the administration guide's way by hand:
        // the mark file, the attribute, then mv -T; a member then takes
        // the mark file away, and a clean-up that sees attributes follows.
        if (r.remedy == WithCapSysAdmin)
            attributes.seesTrusted_ = true;
        if (r.remedy == TrustedHome) {
            ASSERT_EQ(::chmod(home.c_str(), root ? 03770 : 0755), 0);
        }
        if (r.remedy == ByHand) {
            const std::string copy = data + ".b4clone";
            std::ofstream(marksFolder() + "/" + markOf(copy)) << "job=4711\npath=" + data + "\n";
            attributes.seesTrusted_ = true;
            const int folder = ::open(copy.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            EXPECT_EQ(attributes.set(folder, "trusted.kxsnap.restored", "job=4711"), 0);
            ::close(folder);
            ASSERT_EQ(::renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, data.c_str(), RENAME_NOREPLACE), 0);
            EXPECT_EQ(asHomeMember([&] {
                          return ::rename(marksFolder().c_str(), (home + "/taken").c_str()) == 0 ? 0 : errno;
                      }),
                      0);
        }
        m_log.clear();
        detach(o);
        EXPECT_EQ(readFile(data + "/production"), "production") << logText();
        EXPECT_FALSE(fs::exists(data + ".b4clone"));
        if (r.remedy == ByHand) {
            EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + data + "]: job 4711 restored it from its saved copy "
                                    "(mark [trusted.kxsnap.restored])"))
                << logText();
        }
    }
}

namespace {

// The host's mount table, read once a_then has run (once): as a clean-up's
// check reads it, before it walks the path.
class AtTheMountTable : public FakeMountTable {
public:
    explicit AtTheMountTable(std::function<void()> a_then) : m_then(std::move(a_then))
    {
        load(readFile("/proc/self/mounts"));
    }
    bool read(std::vector<KxMntEntry>& a_entries) override
    {
        if (m_then)
            std::exchange(m_then, nullptr)();
        return FakeMountTable::read(a_entries);
    }

private:
    std::function<void()> m_then;
};

} // namespace

// A restore that puts its data back where another clean-up's removal is at
// work, job A's data path in job B's clean-up path, or B's path itself: the
// removal met the clone's folder there, and the restored one took its place
// before the removal opened it (116, ESTALE) or before it took the emptied
// folder away (39, ENOTEMPTY); or the clone's data path was a link, which
// the restored folder replaced before the removal unlinked it (116); or B's
// check found nothing there (A had taken the clone's empty folder away) and
// A's data was back before the removal (116). The removal fails there, and
// the log says which folder was left and why, as a "Keeping" line does.
// Where A took the clone's folder away before B opened it and put its data
// back after B, nothing failed: B ends with 0. A's saved copy may be a link
// (its data path was one): put back before B opened the clone's folder
// (116) or before B took it away emptied (20, ENOTDIR), it is named too.
TEST_F(HanaTest, AFolderARestorePutBackWhereTheRemovalWasAtWorkIsNamed)
{
    const std::string hana = m_dir.file("hana");
    const std::string removed = hana + "/data";   // job B's clean-up path, or its folder
    const std::string restored = removed + "/A";  // job A's data path
    enum When {
        AtTheOpening,    // A restores once B looked at the clone's folder, before B opens it
        AtTheJudgement,  // as B judges the clone's folder, opened, before B empties it
        AfterTheCheck,   // once B's check walked its path
        AfterTheWalk,    // A takes the clone's folder away before B's check walks, restores after it
        AfterB,          // A takes the clone's folder away before B opens it, restores after B
    };
    struct Row {
        const char* what;
        bool itself;  // B's clean-up path is A's data path, not the folder that holds it
        bool link;    // the clone's data path is a link to its mount, not a folder
        bool savedLink;  // A's saved copy is a link to its data, not a folder
        When when;
        int error;    // B's retCode
        const char* why;  // how the "Keeping" line ends, before "(<error>)"; nullptr: no line
    };
    const Row kRows[] = {
        {"restored before B opened the clone's folder", false, false, false, AtTheOpening, ESTALE,
         "it took the place of the directory being removed"},
        {"restored before B took the emptied folder away", false, false, false, AtTheJudgement, ENOTEMPTY,
         "it took the place of the directory being removed"},
        {"B's path, a link, restored once B checked it", true, true, false, AfterTheCheck, ESTALE,
         "it took the place of the link being removed"},
        {"B's path, which B's check found missing, restored before the removal", true, false, false, AfterTheWalk,
         ESTALE, "it was put there after the check found nothing"},
        {"the clone's folder taken away before B opened it, restored after B", false, false, false, AfterB, 0,
         nullptr},
        {"a link restored before B opened the clone's folder", false, false, true, AtTheOpening, ESTALE,
         "it took the place of the directory being removed"},
        {"a link restored before B took the emptied folder away", false, false, true, AtTheJudgement, ENOTDIR,
         "it took the place of the directory being removed"},
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        // No mark listed as B begins: B's removal is the first to meet A.
        fs::remove_all(hana);
        fs::remove_all(marksFolder());
        makeRestoreIn(restored, removed);
        if (r.link) {
            fs::remove(restored);
            fs::create_directories(m_dir.file("mnt"));
            fs::create_directory_symlink(m_dir.file("mnt"), restored);
        }
        if (r.savedLink) {
            fs::remove_all(hana + "/production");
            fs::create_directories(hana + "/production");
            fs::rename(restored + ".b4clone/saved-data", hana + "/production/saved-data");
            fs::remove(restored + ".b4clone");
            fs::create_directory_symlink(hana + "/production", restored + ".b4clone");
        }
        AtTheAttributeOf attributes(true, true);
        const DbOptions a = job("root", restored);
        const DbOptions b = job("", "", r.itself ? restored : removed);
        bool ran = false;
        auto restoreA = [&] {
            detach(a, 4800);
            ran = true;
        };
        auto takeAway = [&] { ASSERT_EQ(::rmdir(restored.c_str()), 0); };  // as A's restore does first
        m_log.clear();
        switch (r.when) {
        case AtTheOpening: {
            AtTheMountOf at("A", restoreA);
            detach(b);
            break;
        }
        case AtTheJudgement: {
            struct stat clone;
            ASSERT_EQ(::lstat(restored.c_str(), &clone), 0);
            attributes.inode = clone.st_ino;
            attributes.m_then = restoreA;
            detach(b);
            break;
        }
        case AfterTheCheck: {
            AtTheCheck at(restoreA);
            detach(b);
            break;
        }
        case AfterTheWalk: {
            AtTheMountTable walk(takeAway);
            AtTheCheck at(restoreA);
            detach(b);
            break;
        }
        case AfterB: {
            {
                AtTheMountOf at("A", takeAway);
                detach(b);
            }
            restoreA();
            break;
        }
        }
        ASSERT_TRUE(ran);
        EXPECT_EQ(readFile(restored + "/saved-data"), "before the clone") << logText();
        EXPECT_EQ(fs::exists(removed + "/x"), r.itself);
        const std::string keeping = r.itself ? "Keeping the directory=[" + restored + "]: "
                                             : "Keeping the directory=[" + restored + "] in the directory=[" +
                                                   removed + "]: ";
        if (r.why) {
            // A link carries no attribute: its mark is a file named by its device and inode.
            struct stat now{};
            ::lstat(restored.c_str(), &now);
            const std::string mark = r.savedLink ? marksFolder() + "/" + std::to_string(now.st_dev) + "-" +
                                                       std::to_string(now.st_ino)
                                                 : "trusted.kxsnap.restored";
            EXPECT_TRUE(loggedAt(0, keeping + "job 4800 restored it from its saved copy (mark [" + mark + "]); " +
                                        r.why + " (" + errorText(r.error) + ")"))
                << logText();
        } else {
            EXPECT_FALSE(m_log.contains(keeping)) << logText();
        }
        EXPECT_TRUE(m_log.contains("Removed the directory contents for the directory=[" + b.cleanupPath1 +
                                   "] retCode=" + std::to_string(r.error)))
            << logText();
    }
}

// The administrator moved the marks elsewhere and left a link of root's at
// the marks folder's name that the trust rule takes. A later restore marks
// there, not in a folder of its own in the link's place: the marks listed
// before stay the marks, both for a later clean-up (job 4800's data,
// restored and marked before the move) and for one that listed them
// through the link before the restore (job 4801's). Run as another user,
// the link is that user's and relative: a clean-up run as root judges an
// absolute one of that user's from "/" and refuses it, so no restore of
// that user's marks through it.
TEST_F(HanaTest, MarksMovedBehindALinkOfRootsStayTheMarks)
{
    const std::string removed = m_dir.file("hana/data");  // job B's clean-up path
    const std::string earlier = removed + "/A0", restored = removed + "/A1";
    const std::string moved = m_dir.file("state/marks");
    for (const bool beside : {false, true}) {
        SCOPED_TRACE(beside ? "A1 restores once B listed the marks" : "A1 restores before B");
        for (const std::string& path : {m_dir.file("hana"), m_dir.file("product/Base"), m_dir.file("state")})
            fs::remove_all(path);
        makeFile(earlier + ".b4clone/saved-data", "A0 before the clone");
        fs::create_directories(earlier);
        makeFile(restored + ".b4clone/saved-data", "A1 before the clone");
        fs::create_directories(restored);
        makeFile(removed + "/x/clone-data");
        DbOptions a = job("root", earlier);
        detach(a, 4800);
        ASSERT_EQ(readFile(earlier + "/saved-data"), "A0 before the clone");
        fs::create_directories(m_dir.file("state"));
        ASSERT_EQ(::rename(marksFolder().c_str(), moved.c_str()), 0);
        ASSERT_EQ(::symlink(::geteuid() == 0 ? moved.c_str() : "../../state/marks", marksFolder().c_str()), 0);
        a.dataDir = restored;
        DbOptions b = job("", m_dir.file("b/data"), removed);  // its data path judged first: marks read then
        makeFile(b.dataDir + "/clone-data");
        m_log.clear();
        if (beside) {
            AtTheCheck at([&] { detach(a, 4801); });
            detach(b);
        } else {
            detach(a, 4801);
            detach(b);
        }
        EXPECT_FALSE(m_log.contains("Moved [")) << logText();
        EXPECT_TRUE(fs::is_symlink(marksFolder()));
        EXPECT_EQ(readFile(earlier + "/saved-data"), "A0 before the clone") << logText();
        EXPECT_EQ(readFile(restored + "/saved-data"), "A1 before the clone") << logText();
        EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + restored + "] in the directory=[" + removed +
                                    "]: job 4801 restored it from its saved copy (mark [" + moved + "/"))
            << logText();
        EXPECT_FALSE(fs::exists(removed + "/x")) << logText();
    }
}

// A clean-up that sees trusted attributes finds none on a folder a restore
// without CAP_SYS_ADMIN put back, marked by its file in the trusted marks
// folder; the clean-up's look at the marks folder found no descriptor left.
// A marks folder it could not look at holds no proof that the folder was
// never restored.
TEST_F(HanaTest, AMarksFolderThatCouldNotBeLookedAtProvesNoAbsence)
{
    detach(job("root", m_dir.file("data")), 4800);  // without CAP_SYS_ADMIN: marked by its file alone
    ASSERT_EQ(readFile(m_dir.file("data/saved-data")), "before the clone") << logText();
    // Seen, and given back as soon as the marks were looked at: the
    // attribute is read next.
    class GivenBackAtTheAttribute : public FakeExtendedAttributes {
    public:
        GivenBackAtTheAttribute() : FakeExtendedAttributes(true, true) {}
        int get(int a_fd, const std::string& a_name, std::string& a_value) override
        {
            giveBack();
            return FakeExtendedAttributes::get(a_fd, a_name, a_value);
        }
        void giveBack()
        {
            for (const int fd : taken)
                ::close(fd);
            taken.clear();
            if (saved.rlim_cur != 0)
                ::setrlimit(RLIMIT_NOFILE, &saved);
        }
        std::vector<int> taken;
        struct rlimit saved{};
    } attributes;
    const int data = ::open(m_dir.file("data").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(data, 0);
    std::string job, why;
    // Read whole, it is found (and the sanitizers have learnt the types
    // they check, through a pipe, before the descriptors run out).
    EXPECT_EQ(clonecleanup::findRestoreMark(data, job, why), clonecleanup::RestoreMark::Found) << why;
    struct rlimit limit;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    attributes.saved = limit;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        attributes.taken.push_back(fd);
    const clonecleanup::RestoreMark mark = clonecleanup::findRestoreMark(data, job, why);
    attributes.giveBack();
    ::close(data);
    EXPECT_EQ(mark, clonecleanup::RestoreMark::Unknown) << why;
    EXPECT_NE(why.find(marksFolder()), std::string::npos) << why;
}

// A mark under the next device number whose path cannot be walked for want
// of descriptors (the mark itself still opens) is one that cannot be told,
// not one that leads elsewhere: the folder is kept, and says why.
TEST_F(HanaTest, AMarksPathThatCannotBeWalkedForWantOfDescriptorsLeavesItUntold)
{
    std::string restored = m_dir.file("deep");
    for (int level = 0; level < 80; ++level)
        restored += "/d" + std::to_string(level);
    restored += "/A";
    makeFile(restored + ".b4clone/saved-data", "before the clone");
    fs::create_directories(restored);
    detach(job("root", restored), 4800);  // without CAP_SYS_ADMIN: marked by its file alone
    ASSERT_EQ(readFile(restored + "/saved-data"), "before the clone") << logText();
    const std::string mark = marksFolder() + "/" + nextDeviceMarkOf(restored);
    ASSERT_EQ(::rename((marksFolder() + "/" + markOf(restored)).c_str(), mark.c_str()), 0);
    // A few descriptors left as the attribute is read: enough to open the
    // mark, not to walk its 80 folders.
    class FewLeftAtTheAttribute : public FakeExtendedAttributes {
    public:
        FewLeftAtTheAttribute() : FakeExtendedAttributes(true, true) {}
        ~FewLeftAtTheAttribute() override { giveBack(); }
        int get(int a_fd, const std::string& a_name, std::string& a_value) override
        {
            if (starve && taken.empty()) {
                for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
                    taken.push_back(fd);
                for (int left = 0; left < 16 && !taken.empty(); ++left) {
                    ::close(taken.back());
                    taken.pop_back();
                }
            }
            return FakeExtendedAttributes::get(a_fd, a_name, a_value);
        }
        void giveBack()
        {
            for (const int fd : taken)
                ::close(fd);
            taken.clear();
            if (saved.rlim_cur != 0)
                ::setrlimit(RLIMIT_NOFILE, &saved);
        }
        bool starve = false;
        std::vector<int> taken;
        struct rlimit saved{};
    } attributes;
    const int data = ::open(restored.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(data, 0);
    std::string job, why;
    EXPECT_EQ(clonecleanup::findRestoreMark(data, job, why), clonecleanup::RestoreMark::Found) << why;
    struct rlimit limit;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    attributes.saved = limit;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    attributes.starve = true;
    const clonecleanup::RestoreMark found = clonecleanup::findRestoreMark(data, job, why);
    attributes.giveBack();
    ::close(data);
    EXPECT_EQ(found, clonecleanup::RestoreMark::Unknown) << why;
    EXPECT_NE(why.find("the path in [" + mark + "] cannot be walked: "), std::string::npos) << why;
    EXPECT_NE(why.find(std::strerror(EMFILE)), std::string::npos) << why;
}

// Two first restores at once, where something not a folder of ours stands at
// the marks folder's name (a member's link in a 3770 home; here a link to
// nowhere): A2 looked at it and is about to swap its own new folder in; A1
// comes to mark meanwhile. A1 waits for A2's lock, and only then looks,
// marks and puts its data back: no swap takes A1's marks folder, with A1's
// mark, away from the name (B, which sees no attribute, A1 being without
// CAP_SYS_ADMIN, would then remove A1's data). A2 is held, by the tracer, at
// the swap, and let go as A1 first waits.
TEST_F(HanaTest, ARestoreSwappingItsMarksFolderInLeavesAnotherRestoresInPlace)
{
    const std::string removed = m_dir.file("hana/data");  // job B's clean-up path
    const std::string first = removed + "/A1", second = removed + "/A2";
    for (const std::string& data : {first, second}) {
        makeFile(data + ".b4clone/saved-data", data + " before the clone");
        fs::create_directories(data);
    }
    makeFile(removed + "/x/clone-data");
    fs::create_directories(m_dir.file("product/Base"));
    ASSERT_EQ(::symlink("nowhere", marksFolder().c_str()), 0);
    DbOptions a = job("root", "");
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    constexpr int kUntraced = 77;
    if (child == 0) {
        // A tracee whose tracer ends runs on, into the test's folder.
        if (!diesWithParent(parent))
            ::_exit(1);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(kUntraced);
        ::raise(SIGSTOP);
        a.dataDir = second;
        detach(a, 4802);
        ::_exit(0);
    }
    struct Ended {
        pid_t child;
        ~Ended()
        {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    } ended{child};
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kUntraced)
        GTEST_SKIP() << "this process may not trace its child";
    ASSERT_TRUE(WIFSTOPPED(status));
    ASSERT_EQ(::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD), 0) << std::strerror(errno);
    bool atTheSwap = false;
    while (!atTheSwap) {
        ASSERT_EQ(::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr), 0) << std::strerror(errno);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSTOPPED(status)) << "A2 ended before it swapped";
        if (WSTOPSIG(status) != (SIGTRAP | 0x80))
            continue;
        struct __ptrace_syscall_info call{};
        ASSERT_GT(::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof(call), &call), 0) << std::strerror(errno);
        atTheSwap = call.op == PTRACE_SYSCALL_INFO_ENTRY && call.entry.nr == SYS_renameat2 &&
                    call.entry.args[4] == RENAME_EXCHANGE;
    }
    // A1's waits: the first lets A2 go on (this thread is its tracer).
    class LettingGo : public Clock {
    public:
        explicit LettingGo(pid_t a_child) : m_child(a_child), m_use(*this) {}
        std::chrono::steady_clock::time_point now() override { return {}; }
        std::time_t time() override { return 1700000000; }
        void sleep(std::chrono::milliseconds) override
        {
            if (waits++ == 0)
                detached = ::ptrace(PTRACE_DETACH, m_child, nullptr, nullptr) == 0;
        }
        int waits = 0;
        bool detached = false;

    private:
        pid_t m_child;
        ScopedClock m_use;
    };
    {
        LettingGo clock(child);
        a.dataDir = first;
        detach(a, 4801);
        ASSERT_TRUE(clock.detached) << "A1 did not wait for A2's lock";
    }
    ASSERT_EQ(readFile(first + "/saved-data"), first + " before the clone") << logText();
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(readFile(second + "/saved-data"), second + " before the clone");

    FakeExtendedAttributes attributes(true, true);  // B sees attributes; A1 and A2 set none
    const DbOptions b = job("", "", removed);
    m_log.clear();
    detach(b);
    for (const std::string& data : {first, second})
        EXPECT_EQ(readFile(data + "/saved-data"), data + " before the clone") << logText();
    EXPECT_FALSE(fs::exists(removed + "/x")) << logText();
}

// A clean-up that sees trusted attributes, on a file system that keeps
// them, judges a folder without one by the marks folder alone; there a
// name only another user could have made, or anything but a regular file,
// is no mark. A member of a root:G 2770 home puts its own folder in the
// marks folder's place (or, in root's made writable by the group, its own
// entries) with names of the inode numbers of the folders above job B's
// clean-up path: an empty file, a folder or a link, under its device number
// and another; or it puts a file of its own in the marks folder's place.
// B removes the clone's own, and keeps job A's restored data, marked by its
// attribute. A mark of root's keeps its folder in root's marks folder of a
// home made 2770 after a restore without CAP_SYS_ADMIN marked by its file
// alone, and in the member's folder where no one else may write it, it has
// one name and its path leads to that folder.
TEST_F(HanaTest, ANameOnlyAnotherUserCouldHaveMadeIsNoMark)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (a home of root's, a member's process)";
    const std::string home = m_dir.file("product/Base");
    const std::string hana = m_dir.file("hana");
    const std::string restored = hana + "/data/A";  // job A's data path, in B's clean-up path
    enum Planted { None, File, Folder, Link, Forged };
    enum Marks { Members, MembersFile, RootsGroupWritable, Roots };
    struct Row {
        const char* what;
        Planted planted;  // what the member makes at each name
        Marks marks;      // the marks folder B lists
        bool aSees;       // A restored with CAP_SYS_ADMIN in the 2770 home (else without it, in a 0755 one)
        bool rootsCopy;   // root's copy of A's mark file stands in the member's folder
    };
    const Row kRows[] = {
        {"empty files in the member's marks folder", File, Members, true, false},
        {"folders in the member's marks folder", Folder, Members, true, false},
        {"links in the member's marks folder", Link, Members, true, false},
        {"marks the member wrote as a restore would, in its marks folder", Forged, Members, true, false},
        {"marks the member wrote as a restore would, in root's marks folder made writable by the group", Forged,
         RootsGroupWritable, true, false},
        {"the member's file in the marks folder's place", None, MembersFile, true, false},
        {"the member's empty files in root's marks folder made writable by the group", File, RootsGroupWritable,
         true, false},
        {"root's mark of a restore without CAP_SYS_ADMIN, in root's marks folder", None, Roots, false, false},
        {"root's mark of a restore without CAP_SYS_ADMIN, one name, copied into the member's marks folder", File,
         Members, false, true},
    };
    auto numbers = [](const std::string& a_path) {
        struct stat status;
        EXPECT_EQ(::lstat(a_path.c_str(), &status), 0) << a_path;
        return std::make_pair(std::to_string(status.st_dev), std::to_string(status.st_ino));
    };
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);  // a member reaches the home through it
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        for (const std::string& path : {hana, home})
            fs::remove_all(path);
        makeHome(home, r.aSees ? 02770 : 0755);
        makeRestoreIn(restored, hana);
        FakeExtendedAttributes attributes(r.aSees, true);
        detach(job("root", restored), 4800);
        ASSERT_EQ(readFile(restored + "/saved-data"), "before the clone") << logText();
        ASSERT_EQ(::chmod(home.c_str(), 02770), 0);
        const std::string mark = marksFolder() + "/" + markOf(restored);
        const std::string rootsCopy = readFile(mark);
        if (r.marks == Members || r.marks == MembersFile) {
            EXPECT_EQ(asHomeMember([&] {
                          const std::string name = marksFolder();
                          if (::rename(name.c_str(), (home + "/taken").c_str()) != 0)
                              return errno;
                          if (r.marks == MembersFile)
                              return ::close(::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)) == 0 ? 0
                                                                                                             : errno;
                          return ::mkdir(name.c_str(), 0770) == 0 ? 0 : errno;
                      }),
                      0);
        } else if (r.marks == RootsGroupWritable) {
            ASSERT_EQ(::chmod(marksFolder().c_str(), 02770), 0);
        }
        if (r.rootsCopy)
            std::ofstream(mark) << rootsCopy;
        // The folders above the clean-up path, the temporary folder's and "/".
        const auto temporary = numbers(m_dir.path()), top = numbers("/");
        const std::pair<std::string, std::string> kNames[] = {
            {temporary.first + "-" + temporary.second, m_dir.path()},
            {"1-" + temporary.second, m_dir.path()},
            {"1-" + top.second, "/"},
        };
        for (const auto& named : kNames) {
            const std::string& folder = named.second;  // a lambda cannot take a structured binding in C++17
            const std::string planted = marksFolder() + "/" + named.first;
            if (r.planted == None || fs::exists(planted))
                continue;
            EXPECT_EQ(asHomeMember([&] {
                          switch (r.planted) {
                          case File:
                              return ::close(::open(planted.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)) == 0
                                         ? 0
                                         : errno;
                          case Folder:
                              return ::mkdir(planted.c_str(), 0755) == 0 ? 0 : errno;
                          case Link:
                              return ::symlink(mark.c_str(), planted.c_str()) == 0 ? 0 : errno;
                          case Forged: {
                              std::ofstream(planted) << "job=1\npath=" << folder << "\n";
                              return fs::exists(planted) ? 0 : ENOENT;
                          }
                          case None:
                              break;
                          }
                          return EINVAL;
                      }),
                      0);
        }
        attributes.seesTrusted_ = true;
        cleanUpHolding(hana);
        EXPECT_FALSE(m_log.contains("Keeping the directory=[" + hana + "]:")) << logText();
        EXPECT_EQ(readFile(restored + "/saved-data"), "before the clone") << logText();
        EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + restored + "] in the directory=[" + hana +
                                    "]: job 4800 restored it from its saved copy (mark [" +
                                    (r.aSees ? std::string("trusted.kxsnap.restored]") : mark + "]")))
            << logText();
    }
}

// The library's own user of another run (not root: its marks are another
// user's to root) restores job A's data in a home of its own, and the data
// is put back; in a root:G 3770 home, where a restore of root's would move
// its marks folder aside, it keeps its saved copy, and a run of root's puts
// it back. Root's later clean-up of a path holding it keeps it, with
// CAP_SYS_ADMIN on a file system that keeps extended attributes (the data
// the library's user put back carries none: that run could not set it) or
// without it.
TEST_F(HanaTest, DataTheLibrarysUserOfAnotherRunPutBackIsKeptByRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (a home of root's, a process of another user)";
    constexpr uid_t kLibraryUser = 3900002;
    const std::string product = m_dir.file("product");
    const std::string home = product + "/Base";
    const std::string hana = m_dir.file("hana");  // the library's user's, B's clean-up path
    const std::string restored = hana + "/A";
    struct Row {
        const char* what;
        bool rootsHome;  // a root:G 3770 home, else the library's user's own (0755)
        bool sees;       // root's clean-up has CAP_SYS_ADMIN
    };
    const Row kRows[] = {
        {"a root:G 3770 home, root's clean-up with CAP_SYS_ADMIN", true, true},
        {"a root:G 3770 home, root's clean-up without it", true, false},
        {"the library's user's own home, root's clean-up with CAP_SYS_ADMIN", false, true},
        {"the library's user's own home, root's clean-up without it", false, false},
    };
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        for (const std::string& path : {product, hana})
            fs::remove_all(path);
        fs::create_directories(product);
        ASSERT_EQ(::chmod(product.c_str(), 0755), 0);
        makeHome(home, r.rootsHome ? 03770 : 0755);
        if (!r.rootsHome) {
            ASSERT_EQ(::chown(home.c_str(), kLibraryUser, homeGroup()), 0);
        }
        makeRestoreIn(restored, hana);
        for (const auto& entry : fs::recursive_directory_iterator(hana))
            ASSERT_EQ(::lchown(entry.path().c_str(), kLibraryUser, homeGroup()), 0);
        ASSERT_EQ(::chown(hana.c_str(), kLibraryUser, homeGroup()), 0);
        FakeExtendedAttributes attributes(false, true);
        EXPECT_EQ(runAsMember(kLibraryUser, homeGroup(), {homeGroup()}, [&] {
                      FakeCommandRunner host;
                      host.otherwise({0, "", ""});
                      SMVolSnapInfo record = cloneRecord({{38, job("root", restored).text()}}, 4800);
                      return detachHana(record) && fs::exists(restored + "/saved-data") ? 0 : 1;
                  }),
                  r.rootsHome ? 1 : 0);
        attributes.seesTrusted_ = r.sees;
        if (r.rootsHome) {
            EXPECT_EQ(readFile(restored + ".b4clone/saved-data"), "before the clone");
            EXPECT_FALSE(fs::exists(marksFolder()));
            detach(job("root", restored), 4800);
        }
        ASSERT_EQ(readFile(restored + "/saved-data"), "before the clone");
        m_log.clear();
        detach(job("", "", hana));
        EXPECT_EQ(readFile(restored + "/saved-data"), "before the clone") << logText();
        // With the capability, or with root's marks, the marks are judged,
        // and the clone's own goes.
        EXPECT_EQ(fs::exists(hana + "/x"), !r.sees && !r.rootsHome) << logText();
        EXPECT_EQ(loggedAt(0, "Keeping the directory=[" + restored + "] in the directory=[" + hana +
                                  "]: job 4800 restored it from its saved copy (mark ["),
                  r.sees || r.rootsHome)
            << logText();
    }
}

// The library's own user of another run restores job A's data in a home of
// its own and marks it by its file alone (it cannot set the attribute);
// root's later clean-up, with CAP_SYS_ADMIN on a file system that keeps
// attributes, keeps it wherever that user could have put it back: whoever
// owns A and the folders on the way down to it (the database's user), and
// however many names the mark has. That user's reach is the folder A lies
// in: where that user may not write it (not a member of its group as the
// account database says, an ACL that lets it only read), the mark keeps
// nothing; an ACL naming that user or a group of its, under an empty mask,
// leaves it the others' bits of the folder's mode, as the kernel does. A
// member of the folders' group renames A, or a folder on its way, and may
// make an empty folder of its own at the old name: A is still known by its
// inode number and birth time, where only that user named the mark (in its
// own marks folder no one else may write), and kept wherever it now lies;
// a mark whose birth time is another's, or one in a marks folder the group
// may write, where its name may be the member's, keeps nothing moved.
TEST_F(HanaTest, AnotherUsersMarkKeepsWhatThatUserCouldHavePutBack)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (a process of another user, folders of a third)";
    constexpr uid_t kLibraryUser = 3900002, kDatabaseUser = 1001;
    constexpr gid_t kLibrarysGroup = 3900101;  // a group of the library's user's, not the home's
    const std::string product = m_dir.file("product");
    const std::string home = product + "/Base";
    const std::string hana = m_dir.file("hana");  // the library's user's, B's clean-up path
    enum Acl { NoAcl, AclWrites, AclReads, UserEmptyMask, GroupEmptyMask };
    enum Moved { Stays, Renamed, RenamedRemade, WayRenamed, WayRenamedRemade };
    struct Row {
        const char* what;
        const char* below;  // the folders of the database's user between the clean-up path and A
        uid_t owner;        // A's
        bool secondName;    // the mark has another name elsewhere on its file system
        bool member;        // the account database has the library's user in the home's group
        Acl acl;            // given to the folder A lies in after the restore (an empty mask: before it)
        bool kept;
        mode_t umask = 022;    // the library's user's run's
        bool untold = false;   // the account database cannot tell whether that user is a member
        Moved moved = Stays;   // what a member of the home's group does after the restore
        bool otherBirth = false;     // the mark's birth time is not A's
        bool groupsMarks = false;    // the library's user's marks folder writable by the home's group
    };
    const Row kRows[] = {
        {"A of the library's user's in its folder", "", kLibraryUser, false, true, NoAcl, true},
        {"A of the library's user's in its folder, its mark writable by that user's group (umask 002)", "",
         kLibraryUser, false, true, NoAcl, true, 002},
        {"A of the library's user's in its folder, its mark with a second name", "", kLibraryUser, true, true,
         NoAcl, true},
        {"A of the database's user in the library's user's folder", "", kDatabaseUser, false, true, NoAcl, true},
        {"A of the database's user two levels under folders of that user's (2775, the home's group)", "/B/C",
         kDatabaseUser, false, true, NoAcl, true},
        {"A two levels down, its mark with a second name", "/B/C", kDatabaseUser, true, true, NoAcl, true},
        {"A two levels down, its folder's ACL letting the library's user write it (not a member)", "/B/C",
         kDatabaseUser, false, false, AclWrites, true},
        {"A two levels down, the library's user not a member of its folder's group", "/B/C", kDatabaseUser, false,
         false, NoAcl, false},
        {"A two levels down, whether the library's user is a member of its folder's group cannot be told", "/B/C",
         kDatabaseUser, false, false, NoAcl, true, 022, true},
        {"A two levels down, its folder's ACL letting the library's user only read it", "/B/C", kDatabaseUser,
         false, false, AclReads, false},
        {"A two levels down, its folder 0707 with an ACL naming the library's user, its mask empty", "/B/C",
         kDatabaseUser, false, false, UserEmptyMask, true},
        {"A two levels down, its folder 0707 with an ACL naming a group of that user's, its mask empty", "/B/C",
         kDatabaseUser, false, false, GroupEmptyMask, true},
        {"A two levels down, renamed by a member", "/B/C", kDatabaseUser, false, true, NoAcl, true, 022, false,
         Renamed},
        {"A two levels down, renamed by a member, an empty folder of the member's at its name", "/B/C",
         kDatabaseUser, false, true, NoAcl, true, 022, false, RenamedRemade},
        {"A two levels down, the folder that holds it renamed by a member", "/B/C", kDatabaseUser, false, true, NoAcl,
         true, 022, false, WayRenamed},
        {"A two levels down, the folder that holds it renamed by a member, an empty one of the member's at its name",
         "/B/C", kDatabaseUser, false, true, NoAcl, true, 022, false, WayRenamedRemade},
        {"A two levels down, renamed by a member, its mark with a second name", "/B/C", kDatabaseUser, true, true,
         NoAcl, true, 022, false, Renamed},
        {"A two levels down, renamed by a member, its mark's birth time another", "/B/C", kDatabaseUser, false, true,
         NoAcl, false, 022, false, Renamed, true},
        {"A two levels down, not moved, its mark's birth time another", "/B/C", kDatabaseUser, false, true, NoAcl,
         false, 022, false, Stays, true},
        {"A two levels down, renamed by a member, the marks folder writable by the home's group", "/B/C",
         kDatabaseUser, false, true, NoAcl, false, 022, false, Renamed, false, true},
    };
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        for (const std::string& path : {product, hana, m_dir.file("second")})
            fs::remove_all(path);
        fs::create_directories(product);
        ASSERT_EQ(::chmod(product.c_str(), 0755), 0);
        makeHome(home, 0755);
        ASSERT_EQ(::chown(home.c_str(), kLibraryUser, homeGroup()), 0);
        const std::string folder = hana + r.below;
        const std::string restored = folder + "/A";
        makeRestoreIn(restored, hana);
        for (const auto& entry : fs::recursive_directory_iterator(hana))
            ASSERT_EQ(::lchown(entry.path().c_str(), kLibraryUser, homeGroup()), 0);
        ASSERT_EQ(::chown(hana.c_str(), kLibraryUser, homeGroup()), 0);
        for (std::string step = folder; step != hana; step = fs::path(step).parent_path().string()) {
            ASSERT_EQ(::chown(step.c_str(), kDatabaseUser, homeGroup()), 0);
            ASSERT_EQ(::chmod(step.c_str(), 02775), 0);
        }
        for (const std::string& path : {restored, restored + ".b4clone", restored + ".b4clone/saved-data"})
            ASSERT_EQ(::lchown(path.c_str(), r.owner, homeGroup()), 0);
        // The database's user's 0707 folder, its ACL naming the library's
        // user or a group of its with all rights under an empty mask: the
        // kernel lets that user in by others' bits.
        const bool emptyMask = r.acl == UserEmptyMask || r.acl == GroupEmptyMask;
        if (emptyMask) {
            ASSERT_EQ(::chown(folder.c_str(), kDatabaseUser, kDatabaseUser), 0);
            ASSERT_EQ(::chmod(folder.c_str(), 0707), 0);
            if (!setAccessAcl(folder, r.acl == UserEmptyMask ? kAclUser : kAclGroup,
                              r.acl == UserEmptyMask ? kLibraryUser : kLibrarysGroup, 7, 0, 7)) {
                ADD_FAILURE() << "the temporary folder's file system takes no ACL";
                continue;
            }
            struct stat made;
            ASSERT_EQ(::stat(folder.c_str(), &made), 0);
            ASSERT_EQ(made.st_mode & 07777, 0707u);
        }
        FakeExtendedAttributes attributes(false, true);
        ASSERT_EQ(runAsMember(kLibraryUser, homeGroup(), {homeGroup(), kLibrarysGroup}, [&] {
                      FakeCommandRunner host;
                      host.otherwise({0, "", ""});
                      ::umask(r.umask);
                      SMVolSnapInfo record = cloneRecord({{38, job("root", restored).text()}}, 4800);
                      return detachHana(record) && fs::exists(restored + "/saved-data") ? 0 : 1;
                  }),
                  0);
        const std::string mark = marksFolder() + "/" + markOf(restored);
        struct stat status;
        ASSERT_EQ(::lstat(mark.c_str(), &status), 0);
        ASSERT_EQ(status.st_uid, kLibraryUser);
        ASSERT_EQ(status.st_mode & 0777, 0644 & ~r.umask);
        // Writable by its group as a run before marks were narrowed left it
        // with that umask: such a mark in that user's own folder still keeps.
        ASSERT_EQ(::chmod(mark.c_str(), 0666 & ~r.umask), 0);
        if (r.secondName) {
            ASSERT_EQ(::link(mark.c_str(), m_dir.file("second").c_str()), 0);
        }
        if (r.otherBirth) {
            // Its text as written, another birth time in it (its owner and mode kept).
            const std::string text = readFile(mark);
            const size_t born = text.find("born=");
            ASSERT_NE(born, std::string::npos) << "the temporary folder's file system keeps no birth times";
            std::ofstream(mark) << text.substr(0, born) << "born=1.5\n" << text.substr(text.find('\n', born) + 1);
        }
        if (r.groupsMarks) {
            ASSERT_EQ(::chown(marksFolder().c_str(), kLibraryUser, homeGroup()), 0);
            ASSERT_EQ(::chmod(marksFolder().c_str(), 0775), 0);
        }
        if ((r.acl == AclWrites || r.acl == AclReads) &&
            !grantByAcl(folder, kLibraryUser, r.acl == AclWrites ? 7 : 5)) {
            ADD_FAILURE() << "the temporary folder's file system takes no ACL";
            continue;
        }
        // Where A lies once the member moved it or the folder that holds it.
        std::string found = restored;
        if (r.moved != Stays) {
            const bool way = r.moved == WayRenamed || r.moved == WayRenamedRemade;
            const std::string from = way ? folder : restored;
            const std::string to = from + "2";
            found = way ? to + "/A" : to;
            EXPECT_EQ(asHomeMember([&] {
                          if (::rename(from.c_str(), to.c_str()) != 0)
                              return errno;
                          const bool remade = r.moved == RenamedRemade || r.moved == WayRenamedRemade;
                          return !remade || ::mkdir(from.c_str(), 0755) == 0 ? 0 : errno;
                      }),
                      0);
        }
        FakeAccountDatabase accounts;
        if (r.member)
            accounts.members.insert({kLibraryUser, homeGroup()});
        if (r.untold)
            accounts.unknown.insert({kLibraryUser, homeGroup()});
        accounts.members.insert({kLibraryUser, kLibrarysGroup});
        attributes.seesTrusted_ = true;
        cleanUpHolding(hana);
        EXPECT_EQ(fs::exists(found + "/saved-data"), r.kept) << logText();
        EXPECT_EQ(loggedAt(0, "Keeping the directory=[" + found + "] in the directory=[" + hana +
                                  "]: job 4800 restored it from its saved copy (mark [" + mark + "])"),
                  r.kept)
            << logText();
        EXPECT_FALSE(m_log.contains("cannot be told")) << logText();
        if (found != restored) {
            EXPECT_FALSE(fs::exists(restored)) << logText();
        }
    }
}

// The library's own user of another run may take as its marks folder one a
// clean-up run as root will not walk to (root's walk trusts root's folders
// and links alone): a root:root 1777 RestoredData in that user's own 0755
// home, or that user's link there, absolute or relative, to a root 1777
// folder or to a root:G 1770 one. Its restore then leaves no mark there and
// keeps its saved copy, saying why at level -1, and root's clean-up with
// CAP_SYS_ADMIN of a path holding it keeps the copy, whether the member of
// the home's group does nothing or renames what stands at A's name. Its own
// folder in its home, or its relative link to one there, is marked, A is
// put back and kept through the member's rename. The administration
// guide's way back, followed literally as that user: what stands at
// RestoredData moved aside, a folder of its own made there, that user's
// mark files moved into it from the folder the old name was or led to (A0's
// too, written there before marks were refused so), the clean-up run again:
// A is put back, and root's clean-up keeps A and A0.
TEST_F(HanaTest, TheLibrarysUserMarksOnlyWhereRootsCleanUpWalksToItsMarks)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (a process of another user, folders of root's in its home)";
    constexpr uid_t kLibraryUser = 3900002, kDatabaseUser = 1001;
    const std::string product = m_dir.file("product");
    const std::string home = product + "/Base";
    const std::string hana = m_dir.file("hana");  // the library's user's, B's clean-up path
    const std::string folder = hana + "/data";    // the database's user's, 2775 of the home's group
    const std::string restored = folder + "/A";
    const std::string shared = m_dir.file("shared");
    enum Layout { OwnFolder, OwnLinkInHome, RootsStickyInHome, AbsoluteLinkToSticky, RelativeLinkToSticky,
                  LinkToGroups };
    struct Row {
        const char* what;
        Layout layout;
        std::string refused;  // the step root's walk refuses ("" where it walks there)
    };
    const std::string ours = " owned by uid " + std::to_string(kLibraryUser);
    const Row kRows[] = {
        {"a folder of its own in its home", OwnFolder, ""},
        {"its relative link to a folder of its own in its home", OwnLinkInHome, ""},
        {"a root:root 1777 folder in its home", RootsStickyInHome,
         marksFolder() + " is owned by uid 0, reached from " + home + ours},
        {"its absolute link to a root:root 1777 folder", AbsoluteLinkToSticky,
         "/ is owned by uid 0, reached from " + marksFolder() + ours},
        {"its relative link to a root:root 1777 folder", RelativeLinkToSticky,
         product + " is owned by uid 0, reached from " + home + ours},
        {"its absolute link to a root:G 1770 folder", LinkToGroups,
         "/ is owned by uid 0, reached from " + marksFolder() + ours},
    };
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    for (const Row& r : kRows)
        for (const bool renames : {false, true}) {
            SCOPED_TRACE(std::string(r.what) + (renames ? ", the member renames A" : ", the member does nothing"));
            for (const std::string& path : {product, hana, shared})
                fs::remove_all(path);
            fs::create_directories(product);
            ASSERT_EQ(::chmod(product.c_str(), 0755), 0);
            makeHome(home, 0755);
            ASSERT_EQ(::chown(home.c_str(), kLibraryUser, homeGroup()), 0);
            const char* target = r.layout == RelativeLinkToSticky ? "../../shared" : shared.c_str();
            switch (r.layout) {
            case OwnFolder:
                break;
            case OwnLinkInHome:
                fs::create_directories(home + "/state/marks");
                for (const std::string& path : {home + "/state", home + "/state/marks"})
                    ASSERT_EQ(::chown(path.c_str(), kLibraryUser, homeGroup()), 0);
                target = "state/marks";
                break;
            case RootsStickyInHome:
                fs::create_directories(marksFolder());
                ASSERT_EQ(::chown(marksFolder().c_str(), 0, 0), 0);
                ASSERT_EQ(::chmod(marksFolder().c_str(), 01777), 0);
                break;
            case AbsoluteLinkToSticky:
            case RelativeLinkToSticky:
            case LinkToGroups:
                fs::create_directories(shared);
                ASSERT_EQ(::chown(shared.c_str(), 0, r.layout == LinkToGroups ? homeGroup() : 0), 0);
                ASSERT_EQ(::chmod(shared.c_str(), r.layout == LinkToGroups ? 01770 : 01777), 0);
                break;
            }
            if (r.layout != OwnFolder && r.layout != RootsStickyInHome) {
                ASSERT_EQ(::symlink(target, marksFolder().c_str()), 0);
                ASSERT_EQ(::lchown(marksFolder().c_str(), kLibraryUser, homeGroup()), 0);
            }
            makeRestoreIn(restored, hana);
            for (const auto& entry : fs::recursive_directory_iterator(hana))
                ASSERT_EQ(::lchown(entry.path().c_str(), kLibraryUser, homeGroup()), 0);
            ASSERT_EQ(::chown(hana.c_str(), kLibraryUser, homeGroup()), 0);
            ASSERT_EQ(::chown(folder.c_str(), kDatabaseUser, homeGroup()), 0);
            ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
            for (const std::string& path : {restored, restored + ".b4clone", restored + ".b4clone/saved-data"})
                ASSERT_EQ(::lchown(path.c_str(), kDatabaseUser, homeGroup()), 0);
            const std::string mark = markOf(restored + ".b4clone");
            FakeExtendedAttributes attributes(false, true);
            // 0: put back; 1: kept, said at level -1 with the step refused.
            EXPECT_EQ(runAsMember(kLibraryUser, homeGroup(), {homeGroup()}, [&] {
                          FakeCommandRunner host;
                          host.otherwise({0, "", ""});
                          SMVolSnapInfo record = cloneRecord({{38, job("root", restored).text()}}, 4800);
                          if (!detachHana(record))
                              return 3;
                          if (fs::exists(restored + "/saved-data"))
                              return 0;
                          return loggedAt(-1, "Failed to mark [" + restored + ".b4clone] as restored data: ") &&
                                         m_log.contains(r.refused) &&
                                         m_log.contains("; it is not put back to [" + restored + "]")
                                     ? 1
                                     : 2;
                      }),
                      r.refused.empty() ? 0 : 1);
            EXPECT_EQ(fs::exists(marksFolder() + "/" + mark), r.refused.empty());
            const std::string moved = folder + "/A2";
            if (renames) {
                EXPECT_EQ(asHomeMember([&] {
                              return ::rename(restored.c_str(), moved.c_str()) == 0 || errno == ENOENT ? 0 : errno;
                          }),
                          0);
            }
            FakeAccountDatabase accounts;
            accounts.members.insert({kLibraryUser, homeGroup()});
            attributes.seesTrusted_ = true;
            cleanUpHolding(hana);
            if (r.refused.empty()) {
                const std::string found = renames ? moved : restored;
                EXPECT_EQ(readFile(found + "/saved-data"), "before the clone") << logText();
                EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + found + "] in the directory=[" + hana +
                                            "]: job 4800 restored it from its saved copy (mark ["))
                    << logText();
            } else {
                EXPECT_EQ(readFile(restored + ".b4clone/saved-data"), "before the clone") << logText();
                EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + restored + ".b4clone] in the directory=[" +
                                            hana + "]: it is a saved copy"))
                    << logText();
            }
            if (r.refused.empty())
                continue;

            const std::string earlier = folder + "/A0";
            makeFile(earlier + "/saved-data", "A0 before the clone");
            for (const std::string& path : {earlier, earlier + "/saved-data"})
                ASSERT_EQ(::chown(path.c_str(), kDatabaseUser, homeGroup()), 0);
            const std::string aside = home + "/RestoredData.old";
            const bool inHome = r.layout == RootsStickyInHome;
            const std::string old = inHome ? aside : shared;  // once moved aside
            const std::string oldMark = (inHome ? marksFolder() : shared) + "/" + markOf(earlier);
            std::ofstream(oldMark) << markText(4700, earlier);
            ASSERT_EQ(::chown(oldMark.c_str(), kLibraryUser, homeGroup()), 0);
            ASSERT_EQ(::chmod(oldMark.c_str(), 0644), 0);
            EXPECT_EQ(runAsMember(kLibraryUser, homeGroup(), {homeGroup()}, [&] {
                          if (::rename(marksFolder().c_str(), aside.c_str()) != 0 ||
                              ::mkdir(marksFolder().c_str(), 0755) != 0)
                              return 10;
                          for (const auto& entry : fs::directory_iterator(old)) {
                              const std::string name = entry.path().filename();
                              struct stat status;
                              const size_t dash = name.find('-');
                              if (::lstat(entry.path().c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
                                  status.st_uid != kLibraryUser || dash == 0 || dash == std::string::npos ||
                                  name.find_first_not_of("0123456789-") != std::string::npos)
                                  continue;
                              if (::rename(entry.path().c_str(), (marksFolder() + "/" + name).c_str()) != 0)
                                  return 11;
                          }
                          FakeCommandRunner host;
                          host.otherwise({0, "", ""});
                          SMVolSnapInfo record = cloneRecord({{38, job("root", restored).text()}}, 4800);
                          return detachHana(record) && fs::exists(restored + "/saved-data") ? 0 : 1;
                      }),
                      0);
            cleanUpHolding(hana);
            for (const std::string& path : {restored, earlier}) {
                EXPECT_TRUE(fs::exists(path + "/saved-data")) << path << "\n" << logText();
                EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + path + "] in the directory=[" + hana +
                                            "]: job 4"))
                    << logText();
            }
        }
}

// The same where the library's own user's restore makes its home (the
// first one): it marks without the home, and root's walk to the marks
// folder is judged all the same. A home below that user's absolute link to
// a root 1777 folder, or reached by a ".." out of that user's folder into
// one, is refused by root's walk: the saved copy stays, said at level -1,
// no mark stands in the marks folder the restore made, and root's clean-up
// with CAP_SYS_ADMIN keeps the copy. A home made straight in
// a root 1777 folder is walked to: A is put back and kept through the
// member's rename.
TEST_F(HanaTest, TheLibrarysUsersRestoreThatMakesItsHomeMarksOnlyWhereRootsCleanUpWalksToItsMarks)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (a process of another user, folders of root's above its home)";
    constexpr uid_t kLibraryUser = 3900002, kDatabaseUser = 1001;
    const std::string sticky = m_dir.file("shared");  // root:root 1777
    const std::string link = m_dir.file("ours");      // the library's user's link or folder
    const std::string hana = m_dir.file("hana");
    const std::string folder = hana + "/data";
    const std::string restored = folder + "/A";
    const std::string ours = " owned by uid " + std::to_string(kLibraryUser);
    struct Row {
        const char* what;
        std::string home;
        bool linked;          // `link` a link to `sticky`, else a folder of that user's
        std::string refused;  // the step root's walk refuses ("" where it walks there)
    };
    const Row kRows[] = {
        {"below its absolute link to a root 1777 folder", link + "/Base", true,
         "/ is owned by uid 0, reached from " + link + ours},
        {"a \"..\" out of its folder into a root 1777 folder", link + "/../shared/Base", false,
         m_dir.path() + " is owned by uid 0, reached from " + link + ours},
        {"straight in a root 1777 folder", sticky + "/Base", false, ""},
    };
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    for (const Row& r : kRows)
        for (const bool renames : {false, true}) {
            SCOPED_TRACE(std::string(r.what) + (renames ? ", the member renames A" : ", the member does nothing"));
            for (const std::string& path : {sticky, link, hana})
                fs::remove_all(path);
            fs::create_directories(sticky);
            ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
            if (r.linked)
                ASSERT_EQ(::symlink(sticky.c_str(), link.c_str()), 0);
            else
                fs::create_directories(link);
            ASSERT_EQ(::lchown(link.c_str(), kLibraryUser, homeGroup()), 0);
            m_settings.config.set("Platform", "dHomeDirectory", r.home);
            makeRestoreIn(restored, hana);
            for (const auto& entry : fs::recursive_directory_iterator(hana))
                ASSERT_EQ(::lchown(entry.path().c_str(), kLibraryUser, homeGroup()), 0);
            ASSERT_EQ(::chown(hana.c_str(), kLibraryUser, homeGroup()), 0);
            ASSERT_EQ(::chown(folder.c_str(), kDatabaseUser, homeGroup()), 0);
            ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
            for (const std::string& path : {restored, restored + ".b4clone", restored + ".b4clone/saved-data"})
                ASSERT_EQ(::lchown(path.c_str(), kDatabaseUser, homeGroup()), 0);
            const std::string mark = markOf(restored + ".b4clone");
            FakeExtendedAttributes attributes(false, true);
            // 0: put back; 1: kept, said at level -1 with the step refused.
            EXPECT_EQ(runAsMember(kLibraryUser, homeGroup(), {homeGroup()}, [&] {
                          FakeCommandRunner host;
                          host.otherwise({0, "", ""});
                          SMVolSnapInfo record = cloneRecord({{38, job("root", restored).text()}}, 4800);
                          if (!detachHana(record) || !fs::is_directory(r.home + "/RestoredData"))
                              return 3;
                          if (fs::exists(restored + "/saved-data"))
                              return 0;
                          return loggedAt(-1, "Failed to mark [" + restored + ".b4clone] as restored data: a "
                                                  "clean-up run as root would read no mark in [") &&
                                         m_log.contains(r.refused) &&
                                         m_log.contains("; it is not put back to [" + restored + "]")
                                     ? 1
                                     : 2;
                      }),
                      r.refused.empty() ? 0 : 1);
            const std::string madeMarks = r.home + "/RestoredData";
            EXPECT_EQ(fs::exists(madeMarks + "/" + mark), r.refused.empty());
            if (!r.refused.empty()) {
                EXPECT_TRUE(fs::is_directory(madeMarks) && fs::is_empty(madeMarks)) << madeMarks;
            }
            const std::string moved = folder + "/A2";
            if (renames) {
                EXPECT_EQ(asHomeMember([&] {
                              return ::rename(restored.c_str(), moved.c_str()) == 0 || errno == ENOENT ? 0 : errno;
                          }),
                          0);
            }
            FakeAccountDatabase accounts;
            accounts.members.insert({kLibraryUser, homeGroup()});
            attributes.seesTrusted_ = true;
            cleanUpHolding(hana);
            if (r.refused.empty()) {
                const std::string found = renames ? moved : restored;
                EXPECT_EQ(readFile(found + "/saved-data"), "before the clone") << logText();
                EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + found + "] in the directory=[" + hana +
                                            "]: job 4800 restored it from its saved copy (mark ["))
                    << logText();
            } else {
                EXPECT_EQ(readFile(restored + ".b4clone/saved-data"), "before the clone") << logText();
                EXPECT_FALSE(fs::exists(restored)) << logText();
            }
        }
}

// Under another device number a mark's path is walked only to compare, and
// another user's link can steer it to another file system (a clone's
// copy of the folder, with its inode number and birth time): the walk
// follows a link only where root or the mark's writer owns it, and goes
// through folders whoever owns them. Job A's data, the database's user's
// at hana/data/db/A (data and db that user's, 2775 of the home's group),
// is restored and marked by its file alone, by root (in a root 0755 home)
// or by the library's own user of another run (in its own home), and its
// mark then stands under another device number. A member renames db away
// and puts a link at db that leads to where A now lies: root's clean-up with
// CAP_SYS_ADMIN of a path holding A removes it where the link is the
// member's or a third user's (the database's), and keeps it where the link
// is root's or the mark's writer's.
TEST_F(HanaTest, UnderAnotherDeviceNumberAMarksPathFollowsOnlyLinksOfRootOrItsWriter)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (a process of another user, folders and links of others)";
    constexpr uid_t kLibraryUser = 3900002, kDatabaseUser = 1001;
    const std::string product = m_dir.file("product");
    const std::string home = product + "/Base";
    const std::string hana = m_dir.file("hana");
    const std::string data = hana + "/data", db = data + "/db", restored = db + "/A";
    struct Row {
        const char* what;
        bool library;   // the library's user restored and marked it, else root
        uid_t link;     // the owner of the link at db
        bool kept;
    };
    const Row kRows[] = {
        {"root's mark, root's link", false, 0, true},
        {"root's mark, a member's link", false, kHomeMember, false},
        {"root's mark, the database's user's link", false, kDatabaseUser, false},
        {"the library's user's mark, root's link", true, 0, true},
        {"the library's user's mark, that user's link", true, kLibraryUser, true},
        {"the library's user's mark, a member's link", true, kHomeMember, false},
        {"the library's user's mark, the database's user's link", true, kDatabaseUser, false},
    };
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        for (const std::string& path : {product, hana})
            fs::remove_all(path);
        fs::create_directories(product);
        ASSERT_EQ(::chmod(product.c_str(), 0755), 0);
        makeHome(home, 0755);
        const uid_t writer = r.library ? kLibraryUser : 0;
        ASSERT_EQ(::chown(home.c_str(), writer, homeGroup()), 0);
        makeRestoreIn(restored, hana);
        ASSERT_NO_FATAL_FAILURE(ownAsADatabasesFolders(hana, writer, {data, db}, restored));
        FakeExtendedAttributes attributes(false, true);
        ASSERT_NO_FATAL_FAILURE(restoreAs(writer, restored, restored));
        if (!r.library) {
            ASSERT_EQ(readFile(restored + "/saved-data"), "before the clone") << logText();
        }
        // The remount: the mark stays under the number the folder had.
        const std::string earlier = marksFolder() + "/" + nextDeviceMarkOf(restored);
        ASSERT_EQ(::rename((marksFolder() + "/" + markOf(restored)).c_str(), earlier.c_str()), 0);
        const std::string away = data + "/db2";
        EXPECT_EQ(asHomeMember([&] {
                      return ::rename(db.c_str(), away.c_str()) == 0 && ::symlink("db2", db.c_str()) == 0 ? 0 : errno;
                  }),
                  0);
        if (r.link != kHomeMember) {
            ASSERT_EQ(::lchown(db.c_str(), r.link, homeGroup()), 0);
        }
        FakeAccountDatabase accounts;
        accounts.members.insert({kLibraryUser, homeGroup()});
        attributes.seesTrusted_ = true;
        cleanUpHolding(hana);
        const std::string found = away + "/A";
        EXPECT_EQ(fs::exists(found + "/saved-data"), r.kept) << logText();
        EXPECT_EQ(loggedAt(0, "Keeping the directory=[" + found + "] in the directory=[" + hana +
                                  "]: job 4800 restored it from its saved copy (mark [" + earlier + "])"),
                  r.kept)
            << logText();
    }
}

// Takes the entry a_name of every folder a removal lists first, or last.
class ListedFirstOrLast : public ListingOrder {
public:
    ListedFirstOrLast(std::string a_name, bool a_first) : m_name(std::move(a_name)), m_first(a_first), m_use(*this) {}
    void order(std::vector<std::string>& a_names) override
    {
        std::stable_partition(a_names.begin(), a_names.end(),
                              [&](const std::string& a_entry) { return (a_entry == m_name) == m_first; });
    }

private:
    std::string m_name;
    bool m_first;
    ScopedListingOrder m_use;
};

// Job A's data path goes through the link `data` in B's clean-up path, to
// A in `data.real`; A's mark (by its file alone) is read by its path: under
// the next device number (a remount since), or, where the mark gives no
// birth time (a file system without them), under A's own where its writer
// is the library's own user. Whichever entry the clean-up lists first, the
// link stays, said so, and A with it, through this clean-up and the next:
// only the steps of that way stay, not what else they hold. A mark told by
// its birth time needs no way: the link goes.
TEST_F(HanaTest, ACleanUpKeepsTheWayAKeptFoldersMarkNamesItBy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (a process of another user, folders and links of others)";
    constexpr uid_t kLibraryUser = 3900002;
    const std::string product = m_dir.file("product");
    const std::string home = product + "/Base";
    const std::string hana = m_dir.file("hana");
    const std::string link = hana + "/data", real = hana + "/data.real", sub = hana + "/sub";
    const std::string restored = link + "/db/A", found = real + "/db/A";
    enum Mark { NextDevice, OwnWithoutBirth, OwnWithBirth };
    struct Row {
        const char* what;
        bool library;        // the library's user restored and marked it, its link; else root's
        bool throughFolder;  // root's link goes through `sub` and back by ".."
        Mark mark;
        bool attributes;     // the clean-up sees trusted attributes
        bool linkFirst;
        bool wayKept;
        int nested = 0;  // a second clean-up path `data.real`: 1 after `hana`, 2 before it
    };
    const Row kRows[] = {
        {"root's link listed first, without CAP_SYS_ADMIN", false, false, NextDevice, false, true, true},
        {"root's link listed first, with CAP_SYS_ADMIN", false, false, NextDevice, true, true, true},
        {"root's link listed last, without CAP_SYS_ADMIN", false, false, NextDevice, false, false, true},
        {"root's link listed last, with CAP_SYS_ADMIN", false, false, NextDevice, true, false, true},
        {"root's link through a folder it leaves by \"..\"", false, true, NextDevice, true, true, true},
        {"the library's user's relative link listed first", true, false, NextDevice, true, true, true},
        {"the library's user's relative link listed last", true, false, NextDevice, true, false, true},
        {"the library's user's link, no birth time, listed first", true, false, OwnWithoutBirth, true, true, true},
        {"the library's user's link, no birth time, listed last", true, false, OwnWithoutBirth, true, false, true},
        {"root's mark told by its birth time", false, false, OwnWithBirth, true, true, true},
        {"root's link listed first, clean-up paths hana, then data.real", false, false, NextDevice, true, true, true,
         1},
        {"root's link listed first, clean-up paths data.real, then hana", false, false, NextDevice, true, true, true,
         2},
    };
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        for (const std::string& path : {product, hana})
            fs::remove_all(path);
        fs::create_directories(product);
        ASSERT_EQ(::chmod(product.c_str(), 0755), 0);
        makeHome(home, 0755);
        const uid_t writer = r.library ? kLibraryUser : 0;
        ASSERT_EQ(::chown(home.c_str(), writer, homeGroup()), 0);
        fs::create_directories(real + "/db");
        fs::create_directories(sub);
        makeFile(sub + "/clone-data");
        const std::string target = r.library ? "data.real" : r.throughFolder ? sub + "/../data.real" : real;
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        makeRestoreIn(restored, hana);
        ASSERT_NO_FATAL_FAILURE(ownAsADatabasesFolders(hana, writer, {real, real + "/db"}, found));
        FakeExtendedAttributes attributes(false, true);
        ASSERT_NO_FATAL_FAILURE(restoreAs(writer, restored, found));
        ASSERT_EQ(readFile(found + "/saved-data"), "before the clone") << logText();
        std::string mark = marksFolder() + "/" + markOf(found);
        ASSERT_NE(readFile(mark).find("path=" + restored + "\n"), std::string::npos) << readFile(mark);
        if (r.mark == NextDevice) {
            const std::string next = marksFolder() + "/" + nextDeviceMarkOf(found);
            ASSERT_EQ(::rename(mark.c_str(), next.c_str()), 0);
            mark = next;
        } else if (r.mark == OwnWithoutBirth) {
            // As its writer wrote it where the file system keeps no birth time.
            std::string text = readFile(mark);
            const size_t born = text.find("born=");
            ASSERT_NE(born, std::string::npos) << "the temporary folder's file system keeps no birth times";
            text.erase(born, text.find('\n', born) + 1 - born);
            std::ofstream(mark, std::ios::trunc) << text;
        }
        FakeAccountDatabase accounts;
        accounts.members.insert({kLibraryUser, homeGroup()});
        attributes.seesTrusted_ = r.attributes;
        ListedFirstOrLast order(r.throughFolder ? "sub" : "data", r.linkFirst);
        for (const char* which : {"this clean-up", "the next clean-up"}) {
            SCOPED_TRACE(which);
            if (r.nested) {
                m_log.clear();
                DbOptions o = job("", "", r.nested == 1 ? hana : real);
                o.cleanupPath2 = r.nested == 1 ? real : hana;
                detach(o);
                EXPECT_FALSE(fs::exists(hana + "/x")) << logText();
            } else {
                cleanUpHolding(hana);
            }
            EXPECT_EQ(readFile(found + "/saved-data"), "before the clone") << logText();
            EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + found + "] in the directory=[" + hana +
                                        "]: job 4800 restored it from its saved copy (mark [" + mark + "])"))
                << logText();
            const std::string way = "the path in the mark [" + mark + "] of [" + found +
                                    "], which job 4800 restored from its saved copy, goes through it";
            EXPECT_EQ(fs::is_symlink(link), r.wayKept) << logText();
            EXPECT_EQ(loggedAt(0, "Keeping the directory=[" + link + "] in the directory=[" + hana + "]: " + way),
                      r.wayKept)
                << logText();
            // The folder on the way stays, emptied of the rest.
            EXPECT_EQ(fs::exists(sub), r.throughFolder) << logText();
            EXPECT_FALSE(fs::exists(sub + "/clone-data")) << logText();
            if (r.throughFolder) {
                EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + sub + "] in the directory=[" + hana + "]: " + way))
                    << logText();
            }
        }
    }
}

// Root restores job A's data without CAP_SYS_ADMIN in a 0755 home, marked
// by its file alone; the home is made 2770 later. Root's later clean-up,
// with CAP_SYS_ADMIN on a file system that keeps attributes, finds that
// mark in root's own marks folder, which no one else may write: it keeps A
// as where the trust rule takes the folder, however many names the mark
// has (a copy of the home by hard links) and whoever owns the folders on
// A's path. Where the group may write that folder, a second name of a
// root:G 0660 lock file a member planted keeps nothing.
TEST_F(HanaTest, RootsMarkInItsOwnMarksFolderOfAHomeMade2770KeepsWhatItMarked)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (a home of root's, folders of other users, a member's process)";
    constexpr uid_t kLibraryUser = 3900002, kDatabaseUser = 1001;
    const std::string home = m_dir.file("product/Base");
    const std::string hana = m_dir.file("hana");
    const std::string restored = hana + "/data/A";  // job A's data path, in B's clean-up path
    enum Kept { AMarked, AUntold, Nothing };
    struct Row {
        const char* what;
        bool secondName;   // the mark has another name elsewhere on its file system
        bool crossOwners;  // A is the database's user's in a folder of the library's user's
        bool planted;      // the marks folder made writable by the group, a member's planted name in it
        Kept kept;
    };
    const Row kRows[] = {
        {"root's mark", false, false, false, AMarked},
        {"root's mark with a second name", true, false, false, AUntold},
        {"root's mark of A of the database's user in the library's user's folder", false, true, false, AMarked},
        {"a member's second name of a lock file for the clean-up path, the marks folder the group's", false,
         false, true, Nothing},
    };
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);  // a member reaches the home through it
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        for (const std::string& path : {hana, home, m_dir.file("second")})
            fs::remove_all(path);
        makeHome(home, 0755);
        makeRestoreIn(restored, hana);
        if (r.crossOwners) {
            // The clone's folder at A is the library's user's, as its folder
            // is; the saved copy the database's user's.
            for (const std::string& path : {hana + "/data", restored})
                ASSERT_EQ(::chown(path.c_str(), kLibraryUser, homeGroup()), 0);
            for (const std::string& path : {restored + ".b4clone", restored + ".b4clone/saved-data"})
                ASSERT_EQ(::chown(path.c_str(), kDatabaseUser, homeGroup()), 0);
        }
        FakeExtendedAttributes attributes(false, true);
        detach(job("root", restored), 4800);
        ASSERT_EQ(readFile(restored + "/saved-data"), "before the clone") << logText();
        ASSERT_EQ(::chmod(home.c_str(), 02770), 0);
        const std::string mark = marksFolder() + "/" + markOf(restored);
        ASSERT_TRUE(fs::exists(mark));
        if (r.secondName) {
            ASSERT_EQ(::link(mark.c_str(), m_dir.file("second").c_str()), 0);
        }
        if (r.planted) {
            const std::string lock = home + "/0.lock";
            std::ofstream(lock) << "job=666\npath=" << hana << "\n";
            ASSERT_EQ(::chown(lock.c_str(), 0, homeGroup()), 0);
            ASSERT_EQ(::chmod(lock.c_str(), 0660), 0);
            ASSERT_EQ(::chown(marksFolder().c_str(), 0, homeGroup()), 0);
            ASSERT_EQ(::chmod(marksFolder().c_str(), 02770), 0);
            const std::string planted = marksFolder() + "/" + markOf(hana);
            EXPECT_EQ(asHomeMember([&] { return ::link(lock.c_str(), planted.c_str()) == 0 ? 0 : errno; }), 0);
        }
        attributes.seesTrusted_ = true;
        cleanUpHolding(hana);
        EXPECT_FALSE(m_log.contains("Keeping the directory=[" + hana + "]:")) << logText();
        switch (r.kept) {
        case AMarked:
        case AUntold:
            expectKeptForItsMark(hana, restored, mark, r.kept == AUntold);
            break;
        case Nothing:
            EXPECT_EQ(readFile(restored + "/saved-data"), "before the clone") << logText();
            EXPECT_FALSE(m_log.contains("job 666")) << logText();
            break;
        }
    }
}

// A mark file is written so that only its writer may change it, whatever
// the umask: root's restore without CAP_SYS_ADMIN in a root:G 3770 home,
// whose marks folder takes the home's group, and the library's own user's
// in a home of its own, G its group. A member of G may not open it for
// writing (with umask 002 it could, rewrite its birth time, and root's
// clean-up then removed the data it marked), and root's clean-up keeps the
// data. Read bits follow the umask.
TEST_F(HanaTest, AMarkIsWritableByItsWriterAloneWhateverTheUmask)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (a process of the library's user, a member's process)";
    const std::string hana = m_dir.file("hana");
    const std::string restored = hana + "/A";
    struct Row {
        const char* what;
        bool library;  // the library's own user restored, in a home of its own; else root in a 3770 home
        mode_t umask;
        bool seesTrusted;  // root's clean-up has CAP_SYS_ADMIN
    };
    const Row kRows[] = {
        {"root's, umask 002", false, 002, false},
        {"root's, umask 002, the clean-up with CAP_SYS_ADMIN", false, 002, true},
        {"root's, umask 000", false, 000, false},
        {"root's, umask 022", false, 022, false},
        {"the library's user's, umask 002", true, 002, true},
        {"the library's user's, umask 000", true, 000, true},
        {"the library's user's, umask 077", true, 077, true},
    };
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        FakeExtendedAttributes attributes(false, true);
        putBackMarkedByFile(restored, r.library, 03770, r.umask);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(readFile(restored + "/saved-data"), "before the clone") << logText();
        const std::string mark = marksFolder() + "/" + markOf(restored);
        struct stat status;
        ASSERT_EQ(::stat(mark.c_str(), &status), 0);
        EXPECT_EQ(status.st_gid, homeGroup());
        EXPECT_EQ(status.st_mode & 07777, 0644u & ~r.umask);
        // A member rewrites its birth time, where it may.
        EXPECT_EQ(asHomeMember([&] {
                      const int fd = ::open(mark.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
                      if (fd < 0)
                          return errno;
                      const std::string text = "job=4800\nborn=1.5\npath=" + restored + "\n";
                      const bool wrote = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
                      ::close(fd);
                      return wrote ? 0 : -1;
                  }),
                  EACCES);
        attributes.seesTrusted_ = r.seesTrusted;
        cleanUpHolding(hana);
        expectKeptForItsMark(hana, restored, mark, false);
    }
}

// Restores that marked by their mark file alone, in a home no one else may
// write: root's without CAP_SYS_ADMIN in a home of root's, and the library's
// own user's in a home of its own. Before the home is shared with a group,
// the administration guide's steps, followed literally: make it 3770 with
// the same owner, or, for 2770, set the attribute as root on each mark
// file's path that is a folder of the inode number its name gives,
// whatever device number it gives (one the file system had before a
// remount). A member then renames RestoredData away where it can, and
// root's clean-up with CAP_SYS_ADMIN keeps the data; without the steps, it
// removes it, as the guide says.
TEST_F(HanaTest, TheStepsBeforeSharingAHomeKeepWhatItsMarkFilesAloneKept)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (a process of the library's user, a member's process)";
    const std::string home = m_dir.file("product/Base");
    const std::string hana = m_dir.file("hana");
    const std::string restored = hana + "/A";
    enum Steps { None, Sticky, Attribute };
    struct Row {
        const char* what;
        bool library;     // the library's own user restored, in a home of its own
        bool renumbered;  // the mark lies under an earlier device number
        Steps steps;
    };
    const Row kRows[] = {
        {"root's, the attribute set", false, false, Attribute},
        {"root's, its mark under an earlier device number, the attribute set", false, true, Attribute},
        {"root's, the home made 3770", false, false, Sticky},
        {"root's, no step taken", false, false, None},
        {"the library's user's, the attribute set", true, false, Attribute},
        {"the library's user's, its mark under an earlier device number, the attribute set", true, true, Attribute},
        {"the library's user's, the home made 3770", true, false, Sticky},
        {"the library's user's, no step taken", true, false, None},
    };
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        FakeExtendedAttributes attributes(false, true);
        putBackMarkedByFile(restored, r.library, 0755, 022);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(readFile(restored + "/saved-data"), "before the clone") << logText();
        ASSERT_EQ(marks(), (std::vector<std::string>{markOf(restored)}));
        if (r.renumbered) {
            struct stat status;
            ASSERT_EQ(::lstat(restored.c_str(), &status), 0);
            fs::rename(marksFolder() + "/" + markOf(restored), marksFolder() + "/" +
                                                                    std::to_string(status.st_dev + 1) + "-" +
                                                                    std::to_string(status.st_ino));
        }
        // The steps, as root with CAP_SYS_ADMIN, while no clean-up runs.
        attributes.seesTrusted_ = true;
        if (r.steps == Attribute) {
            for (const std::string& name : marks()) {
                const std::string text = readFile(marksFolder() + "/" + name);
                const std::string job = text.substr(4, text.find('\n') - 4);
                std::string path = text.substr(text.find("\npath=") + 6);
                path.pop_back();
                struct stat status;
                if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
                    std::to_string(status.st_ino) != name.substr(name.find('-') + 1))
                    continue;
                const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                ASSERT_GE(folder, 0);
                EXPECT_EQ(attributes.set(folder, "trusted.kxsnap.restored", "job=" + job), 0);
                std::string shown;
                EXPECT_EQ(attributes.get(folder, "trusted.kxsnap.restored", shown), 0);
                ::close(folder);
            }
        }
        ASSERT_EQ(::chmod(home.c_str(), r.steps == Sticky ? 03770 : 02770), 0);
        EXPECT_EQ(asHomeMember([&] {
                      return ::rename(marksFolder().c_str(), (home + "/taken").c_str()) == 0 ? 0 : errno;
                  }),
                  r.steps == Sticky ? EPERM : 0);
        cleanUpHolding(hana);
        EXPECT_EQ(fs::exists(restored + "/saved-data"), r.steps != None) << logText();
        EXPECT_EQ(m_log.contains("Keeping the directory=[" + restored + "]"), r.steps != None) << logText();
    }
}

// A file of the database's user's that a member may write (a lock file that
// user made in the home's group, one every user may write, one whose ACL
// names the member) is the member's: with a text naming job B's clean-up
// path, which lies in a folder of that user's, and a name in the member's
// marks folder (a 3770 home before root's first restore), it keeps nothing.
TEST_F(HanaTest, AFileOfAnotherUsersAMemberMayWriteIsTheMembers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (files of another user, a member's process)";
    constexpr uid_t kDatabaseUser = 1001;
    const std::string home = m_dir.file("product/Base");
    const std::string folder = m_dir.file("db");  // the database's user's
    const std::string hana = folder + "/hana";   // job B's clean-up path, that user's
    const std::string file = m_dir.file("dbfile");
    enum Writers { Group, Everyone, Acl };
    struct Row {
        const char* what;
        Writers writers;
    };
    const Row kRows[] = {
        {"a file of the home's group that user made", Group},
        {"a file every user may write", Everyone},
        {"a file whose ACL lets the member write it", Acl},
    };
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);  // a member reaches the home through it
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        for (const std::string& path : {folder, home, file})
            fs::remove_all(path);
        makeHome(home, 03770);
        makeFile(hana + "/x/clone-data");
        for (const std::string& path : {folder, hana})
            ASSERT_EQ(::chown(path.c_str(), kDatabaseUser, kDatabaseUser), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        std::ofstream{file};
        ASSERT_EQ(::chown(file.c_str(), kDatabaseUser, r.writers == Group ? homeGroup() : kDatabaseUser), 0);
        ASSERT_EQ(::chmod(file.c_str(), r.writers == Group ? 0660 : r.writers == Everyone ? 0666 : 0644), 0);
        if (r.writers == Acl && !grantByAcl(file, kHomeMember, 6)) {
            ADD_FAILURE() << "the temporary folder's file system takes no ACL";
            continue;
        }
        const std::string planted = marksFolder() + "/" + markOf(hana);
        EXPECT_EQ(asHomeMember([&] {
                      if (::mkdir(marksFolder().c_str(), 0770) != 0)
                          return errno;
                      std::ofstream(file) << "job=666\npath=" << hana << "\n";
                      return ::link(file.c_str(), planted.c_str()) == 0 ? 0 : errno;
                  }),
                  0);
        ASSERT_EQ(readFile(planted), "job=666\npath=" + hana + "\n");
        FakeExtendedAttributes attributes(true, true);
        cleanUpHolding(hana);
        EXPECT_FALSE(m_log.contains("Keeping the directory=")) << logText();
    }
}

// Where a folder has no attribute on a file system that keeps them, a
// member of the home's group can put nothing in a marks folder of its own
// (in a root:G 2770 home after root's was moved away, in a 3770 home before
// root's first restore) that keeps job B's clean-up path, or "/" and the
// folder that holds that path: at their mark names a second name of a
// root:G 0660 lock file of <home>/Locks, or that file renamed in, empty or
// with a text the member writes into it naming the folder; or files of its
// own, empty or forged, with a second name too, with a path that loops, is
// relative, is too long or runs through its link to "/", or giving the
// folder's true birth time. B removes the clone's own. Root's mark keeps
// its folder in root's marks folder, and with a second name there it
// cannot be told; copied into the member's folder, it keeps only its own
// folder, and only with one name.
TEST_F(HanaTest, AFileOfRootsAMemberMovesInKeepsNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (a home of root's, a member's process)";
    const std::string home = m_dir.file("product/Base");
    const std::string hana = m_dir.file("hana");
    const std::string restored = hana + "/data/A";  // job A's data path, in B's clean-up path
    enum Home { Moved2770, First3770, Roots0755 };
    enum Planted {
        LockLinked,
        LockRenamed,
        LockLinkedNaming,
        LockRenamedNaming,
        OwnEmpty,
        OwnEmptyTwoNames,
        OwnForged,
        OwnForgedTwoNames,
        OwnLooping,
        OwnRelative,
        OwnTooLong,
        OwnThroughItsLink,
        OwnForgedBorn,      // its forged marks give the folder's true birth time
        RootsMark,          // A restored by root without CAP_SYS_ADMIN: its mark, as it is
        RootsMarkTwoNames,  // and with a second name
        RootsCopyTwoNames,  // root's mark copied into the member's folder, with a second name
        RootsCopyElsewhere, // and under the clean-up path's name too
    };
    enum Kept { Nothing, AMarked, AUntold, AGone };
    struct Row {
        const char* what;
        Home home;
        Planted planted;
        Kept kept;
    };
    const Row kRows[] = {
        {"a lock file's second name, 2770", Moved2770, LockLinked, Nothing},
        {"a lock file renamed in, 2770", Moved2770, LockRenamed, Nothing},
        {"a lock file's second name naming the folder, 2770", Moved2770, LockLinkedNaming, Nothing},
        {"a lock file renamed in naming the folder, 2770", Moved2770, LockRenamedNaming, Nothing},
        {"a lock file's second name, 3770", First3770, LockLinked, Nothing},
        {"a lock file renamed in, 3770", First3770, LockRenamed, Nothing},
        {"a lock file's second name naming the folder, 3770", First3770, LockLinkedNaming, Nothing},
        {"a lock file renamed in naming the folder, 3770", First3770, LockRenamedNaming, Nothing},
        {"the member's empty files, 2770", Moved2770, OwnEmpty, Nothing},
        {"the member's empty files with a second name, 2770", Moved2770, OwnEmptyTwoNames, Nothing},
        {"the member's forged marks, 2770", Moved2770, OwnForged, Nothing},
        {"the member's forged marks with a second name, 2770", Moved2770, OwnForgedTwoNames, Nothing},
        {"the member's forged marks whose path loops, 2770", Moved2770, OwnLooping, Nothing},
        {"the member's forged marks whose path is relative, 2770", Moved2770, OwnRelative, Nothing},
        {"the member's forged marks whose path is too long, 2770", Moved2770, OwnTooLong, Nothing},
        {"the member's forged marks whose path runs through its link to /, 2770", Moved2770, OwnThroughItsLink,
         Nothing},
        {"the member's empty files, 3770", First3770, OwnEmpty, Nothing},
        {"the member's empty files with a second name, 3770", First3770, OwnEmptyTwoNames, Nothing},
        {"the member's forged marks, 3770", First3770, OwnForged, Nothing},
        {"the member's forged marks with a second name, 3770", First3770, OwnForgedTwoNames, Nothing},
        {"the member's forged marks whose path loops, 3770", First3770, OwnLooping, Nothing},
        {"the member's forged marks whose path is relative, 3770", First3770, OwnRelative, Nothing},
        {"the member's forged marks whose path is too long, 3770", First3770, OwnTooLong, Nothing},
        {"the member's forged marks whose path runs through its link to /, 3770", First3770, OwnThroughItsLink,
         Nothing},
        {"the member's forged marks with the folder's birth time, 2770", Moved2770, OwnForgedBorn, Nothing},
        {"the member's forged marks with the folder's birth time, 3770", First3770, OwnForgedBorn, Nothing},
        {"root's mark in root's marks folder", Roots0755, RootsMark, AMarked},
        {"root's mark with a second name in root's marks folder", Roots0755, RootsMarkTwoNames, AUntold},
        {"root's mark with a second name in the member's marks folder", Moved2770, RootsCopyTwoNames, AGone},
        {"root's mark in the member's marks folder, also under the clean-up path's name", Moved2770,
         RootsCopyElsewhere, AMarked},
    };
    auto numbers = [](const std::string& a_path) {
        struct stat status;
        EXPECT_EQ(::lstat(a_path.c_str(), &status), 0) << a_path;
        return std::make_pair(std::to_string(status.st_dev), std::to_string(status.st_ino));
    };
    // The mark names of "/" and of the folder that holds the clean-up
    // path, and the folder each names.
    const auto top = numbers("/"), holder = numbers(m_dir.path());
    std::vector<std::pair<std::string, std::string>> names = {{top.first + "-" + top.second, "/"},
                                                              {"1-" + top.second, "/"}};
    if (holder.first + "-" + holder.second != names.front().first)
        names.push_back({holder.first + "-" + holder.second, m_dir.path()});
    std::string dots;  // a path longer than PATH_MAX that leads where its end does
    for (int i = 0; i < PATH_MAX * 3 / 4; ++i)
        dots += "./";
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);  // a member reaches the home through it
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        for (const std::string& path : {hana, home, m_dir.file("second")})
            fs::remove_all(path);
        const bool roots = r.planted >= RootsMark;
        makeHome(home, r.home == First3770 ? 03770 : roots || r.home == Roots0755 ? 0755 : 02770);
        // The product's lock folder (the group's, no sticky bit) and a lock
        // file of root's in it for each name, which members read and write.
        const std::string locks = home + "/Locks";
        ASSERT_EQ(::mkdir(locks.c_str(), 0770), 0);
        ASSERT_EQ(::chown(locks.c_str(), 0, homeGroup()), 0);
        ASSERT_EQ(::chmod(locks.c_str(), 02770), 0);
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string lock = locks + "/" + std::to_string(i) + ".lock";
            std::ofstream{lock};
            ASSERT_EQ(::chown(lock.c_str(), 0, homeGroup()), 0);
            ASSERT_EQ(::chmod(lock.c_str(), 0660), 0);
        }
        FakeExtendedAttributes attributes(false, true);  // root's restores here run without CAP_SYS_ADMIN
        std::string mark, rootsText;
        if (roots) {
            makeRestoreIn(restored, hana);
            detach(job("root", restored), 4800);
            ASSERT_EQ(readFile(restored + "/saved-data"), "before the clone") << logText();
            mark = marksFolder() + "/" + markOf(restored);
            rootsText = readFile(mark);
        } else {
            makeFile(hana + "/x/clone-data");
        }
        if (r.home == Moved2770) {
            ASSERT_EQ(::chmod(home.c_str(), 02770), 0);
            fs::create_directories(marksFolder());
            ASSERT_EQ(::chmod(marksFolder().c_str(), 0755), 0);
            EXPECT_EQ(asHomeMember([&] {
                          return ::rename(marksFolder().c_str(), (home + "/taken").c_str()) == 0 ? 0 : errno;
                      }),
                      0);
        }
        if (r.home != Roots0755) {
            EXPECT_EQ(asHomeMember([&] { return ::mkdir(marksFolder().c_str(), 0770) == 0 ? 0 : errno; }), 0);
        }
        if (r.planted == RootsMarkTwoNames) {
            ASSERT_EQ(::link(mark.c_str(), m_dir.file("second").c_str()), 0);
        } else if (r.planted == RootsCopyTwoNames || r.planted == RootsCopyElsewhere) {
            std::ofstream(mark) << rootsText;
            const std::string other = r.planted == RootsCopyTwoNames ? m_dir.file("second")
                                                                      : marksFolder() + "/" + markOf(hana);
            if (r.planted == RootsCopyTwoNames) {
                ASSERT_EQ(::link(mark.c_str(), other.c_str()), 0);
            } else {
                std::ofstream(other) << rootsText;
            }
        }
        for (size_t i = 0; i < names.size() && !roots; ++i) {
            const std::string planted = marksFolder() + "/" + names[i].first;
            const std::string folder = names[i].second;
            const std::string lock = locks + "/" + std::to_string(i) + ".lock";
            const std::string rest = folder == "/" ? std::string(".") : folder.substr(1);
            std::string path = folder;
            if (r.planted == OwnLooping)
                path = marksFolder() + "/loop/" + rest;
            else if (r.planted == OwnRelative)
                path = rest;
            else if (r.planted == OwnTooLong)
                path = "/" + dots + rest;
            else if (r.planted == OwnThroughItsLink)
                path = marksFolder() + "/top/" + rest;
            const std::string text =
                r.planted == OwnForgedBorn ? markText(666, folder) : "job=666\npath=" + path + "\n";
            if (r.planted == OwnForgedBorn) {
                ASSERT_NE(text.find("born="), std::string::npos) << "the file system keeps no birth times";
            }
            EXPECT_EQ(asHomeMember([&] {
                          auto write = [&](const std::string& a_file, int a_flags) {
                              const int fd = ::open(a_file.c_str(), a_flags | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
                              const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) ==
                                                                  static_cast<ssize_t>(text.size());
                              if (fd >= 0)
                                  ::close(fd);
                              return written;
                          };
                          if (r.planted == OwnLooping && ::symlink((marksFolder() + "/loop").c_str(),
                                                                   (marksFolder() + "/loop").c_str()) != 0 &&
                              errno != EEXIST)
                              return errno;
                          if (r.planted == OwnThroughItsLink &&
                              ::symlink("/", (marksFolder() + "/top").c_str()) != 0 && errno != EEXIST)
                              return errno;
                          switch (r.planted) {
                          case LockLinkedNaming:
                          case LockRenamedNaming:
                              if (!write(lock, 0))
                                  return errno;
                              [[fallthrough]];
                          case LockLinked:
                          case LockRenamed: {
                              const bool linked = r.planted == LockLinked || r.planted == LockLinkedNaming;
                              return (linked ? ::link(lock.c_str(), planted.c_str())
                                             : ::rename(lock.c_str(), planted.c_str())) == 0
                                         ? 0
                                         : errno;
                          }
                          case OwnEmpty:
                          case OwnEmptyTwoNames:
                              if (::close(::open(planted.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)) != 0)
                                  return errno;
                              break;
                          default:
                              if (!write(planted, O_CREAT))
                                  return errno;
                          }
                          if ((r.planted == OwnEmptyTwoNames || r.planted == OwnForgedTwoNames) &&
                              ::link(planted.c_str(), (planted + ".second").c_str()) != 0)
                              return errno;
                          return 0;
                      }),
                      0);
        }
        attributes.seesTrusted_ = true;
        cleanUpHolding(hana);
        EXPECT_FALSE(m_log.contains("Keeping the directory=[" + hana + "]:")) << logText();
        switch (r.kept) {
        case Nothing:
            EXPECT_FALSE(m_log.contains("Keeping the directory=")) << logText();
            break;
        case AMarked:
        case AUntold:
            expectKeptForItsMark(hana, restored, mark, r.kept == AUntold);
            break;
        case AGone:
            EXPECT_FALSE(fs::exists(restored)) << logText();
            EXPECT_FALSE(m_log.contains("Keeping the directory=")) << logText();
            break;
        }
    }
}

// --- Restores that mark at once --------------------------------------------

namespace {

// A clock whose sleeps are waits for a lock: the first sleep of each thread
// says so on a pipe, and every sleep blocks until the gate opens (and
// returns at once from then on). Its time never moves, so no wait runs
// out. Threads and forked children wait alike.
class GateClock : public Clock {
public:
    GateClock() : m_use(*this)
    {
        if (::pipe2(m_said, O_CLOEXEC) != 0 || ::pipe2(m_gate, O_CLOEXEC) != 0)
            ADD_FAILURE() << "no pipe: " << std::strerror(errno);
    }
    ~GateClock() override
    {
        for (const int fd : {m_said[0], m_said[1], m_gate[0], m_gate[1]})
            if (fd >= 0)
                ::close(fd);
    }
    std::chrono::steady_clock::time_point now() override { return {}; }
    std::time_t time() override { return 1700000000; }
    void sleep(std::chrono::milliseconds) override
    {
        thread_local const GateClock* t_said = nullptr;
        if (t_said != this) {
            t_said = this;
            say('w');
        }
        char byte;
        while (::read(m_gate[0], &byte, 1) < 0 && errno == EINTR) {
        }
    }
    // What a restore beside the first says: 'w' it waits, 'd' it is done.
    void say(char a_word) { (void)!::write(m_said[1], &a_word, 1); }
    // The next word said; '\0' when none came within a minute.
    char heard()
    {
        struct pollfd ready = {m_said[0], POLLIN, 0};
        char word = '\0';
        if (::poll(&ready, 1, 60000) == 1 && ::read(m_said[0], &word, 1) != 1)
            word = '\0';
        return word;
    }
    // Every wait ends, and none begins from then on. A forked child opens
    // its own copy first: that end of the gate would keep it shut.
    void open()
    {
        if (m_gate[1] >= 0)
            ::close(std::exchange(m_gate[1], -1));
    }

private:
    int m_said[2] = {-1, -1};
    int m_gate[2] = {-1, -1};
    ScopedClock m_use;
};

// Runs a_beside once, as the first restore reaches a_step; answers as a
// file system that cannot swap two names where a_swaps is false.
class MarkingBeside : public clonecleanup::MarkingSteps {
public:
    MarkingBeside(Step a_step, bool a_swaps, std::function<void()> a_beside)
        : m_step(a_step), m_swaps(a_swaps), m_beside(std::move(a_beside)), m_use(*this)
    {
    }
    void reached(Step a_step) override
    {
        std::function<void()> beside;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (a_step == m_step)
                beside = std::exchange(m_beside, nullptr);
        }
        if (beside)
            beside();
    }
    int swapNames(int a_folder, const char* a_one, const char* a_other) override
    {
        return m_swaps ? MarkingSteps::swapNames(a_folder, a_one, a_other) : EINVAL;
    }

private:
    const Step m_step;
    const bool m_swaps;
    std::mutex m_mutex;
    std::function<void()> m_beside;
    clonecleanup::ScopedMarkingSteps m_use;
};

// Restores beside a first one, at its steps. As the first looks at the marks
// folder's name, a_beside starts the others. The second, where it gets as
// far as to look at the name too while the first runs, says so ('l' on the
// clock's pipe) and is held there until the first holds the folder it
// settled; then it moves what it found aside (a swap, or a rename where the
// file system cannot swap), and is held again until the first has written
// its mark or is done. Answers as a file system that cannot swap two names
// where a_swaps is false.
class Interleaved : public clonecleanup::MarkingSteps {
public:
    Interleaved(bool a_swaps, GateClock& a_clock, std::function<void()> a_beside)
        : m_swaps(a_swaps), m_clock(a_clock), m_beside(std::move(a_beside)), m_use(*this)
    {
    }
    // The thread of the second restore; the first's is the one that made this.
    void second(std::thread::id a_id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_second = a_id;
    }
    void firstDone()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_phase = kFirstDone;
        m_changed.notify_all();
    }
    void reached(Step a_step) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const std::thread::id self = std::this_thread::get_id();
        auto until = [&](Phase a_phase) {
            m_changed.notify_all();
            m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_phase >= a_phase; });
        };
        if (self == m_first) {
            if (a_step == kLooked && m_beside) {
                const std::function<void()> beside = std::exchange(m_beside, nullptr);
                lock.unlock();
                beside();
            } else if (a_step == kSettled && m_phase == kSecondLooked) {
                m_phase = kSecondGoes;
                until(kSecondMoved);
            } else if (a_step == kWritten && m_phase == kSecondMoved) {
                m_phase = kFirstWrote;
                m_changed.notify_all();
            }
        } else if (self == m_second) {
            if (a_step == kLooked && m_phase == kNone) {
                m_phase = kSecondLooked;
                m_clock.say('l');
                until(kSecondGoes);
            } else if ((a_step == kSwapped || a_step == kMovedAside) && m_phase == kSecondGoes) {
                m_phase = kSecondMoved;
                until(kFirstWrote);
            }
        }
    }
    int swapNames(int a_folder, const char* a_one, const char* a_other) override
    {
        return m_swaps ? MarkingSteps::swapNames(a_folder, a_one, a_other) : EINVAL;
    }

private:
    enum Phase { kNone, kSecondLooked, kSecondGoes, kSecondMoved, kFirstWrote, kFirstDone };
    const bool m_swaps;
    GateClock& m_clock;
    std::function<void()> m_beside;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const std::thread::id m_first = std::this_thread::get_id();
    std::thread::id m_second;
    Phase m_phase = kNone;
    clonecleanup::ScopedMarkingSteps m_use;
};

} // namespace

// First restores at once, in threads or in processes, where something not a
// folder of ours stands at the marks folder's name (a member's folder in a
// 3770 home; here a file). The others come as the first looks at the name.
// Unlocked, the second would look at it too and, held by the test, move
// aside what it found once the first settled its folder (as busy hosts did
// by chance: the first's folder swapped out, marked by its path, and swapped
// back without the mark; or renamed away before the mark went in). Instead
// it waits for the lock until the first has written its mark, as the third
// does. Then they mark one at a time in the folder the first made, which
// none of them moves aside. Every restore's mark is in the folder standing
// at the marks folder's name, whether the file system can swap two names or
// not, and B, which sees attributes and finds none (the restores run
// without CAP_SYS_ADMIN), keeps every restored folder.
TEST_F(HanaTest, FirstRestoresAtOnceMarkOneAtATimeInTheMarksFolderAtItsName)
{
    struct Row {
        const char* what;
        int restores;    // the first and those beside it
        bool swaps;      // the file system swaps two names in one step
        bool processes;  // the others run in processes of their own, else in threads
    };
    const Row kRows[] = {
        {"two", 2, true, false},
        {"three", 3, true, false},
        {"two, the rename road", 2, false, false},
        {"three, the rename road", 3, false, false},
        {"two processes", 2, true, true},
        {"two processes, the rename road", 2, false, true},
    };
    const std::string home = m_dir.file("product/Base");
    const std::string removed = m_dir.file("hana/data");  // job B's clean-up path
    FakeCommandRunner host;
    host.otherwise({0, "", ""});
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        for (const std::string& path : {m_dir.file("hana"), home})
            fs::remove_all(path);
        fs::create_directories(home);
        fs::permissions(home, fs::perms(0755));
        makeFile(marksFolder(), "not a folder");
        std::vector<std::string> data;
        for (int i = 0; i < r.restores; ++i) {
            data.push_back(removed + "/A" + std::to_string(i + 1));
            makeFile(data.back() + ".b4clone/saved-data", data.back() + " before the clone");
            fs::create_directories(data.back());
        }
        makeFile(removed + "/x/clone-data");
        auto restore = [&](int a_i) {
            SMVolSnapInfo record = cloneRecord({{38, job("root", data[a_i]).text()}}, 4801 + a_i);
            return detachHana(record);
        };
        GateClock clock;
        std::vector<std::thread> threads;
        std::vector<pid_t> children;
        std::unique_ptr<Interleaved> steps;
        steps.reset(new Interleaved(r.swaps, clock, [&] {
            for (int i = 1; i < r.restores; ++i) {
                if (r.processes) {
                    // Forked from the test's own thread, the first restore's.
                    std::fflush(nullptr);
                    const pid_t parent = ::getpid();
                    const pid_t child = ::fork();
                    if (child == 0) {
                        if (!diesWithParent(parent))
                            ::_exit(1);
                        clock.open();
                        restore(i);
                        clock.say('d');
                        ::_exit(0);
                    }
                    children.push_back(child);
                } else {
                    threads.emplace_back([&, i] {
                        if (i == 1)
                            steps->second(std::this_thread::get_id());
                        restore(i);
                        clock.say('d');
                    });
                }
                // The next one comes once this one waits, looked at the name or is done.
                EXPECT_EQ(clock.heard(), 'w') << "restore " << i + 1 << " did not wait";
            }
        }));
        m_log.clear();
        EXPECT_TRUE(restore(0));
        steps->firstDone();
        clock.open();
        for (std::thread& thread : threads)
            thread.join();
        for (const pid_t child : children) {
            int status = 0;
            EXPECT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        steps.reset();
        ASSERT_EQ(children.size() + threads.size(), static_cast<size_t>(r.restores - 1));
        for (int i = 0; i < r.restores; ++i) {
            EXPECT_EQ(readFile(data[i] + "/saved-data"), data[i] + " before the clone") << logText();
            EXPECT_EQ(readFile(marksFolder() + "/" + markOf(data[i])), markText(4801 + i, data[i]))
                << data[i] << "\n"
                << logText();
        }
        EXPECT_EQ(marks().size(), static_cast<size_t>(r.restores)) << logText();
        // Moved aside once: the file; no folder of marks.
        std::vector<std::string> aside;
        for (const auto& entry : fs::directory_iterator(home))
            if (entry.path().filename().string().rfind("RestoredData.moved-", 0) == 0)
                aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1u) << logText();
        EXPECT_EQ(readFile(aside[0]), "not a folder");

        FakeExtendedAttributes attributes(true, true);
        m_log.clear();
        SMVolSnapInfo b = cloneRecord({{38, job("", "", removed).text()}}, 4711);
        EXPECT_TRUE(detachHana(b));
        for (int i = 0; i < r.restores; ++i) {
            EXPECT_EQ(readFile(data[i] + "/saved-data"), data[i] + " before the clone") << logText();
            EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + data[i] + "] in the directory=[" + removed +
                                        "]: job " + std::to_string(4801 + i) + " restored it from its saved copy"))
                << logText();
        }
        EXPECT_FALSE(fs::exists(removed + "/x")) << logText();
    }
}

// A restore that waits longer than its bound for the marks' lock (another
// restore holds it: the first, which runs it as it looks at the marks
// folder's name) leaves no mark and keeps its saved copy, said at level -1;
// the first marks and puts its data back.
TEST_F(HanaTest, ARestoreThatCannotMarkInTimeKeepsItsSavedCopy)
{
    const std::string removed = m_dir.file("hana/data");
    const std::string first = removed + "/A1", second = removed + "/A2";
    for (const std::string& data : {first, second}) {
        makeFile(data + ".b4clone/saved-data", data + " before the clone");
        fs::create_directories(data);
    }
    const std::string home = m_dir.file("product/Base");
    fs::create_directories(home);
    fs::permissions(home, fs::perms(0755));
    FakeClock clock;
    MarkingBeside beside(clonecleanup::MarkingSteps::kLooked, true, [&] { detach(job("root", second), 4802); });
    detach(job("root", first), 4801);
    EXPECT_EQ(readFile(first + "/saved-data"), first + " before the clone") << logText();
    EXPECT_EQ(marks(), (std::vector<std::string>{markOf(first)})) << logText();
    EXPECT_EQ(readFile(second + ".b4clone/saved-data"), second + " before the clone") << logText();
    EXPECT_FALSE(m_log.contains("Renamed the the file =[" + second + ".b4clone]")) << logText();
    EXPECT_TRUE(loggedAt(-1, "Failed to mark [" + second + ".b4clone] as restored data: the marks in [" +
                                 marksFolder() + "] could not be written in time: another restore held [" + home +
                                 "/RestoredData.lock] for more than 10 s"))
        << logText();
    EXPECT_GE(clock.now().time_since_epoch(), std::chrono::seconds(10));
}

// The marks' lock is a file of root's that no one else may open, in a folder
// no one else may write: the home where no one else may write it, else the
// folder that holds it (a root:G 3770 or 1777 home, where a member could
// plant a file of its name first). What a member plants or holds there (a
// file of the lock's name in a sticky home, locked; the home and the marks
// folder locked) holds no restore off and steers none: two restores mark
// without a wait. No member or other user can open the lock, or plant or
// replace one where it lies.
TEST_F(HanaTest, TheMarksLockIsOneNoOtherUserCanPlantOpenOrHold)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (a home of root's, a member's process)";
    OtherUser nobody;
    if (!nobody.skipReason().empty())
        GTEST_SKIP() << nobody.skipReason();
    const std::string product = m_dir.file("product");
    const std::string home = product + "/Base";
    const std::string hana = m_dir.file("hana");
    const std::string planted = home + "/RestoredData.lock";
    struct Row {
        const char* what;
        mode_t home;
        bool inHome;  // the lock lies in the home, else in the folder holding it
    };
    const Row kRows[] = {
        {"a home of root's no one else may write", 0755, true},
        {"a root:G 3770 home", 03770, false},
        {"a 1777 home", 01777, false},
    };
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        for (const std::string& path : {product, hana})
            fs::remove_all(path);
        fs::create_directories(product);
        ASSERT_EQ(::chmod(product.c_str(), 0755), 0);
        makeHome(home, r.home);
        const std::string lock = (r.inHome ? home : product) + "/RestoredData.lock";
        // Turn 0: a lock file of the member's own planted in the home; 1:
        // the home; 2: the marks folder; each opened and locked, and held.
        MemberProcess member(kHomeMember, homeGroup(), {homeGroup()}, [&](int a_turn) {
            static std::vector<int> held;
            const int fd = a_turn == 0 ? ::open(planted.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666)
                                       : ::open((a_turn == 1 ? home : marksFolder()).c_str(),
                                                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0)
                return errno;
            held.push_back(fd);
            return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
        });
        ASSERT_TRUE(member.started());
        EXPECT_EQ(member.turn(0), (r.home & S_ISVTX) ? 0 : EACCES);
        EXPECT_EQ(member.turn(1), 0);
        struct stat before{};
        const bool plantedThere = ::lstat(planted.c_str(), &before) == 0;
        FakeClock clock;  // a wait would show, and run out at once
        for (const int jobId : {4800, 4801}) {
            const std::string data = hana + "/A" + std::to_string(jobId);
            makeFile(data + ".b4clone/saved-data", "before the clone");
            m_log.clear();
            detach(job("root", data), jobId);
            EXPECT_EQ(readFile(data + "/saved-data"), "before the clone") << logText();
            EXPECT_TRUE(fs::exists(marksFolder() + "/" + markOf(data))) << logText();
            if (jobId == 4800) {
                EXPECT_EQ(member.turn(2), 0);
            }
        }
        EXPECT_TRUE(clock.sleeps().empty());
        struct stat status;
        ASSERT_EQ(::lstat(lock.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_uid, 0u);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        if (plantedThere) {
            struct stat after{};
            EXPECT_EQ(::lstat(planted.c_str(), &after), 0);
            EXPECT_TRUE(sameObject(before, after));
            EXPECT_EQ(after.st_uid, kHomeMember);
        }
        const std::string beside = fs::path(lock).parent_path() / "planted";
        auto probe = [&] {
            if (::open(lock.c_str(), O_RDONLY | O_CLOEXEC) >= 0 || errno != EACCES)
                return 1;
            if (::open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) >= 0 || errno != EACCES)
                return 2;
            return ::rename(lock.c_str(), beside.c_str()) != 0 && errno == EACCES ? 0 : 3;
        };
        EXPECT_EQ(asHomeMember(probe), 0);
        EXPECT_TRUE(nobody.run(probe));
    }

    // A 3770 home in a folder every user may write (sticky), as where the
    // folder above a shared home is not ours (the library's own user in a
    // home of root's): the lock lies in the sticky home itself, a file of
    // ours no one else may remove, rename or open. A file a member put at
    // its name first is no lock: the restore keeps its saved copy, and the
    // member's file stays.
    for (const bool plantedFirst : {false, true}) {
        SCOPED_TRACE(std::string("a root:G 3770 home in a 1777 folder") + (plantedFirst ? ", lock planted" : ""));
        for (const std::string& path : {product, hana})
            fs::remove_all(path);
        fs::create_directories(product);
        ASSERT_EQ(::chmod(product.c_str(), 01777), 0);
        makeHome(home, 03770);
        if (plantedFirst) {
            ASSERT_EQ(asHomeMember([&] {
                          const int fd = ::open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                          return fd >= 0 && ::close(fd) == 0 ? 0 : errno;
                      }),
                      0);
        }
        const std::string data = hana + "/A";
        makeFile(data + ".b4clone/saved-data", "before the clone");
        m_log.clear();
        detach(job("root", data), 4802);
        EXPECT_FALSE(fs::exists(product + "/RestoredData.lock"));
        struct stat status;
        ASSERT_EQ(::lstat(planted.c_str(), &status), 0);
        if (plantedFirst) {
            EXPECT_EQ(status.st_uid, kHomeMember);
            EXPECT_EQ(readFile(data + ".b4clone/saved-data"), "before the clone") << logText();
            EXPECT_TRUE(loggedAt(-1, "Failed to mark [" + data + ".b4clone] as restored data: ")) << logText();
            continue;
        }
        EXPECT_EQ(readFile(data + "/saved-data"), "before the clone") << logText();
        EXPECT_EQ(status.st_uid, 0u);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        const std::string beside = home + "/planted";
        EXPECT_EQ(asHomeMember([&] {
                      if (::open(planted.c_str(), O_RDONLY | O_CLOEXEC) >= 0 || errno != EACCES)
                          return 1;
                      return ::rename(planted.c_str(), beside.c_str()) != 0 && errno == EPERM ? 0 : 2;
                  }),
                  0);
    }
}

namespace {

// Answers that the folder a_path names lies on a read-only mount, as the
// folder above a home with a file system of its own in a read-only root
// does; every other folder as the host answers.
class ReadOnlyFolder : public clonecleanup::MarkingSteps {
public:
    explicit ReadOnlyFolder(const std::string& a_path) : m_use(*this)
    {
        EXPECT_EQ(::stat(a_path.c_str(), &m_folder), 0) << a_path;
    }
    bool readOnly(int a_folder) override
    {
        struct stat status;
        return (::fstat(a_folder, &status) == 0 && sameObject(status, m_folder)) || MarkingSteps::readOnly(a_folder);
    }

private:
    struct stat m_folder{};
    clonecleanup::ScopedMarkingSteps m_use;
};

} // namespace

// Where the folder above a shared home lies on a read-only mount, no lock
// file can be made there: every restore takes the marks' lock in the home
// itself, as where others may write that folder, and puts its data back.
// What a member puts at the lock's name there first, a file of its own, a
// second name of one of the product's lock files (root:G 0660, which the
// member may open) or that file itself, renamed there while the member
// holds it open and locked, is no lock: the restore keeps its saved copy
// at once with the lock's advice, and the product's file keeps its mode;
// so is a folder or a link of the member's there. The advice names what to
// take away, whoever's it is and whatever it is; done, the next run puts
// the data back.
TEST_F(HanaTest, AHomeWhoseFolderAboveIsReadOnlyHoldsTheMarksLock)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (a home of root's, a member's process)";
    const std::string product = m_dir.file("product");
    const std::string home = product + "/Base";
    const std::string lock = home + "/RestoredData.lock";
    const std::string productLock = home + "/Locks/job.lck";
    const std::string data = m_dir.file("hana/A");
    enum Planted { kNothing, kMembersFile, kProductLock, kProductLockHeld, kMembersFolder, kMembersLink };
    struct Row {
        const char* what;
        mode_t home;
        Planted planted;
    };
    const Row kRows[] = {
        {"a root:G 3770 home", 03770, kNothing},
        {"a 1777 home", 01777, kNothing},
        {"a home of root's no one else may write", 0755, kNothing},
        {"a root:G 3770 home, a member's file at the lock's name", 03770, kMembersFile},
        {"a root:G 3770 home, a second name of the product's lock file there", 03770, kProductLock},
        {"a root:G 3770 home, the product's lock file renamed there, held by the member", 03770,
         kProductLockHeld},
        {"a root:G 3770 home, a member's folder at the lock's name", 03770, kMembersFolder},
        {"a root:G 3770 home, a member's link at the lock's name", 03770, kMembersLink},
    };
    const std::string noLock = "the next clean-up run that can take the lock of the marks puts it back";
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        for (const std::string& path : {product, m_dir.file("hana")})
            fs::remove_all(path);
        fs::create_directories(product);
        ASSERT_EQ(::chmod(product.c_str(), 0755), 0);
        makeHome(home, r.home);
        makeHome(home + "/Locks", 02770);
        makeFile(productLock);
        ASSERT_EQ(::chown(productLock.c_str(), 0, homeGroup()), 0);
        ASSERT_EQ(::chmod(productLock.c_str(), 0660), 0);
        // Opens the product's lock file, renames it to the lock's name and
        // keeps it locked, for as long as it runs.
        std::optional<MemberProcess> holder;
        if (r.planted == kProductLockHeld) {
            holder.emplace(kHomeMember, homeGroup(), std::vector<gid_t>{homeGroup()}, [&](int) {
                const int held = ::open(productLock.c_str(), O_RDONLY | O_CLOEXEC);
                if (held < 0 || ::rename(productLock.c_str(), lock.c_str()) != 0)
                    return errno;
                return ::flock(held, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
            });
            ASSERT_TRUE(holder->started());
            ASSERT_EQ(holder->turn(0), 0);
        } else if (r.planted != kNothing) {
            ASSERT_EQ(asHomeMember([&] {
                          if (r.planted == kProductLock)
                              return ::link(productLock.c_str(), lock.c_str()) == 0 ? 0 : errno;
                          if (r.planted == kMembersFolder)
                              return ::mkdir(lock.c_str(), 0755) == 0 && ::mkdir((lock + "/in").c_str(), 0755) == 0
                                         ? 0
                                         : errno;
                          if (r.planted == kMembersLink)
                              return ::symlink(productLock.c_str(), lock.c_str()) == 0 ? 0 : errno;
                          const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                          return fd >= 0 && ::close(fd) == 0 ? 0 : errno;
                      }),
                      0);
        }
        makeFile(data + ".b4clone/saved-data", "before the clone");
        fs::create_directories(data);
        ReadOnlyFolder readOnly(product);
        FakeClock clock;  // a wait would show, and run out at once
        m_log.clear();
        detach(job("root", data), 4803);
        EXPECT_TRUE(clock.sleeps().empty());
        EXPECT_FALSE(fs::exists(product + "/RestoredData.lock")) << logText();
        struct stat status;
        ASSERT_EQ(::lstat(lock.c_str(), &status), 0) << logText();
        if (r.planted != kNothing) {
            EXPECT_EQ(readFile(data + ".b4clone/saved-data"), "before the clone") << logText();
            EXPECT_TRUE(loggedAt(-1, "Failed to mark [" + data + ".b4clone] as restored data: [" + lock + "]"))
                << logText();
            EXPECT_TRUE(m_log.contains("] is left absent: " + noLock + " (no other restore holding it, and nothing "
                                       "but the lock at its name: what this line names there, a file, a link or a "
                                       "folder, removed as root;"))
                << logText();
            const bool members = r.planted == kMembersFile || r.planted == kMembersFolder || r.planted == kMembersLink;
            EXPECT_EQ(status.st_uid, members ? kHomeMember : 0u);
            if (r.planted == kMembersFile || r.planted == kProductLock || r.planted == kProductLockHeld) {
                EXPECT_EQ(status.st_mode & 07777, r.planted == kMembersFile ? 0600u : 0660u);
            }
            EXPECT_TRUE(marks().empty());
            // What the line says, and nothing else: the next run puts the data back.
            ASSERT_GT(fs::remove_all(lock), 0u);
            m_log.clear();
            detach(job("root", data), 4803);
            ASSERT_EQ(::lstat(lock.c_str(), &status), 0) << logText();
        }
        EXPECT_EQ(readFile(data + "/saved-data"), "before the clone") << logText();
        EXPECT_EQ(marks(), (std::vector<std::string>{markOf(data)})) << logText();
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_uid, 0u);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        EXPECT_EQ(status.st_nlink, 1u);
    }
}

// The library's own non-root user restores in a home of root's: one no
// one else may write (the default), where it may make no lock file, or a
// shared root:G 3770 one, where it takes none. Its restore keeps its saved
// copy, and the line's advice names what puts the data back: there is
// nothing at the lock's name to remove, and the next run of that user
// would fail the same way; a run as root puts it back.
TEST_F(HanaTest, TheLibrarysUserInAHomeOfRootsIsToldARunAsRootPutsItsDataBack)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (a home of root's, a process of the library's user)";
    constexpr uid_t kLibraryUser = 3900002;
    const std::string product = m_dir.file("product");
    const std::string home = product + "/Base";
    const std::string hana = m_dir.file("hana");
    const std::string data = hana + "/A";
    struct Row {
        const char* what;
        mode_t home;
        const char* why;  // the line's reason
    };
    const Row kRows[] = {
        {"a home of root's no one else may write", 0755,
         "]: cannot be made: Permission denied; it is not put back to ["},
        {"a root:G 3770 home", 03770, "] have no lock: folder ["},
    };
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        for (const std::string& path : {product, hana})
            fs::remove_all(path);
        fs::create_directories(product);
        ASSERT_EQ(::chmod(product.c_str(), 0755), 0);
        makeHome(home, r.home);
        makeFile(data + ".b4clone/saved-data", "before the clone");
        fs::create_directories(data);
        for (const auto& entry : fs::recursive_directory_iterator(hana))
            ASSERT_EQ(::lchown(entry.path().c_str(), kLibraryUser, homeGroup()), 0);
        ASSERT_EQ(::chown(hana.c_str(), kLibraryUser, homeGroup()), 0);
        const std::string advice = "is left absent: the next clean-up run that can take the lock of the marks puts "
                                   "it back (no other restore holding it, and nothing but the lock at its name: what "
                                   "this line names there, a file, a link or a folder, removed as root; for a run of "
                                   "the library's own user in a home of root's, a run as root)";
        EXPECT_EQ(runAsMember(kLibraryUser, homeGroup(), {homeGroup()}, [&] {
                      m_log.clear();
                      detach(job("root", data), 4800);
                      const bool said = loggedAt(-1, "Failed to mark [" + data + ".b4clone] as restored data: ") &&
                                        m_log.contains(r.why) && m_log.contains(advice);
                      if (!said)
                          std::cout << logText();
                      return said && fs::exists(data + ".b4clone/saved-data") && !fs::exists(data) ? 0 : 1;
                  }),
                  0);
        EXPECT_FALSE(fs::exists(home + "/RestoredData.lock"));
        // What the line says: a run as root.
        m_log.clear();
        detach(job("root", data), 4800);
        EXPECT_EQ(readFile(data + "/saved-data"), "before the clone") << logText();
        EXPECT_EQ(marks(), (std::vector<std::string>{markOf(data)})) << logText();
    }
}

// A marks' lock of root's that no one else may open keeps everyone out
// however many names it has (a hard link anyone may make where
// fs.protected_hardlinks=0): restores take it as it is, and mark.
TEST_F(HanaTest, AMarksLockWithMoreThanOneNameIsTakenAsItIs)
{
    const std::string home = m_dir.file("product/Base");
    const std::string lock = home + "/RestoredData.lock";
    const std::string data = m_dir.file("hana/A");
    fs::create_directories(home);
    fs::permissions(home, fs::perms(0755));
    makeFile(lock);
    ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
    ASSERT_EQ(::link(lock.c_str(), m_dir.file("second-name").c_str()), 0);
    makeFile(data + ".b4clone/saved-data", "before the clone");
    fs::create_directories(data);
    FakeClock clock;
    detach(job("root", data), 4804);
    EXPECT_EQ(readFile(data + "/saved-data"), "before the clone") << logText();
    EXPECT_EQ(marks(), (std::vector<std::string>{markOf(data)})) << logText();
    struct stat status;
    ASSERT_EQ(::lstat(lock.c_str(), &status), 0);
    EXPECT_EQ(status.st_nlink, 2u);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(HanaTest, UnsafePathsAreLeftAlone)
{
    FakeCommandRunner host;
    host.otherwise({0, "", ""});
    FakeMountTable mounts;
    mounts.mount("/dev/sdz1", m_dir.file("clean1/a"));
    DbOptions o = options("");
    o.cleanupPath2 = m_dir.file("clean2/../clean1");
    SMVolSnapInfo record = cloneRecord(o.text());
    EXPECT_TRUE(detachHana(record));
    EXPECT_TRUE(fs::exists(m_dir.file("clean1/a/b")));
    EXPECT_TRUE(fs::exists(m_dir.file("clean2/c")));
    EXPECT_TRUE(m_log.contains("Refusing to clean up the path [" + o.cleanupPath1 + "]"));
    EXPECT_TRUE(m_log.contains("Refusing to clean up the path [" + o.cleanupPath2 + "]"));
}

// Folders that are not the clone's own are neither removed nor unmounted;
// the clean-up still ends true.
TEST_F(HanaTest, FoldersOfOthersAreSkipped)
{
    ForeignFolders foreign(m_settings);
    const auto folders = foreign.folders();
    for (size_t i = 0; i < folders.size(); ++i) {
        m_log.clear();
        DbOptions o = options("root");
        const std::string& folder = folders[i].first;
        o.cleanupPath1 = folder;
        o.dataDir = folders[(i + 1) % folders.size()].first;
        o.cleanupPath2 = folders[(i + 2) % folders.size()].first;
        o.logDir = folders[(i + 3) % folders.size()].first;
        FakeCommandRunner host;
        host.otherwise({0, "", ""});
        SMVolSnapInfo record = foreign.record(o.text());
        EXPECT_TRUE(detachHana(record)) << folder;
        EXPECT_EQ(host.calls(), (Calls{{"su", "-", "root", "-c", "HDB stop"}})) << folder;
        EXPECT_TRUE(foreign.allKept()) << folder;
        EXPECT_TRUE(m_log.contains("Refusing to clean up the path [" + folder + "]: " + folders[i].second)) << folder;
        EXPECT_TRUE(m_log.contains("Refusing to clean up the log path [" + o.logDir + "]")) << folder;
        EXPECT_FALSE(m_log.contains("Removed the directory contents")) << folder;
    }
    for (const LogLine& line : m_log.lines()) {
        if (line.text.rfind("Refusing to clean up", 0) == 0) {
            EXPECT_EQ(line.level, 0) << line.text;
        }
    }
}

// The log path is unmounted where the walk leads, through what it reached:
// another user's link there leads nowhere; root's link, there at the check,
// to the folder it names, which is then removed when empty.
TEST_F(HanaTest, TheLogPathIsUnmountedWhereTheWalkLeads)
{
    OtherUser other;
    if (!other.skipReason().empty())
        GTEST_SKIP() << other.skipReason();
    const std::string production = m_dir.file("production");  // stands for a production mount
    makeFile(production + "/keep");
    const std::string userFolder = m_dir.file("hanauser");
    fs::create_directories(userFolder);
    ASSERT_TRUE(other.own(userFolder));
    const std::string theirs = userFolder + "/log";
    ASSERT_EQ(::symlink(production.c_str(), theirs.c_str()), 0);
    ASSERT_EQ(::lchown(theirs.c_str(), other.uid(), other.gid()), 0);

    FakeCommandRunner host;
    host.otherwise({0, "", ""});
    DbOptions o = options("root");
    o.logDir = theirs;
    SMVolSnapInfo record = cloneRecord(o.text());
    EXPECT_TRUE(detachHana(record));
    EXPECT_EQ(host.calls(), (Calls{{"su", "-", "root", "-c", "HDB stop"}}));
    EXPECT_TRUE(m_unmounts.paths().empty());
    EXPECT_TRUE(m_log.contains("Refusing to clean up the log path [" + theirs + "]: [" + theirs +
                               "]: / is owned by uid 0, reached from " + theirs + " owned by uid " +
                               std::to_string(other.uid())));
    EXPECT_TRUE(fs::exists(production + "/keep"));

    const std::string mountFolder = m_dir.file("clonelog");
    fs::create_directories(mountFolder);
    struct stat folder;
    ASSERT_EQ(::stat(mountFolder.c_str(), &folder), 0);
    const std::string roots = m_dir.file("rootslog");
    ASSERT_EQ(::symlink(mountFolder.c_str(), roots.c_str()), 0);
    host.clear();
    o.logDir = roots;
    record = cloneRecord(o.text());
    EXPECT_TRUE(detachHana(record));
    EXPECT_EQ(host.calls(), (Calls{{"su", "-", "root", "-c", "HDB stop"}}));
    const auto unmounts = m_unmounts.unmounts();
    ASSERT_EQ(unmounts.size(), 1u);
    EXPECT_EQ(unmounts[0].path, mountFolder);
    EXPECT_EQ(unmounts[0].device, folder.st_dev);
    EXPECT_EQ(unmounts[0].inode, folder.st_ino);
    EXPECT_FALSE(fs::exists(mountFolder));
    EXPECT_TRUE(fs::is_symlink(roots));
}

// As root, HDB runs only when the trust rule lets it, by its real path;
// otherwise the stop is skipped and logged and the rest still runs.
TEST_F(HanaTest, HdbRunsAsRootOnlyWhenTheTrustRuleLetsIt)
{
    const std::string skip = placementSkipReason();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    for (const PlacementCase& c : kPlacements) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string tool = placeProgram(dir, c.where, "HDB");
        const std::string binDir = fs::path(tool).parent_path();
        fs::create_directories(m_dir.file("hanalog"));
        makeFile(m_dir.file("clean1/a/b"));
        m_log.clear();
        FakeCommandRunner host;
        host.otherwise({0, "", ""});
        const size_t unmounted = m_unmounts.paths().size();
        SMVolSnapInfo record = cloneRecord(options("root", binDir).text());
        EXPECT_TRUE(detachHana(record));
        EXPECT_EQ(host.calls(), (c.runs ? Calls{{"su", "-", "root", "-c", realTool(tool) + " stop"}} : Calls{}));
        EXPECT_EQ(m_log.contains("Refusing to run program [" + binDir + "/HDB]: "), !c.runs);
        EXPECT_EQ(m_log.contains("system failed out =  err = refused to run " + binDir + "/HDB"), !c.runs);
        EXPECT_EQ(m_unmounts.paths().size(), unmounted + 1);
        EXPECT_FALSE(fs::exists(m_dir.file("clean1")));
    }
}

TEST_F(HanaTest, TheGlobalIniRotation)
{
    // The active file missing: its rename fails and the saved copy still becomes active.
    fs::remove(system("global.ini"));
    renameGlobalIniFile(system("global.ini.b4clone"), system("global.ini"), system("global.ini.prev"), 7);
    EXPECT_EQ(readFile(system("global.ini")), "saved");
    EXPECT_FALSE(fs::exists(system("global.ini.prev")));
    EXPECT_TRUE(m_log.contains("Failed to rename the file =[" + system("global.ini") + "] to [" +
                               system("global.ini.prev") + "] errno=2"));
    EXPECT_TRUE(m_log.contains("Renamed the the file =[" + system("global.ini.b4clone") + "] to [" +
                               system("global.ini") + "] successfully"));
    // Without a saved copy nothing changes.
    renameGlobalIniFile(system("global.ini.b4clone"), system("global.ini"), system("global.ini.prev"), 7);
    EXPECT_EQ(readFile(system("global.ini")), "saved");
    EXPECT_FALSE(fs::exists(system("global.ini.prev")));
}

// --- File systems ------------------------------------------------------------

TEST_F(CleanupTest, FileSystemCleanupRunsTheCommandAsGiven)
{
    const std::string command = "fuser -km '/mnt/clone' ; rm -f /mnt/clone/.lock";
    FakeCommandRunner host;
    host.answer(shellCommand(command), {3, "some out", "some err"});
    SMVolSnapInfo record = cloneRecord({{38, fsOptions(command)}, {38, fsOptions("echo second")}});
    EXPECT_TRUE(cleanupAppForTestEnvFileSystem(record));
    EXPECT_EQ(host.calls(), (Calls{shellCommand(command)}));
    EXPECT_TRUE(m_log.contains("Clone cleanup script failed cmd = " + command + " out = some out err = some err"));
}

TEST_F(CleanupTest, FileSystemCleanupWithoutACommandRunsNothing)
{
    FakeCommandRunner host;
    const std::string noCommand = TMMsg::FSCloneCleanupOptions().serialize();
    for (const std::string& text : {noCommand, std::string("{broken")}) {
        m_log.clear();
        SMVolSnapInfo record = cloneRecord(text);
        EXPECT_TRUE(cleanupAppForTestEnvFileSystem(record));
        EXPECT_TRUE(host.calls().empty());
    }
    EXPECT_TRUE(m_log.contains("Clone cleanup script failed to unserialize rc [1] [<7 bytes>]."));
}

// The one form the clean-ups take a path in: no empty or "." part, no
// trailing "/"; ".." parts stay for the check to refuse.
TEST(ClonePaths, OneFormOfAPath)
{
    struct Case {
        const char* given;
        const char* plain;
    };
    const Case kCases[] = {
        {"/a/b", "/a/b"},
        {"/a//b/", "/a/b"},
        {"/a/b/.", "/a/b"},
        {"/a/./b", "/a/b"},
        {"/./a/.//b/./", "/a/b"},
        {"/", "/"},
        {"//", "/"},
        {"/.", "/"},
        {"/./.", "/"},
        {"/a/../b", "/a/../b"},
        {"/a/./../b/.", "/a/../b"},
        {"/a/..", "/a/.."},
        {"/a/.b/..c/b.", "/a/.b/..c/b."},
        {"a/./b/", "a/b"},
        {"./a", "a"},
        {".", "."},
        {"./", "."},
        {"", ""},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(clonecleanup::plainPath(c.given), c.plain) << c.given;
}

// The rule alone decides and removes nothing, so host paths may stand in
// its table; the host's accounts, mounts and the product's settings are the
// test's own.
TEST(ClonePaths, WhatMayBeRemoved)
{
    using clonecleanup::PathUse;
    TempDir dir;
    const std::string link = dir.file("clone");  // leads to "/"
    ASSERT_EQ(::symlink("/", link.c_str()), 0);
    MemoryConfigStore settings;
    settings.set("Platform", "dInstallDirectory", "/opt/kxsnap");
    settings.set("Platform", "dProductionMountDirectory", "/clone-mounts");
    settings.set("~EventManager/", "sKxSnapLogFile", "/kx/logs/kxsnap.log");
    settings.set("Pellam/", "dHOME", "/kx/home");
    FakeAccountDatabase accounts;
    accounts.homeFolders = {"/root", "/home/u", "/srv/homes/ann", "relative"};
    FakeMountTable mounts;
    mounts.mount("/dev/sda1", "/");
    mounts.mount("proc", "/proc");
    mounts.mount("/dev/sdx1", "/clone/oracle/other");   // another file system
    mounts.mount("/dev/sdy1", "/clone/pg/data");        // the job's own volume
    mounts.mount("/dev/sdz1", "/data/db");
    mounts.mount("/dev/sdv1", "/srv/mysql");                                // the job's source volume
    mounts.mount("/dev/sdw1", "/clone-mounts/SnapVolumeMounts/job7/vol1");  // the job's own volume
    SMVolSnapInfo job = cloneRecord("");
    SMVolumeInfo volume;
    volume.setSMVolumeId(3);
    volume.setSourcePath("/srv/mysql");
    volume.setMountPath("/clone/pg/data/");
    job.addVolume(volume, false);
    SMVolumeInfo mounted;
    mounted.setSMVolumeId(4);
    mounted.setMountPath("/clone-mounts/SnapVolumeMounts/job7/vol1");
    job.addVolume(mounted, false);

    struct Case {
        std::string path;
        std::string why;  // part of the reason; empty when accepted
        PathUse use = PathUse::Remove;
    };
    const std::string lead = "its links lead to [";
    const Case kCases[] = {
        {"/clone/mysql/logs", ""},
        {"/home/u/clones/c1/logs", ""},
        {"/var/tmp/c1/logs", ""},
        {"/clone/logs/", ""},
        {"/clone//logs", ""},
        {"/clone/pg", ""},  // holds only the job's own mount
        {"/data/db", "a file system is mounted on it"},
        {"/data/db", "", PathUse::Unmount},
        {"/clone/oracle/other", "", PathUse::Unmount},
        {"/kx/logs/old", "it lies in the product's folder [/kx/logs]"},
        {"/srv/mysql/binlog", "it lies in the source path [/srv/mysql] of volume 3 of the job"},
        {"/opt/kxsnap/bin", "it lies in the product's folder [/opt/kxsnap]"},
        {"/opt/kxsnap/Base/Locks/job.lock", "it lies in the product's folder [/opt/kxsnap]"},
        {"/kx/home/KX_SnapStatus/1", "it lies in the product's folder [/kx/home]"},
        {"/clone-mounts/SnapVolumeMounts/job7", "it lies in the product's folder [/clone-mounts]"},
        {"/clone-mounts/SnapVolumeMounts/job7/vol1", ""},  // the job's own clone below the mount root
        {"/clone-mounts/SnapVolumeMounts/job7/vol1/logs", ""},
        {link + "/opt/kxsnap/bin", lead + "/opt/kxsnap/bin] and it lies in the product's folder [/opt/kxsnap]"},
        {link + "/clone/mysql/logs", ""},
        {"/home", "fewer than two components"},
        {"/opt", "fewer than two components"},
        {"/srv", "fewer than two components"},
        {"/tmp", "fewer than two components"},
        {"/", "fewer than two components"},
        {"/etc/ssl", "the system folder [/etc]"},
        {"/usr/lib", "the system folder [/usr]"},
        {"/var/lib/clone", "[/var] outside [/var/tmp]"},
        {"/var/tmp", "[/var] outside [/var/tmp]"},
        {"/libx32/x", "the system folder [/libx32]"},
        {"/boot/efi", "the system folder [/boot]"},
        {"/proc/1", "the system folder [/proc]"},
        {"/root/clone", "the system folder [/root]"},
        {"", "not an absolute path"},
        {"logs", "not an absolute path"},
        {"/clone/../etc", "component"},
        {"/clone/.", "component"},
        {"/./clone", "component"},
        {"/clone/..", "component"},
        {"/home/u", "the home folder [/home/u] of an account"},
        {"/srv/homes", "the home folder [/srv/homes/ann] of an account"},
        {"/opt/kxsnap", "the product's folder [/opt/kxsnap]"},
        {"/opt/kxsnap/Base", "the product's folder [/opt/kxsnap/Base]"},
        {"/opt/kxsnap/Base/Locks", "the product's folder [/opt/kxsnap/Base/Locks]"},
        {"/clone-mounts/SnapVolumeMounts", "the product's folder [/clone-mounts/SnapVolumeMounts]"},
        {"/kx/logs", "the product's folder [/kx/logs]"},
        {"/kx/home/KX_SnapStatus", "the product's folder [/kx/home/KX_SnapStatus]"},
        {"/srv/mysql", "the source path [/srv/mysql] of volume 3 of the job"},
        {"/clone/oracle", "a file system is mounted on [/clone/oracle/other] below it"},
        {"/clone/oracle", "a file system is mounted on [/clone/oracle/other] below it", PathUse::Unmount},
        {link, lead + "/] and it has fewer than two components"},
        {link + "/", lead + "/] and it has fewer than two components"},
        {link + "/home", lead + "/home] and it has fewer than two components"},
        {link + "/etc/ssl", lead + "/etc/ssl] and it lies in the system folder [/etc]"},
        {link + "/opt", lead + "/opt] and"},
        {link + "/srv", lead + "/srv] and"},
        {link + "/tmp", lead + "/tmp] and"},
        {link + "/usr/lib", lead + "/usr/lib] and"},
        {link + "/var/lib/clone", lead + "/var/lib/clone] and"},
        {link + "/home/u", lead + "/home/u] and it holds the home folder [/home/u]"},
        {link + "/clone/oracle", lead + "/clone/oracle] and a file system is mounted on [/clone/oracle/other]"},
    };
    for (const Case& c : kCases) {
        const std::string why = clonecleanup::whyNotTheClones(c.path, job, c.use);
        if (c.why.empty())
            EXPECT_EQ(why, "") << c.path;
        else
            EXPECT_NE(why.find(c.why), std::string::npos) << c.path << ": " << why;
    }

    // A volume's mount path exempts what lies below it only inside a kept
    // folder: a record naming the kept folder itself, or one above it, as a
    // mount path exempts nothing of it, file system mounted there or not.
    SMVolSnapInfo wide = cloneRecord("");
    int id = 10;
    for (const char* mountPath : {"/opt/kxsnap", "/kx", "/srv/mysql", "/clone-mounts/"}) {
        SMVolumeInfo own;
        own.setSMVolumeId(id++);
        own.setSourcePath(std::string("/srv/mysql"));
        own.setMountPath(mountPath);
        wide.addVolume(own, false);
        mounts.mount("/dev/sdu" + std::to_string(id), mountPath);
    }
    const Case kWide[] = {
        {"/opt/kxsnap/bin", "it lies in the product's folder [/opt/kxsnap]"},
        {"/kx/logs/old", "it lies in the product's folder [/kx/logs]"},
        {"/kx/home/KX_SnapStatus/1", "it lies in the product's folder [/kx/home]"},
        {"/srv/mysql/binlog", "it lies in the source path [/srv/mysql]"},
        {"/clone-mounts/SnapVolumeMounts/job8/vol1/logs", "it lies in the product's folder [/clone-mounts]"},
    };
    for (const Case& c : kWide) {
        const std::string why = clonecleanup::whyNotTheClones(c.path, wide, c.use);
        EXPECT_NE(why.find(c.why), std::string::npos) << c.path << ": " << why;
    }

    // Host facts that cannot be read refuse everything.
    accounts.unreadable = true;
    EXPECT_EQ(clonecleanup::whyNotTheClones("/clone/mysql/logs", job, PathUse::Remove),
              "the password database cannot be read");
    accounts.unreadable = false;
    mounts.unreadable = true;
    EXPECT_EQ(clonecleanup::whyNotTheClones("/clone/mysql/logs", job, PathUse::Remove),
              "the mount table cannot be read");
}

// A volume's mount path, as given or where the walk leads, is the job's own
// only while the mount table lists a file system there: until then the
// product's and the sources' folders it names stay theirs.
TEST(ClonePaths, AMountPathIsTheJobsOwnOnlyWhileAFileSystemIsMountedThere)
{
    using clonecleanup::PathUse;
    TempDir dir;
    const std::string install = dir.file("install"), status = dir.file("status"), logs = dir.file("logs"),
                      production = dir.file("mounts"), source = dir.file("src/mysql");
    const std::string mountRoot = production + "/SnapVolumeMounts";
    MemoryConfigStore settings;
    settings.set("Platform", "dInstallDirectory", install);
    settings.set("Platform", "dProductionMountDirectory", production);
    settings.set("~EventManager/", "sKxSnapLogFile", logs + "/kxsnap.log");
    settings.set("Pellam/", "dHOME", status);
    FakeAccountDatabase accounts;
    accounts.homeFolders = {"/root"};
    const std::string link = dir.file("jobs");  // root's link to the job's mount folder
    fs::create_directories(mountRoot + "/job");
    ASSERT_EQ(::symlink((mountRoot + "/job").c_str(), link.c_str()), 0);
    const std::string product = "it lies in the product's folder [";
    struct Row {
        std::string mountPath;  // of the job's volume
        std::string listed;     // where the table lists the file system mounted there
        std::string path;
        PathUse use;
        std::string why;  // with nothing mounted there
    };
    const std::string inSource = "it lies in the source path [" + source + "] of volume 3 of the job";
    const Row kRows[] = {
        {install + "/bin", install + "/bin", install + "/bin", PathUse::Remove, product + install + "]"},
        {install + "/bin", install + "/bin", install + "/bin/x", PathUse::Remove, product + install + "]"},
        {status + "/KX_SnapStatus/1", status + "/KX_SnapStatus/1", status + "/KX_SnapStatus/1", PathUse::Remove,
         product + status + "]"},
        {status + "/KX_SnapStatus/1", status + "/KX_SnapStatus/1", status + "/KX_SnapStatus/1/x", PathUse::Remove,
         product + status + "]"},
        {source + "/binlog", source + "/binlog", source + "/binlog", PathUse::Remove, inSource},
        {source + "/binlog", source + "/binlog", source + "/binlog/x", PathUse::Remove, inSource},
        {logs + "/old", logs + "/old", logs + "/old", PathUse::Remove, product + logs + "]"},
        {logs + "/old", logs + "/old", logs + "/old/x", PathUse::Remove, product + logs + "]"},
        // The clone's volume below the product's mount root, and HANA's log
        // volume there, unmounted by the clean-up.
        {mountRoot + "/job/vol", mountRoot + "/job/vol", mountRoot + "/job/vol/logs", PathUse::Remove,
         product + production + "]"},
        {mountRoot + "/job/log", mountRoot + "/job/log", mountRoot + "/job/log", PathUse::Unmount,
         product + production + "]"},
        // A mount path through root's link: the table lists where it leads.
        {link + "/vol", mountRoot + "/job/vol", link + "/vol/logs", PathUse::Remove,
         "its links lead to [" + mountRoot + "/job/vol/logs] and " + product + production + "]"},
        {link + "/vol", mountRoot + "/job/vol", mountRoot + "/job/vol/logs", PathUse::Remove,
         product + production + "]"},
    };
    for (const Row& r : kRows)
        for (const bool mounted : {false, true}) {
            SCOPED_TRACE("mount path " + r.mountPath + (mounted ? ", mounted, " : ", nothing mounted, ") + r.path);
            fs::create_directories(r.listed);
            FakeMountTable mounts;
            mounts.mount("/dev/sda1", "/");
            mounts.mount("/dev/sdz1", dir.file("elsewhere"));
            if (mounted)
                mounts.mount("/dev/sdw1", r.listed);
            SMVolSnapInfo job = cloneRecord("");
            SMVolumeInfo sourceVolume;
            sourceVolume.setSMVolumeId(3);
            sourceVolume.setSourcePath(source);
            job.addVolume(sourceVolume, false);
            SMVolumeInfo volume;
            volume.setSMVolumeId(4);
            volume.setMountPath(r.mountPath);
            job.addVolume(volume, false);
            const std::string why = clonecleanup::whyNotTheClones(r.path, job, r.use);
            if (mounted)
                EXPECT_EQ(why, "");
            else
                EXPECT_NE(why.find(r.why), std::string::npos) << why;
        }
}


namespace {
// Hands every listing a removal or a look takes to a_hook, with how many
// came before it, to reorder it or to do what another job would meanwhile.
class HookedOrder : public ListingOrder {
public:
    explicit HookedOrder(std::function<void(std::vector<std::string>&, int)> a_hook)
        : m_hook(std::move(a_hook)), m_use(*this)
    {
    }
    void order(std::vector<std::string>& a_names) override { m_hook(a_names, m_calls++); }

private:
    int m_calls = 0;
    std::function<void(std::vector<std::string>&, int)> m_hook;
    ScopedListingOrder m_use;
};
} // namespace

// A's mark stands under the next device number and names it through the
// link hana/data, which another job's clean-up has taken away for its saved
// copy as B looks, and puts back before B's removal meets A: A's mark's path
// leads to it when met, so A stays, as it does where the link was there
// throughout.
TEST_F(HanaTest, AFolderWhoseMarksPathLeadsToItWhenMetStaysThoughItLedNowhereAtTheLook)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (folders and links of others)";
    const std::string product = m_dir.file("product");
    const std::string home = product + "/Base";
    const std::string hana = m_dir.file("hana");
    const std::string link = hana + "/data", real = hana + "/data.real";
    const std::string restored = link + "/db/A", found = real + "/db/A";
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    fs::create_directories(product);
    ASSERT_EQ(::chmod(product.c_str(), 0755), 0);
    makeHome(home, 0755);
    fs::create_directories(real + "/db");
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    makeRestoreIn(restored, hana);
    FakeExtendedAttributes attributes(false, true);
    detach(job("root", restored), 4800);
    ASSERT_EQ(readFile(found + "/saved-data"), "before the clone") << logText();
    std::string mark = marksFolder() + "/" + markOf(found);
    const std::string next = marksFolder() + "/" + nextDeviceMarkOf(found);
    ASSERT_EQ(::rename(mark.c_str(), next.c_str()), 0);
    for (const bool control : {true, false}) {
        SCOPED_TRACE(control ? "control: link there throughout" : "link back between look and removal");
        if (!control) {
            ASSERT_EQ(::rename(link.c_str(), (link + ".b4clone").c_str()), 0);
        }
        bool putBack = false;
        HookedOrder hook([&](std::vector<std::string>& a_names, int) {
            // Only the removal lists the link (the look lists folders alone).
            if (!control && !putBack &&
                std::find(a_names.begin(), a_names.end(), "data.b4clone") != a_names.end()) {
                putBack = ::rename((link + ".b4clone").c_str(), link.c_str()) == 0;
            }
            std::stable_partition(a_names.begin(), a_names.end(),
                                  [](const std::string& a_n) { return a_n == "data.real"; });
        });
        makeFile(hana + "/x/clone-data");
        m_log.clear();
        detach(job("", "", hana));
        if (!control) {
            EXPECT_TRUE(putBack);
        }
        EXPECT_TRUE(fs::is_symlink(link)) << logText();
        EXPECT_EQ(readFile(found + "/saved-data"), "before the clone") << logText();
    }
}

// F is kept by its attribute alone (no mark file of it listed), so the
// removal never enters it; G in it has a listed mark under the next device
// number whose path goes through the link hana/lnk. No mark is read or
// walked for a folder the clean-up never meets: the look does not judge G,
// and the link goes.
TEST_F(HanaTest, NoMarkIsWalkedForAFolderInsideOneTheRemovalKeepsWhole)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (folders and links of others)";
    const std::string product = m_dir.file("product");
    const std::string home = product + "/Base";
    const std::string hana = m_dir.file("hana");
    const std::string f = hana + "/F", g = f + "/G", lnk = hana + "/lnk";
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    fs::create_directories(product);
    ASSERT_EQ(::chmod(product.c_str(), 0755), 0);
    makeHome(home, 0755);
    makeRestoreIn(f, hana);
    FakeExtendedAttributes attributes(true, true);
    detach(job("root", f), 4800);
    ASSERT_EQ(readFile(f + "/saved-data"), "before the clone") << logText();
    ASSERT_EQ(::unlink((marksFolder() + "/" + markOf(f)).c_str()), 0);
    fs::create_directories(g);
    ASSERT_EQ(::symlink(f.c_str(), lnk.c_str()), 0);
    const std::string gMark = marksFolder() + "/" + nextDeviceMarkOf(g);
    std::ofstream(gMark) << "job=4900\npath=" + lnk + "/G\n";
    ASSERT_EQ(::chmod(gMark.c_str(), 0644), 0);
    cleanUpHolding(hana);
    EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + f + "] in the directory=[" + hana + "]: job 4800"))
        << logText();
    EXPECT_FALSE(fs::is_symlink(lnk)) << logText();
    EXPECT_FALSE(loggedAt(0, "of [" + g + "]")) << logText();
}


namespace {
// Counts the reads of each folder's attribute (by inode): a clean-up with
// CAP_SYS_ADMIN reads it once each time it judges a folder, before its
// marks. A call on a descriptor that takes none (O_PATH), made again on
// one opened for reading, is no read.
class CountingAttributes : public FakeExtendedAttributes {
public:
    CountingAttributes() : FakeExtendedAttributes(true, true) {}
    int get(int a_fd, const std::string& a_name, std::string& a_value) override
    {
        const int error = FakeExtendedAttributes::get(a_fd, a_name, a_value);
        struct stat status;
        if (error != EBADF && ::fstat(a_fd, &status) == 0) {
            std::lock_guard<std::mutex> lock(m_counted);
            ++m_reads[status.st_ino];
        }
        return error;
    }
    // The reads since the last call, by inode.
    std::map<ino_t, int> taken()
    {
        std::lock_guard<std::mutex> lock(m_counted);
        std::map<ino_t, int> reads;
        reads.swap(m_reads);
        return reads;
    }

private:
    std::mutex m_counted;
    std::map<ino_t, int> m_reads;
};
} // namespace

// A folder the removal meets is judged once before the first removal and
// once as the removal meets it, however many clean-up paths meet it (here
// nested, either way round, or one alone); a folder above them, judged by
// their checks before the first removal, once.
TEST_F(HanaTest, NestedCleanUpPathsJudgeAFolderOnceBeforeTheRemovalAndOnceAsMet)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (folders of others)";
    const std::string product = m_dir.file("product");
    const std::string hana = m_dir.file("hana"), d0 = hana + "/d0";
    const std::string other = m_dir.file("other/A");
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    fs::create_directories(product);
    ASSERT_EQ(::chmod(product.c_str(), 0755), 0);
    makeHome(product + "/Base", 0755);
    CountingAttributes attributes;
    // Job 4800's data, put back outside the clean-up paths: a mark listed.
    makeFile(other + ".b4clone/saved-data", "before the clone");
    fs::create_directories(other);
    detach(job("root", other), 4800);
    ASSERT_EQ(readFile(other + "/saved-data"), "before the clone") << logText();
    ASSERT_EQ(marks().size(), 1u);
    struct Case {
        const char* name;
        bool nested, innerFirst;
    };
    const Case kCases[] = {
        {"hana, then hana/d0", true, false},
        {"hana/d0, then hana", true, true},
        {"hana alone", false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        makeFile(d0 + "/x/y/clone-data");
        makeFile(hana + "/z/clone-data");
        DbOptions o = job("", "", c.innerFirst ? d0 : hana);
        if (c.nested)
            o.cleanupPath2 = c.innerFirst ? hana : d0;
        std::map<std::string, ino_t> inodes;
        for (const std::string& path : {m_dir.path(), hana, d0, d0 + "/x", d0 + "/x/y", hana + "/z"}) {
            struct stat status;
            ASSERT_EQ(::lstat(path.c_str(), &status), 0) << path;
            inodes[path] = status.st_ino;
        }
        attributes.taken();
        m_log.clear();
        detach(o);
        std::map<ino_t, int> reads = attributes.taken();
        EXPECT_FALSE(fs::exists(d0)) << logText();
        EXPECT_FALSE(fs::exists(hana + "/z")) << logText();
        EXPECT_EQ(readFile(other + "/saved-data"), "before the clone") << logText();
        for (const auto& folder : inodes)
            EXPECT_EQ(reads[folder.second], folder.first == m_dir.path() ? 1 : 2) << folder.first;
    }
}

// Root's mark of A, by its file alone under A's own device number, names A
// through `hana/data`; a member renames `data` (root:G 2775 in a root:G
// 2775 `hana`) to `data2` and puts its own link at `data` through the
// clone's folders (or the clone's own link): those stay, emptied, with the
// member's link, the deepest named (the folder holding it stays as one
// holding what is kept); A stays, and nothing else of the clone's.
TEST_F(HanaTest, AMembersLinkThroughTheClonesFoldersKeepsThemEmptied)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (folders and links of others)";
    constexpr uid_t kMember = 3900003;
    const std::string product = m_dir.file("product");
    const std::string hana = m_dir.file("hana");
    const std::string data = hana + "/data", moved = hana + "/data2";
    const std::string cl = hana + "/cl", sub = cl + "/sub", lnk = cl + "/lnk";
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    fs::create_directories(product);
    ASSERT_EQ(::chmod(product.c_str(), 0755), 0);
    makeHome(product + "/Base", 0755);
    struct Case {
        const char* link;
        std::string named;  // the clone's step on the way that is named
    };
    const Case kCases[] = {
        {"cl/sub/../../data2", sub},
        {"cl/lnk", lnk},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.link);
        fs::remove_all(hana);
        fs::create_directories(data + "/db");
        makeRestoreIn(data + "/db/A", hana);
        FakeExtendedAttributes attributes(false, true);
        detach(job("root", data + "/db/A"), 4800);
        ASSERT_EQ(readFile(data + "/db/A/saved-data"), "before the clone") << logText();
        for (const std::string& folder : {hana, data}) {
            ASSERT_EQ(::chown(folder.c_str(), 0, homeGroup()), 0);
            ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
        }
        makeFile(sub + "/clone-data");
        makeFile(cl + "/clone-data");
        ASSERT_EQ(::symlink("../data2", lnk.c_str()), 0);
        // The member's moves.
        ASSERT_EQ(::rename(data.c_str(), moved.c_str()), 0);
        ASSERT_EQ(::symlink(c.link, data.c_str()), 0);
        ASSERT_EQ(::lchown(data.c_str(), kMember, homeGroup()), 0);
        cleanUpHolding(hana);
        EXPECT_EQ(readFile(moved + "/db/A/saved-data"), "before the clone") << logText();
        EXPECT_TRUE(fs::is_symlink(data)) << logText();
        EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + data + "] in the directory=[" + hana +
                                    "]: the path in the mark ["))
            << logText();
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(cl))) << logText();
        EXPECT_TRUE(fs::exists(fs::symlink_status(c.named))) << logText();
        EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + c.named + "] in the directory=[" + hana +
                                    "]: the path in the mark [" + marksFolder() + "/" + markOf(moved + "/db/A") +
                                    "] of [" + moved + "/db/A], which job 4800 restored from its saved copy, "
                                    "goes through it"))
            << logText();
        EXPECT_FALSE(fs::exists(cl + "/clone-data")) << logText();
        EXPECT_FALSE(fs::exists(sub + "/clone-data")) << logText();
        EXPECT_EQ(fs::exists(fs::symlink_status(sub)), c.named == sub) << logText();
        EXPECT_EQ(fs::exists(fs::symlink_status(lnk)), c.named == lnk) << logText();
        fs::remove(data);
    }
}

namespace {
// Passes every line on to a_log, and runs a_then once, after the line
// holding a_after: a moment between two clean-up paths' removals.
class ActAfterLine : public LogSink {
public:
    ActAfterLine(LogSink& a_log, std::string a_after, std::function<void()> a_then)
        : m_log(a_log), m_after(std::move(a_after)), m_then(std::move(a_then)), m_use(*this)
    {
    }
    int level() override { return m_log.level(); }
    void write(const LogLine& a_line) override
    {
        m_log.write(a_line);
        if (!acted && a_line.text.find(m_after) != std::string::npos) {
            acted = true;
            m_then();
        }
    }
    bool acted = false;

private:
    LogSink& m_log;
    std::string m_after;
    std::function<void()> m_then;
    ScopedLogSink m_use;
};
} // namespace

// A folder a clean-up path's walk holds, found not restored before the
// first removal, is judged again as a later path's removal meets it: a mark
// a restore writes for it once the first path is removed keeps it, named
// as the second clean-up path or as the data path.
TEST_F(HanaTest, AHeldFolderFoundNotRestoredIsJudgedAgainAfterTheFirstRemoval)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (a home of root's group)";
    const std::string product = m_dir.file("product");
    const std::string first = m_dir.file("clean1"), restored = m_dir.file("hana/A");
    const std::string aside = m_dir.file("mark.aside");
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    fs::create_directories(product);
    ASSERT_EQ(::chmod(product.c_str(), 0755), 0);
    makeHome(product + "/Base", 0755);
    for (const bool asData : {false, true}) {
        SCOPED_TRACE(asData ? "the data path" : "the second clean-up path");
        fs::remove_all(m_dir.file("hana"));
        makeFile(restored + ".b4clone/saved-data", "before the clone");
        fs::create_directories(restored);
        detach(job("root", restored), 4800);
        ASSERT_EQ(readFile(restored + "/saved-data"), "before the clone") << logText();
        const std::string mark = marksFolder() + "/" + markOf(restored);
        ASSERT_EQ(::rename(mark.c_str(), aside.c_str()), 0);
        makeFile(first + "/clone-data");
        DbOptions o = job("", asData ? restored : "", first);
        if (!asData)
            o.cleanupPath2 = restored;
        m_log.clear();
        ActAfterLine markAfterTheFirst(m_log, "Removed the directory contents for the directory=[" + first + "]",
                                       [&] { EXPECT_EQ(::rename(aside.c_str(), mark.c_str()), 0); });
        detach(o);
        EXPECT_TRUE(markAfterTheFirst.acted) << logText();
        EXPECT_FALSE(fs::exists(first + "/clone-data")) << logText();
        EXPECT_EQ(readFile(restored + "/saved-data"), "before the clone") << logText();
        EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + restored + "]: job 4800 restored it from its saved copy"))
            << logText();
    }
}

namespace {

// What goes wrong for a look, for a test's length: the mount of a folder
// cannot be told (by name, as met in a folder held open), or a folder's
// listing fails (by inode: the marks folder's too), some times or every
// time, the folder renamed as its listing first fails, where asked (so
// that the next look meets it at another path); a folder swapped for a new
// one as its mount is read, where asked; another folder lies on
// another mount; descriptors run out as a folder's attribute is read (a
// judgement), given back as the next attribute, mount or mount table is
// read. Every other entry lies on mount 7.
class LookFaults : public FakeExtendedAttributes,
                   public MountIdReader,
                   public ListingFailure,
                   public MountTableSource {
public:
    LookFaults()
        : FakeExtendedAttributes(false, true), m_mounts(*this), m_listings(*this), m_table(mountTableSource()),
          m_tables(*this)
    {
        // The sanitizer's first look at a type through a base needs a
        // descriptor of its own: not while they have run out.
        std::vector<KxMntEntry> entries;
        KxMntTab::getAll(entries);
    }
    ~LookFaults() override { giveBack(); }

    bool read(std::vector<KxMntEntry>& a_entries) override
    {
        giveBack();
        return m_table.read(a_entries);
    }

    int mountId(int a_folder, const char* a_name) override
    {
        giveBack();
        if (a_folder != AT_FDCWD && !swapTo.empty() && a_name == swapped) {
            EXPECT_EQ(::renameat(a_folder, a_name, AT_FDCWD, swapTo.c_str()), 0) << std::strerror(errno);
            EXPECT_EQ(::mkdirat(a_folder, a_name, 0755), 0) << std::strerror(errno);
            swapTo.clear();
        }
        struct stat status;
        if (::fstatat(a_folder, a_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            return -1;
        if (a_folder != AT_FDCWD && untoldMounts > 0 && a_name == faulty) {
            --untoldMounts;
            return -1;
        }
        return a_name == otherMount ? 9 : 7;
    }
    int failure(int a_folder) override
    {
        struct stat status;
        if (failedListings == 0 || ::fstat(a_folder, &status) != 0 || status.st_ino != faultyInode)
            return 0;
        if (failedListings > 0)
            --failedListings;
        if (!renameTo.empty()) {
            EXPECT_EQ(::rename(renameFrom.c_str(), renameTo.c_str()), 0) << std::strerror(errno);
            renameTo.clear();
        }
        return EIO;
    }
    int get(int a_fd, const std::string& a_name, std::string& a_value) override
    {
        giveBack();
        struct stat status;
        if (::fstat(a_fd, &status) == 0) {
            ++reads[status.st_ino];
            if (starveAt && status.st_ino == starveAt) {
                starveAt = 0;
                starve();
            }
        }
        return FakeExtendedAttributes::get(a_fd, a_name, a_value);
    }
    // Gives back the descriptors taken, and the limit.
    void giveBack()
    {
        for (const int fd : m_taken)
            ::close(fd);
        m_taken.clear();
        if (m_saved.rlim_cur != 0)
            ::setrlimit(RLIMIT_NOFILE, &m_saved);
        m_saved = {};
    }

    std::string faulty, otherMount;  // names of entries
    ino_t faultyInode = 0;           // the folder whose listing fails
    std::string renameFrom, renameTo;  // the failing folder's rename, once
    std::string swapped, swapTo;       // moved to swapTo as its mount is read, a new one in its place, once
    int untoldMounts = 0, failedListings = 0;  // how many times (-1: every time)
    ino_t starveAt = 0;
    std::map<ino_t, int> reads;  // a folder's attribute read as it is judged, by inode

private:
    // Takes every descriptor left, under a limit of at most 256.
    void starve()
    {
        struct rlimit limit;
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
            return;
        m_saved = limit;
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            m_taken.push_back(fd);
    }

    std::vector<int> m_taken;
    struct rlimit m_saved{};
    ScopedMountIdReader m_mounts;
    ScopedListingFailure m_listings;
    MountTableSource& m_table;
    ScopedMountTableSource m_tables;
};

} // namespace

// Job A's data lies at hana/d0/r0/db/A, its mark's path going through the
// link l0 (root's absolute hana/d0/l0 -> hana/d0/r0, the library's user's
// relative one, or root's hana/l0 -> hana/d0/r0), its mark under the next
// device number; the clean-up lists l0 first. Where the look before the
// removal could not read what the removal would meet (the first listing of
// hana/d0 fails, every one in this clean-up, hana/d0's mount cannot be told
// at its first reading, descriptors run out as A is judged, in the look or
// as the clean-up's data path before it, or the marks folder's listing
// fails, which alone tells the mark under the next device number), no
// clean-up path of the run is removed: each stays with a line naming the
// folder and the error, and no "Removed" line; a folder on another mount
// (hana/a0, listed first) is set aside and hides nothing behind it, and a
// clean-up path whose look failed is looked through by the other path's.
// A folder met at two paths (hana/d0, renamed hana/e0 as its listing
// fails, and then met there by the other path's look, as a bind mount of
// it would be) is told as one: named by the path first met, with no "and 1
// more". The next clean-up, reading all, removes the clone's data and
// keeps A with its way, as one with no failure does at once.
TEST_F(HanaTest, ALookThatCouldNotReadAFolderRemovesNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (a process of another user, folders and links of others)";
    constexpr uid_t kLibraryUser = 3900002;
    const std::string hana = m_dir.file("hana"), d0 = hana + "/d0", r0 = d0 + "/r0", found = r0 + "/db/A";
    enum Fault { NoFault, FirstListing, EveryListing, FirstMount, Judgement, MarksListing };
    struct Row {
        const char* what;
        bool library;     // the library's user's relative link, else root's absolute one
        bool linkInHana;  // root's hana/l0, else d0/l0
        bool attributes;  // the clean-up sees trusted attributes (CAP_SYS_ADMIN)
        Fault fault;
        int nested = 0;   // a second clean-up path hana/d0: 1 after hana, 2 before it
        bool otherMount = false;  // hana/a0 lies on another mount
        bool dataPath = false;    // the clean-up's data path is A's, through the link
        bool renamed = false;     // hana/d0 renamed hana/e0 as its listing first fails, then back
    };
    const Row kRows[] = {
        {"root's link, a listing fails, without CAP_SYS_ADMIN", false, false, false, FirstListing},
        {"root's link, a listing fails, with CAP_SYS_ADMIN", false, false, true, FirstListing},
        {"the library's user's relative link, a listing fails", true, false, true, FirstListing},
        {"clean-up paths hana, then hana/d0, a listing fails", false, false, true, FirstListing, 1},
        {"clean-up paths hana/d0, then hana, a listing fails", false, false, true, FirstListing, 2},
        {"root's link in hana, every listing of hana/d0 fails", false, true, true, EveryListing},
        {"clean-up paths hana/d0, then hana, every listing fails, hana/d0 met again as hana/e0", false, true, true,
         EveryListing, 2, false, false, true},
        {"a folder on another mount before a listing that fails", false, false, true, FirstListing, 0, true},
        {"hana/d0's mount cannot be told at first", false, false, true, FirstMount},
        {"descriptors run out as A is judged", false, false, true, Judgement},
        {"descriptors run out as A is judged as the data path", false, false, true, Judgement, 0, false, true},
        {"the marks folder cannot be listed", false, false, true, MarksListing},
        {"no failure", false, false, true, NoFault},
        {"no failure, a folder on another mount", false, false, true, NoFault, 0, true},
        {"no failure, clean-up paths hana/d0, then hana", false, false, true, NoFault, 2},
    };
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        const std::string link = r.linkInHana ? hana + "/l0" : d0 + "/l0";
        const std::string target = r.library ? "r0" : r0;
        fs::remove_all(hana);
        fs::create_directories(hana + "/a0");
        makeFile(d0 + "/clone-data");
        std::string mark;
        ASSERT_NO_FATAL_FAILURE(putBackThroughALink(hana, link, target, found, {r0, r0 + "/db"}, r.library, mark));
        FakeAccountDatabase accounts;
        accounts.members.insert({kLibraryUser, homeGroup()});
        LookFaults faults;
        faults.seesTrusted_ = r.attributes;
        faults.faulty = "d0";
        struct stat folder;
        ASSERT_EQ(::lstat((r.fault == MarksListing ? marksFolder() : d0).c_str(), &folder), 0);
        faults.faultyInode = folder.st_ino;
        if (r.otherMount)
            faults.otherMount = "a0";
        ListedFirstOrLast order("l0", true);
        const std::vector<std::string> paths =
            r.nested == 0 ? std::vector<std::string>{hana}
                          : r.nested == 1 ? std::vector<std::string>{hana, d0} : std::vector<std::string>{d0, hana};
        DbOptions o = job("", r.dataPath ? link + "/db/A" : "", paths[0]);
        if (paths.size() > 1)
            o.cleanupPath2 = paths[1];
        for (const bool first : {true, false}) {
            SCOPED_TRACE(first ? "this clean-up" : "the next clean-up");
            const bool failing = first && r.fault != NoFault;
            faults.failedListings = !first                                           ? 0
                                    : r.fault == FirstListing || r.fault == MarksListing ? 1
                                    : r.fault == EveryListing                            ? -1
                                                                                         : 0;
            faults.untoldMounts = first && r.fault == FirstMount ? 1 : 0;
            struct stat a{};
            ::lstat(found.c_str(), &a);
            faults.starveAt = first && r.fault == Judgement ? a.st_ino : 0;
            faults.reads.clear();
            if (first && r.renamed) {
                faults.renameFrom = d0;
                faults.renameTo = hana + "/e0";
            }
            m_log.clear();
            detach(o);
            faults.giveBack();
            if (first && r.renamed) {
                EXPECT_TRUE(faults.renameTo.empty()) << logText();
                ASSERT_EQ(::rename((hana + "/e0").c_str(), d0.c_str()), 0) << logText();
            }
            // hana/d0, not read whole by the first path's look, is looked
            // through by the second's: A is judged before the removal
            // (where a listing of it succeeds).
            if (failing && r.nested && r.fault != EveryListing) {
                EXPECT_EQ(faults.reads[a.st_ino], 1) << logText();
            }
            EXPECT_EQ(readFile(found + "/saved-data"), "before the clone") << logText();
            EXPECT_TRUE(fs::is_symlink(link)) << logText();
            EXPECT_EQ(fs::exists(hana + "/x/clone-data"), failing) << logText();
            EXPECT_EQ(fs::exists(d0 + "/clone-data"), failing) << logText();
            EXPECT_TRUE(fs::is_directory(hana + "/a0") || !r.otherMount) << logText();
            const std::string unread = r.fault == Judgement ? "[" + found + "] (whether it was restored from its "
                                                                            "saved copy cannot be told: "
                                       : r.fault == FirstMount ? "[" + d0 + "] (which mount it lies on cannot be told)"
                                                               : "[" + (r.fault == MarksListing ? marksFolder() : d0) +
                                                                     "] (it cannot be listed: " + std::strerror(EIO) +
                                                                     ")";
            for (const std::string& path : paths) {
                const std::string kept = "Keeping the directory=[" + path + "]: the look before the removal could "
                                         "not read " + unread;
                EXPECT_EQ(loggedAt(-1, kept), failing) << logText();
                // The folders not read counted by what they are, once each.
                if (failing && r.fault != Judgement) {
                    EXPECT_TRUE(loggedAt(-1, kept + ", and what it could not read cannot be judged")) << logText();
                }
                EXPECT_EQ(m_log.contains("Removed the directory contents for the directory=[" + path + "]"),
                          !failing)
                    << logText();
                if (!failing) {
                    EXPECT_TRUE(m_log.contains("Removed the directory contents for the directory=[" + path +
                                               "] retCode=" + (r.otherMount ? "18" : "0")))
                        << logText();
                }
            }
            if (failing && r.fault == Judgement) {
                EXPECT_TRUE(m_log.contains(std::strerror(EMFILE))) << logText();
            }
            if (!failing) {
                EXPECT_TRUE(loggedAt(0, "Keeping the directory=[" + found + "] in the directory=[")) << logText();
                EXPECT_TRUE(m_log.contains("(mark [" + mark + "])")) << logText();
            }
        }
    }
}

// A folder swapped for a new one as the look reads its mount (as a restore
// puts its saved copy in place) and the one it replaced, met later where it
// went, are two folders the look could not read: the line counts both, and
// nothing is removed.
TEST_F(HanaTest, AFolderSwappedAsTheLookMeetsItIsCountedApartFromTheOneItReplaced)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (folders of others)";
    const std::string product = m_dir.file("product");
    const std::string hana = m_dir.file("hana"), d0 = hana + "/d0";
    const std::string other = m_dir.file("other/A");
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    fs::create_directories(product);
    ASSERT_EQ(::chmod(product.c_str(), 0755), 0);
    makeHome(product + "/Base", 0755);
    // Job 4800's data, put back outside the clean-up path: a mark listed.
    makeFile(other + ".b4clone/saved-data", "before the clone");
    fs::create_directories(other);
    detach(job("root", other), 4800);
    ASSERT_EQ(marks().size(), 1u) << logText();
    makeFile(d0 + "/clone-data");
    makeFile(hana + "/x/clone-data");
    LookFaults faults;
    struct stat folder;
    ASSERT_EQ(::lstat(d0.c_str(), &folder), 0);
    faults.faultyInode = folder.st_ino;
    faults.failedListings = -1;
    faults.swapped = "d0";
    faults.swapTo = hana + "/x/d0";
    ListedFirstOrLast order("x", false);  // the replaced folder is met after the swap
    m_log.clear();
    detach(job("", "", hana));
    faults.giveBack();
    EXPECT_TRUE(faults.swapTo.empty()) << logText();
    EXPECT_TRUE(fs::exists(hana + "/x/d0/clone-data")) << logText();
    EXPECT_TRUE(fs::exists(hana + "/x/clone-data")) << logText();
    EXPECT_TRUE(fs::is_directory(d0)) << logText();
    EXPECT_TRUE(loggedAt(-1, "Keeping the directory=[" + hana + "]: the look before the removal could not read [" +
                                 d0 + "] (another folder took its place while it was looked at) and 1 more, and "
                                      "what it could not read cannot be judged"))
        << logText();
    EXPECT_FALSE(m_log.contains("Removed the directory contents")) << logText();
}

// With no mark listed no look runs (none can be found by a path a removal
// could take away): a listing that fails leaves what it did not list, and
// the rest goes, as before; the next clean-up removes it.
TEST_F(HanaTest, WithNoMarkListedAListingThatFailsLeavesWhatItDidNotList)
{
    const std::string hana = m_dir.file("hana"), d0 = hana + "/d0";
    fs::remove_all(marksFolder());
    makeFile(hana + "/x/clone-data");
    makeFile(d0 + "/clone-data");
    LookFaults faults;
    struct stat folder;
    ASSERT_EQ(::lstat(d0.c_str(), &folder), 0);
    faults.faultyInode = folder.st_ino;
    faults.failedListings = 1;
    detach(job("", "", hana));
    EXPECT_FALSE(fs::exists(hana + "/x")) << logText();
    EXPECT_TRUE(fs::exists(d0 + "/clone-data")) << logText();
    EXPECT_TRUE(loggedAt(0, "Removed the directory contents for the directory=[" + hana + "] retCode=" +
                                std::to_string(EIO)))
        << logText();
    EXPECT_FALSE(m_log.contains("could not read")) << logText();
    m_log.clear();
    detach(job("", "", hana));
    EXPECT_FALSE(fs::exists(d0)) << logText();
    EXPECT_TRUE(loggedAt(0, "Removed the directory contents for the directory=[" + hana + "] retCode=0"))
        << logText();
}
