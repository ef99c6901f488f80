// MySQL, PostgreSQL, SAP HANA and file-system clones against recorded commands.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "CaptureLog.h"
#include "CloneCleanupTestSupport.h"
#include "FakeCommandRunner.h"
#include "PlantedProgram.h"
#include "KXSnapCloneCleanup.h"
#include "database/CloneCleanupSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kCanary = "Canary-pw 'with' \"quotes\" $HOME";

void makeFile(const std::string& a_path, const std::string& a_text = "x")
{
    fs::create_directories(fs::path(a_path).parent_path());
    std::ofstream(a_path) << a_text;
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
    DbOptions options{logDir, "", mysqlBin(), "/clone/mysql.sock", "dba", seal(kCanary)};
    SMVolSnapInfo record = cloneRecord(options.text());
    OptionFileProbe probe;
    EXPECT_TRUE(detachMySql(record));

    ASSERT_EQ(probe.m_calls.size(), 2u);
    const std::string file = "--defaults-file=" + probe.m_path;
    const std::string tool = mysqlBin() + "/mysqladmin";
    EXPECT_EQ(probe.m_calls[0], (Argv{tool, file, "-u", "dba", "--socket=/clone/mysql.sock", "ping"}));
    EXPECT_EQ(probe.m_calls[1], (Argv{tool, file, "-u", "dba", "--socket=/clone/mysql.sock", "shutdown"}));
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
        SMVolSnapInfo record = cloneRecord(DbOptions{"", "", mysqlBin(), "/s", "dba", seal(c.password)}.text());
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
    const Case kCases[] = {{"", "default_"}, {"/clone/mysql/logs/", "default_"}, {"/clone/mysql/logs", "default_logs"}};
    for (const Case& c : kCases) {
        SMVolSnapInfo record = cloneRecord(DbOptions{c.logDir, "", mysqlBin()}.text());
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
        SMVolSnapInfo record = cloneRecord(DbOptions{logDir, "", mysqlBin(), "/s", "dba", seal("pw")}.text());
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
            cloneRecord(DbOptions{logDir, "", fs::path(tool).parent_path(), "/s", "dba", seal("pw")}.text());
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
    SMVolSnapInfo record = cloneRecord(DbOptions{"", "", mysqlBin(), "/s", "dba", "not-sealed-at-all"}.text());
    OptionFileProbe probe;
    probe.m_ping = {1, "", ""};
    EXPECT_TRUE(detachMySql(record));
    EXPECT_TRUE(m_log.contains("PW.decrypt error"));
    EXPECT_EQ(probe.m_content, "[client]\npassword=\n");
}

// --- Bad input, MySQL and PostgreSQL -----------------------------------------

TEST_F(CleanupTest, DatabaseCleanupsRefuseBadOptionsBeforeAnyCommand)
{
    std::string logs = m_dir.file("logs");
    makeFile(logs + "/keep");
    struct Case {
        const char* what;
        std::string text;
    };
    const Case kCases[] = {
        {"undecodable", "{not json"},
        {"other message", fsOptions("true")},
        {"no binDir", DbOptions{logs, "/data", "", "/s", "root"}.text()},
        {"system logDir", DbOptions{"/usr", "/data", "/bin", "/s", "root"}.text()},
        {"relative logDir", DbOptions{"clone/logs", "/data", "/bin", "/s", "root"}.text()},
        {"logDir with ..", DbOptions{logs + "/../logs", "/data", "/bin", "/s", "root"}.text()},
        {"logDir with .", DbOptions{m_dir.path() + "/./logs", "/data", "/bin", "/s", "root"}.text()},
    };
    for (auto detach : {&detachMySql, &detachPg})
        for (const Case& c : kCases) {
            FakeCommandRunner host;
            host.otherwise({0, "pg_ctl: server is running", ""});
            SMVolSnapInfo record = cloneRecord(c.text);
            EXPECT_FALSE(detach(record)) << c.what;
            EXPECT_TRUE(host.calls().empty()) << c.what;
            EXPECT_TRUE(fs::exists(logs + "/keep")) << c.what;
            EXPECT_TRUE(fs::is_directory("/usr"));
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
            SMVolSnapInfo record = cloneRecord(DbOptions{logDir, "/data", mysqlBin(), "/s", "root"}.text());
            EXPECT_TRUE(detach(record)) << logDir;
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
    const std::string status = "'/pg/bin'/pg_ctl status -D '/clone/data '\\''x'\\'''";
    const std::string stop = "'/pg/bin'/pg_ctl stop -D '/clone/data '\\''x'\\''' -m fast ";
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
        SMVolSnapInfo record = cloneRecord(DbOptions{logDir, "/clone/data 'x'", "/pg/bin", "/s", "root"}.text());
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
        host.answer({"su", "-", c.user, "-c", "'/pg/bin'/pg_ctl status -D '/d'"}, c.status);
        host.answer({"su", "-", c.user, "-c", "'/pg/bin'/pg_ctl stop -D '/d' -m fast "}, c.stop);
        SMVolSnapInfo record = cloneRecord(DbOptions{logDir, "/d", "/pg/bin", "", c.user}.text());
        EXPECT_FALSE(detachPg(record)) << c.what;
        EXPECT_EQ(host.calls().size(), c.calls) << c.what;
        EXPECT_TRUE(fs::exists(logDir + "/pg.log")) << c.what;
    }
}

// --- SAP HANA ----------------------------------------------------------------

namespace {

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

    ScopedHanaInstallRoot m_root;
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
    EXPECT_EQ(host.calls(), (Calls{{"umount", m_dir.file("hanalog")}}));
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
    const Case kCases[] = {{"", "HDB stop"}, {"/hana/exe dir", "'/hana/exe dir'/HDB stop"}};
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
        EXPECT_EQ(host.calls(), (Calls{{"su", "-", "root", "-c", c.line}, {"umount", m_dir.file("hanalog")}}));
        EXPECT_TRUE(m_log.contains("system failed out = out err = instance busy"));
        EXPECT_FALSE(fs::is_symlink(m_dir.file("data")));
        EXPECT_EQ(readFile(m_dir.file("data/saved-data")), "before the clone");
        EXPECT_FALSE(fs::exists(m_dir.file("data.b4clone")));
        fs::create_directories(m_dir.file("hanalog"));
    }
}

TEST_F(HanaTest, ADataPathInUseIsNotReplaced)
{
    makeFile(m_dir.file("data/clone-data"));
    FakeCommandRunner host;
    host.otherwise({0, "", ""});
    SMVolSnapInfo record = cloneRecord(options("root").text());
    EXPECT_TRUE(detachHana(record));
    EXPECT_TRUE(fs::exists(m_dir.file("data.b4clone/saved-data")));
    EXPECT_FALSE(fs::exists(m_dir.file("data")));  // removed at the end, as a clone's path
    EXPECT_FALSE(fs::exists(m_dir.file("data/saved-data")));
}

TEST_F(HanaTest, UnsafePathsAreLeftAlone)
{
    FakeCommandRunner host;
    host.otherwise({0, "", ""});
    DbOptions o = options("");
    o.cleanupPath1 = "/usr";
    o.cleanupPath2 = m_dir.file("clean2/../clean1");
    SMVolSnapInfo record = cloneRecord(o.text());
    EXPECT_TRUE(detachHana(record));
    EXPECT_TRUE(fs::is_directory("/usr"));
    EXPECT_TRUE(fs::exists(m_dir.file("clean1/a/b")));
    EXPECT_TRUE(fs::exists(m_dir.file("clean2/c")));
    EXPECT_TRUE(m_log.contains("Refusing to clean up the path [/usr]"));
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

TEST(ClonePaths, WhatMayBeRemoved)
{
    struct Case {
        const char* path;
        bool safe;
    };
    const Case kCases[] = {
        {"/clone/logs", true}, {"/clone/logs/", true}, {"/clone//logs", true}, {"/var/lib/clone", true},
        {"", false}, {"logs", false}, {"/", false}, {"/usr", false}, {"/etc/", false}, {"/proc/1", false},
        {"/clone/../etc", false}, {"/clone/.", false}, {"/./clone", false}, {"/clone/..", false},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(clonecleanup::isSafeClonePath(c.path), c.safe) << c.path;
}
