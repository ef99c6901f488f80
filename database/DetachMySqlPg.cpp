// MySQL and PostgreSQL clones: stop the server when it runs, remove the
// clone's log folder.
#include "KXSnapCloneCleanup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "EvDebug.h"
#include "KXPI_PlatformBase.h"
#include "KXPassword.h"
#include "KxProcess.h"
#include "SMVolSnapInfo.h"
#include "database/CloneCleanupSupport.h"
#include "platform/identity/LocalAccount.h"
#include "platform/paths/TempFolder.h"
#include "platform/paths/TrustedCode.h"
#include "platform/process/CommandRunner.h"
#include "platform/services/CloneMessages.h"

using namespace clonecleanup;

namespace {

constexpr size_t kPasswordArea = 1024;
constexpr const char* kMySqlFunction = "bool detachMySql(SMVolSnapInfo&)";
constexpr const char* kPgFunction = "bool detachPg(SMVolSnapInfo&)";
constexpr const char* kMySqlLogsLeft = "Failed to cleanup the log directory, error [%s], please clean it up manually ";

// Nothing to do (no options: true), refused (false), or read.
enum class Options { Missing, Refused, Read };

struct DbOptions {
    Vek::CloneCleanUpOptions message;
    std::string binDir, socketPath, userName, dataDir, logDir;
    WalkedPath checkedLogDir;  // the log folder as the check's walk reached it
};

bool given(const std::string& a_value, const char* a_name, const char* a_function, long long a_jobId)
{
    if (!a_value.empty())
        return true;
    EvDebug().DebugJob(-1, a_function, a_jobId, "Clone cleanup options give no %s", a_name);
    return false;
}

// The clone's options, checked before any command runs: they decode, name
// the tools' folder (and the user, a_needUser), and a log folder that may be removed.
Options readOptions(const SMVolSnapInfo& a_record, const char* a_function, bool a_needUser, DbOptions& a_options)
{
    long long job = a_record.getJobId();
    std::string text;
    if (!findAppInfo(a_record, a_function, true, 0, text)) {
        EvDebug().DebugJob(-1, a_function, job, "Unable to getMetaData of type SM_MDT_TEST_ENV_APP_INFO from VolSnapInfo");
        return Options::Missing;
    }
    Vek::CloneCleanUpOptions& message = a_options.message;
    int rc = decodeAppInfo(text, message, a_function, job, 0);
    if (rc != 0) {
        EvDebug().DebugJob(-1, a_function, job, "Clone cleanup options failed to unserialize rc [%d] [%s].", rc,
                           CNMessageBase::lengthOnly(text).c_str());
        return Options::Refused;
    }
    a_options.binDir = message.get(message.kBinDir);
    a_options.socketPath = message.get(message.kSocketPath);
    a_options.userName = message.get(message.kUserName);
    a_options.dataDir = message.get(message.kDataDir);
    a_options.logDir = message.get(message.kLogDir);
    if (!given(a_options.binDir, "binDir", a_function, job) ||
        (a_needUser && !given(a_options.userName, "userName", a_function, job)))
        return Options::Refused;
    // A log folder that is not there (a retry after a run that removed it
    // and unmounted the clone) is not judged: nothing is removed, and what
    // appears there since was not walked, so its removal refuses it.
    if (isAbsentPath(a_options.logDir))
        a_options.checkedLogDir.path = a_options.logDir;
    else if (!a_options.logDir.empty() &&
             !checkClonePath(a_options.logDir, a_record, PathUse::Remove, "the log directory", a_function,
                             &a_options.checkedLogDir))
        return Options::Refused;
    return Options::Read;
}

// The log folder as its check reached it (nothing when none is given),
// when it exists; failures are logged.
bool removeLogDir(const WalkedPath& a_logDir, const char* a_failure, const char* a_function, long long a_jobId)
{
    if (!pathExists(a_logDir.path))
        return true;
    int error = removeTree(a_logDir);
    if (error == 0)
        return true;
    EvDebug().DebugJob(0, a_function, a_jobId, a_failure, std::strerror(error));
    return false;
}

// A value of mysqladmin's option file, as the client reads it back:
// quoted, so that "#" starts no comment and blanks stay, and escaped, so
// that no line break ends the value and starts an option of its own.
void appendOptionValue(std::string& a_out, const char* a_value)
{
    if (!*a_value)
        return;
    a_out += '"';
    for (const char* c = a_value; *c; ++c) {
        switch (*c) {
        case '\\': a_out += "\\\\"; break;
        case '"': a_out += "\\\""; break;
        case '\n': a_out += "\\n"; break;
        case '\r': a_out += "\\r"; break;
        case '\t': a_out += "\\t"; break;
        case '\b': a_out += "\\b"; break;
        default: a_out += *c; break;
        }
    }
    a_out += '"';
}

// The client option file of mysqladmin: created owner-only in a private
// folder of its own, in a temporary folder no one else can change (the
// path is handed to mysqladmin), and removed with the object.
class OptionFile {
public:
    OptionFile(const std::string& a_logDir, const char* a_password, long long a_jobId)
    {
        KXPI_PlatformBase platform;
        const char* temp = platform.getMerovanTempDirectory();
        const std::string directory = temp && *temp ? temp : "/tmp";
        size_t slash = a_logDir.rfind('/');
        std::string name = "default_" + (slash == std::string::npos ? a_logDir : a_logDir.substr(slash + 1));
        m_path = directory + "/kxsnap-mysql-XXXXXX/" + name;
        std::string why;
        TempFolder folder;
        int fd = -1;
        const bool refused = !folder.open(directory, why);
        if (refused) {
            KxLogWrite(-1, kMySqlFunction, __LINE__, a_jobId, "Refusing to use the temporary directory [%s]: %s",
                       directory.c_str(), why.c_str());
        } else if (m_folder.make(folder, "kxsnap-mysql-", why) == 0) {
            m_path = m_folder.path() + "/" + name;
            fd = m_folder.makeFile(name, 0600, why);
        }
        if (fd < 0) {
            if (!refused)
                EvDebug().DebugJob(0, kMySqlFunction, a_jobId, "%s", why.c_str());
            EvDebug().DebugJob(0, kMySqlFunction, a_jobId, " Failed to open the file [%s] ", m_path.c_str());
            remove();
            return;
        }
        std::string content;
        content.reserve(2 * std::strlen(a_password) + 32);  // no copy of the password is left behind by growing
        content = "[client]\npassword=";
        appendOptionValue(content, a_password);
        content += "\n";
        bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
        OPENSSL_cleanse(content.data(), content.size());
        if (::close(fd) != 0 || !written) {
            EvDebug().DebugJob(0, kMySqlFunction, a_jobId, " Failed to write the file [%s] ", m_path.c_str());
            remove();
            return;
        }
        m_made = true;
    }
    OptionFile(const OptionFile&) = delete;
    OptionFile& operator=(const OptionFile&) = delete;

    // Whether it holds the password: mysqladmin runs only then.
    bool made() const { return m_made; }
    const std::string& path() const { return m_path; }
    void remove()
    {
        m_folder.remove();
        m_made = false;
    }

private:
    PrivateTempFolder m_folder;
    std::string m_path;
    bool m_made = false;
};

// Runs <binDir>/mysqladmin with the option file, the user, the socket and
// a_command. The tool runs as root from a folder the clone's options name:
// one the trust rule refuses (a mysqladmin of the database's own user
// included) counts as a command that could not run, and so does a missing
// option file (its failed ping would read as a server that does not run).
int mysqladmin(const std::string& a_binDir, const OptionFile& a_optionFile, const std::string& a_user,
               const std::string& a_socket, const char* a_command, long long a_jobId, std::string& a_out,
               std::string& a_err)
{
    const std::string tool = a_binDir + "/" + "mysqladmin";
    a_out.clear();
    if (!a_optionFile.made()) {
        a_err = "no option file for " + tool;
        return -1;
    }
    const std::string program = trustedProgram(tool, kMySqlFunction, a_jobId);
    if (program.empty()) {
        a_err = "refused to run " + tool;
        return -1;
    }
    return KxProcess::system({program, "--defaults-file=" + a_optionFile.path(), "-u", a_user, "--socket=" + a_socket,
                              a_command},
                             a_out, a_err, 0, false);
}

// What stands at the socket path mysqladmin is to talk to: nothing (no
// server runs), or a socket of root's, of this process's user or of the
// owner of the clone's log folder (root alone without one, or when anyone
// could have made that folder), taken as the clone's server. Anything else
// is refused with the reason: mysqladmin would hand it the password, and a
// listener that never answers would hold the clean-up.
enum class Server { None, Clones, Refused };

// Whether a folder of a_owner's in a_holder was made by root or given to
// a_owner: the folders of a_owner's above it end at one of root's (or
// ours) that no one else may write. Below a sticky or shared folder anyone
// could have made it for itself.
bool madeForItsOwner(int a_holder, uid_t a_owner)
{
    WalkFd folder(::fcntl(a_holder, F_DUPFD_CLOEXEC, 0));
    struct stat status;
    while (folder && ::fstat(folder.get(), &status) == 0) {
        if (status.st_uid != a_owner)
            return (status.st_uid == 0 || status.st_uid == ::geteuid()) && !(status.st_mode & (S_IWGRP | S_IWOTH));
        WalkFd above(::openat(folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat aboveStatus;
        if (!above || ::fstat(above.get(), &aboveStatus) != 0 ||
            (aboveStatus.st_dev == status.st_dev && aboveStatus.st_ino == status.st_ino))
            return false;
        folder = std::move(above);
    }
    return false;
}

Server cloneServer(const std::string& a_socket, const WalkedPath& a_logDir, WalkedPath& a_server,
                   std::string& a_why)
{
    if (a_socket.empty())
        return Server::None;
    PathWalkOptions lastAsIs;
    lastAsIs.followLast = false;
    const int error = walkPath(a_socket, lastAsIs, a_server, a_why);
    if (error == ENOENT || error == ENOTDIR)
        return Server::None;
    if (error != 0)
        return Server::Refused;
    const struct stat& status = a_server.status;
    if (!S_ISSOCK(status.st_mode)) {
        a_why = S_ISLNK(status.st_mode) ? "it is a symbolic link, not a socket" : "it is not a socket";
        return Server::Refused;
    }
    const bool logFolder = a_logDir.object && S_ISDIR(a_logDir.status.st_mode);
    const uid_t owner = status.st_uid;
    if (owner != 0 && owner != ::geteuid() &&
        !(logFolder && owner == a_logDir.status.st_uid && madeForItsOwner(a_logDir.folder.get(), owner))) {
        a_why = "it is owned by uid " + std::to_string(owner) + ", ";
        if (logFolder && owner == a_logDir.status.st_uid)
            a_why += "not root, and the log directory lies where anyone could have made it";
        else if (logFolder)
            a_why += "neither root nor the owner of the log directory (uid " + std::to_string(a_logDir.status.st_uid) +
                     ")";
        else
            a_why += "not root, and there is no log directory";
        return Server::Refused;
    }
    return Server::Clones;
}

bool pgRunning(const std::string& a_output)
{
    return a_output.find("pg_ctl: server is running") != std::string::npos ||
           a_output.find("pg_ctl: postmaster is running") != std::string::npos;
}

} // namespace

bool detachMySql(SMVolSnapInfo& a_record)
{
    const char* function = kMySqlFunction;
    long long job = a_record.getJobId();
    EvDebug log;
    DbOptions options;
    Options read = readOptions(a_record, function, false, options);
    if (read != Options::Read)
        return read == Options::Missing;
    const std::string& binDir = options.binDir;
    const std::string& userName = options.userName;
    const std::string& logDir = options.logDir;

    std::string why;
    WalkedPath walkedServer;
    const Server server = cloneServer(options.socketPath, options.checkedLogDir, walkedServer, why);
    if (server == Server::Refused) {
        log.DebugJob(0, function, job, "Refusing to talk to the MySQL server at [%s]: %s",
                     options.socketPath.c_str(), why.c_str());
        return false;
    }
    if (server == Server::None)  // no server runs: as after a failed ping
        return removeLogDir(options.checkedLogDir, kMySqlLogsLeft, function, job);
    const std::string socketPath = walkedServer.path;  // the socket judged, reached by no link

    pstring sealed;
    const CNFieldKey& key = Vek::CloneCleanUpOptions::kPassword;
    if (CNMessageBase* credential = options.message.credential(true))
        sealed = credential->getpstringobject(key.index, key.id, key.typeHash, key.fieldHash);
    char password[kPasswordArea] = {};
    unsigned long length = kPasswordArea;
    KXPassword cipher(0);
    if (!cipher.decrypt(sealed.str().c_str(), password, &length)) {
        log.DebugJob(0, function, job, "PW.decrypt error");
        OPENSSL_cleanse(password, sizeof(password));  // an empty password, never part of one
    }
    password[kPasswordArea - 1] = '\0';
    OptionFile optionFile(logDir, password, job);
    OPENSSL_cleanse(password, sizeof(password));
    OPENSSL_cleanse(sealed.str().data(), sealed.str().size());

    std::string out, err;
    int rc = mysqladmin(binDir, optionFile, userName, socketPath, "ping", job, out, err);
    if (couldNotRun(rc, err)) {
        log.DebugJob(0, function, job, "system failed out = %s err = %s", out.c_str(), err.c_str());
        return false;
    }
    if (rc == 0) {
        rc = mysqladmin(binDir, optionFile, userName, socketPath, "shutdown", job, out, err);
        if (rc != 0) {
            log.DebugJob(0, function, job, "system failed out = %s err = %s", out.c_str(), err.c_str());
            return false;
        }
    }
    optionFile.remove();
    return removeLogDir(options.checkedLogDir, kMySqlLogsLeft, function, job);
}

bool detachPg(SMVolSnapInfo& a_record)
{
    const char* function = kPgFunction;
    long long job = a_record.getJobId();
    EvDebug log;
    DbOptions options;
    Options read = readOptions(a_record, function, true, options);
    if (read != Options::Read)
        return read == Options::Missing;
    const std::string& binDir = options.binDir;
    const std::string& userName = options.userName;
    const std::string& dataDir = options.dataDir;
    if (!IsLocalAccount(userName)) {
        log.DebugJob(-1, function, job, "User [%s] is not a local account; nothing runs as it", userName.c_str());
        return false;
    }

    // As root, pg_ctl runs only when the trust rule lets it; a refusal is
    // a command that could not run.
    std::string out, err;
    auto pgCtl = [&](const std::string& a_arguments) {
        const std::string tool = toolFor(binDir, "pg_ctl", userName, function, job);
        if (tool.empty()) {
            out.clear();
            err = "refused to run " + binDir + "/pg_ctl";
            return -1;
        }
        return KxProcess::system(suCommand(userName, tool + a_arguments), out, err, 0, false);
    };
    int rc = pgCtl(" status -D " + shellQuote(dataDir));
    bool running = pgRunning(out);
    if (!running && couldNotRun(rc, err)) {
        log.DebugJob(0, function, job, "system failed out = %s err = %s", out.c_str(), err.c_str());
        return false;
    }
    if (running) {
        rc = pgCtl(" stop -D " + shellQuote(dataDir) + " -m fast ");
        if (rc != 0) {
            log.DebugJob(0, function, job, "system failed out = %s err = %s", out.c_str(), err.c_str());
            return false;
        }
    }
    return removeLogDir(options.checkedLogDir,
                        "Failed to cleanup the log directory,error [%s], please clean it up manually ", function, job);
}
