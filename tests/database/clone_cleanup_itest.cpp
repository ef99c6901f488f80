// The MySQL and PostgreSQL clean-ups against real servers, each started in
// a private temporary folder with its socket inside and TCP off, and stopped
// and removed on every way out.
#include <gtest/gtest.h>

#include <glob.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "CaptureLog.h"
#include "CloneCleanupTestSupport.h"
#include "ForkedChild.h"
#include "KXSnapCloneCleanup.h"
#include "platform/process/CommandRunner.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Argv = std::vector<std::string>;

constexpr const char* kCanary = "Kx-Canary-5e81c0d2";

bool executable(const std::string& a_path) { return ::access(a_path.c_str(), X_OK) == 0; }

bool account(const char* a_name) { return ::getpwnam(a_name) != nullptr; }

// The newest PostgreSQL tools folder of the distribution, or "".
std::string pgBinDir()
{
    glob_t found{};
    std::string dir;
    if (::glob("/usr/lib/postgresql/*/bin/pg_ctl", 0, nullptr, &found) == 0 && found.gl_pathc > 0)
        dir = fs::path(found.gl_pathv[found.gl_pathc - 1]).parent_path().string();
    ::globfree(&found);
    return dir;
}

void makeLogs(const std::string& a_dir)
{
    fs::create_directories(a_dir + "/nested");
    std::ofstream(a_dir + "/nested/server.log") << "log";
}

// Runs a_body when it goes out of scope.
template <typename F>
class AtExit {
public:
    explicit AtExit(F a_body) : m_body(std::move(a_body)) {}
    ~AtExit() { m_body(); }
    AtExit(const AtExit&) = delete;
    AtExit& operator=(const AtExit&) = delete;

private:
    F m_body;
};

// A folder that other users may enter (a test's own folder is root-only).
class SharedTempDir : public TempDir {
public:
    SharedTempDir() { ::chmod(path().c_str(), 0755); }
};

// Passes every call on to the real runner and looks, during the call, at
// mysqladmin's option file and at what the process hands its children.
class PassThroughProbe : public CommandRunner {
public:
    explicit PassThroughProbe(CommandRunner& a_real) : m_real(a_real), m_use(*this) {}

    CommandResult run(const Argv& a_argv) override
    {
        m_calls.push_back(a_argv);
        for (const std::string& word : a_argv)
            if (word.rfind("--defaults-file=", 0) == 0)
                look(word.substr(std::strlen("--defaults-file=")));
        for (char** entry = environ; *entry; ++entry)
            if (std::strstr(*entry, kCanary))
                m_canaryInEnvironment = true;
        return m_real.run(a_argv);
    }
    CommandResult runAs(const Argv& a_argv, const std::string& a_user) override
    {
        m_calls.push_back(a_argv);
        return m_real.runAs(a_argv, a_user);
    }

    std::vector<Argv> m_calls;
    std::string m_path, m_content;
    mode_t m_fileMode = 0, m_folderMode = 0;
    bool m_canaryInEnvironment = false;

private:
    void look(const std::string& a_path)
    {
        m_path = a_path;
        std::ifstream in(a_path);
        m_content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        struct stat status;
        m_fileMode = ::lstat(a_path.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? status.st_mode & 07777 : 0;
        m_folderMode = ::lstat(fs::path(a_path).parent_path().c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    }

    CommandRunner& m_real;
    ScopedCommandRunner m_use;
};

} // namespace

TEST(CloneCleanupReal, PostgreSqlServerIsStoppedAndItsLogsRemoved)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the PostgreSQL server as its own user";
    const std::string bin = pgBinDir();
    if (bin.empty() || !executable(bin + "/initdb") || !account("postgres"))
        GTEST_SKIP() << "needs the postgresql package (initdb, pg_ctl and the postgres account)";

    CleanupSettings settings;
    SharedTempDir base;
    const std::string home = base.file("pg");
    const std::string data = home + "/data";
    const std::string logs = home + "/logs";
    CommandRunner& real = commandRunner();
    fs::create_directories(home);
    struct passwd* postgres = ::getpwnam("postgres");
    ASSERT_EQ(::chown(home.c_str(), postgres->pw_uid, postgres->pw_gid), 0);
    CommandResult init = real.runAs({bin + "/initdb", "-D", data, "-A", "trust", "-U", "postgres"}, "postgres");
    ASSERT_EQ(init.status, 0) << init.out << init.err;
    AtExit stopServer([&] {
        if (fs::exists(data + "/postmaster.pid"))
            real.runAs({bin + "/pg_ctl", "stop", "-D", data, "-m", "immediate", "-w"}, "postgres");
    });
    CommandResult start = real.runAs({bin + "/pg_ctl", "start", "-D", data, "-w", "-l", home + "/server.log", "-o",
                                      "-c listen_addresses='' -k '" + home + "'"},
                                     "postgres");
    ASSERT_EQ(start.status, 0) << start.out << start.err << readFile(home + "/server.log");

    // The log folder in the database user's folder is the user's: the
    // clean-up reaches no entry of another owner through that folder.
    auto makeUsersLogs = [&] {
        makeLogs(logs);
        for (const std::string& path : {logs, logs + "/nested", logs + "/nested/server.log"})
            ASSERT_EQ(::chown(path.c_str(), postgres->pw_uid, postgres->pw_gid), 0) << path;
    };
    CaptureLog log;
    makeUsersLogs();
    SMVolSnapInfo record = cloneRecord(DbOptions(logs, data, bin, "", "postgres").text());
    EXPECT_TRUE(detachPg(record));
    CommandResult status = real.runAs({bin + "/pg_ctl", "status", "-D", data}, "postgres");
    EXPECT_EQ(status.status, 3) << status.out;
    EXPECT_NE(status.out.find("no server running"), std::string::npos) << status.out;
    EXPECT_FALSE(fs::exists(logs));

    // Stopped already: nothing to stop, the logs still go.
    makeUsersLogs();
    EXPECT_TRUE(detachPg(record));
    EXPECT_FALSE(fs::exists(logs));

    // Tools that are not there: the server's state is unknown, so nothing is removed.
    makeUsersLogs();
    fs::create_directories(home + "/no-tools");
    SMVolSnapInfo wrongBin = cloneRecord(DbOptions(logs, data, home + "/no-tools", "", "postgres").text());
    EXPECT_FALSE(detachPg(wrongBin));
    EXPECT_TRUE(fs::exists(logs + "/nested/server.log"));
}

namespace {

const char* const kMariaDbServer = "/usr/sbin/mariadbd";
const char* const kMariaDbInstall = "/usr/bin/mariadb-install-db";
const char* const kMariaDbClient = "/usr/bin/mariadb";
const char* const kMySqlAdmin = "/usr/bin/mysqladmin";

// A MariaDB server of the test's own: data and socket in a private folder,
// no networking; killed and waited for on every way out.
class MariaDbServer {
public:
    explicit MariaDbServer(const std::string& a_home) : m_home(a_home) {}
    ~MariaDbServer() { stop(); }

    std::string socket() const { return m_home + "/mysqld.sock"; }

    // Empty on success, else why not.
    std::string start()
    {
        fs::create_directories(m_home + "/tmp");
        CommandResult install = commandRunner().run({kMariaDbInstall, "--no-defaults", "--user=root",
                                                     "--datadir=" + m_home + "/data", "--skip-test-db",
                                                     "--skip-name-resolve", "--auth-root-authentication-method=socket",
                                                     // its bootstrap's temporary tables too: never the shared /tmp
                                                     "--tmpdir=" + m_home + "/tmp"});
        if (install.status != 0)
            return "mariadb-install-db: " + install.out + install.err;
        Argv argv{kMariaDbServer,          "--no-defaults",          "--user=root",
                  "--datadir=" + m_home + "/data", "--socket=" + socket(), "--skip-networking",
                  "--pid-file=" + m_home + "/mysqld.pid", "--log-error=" + m_home + "/error.log",
                  "--tmpdir=" + m_home + "/tmp", "--innodb-buffer-pool-size=16M"};
        std::vector<char*> words;
        for (std::string& word : argv)
            words.push_back(word.data());
        words.push_back(nullptr);
        // The server ends with the test however the test ends: exec keeps
        // the parent-death signal.
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            if (diesWithParent(parent))
                ::execve(kMariaDbServer, words.data(), environ);
            ::_exit(127);
        }
        if (m_pid < 0) {
            m_pid = -1;
            return "cannot start mariadbd";
        }
        for (int i = 0; i < 600; ++i) {
            if (!running())
                return "mariadbd ended: " + readFile(m_home + "/error.log");
            if (commandRunner().run({kMySqlAdmin, "--no-defaults", "--socket=" + socket(), "-uroot", "ping"}).status == 0)
                return "";
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return "mariadbd did not answer: " + readFile(m_home + "/error.log");
    }

    CommandResult sql(const std::string& a_statements)
    {
        return commandRunner().run({kMariaDbClient, "--no-defaults", "--socket=" + socket(), "-uroot", "-e", a_statements});
    }

    bool running()
    {
        if (m_pid <= 0)
            return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        return true;
    }

    // Waits for the server to end by itself.
    bool ended()
    {
        for (int i = 0; i < 600 && running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return !running();
    }

    void stop()
    {
        if (!running())
            return;
        ::kill(m_pid, SIGTERM);
        if (!ended()) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    std::string m_home;
    pid_t m_pid = -1;
};

} // namespace

TEST(CloneCleanupReal, MySqlServerIsShutDownThroughTheOptionFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start a MariaDB server of its own";
    for (const char* tool : {kMariaDbServer, kMariaDbInstall, kMariaDbClient, kMySqlAdmin})
        if (!executable(tool))
            GTEST_SKIP() << "needs the mariadb-server-core and mariadb-client packages (" << tool << ")";

    CleanupSettings settings;
    TempDir base;
    MariaDbServer server(base.file("mysql"));
    std::string why = server.start();
    ASSERT_EQ(why, "");
    CommandResult user = server.sql(std::string("CREATE USER 'kxclone'@'localhost' IDENTIFIED BY '") + kCanary +
                                    "'; GRANT SHUTDOWN ON *.* TO 'kxclone'@'localhost';");
    ASSERT_EQ(user.status, 0) << user.err;

    const std::string logs = base.file("mysql/clone-logs");
    makeLogs(logs);
    DbOptions options(logs, "", "/usr/bin", server.socket(), "kxclone", settings.seal(kCanary));
    SMVolSnapInfo record = cloneRecord(options.text());
    CaptureLog log;
    {
        PassThroughProbe probe(commandRunner());
        EXPECT_TRUE(detachMySql(record));
        ASSERT_EQ(probe.m_calls.size(), 2u);
        EXPECT_EQ(probe.m_calls[1].back(), "shutdown");
        EXPECT_EQ(probe.m_content, std::string("[client]\npassword=\"") + kCanary + "\"\n");
        EXPECT_EQ(probe.m_fileMode, 0600u);
        EXPECT_EQ(probe.m_folderMode, 0700u);
        EXPECT_FALSE(fs::exists(probe.m_path));
        EXPECT_FALSE(fs::exists(fs::path(probe.m_path).parent_path()));
        for (const Argv& call : probe.m_calls)
            for (const std::string& word : call)
                EXPECT_EQ(word.find(kCanary), std::string::npos) << word;
        EXPECT_FALSE(probe.m_canaryInEnvironment);
    }
    EXPECT_TRUE(server.ended());
    EXPECT_FALSE(fs::exists(logs));

    // A stopped server leaves no socket: nothing is asked, the logs still go.
    EXPECT_FALSE(fs::exists(server.socket()));
    makeLogs(logs);
    {
        PassThroughProbe probe(commandRunner());
        EXPECT_TRUE(detachMySql(record));
        EXPECT_TRUE(probe.m_calls.empty());
    }
    EXPECT_FALSE(fs::exists(logs));
    EXPECT_FALSE(log.contains(kCanary));
    EXPECT_TRUE(fs::is_empty(settings.dir.file("tmp")));
}

// A password with a line break, "#", quotes, blanks and backslashes reaches
// mysqladmin whole through the option file: the server is shut down.
TEST(CloneCleanupReal, MySqlPasswordOfAnyBytesIsReadWhole)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start a MariaDB server of its own";
    for (const char* tool : {kMariaDbServer, kMariaDbInstall, kMariaDbClient, kMySqlAdmin})
        if (!executable(tool))
            GTEST_SKIP() << "needs the mariadb-server-core and mariadb-client packages (" << tool << ")";

    const std::string password = " Kx\"pw'#1\\\n[client]\tend ";
    std::string literal;  // the password as an SQL text between single quotes
    for (char c : password)
        literal += c == '\\' ? std::string("\\\\") : c == '\'' ? std::string("''") : std::string(1, c);
    CleanupSettings settings;
    TempDir base;
    MariaDbServer server(base.file("mysql"));
    ASSERT_EQ(server.start(), "");
    CommandResult user = server.sql("CREATE USER 'kxclone'@'localhost' IDENTIFIED BY '" + literal +
                                    "'; GRANT SHUTDOWN ON *.* TO 'kxclone'@'localhost';");
    ASSERT_EQ(user.status, 0) << user.err;

    const std::string logs = base.file("mysql/clone-logs");
    makeLogs(logs);
    DbOptions options(logs, "", "/usr/bin", server.socket(), "kxclone", settings.seal(password.c_str()));
    SMVolSnapInfo record = cloneRecord(options.text());
    CaptureLog log;
    EXPECT_TRUE(detachMySql(record));
    EXPECT_TRUE(server.ended());
    EXPECT_FALSE(fs::exists(logs));
}
