#include "platform/process/CommandRunner.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>

#include "platform/paths/TrustedCode.h"

extern char** environ;

namespace {

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int a_fd) : m_fd(a_fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void reset(int a_fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = a_fd;
    }

private:
    int m_fd = -1;
};

std::string errnoText(int a_errno)
{
    char buffer[256];
    return ::strerror_r(a_errno, buffer, sizeof(buffer));
}

// Descriptors the child moves onto 0, 1 and 2 must not be 0, 1 or 2
// themselves, or one dup2 would overwrite another.
bool aboveStdio(Fd& a_fd)
{
    if (a_fd.get() < 0)
        return false;
    if (a_fd.get() > 2)
        return true;
    int moved = ::fcntl(a_fd.get(), F_DUPFD_CLOEXEC, 3);
    a_fd.reset(moved);
    return moved >= 0;
}

bool makePipe(Fd& a_read, Fd& a_write)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    a_read.reset(fds[0]);
    a_write.reset(fds[1]);
    return aboveStdio(a_read) && aboveStdio(a_write);
}

bool isExecutable(const std::string& a_path)
{
    struct stat info;
    return ::stat(a_path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(a_path.c_str(), X_OK) == 0;
}

// The system folders, where administration tools live; searched before the
// caller's PATH so that no folder of the caller's comes before them.
const char* const kSystemFolders[] = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"};

bool isSystemFolder(const std::string& a_folder)
{
    for (const char* folder : kSystemFolders)
        if (a_folder == folder)
            return true;
    return false;
}

// The caller's PATH entries that name a folder by its absolute path; a
// relative or empty entry would name the working folder, which another
// user may have chosen.
std::vector<std::string> absolutePathEntries()
{
    std::vector<std::string> entries;
    const char* path = std::getenv("PATH");
    if (!path)
        return entries;
    const std::string folders = path;
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::string folder = folders.substr(start, end - start);
        start = end + 1;
        if (!folder.empty() && folder[0] == '/')
            entries.push_back(std::move(folder));
    }
    return entries;
}

} // namespace

std::optional<std::string> findProgram(const std::string& a_name, std::string* a_why)
{
    auto refuse = [&](const std::string& a_reason) -> std::optional<std::string> {
        if (a_why)
            *a_why = a_reason;
        return std::nullopt;
    };
    if (a_name.empty())
        return refuse("no program named");
    if (a_name[0] == '/')
        return a_name;
    if (a_name.find('/') != std::string::npos)
        return refuse(a_name + ": a relative path is never run");
    for (const char* folder : kSystemFolders) {
        std::string candidate = std::string(folder) + "/" + a_name;
        if (isExecutable(candidate))
            return candidate;
    }
    // Then the caller's own absolute folders.
    std::string refused;
    for (const std::string& folder : absolutePathEntries()) {
        if (isSystemFolder(folder))
            continue;
        const std::string candidate = folder + "/" + a_name;
        if (!isExecutable(candidate))
            continue;
        if (::geteuid() != 0)
            return candidate;
        // Root runs it only where the trust rule lets code run.
        std::string why, real;
        if (isTrustedCodePath(candidate, why, real))
            return real;
        if (refused.empty())
            refused = why;
    }
    return refuse(refused.empty() ? a_name + ": command not found" : a_name + ": not run: " + refused);
}

namespace {

struct Identity {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
    std::string name, home, shell;
};

std::optional<Identity> lookUpUser(const std::string& a_user, std::string& a_error)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    int rc = ::getpwnam_r(a_user.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (rc != 0 || !found) {
        a_error = "unknown user '" + a_user + "'";
        return std::nullopt;
    }
    Identity id{found->pw_uid,
                found->pw_gid,
                {},
                found->pw_name,
                found->pw_dir ? found->pw_dir : "",
                found->pw_shell && *found->pw_shell ? found->pw_shell : "/bin/sh"};
    int count = 32;
    for (;;) {
        id.groups.resize(static_cast<size_t>(count));
        int asked = count;
        if (::getgrouplist(found->pw_name, found->pw_gid, id.groups.data(), &count) >= 0) {
            id.groups.resize(static_cast<size_t>(count));
            break;
        }
        if (count <= asked)
            count = asked * 2;
    }
    return id;
}

// The child between fork and exec: only async-signal-safe calls. Reports
// the errno of a failed step on a_report and exits.
[[noreturn]] void runChild(int a_in, int a_out, int a_err, int a_report, int a_maxFd, const char* a_path,
                           char* const* a_argv, char* const* a_env, const Identity* a_identity)
{
    struct sigaction defaults;
    std::memset(&defaults, 0, sizeof(defaults));
    defaults.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    int failed = 0;
    if (::dup2(a_in, 0) < 0 || ::dup2(a_out, 1) < 0 || ::dup2(a_err, 2) < 0)
        failed = errno;
    if (!failed && a_report != 3) {
        if (::dup3(a_report, 3, O_CLOEXEC) < 0)
            failed = errno;
        else
            a_report = 3;
    }
    if (!failed && ::syscall(SYS_close_range, 4u, ~0u, 0u) != 0)
        for (int fd = 4; fd <= a_maxFd; ++fd)
            ::close(fd);
    if (!failed && a_identity) {
        if (::setgroups(a_identity->groups.size(), a_identity->groups.data()) != 0 ||
            ::setgid(a_identity->gid) != 0 || ::setuid(a_identity->uid) != 0)
            failed = errno;
    }
    if (!failed) {
        ::execve(a_path, a_argv, a_env);
        failed = errno;
    }
    ssize_t ignored = ::write(a_report, &failed, sizeof(failed));
    (void)ignored;
    ::_exit(127);
}

// A descriptor that becomes readable when the process ends; -1 where the
// kernel has none.
int processExitFd(pid_t a_pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, a_pid, 0u));
#else
    (void)a_pid;
    return -1;
#endif
}

// Takes what the stream holds now, without waiting for more: no more than
// it held when asked, as a background process may go on writing as fast as
// it is read.
void drain(int a_fd, std::string& a_text)
{
    int flags = ::fcntl(a_fd, F_GETFL);
    if (flags < 0 || ::fcntl(a_fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return;
    int held = 0;
    if (::ioctl(a_fd, FIONREAD, &held) != 0)
        return;
    char buffer[8192];
    while (held > 0) {
        ssize_t n = ::read(a_fd, buffer, std::min(sizeof(buffer), static_cast<size_t>(held)));
        if (n > 0) {
            a_text.append(buffer, static_cast<size_t>(n));
            held -= static_cast<int>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

// Whether the process has ended, without reaping it (WNOWAIT), so that its
// pid cannot be given to another before the caller's waitpid. ECHILD: the
// host program ignores SIGCHLD or reaps for itself, so it is gone already.
bool hasEnded(pid_t a_pid)
{
    for (;;) {
        siginfo_t info;
        std::memset(&info, 0, sizeof(info));
        if (::waitid(P_PID, static_cast<id_t>(a_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            return info.si_pid == a_pid;
        if (errno != EINTR)
            return errno == ECHILD;
    }
}

// Reads both streams (the program may fill either first) until they end,
// or until the program itself has exited: what it wrote is in the pipes
// by then, and a background process it left holding them must not keep
// the caller waiting. Where the kernel gives no process descriptor (an old
// kernel, a seccomp profile, no descriptor free), the end is asked for
// between short polls instead; no SIGCHLD handler is the library's to set.
void collect(pid_t a_pid, int a_out, int a_err, std::string& a_outText, std::string& a_errText)
{
    Fd exited(processExitFd(a_pid));
    const bool asking = exited.get() < 0;
    int timeout = asking ? 10 : -1;
    struct pollfd fds[3] = {{a_out, POLLIN, 0}, {a_err, POLLIN, 0}, {exited.get(), POLLIN, 0}};
    std::string* texts[2] = {&a_outText, &a_errText};
    int open = 2;
    char buffer[8192];
    while (open > 0) {
        int ready = ::poll(fds, 3, timeout);
        if (ready < 0 && errno != EINTR)
            return;
        if (ready > 0) {
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0)
                    continue;
                ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
                if (n > 0) {
                    texts[i]->append(buffer, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    fds[i].fd = -1;
                    --open;
                }
            }
        } else if (ready == 0) {
            timeout = std::min(timeout * 2, 50);
        }
        // Asked after every round, not only when the pipes are quiet: a
        // background process may keep them busy after the program's end.
        bool ended = asking ? open > 0 && hasEnded(a_pid) : ready > 0 && fds[2].revents != 0;
        if (ended) {
            for (int i = 0; i < 2; ++i)
                if (fds[i].fd >= 0)
                    drain(fds[i].fd, *texts[i]);
            return;
        }
    }
}

std::string setEnv(const std::string& a_name, const std::string& a_value) { return a_name + "=" + a_value; }

class ProcessRunner : public CommandRunner {
public:
    CommandResult run(const std::vector<std::string>& a_argv) override { return start(a_argv, nullptr); }

    CommandResult runAs(const std::vector<std::string>& a_argv, const std::string& a_user) override
    {
        CommandResult result;
        std::optional<Identity> id = lookUpUser(a_user, result.err);
        if (!id)
            return result;
        if (id->uid == ::geteuid())
            return start(a_argv, nullptr);
        if (::geteuid() != 0) {
            result.err = "cannot run as user '" + a_user + "': only root can switch users";
            return result;
        }
        return start(a_argv, &*id);
    }

private:
    CommandResult start(const std::vector<std::string>& a_argv, const Identity* a_identity)
    {
        CommandResult result;
        if (a_argv.empty()) {
            result.err = "no command given";
            return result;
        }
        std::optional<std::string> path = findProgram(a_argv[0], &result.err);
        if (!path)
            return result;

        std::vector<char*> argv;
        for (const std::string& word : a_argv)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);

        std::vector<std::string> envText;
        std::vector<char*> env;
        char** envp = a_identity ? withIdentity(*a_identity, envText, env) : withAbsolutePath(envText, env);

        Fd outRead, outWrite, errRead, errWrite, reportRead, reportWrite;
        Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!aboveStdio(devNull) || !makePipe(outRead, outWrite) || !makePipe(errRead, errWrite) ||
            !makePipe(reportRead, reportWrite)) {
            result.err = "cannot start " + a_argv[0] + ": " + errnoText(errno);
            return result;
        }
        long openMax = ::sysconf(_SC_OPEN_MAX);
        int maxFd = openMax > 0 && openMax < INT_MAX ? static_cast<int>(openMax) : 65536;

        // No signal handler may run in the child before exec.
        sigset_t all, previous;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous);
        pid_t pid = ::fork();
        if (pid == 0)
            runChild(devNull.get(), outWrite.get(), errWrite.get(), reportWrite.get(), maxFd, path->c_str(),
                     argv.data(), envp, a_identity);
        int forkErrno = errno;
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (pid < 0) {
            result.err = "cannot start " + a_argv[0] + ": " + errnoText(forkErrno);
            return result;
        }
        devNull.reset();
        outWrite.reset();
        errWrite.reset();
        reportWrite.reset();

        int childErrno = 0;
        ssize_t got;
        do
            got = ::read(reportRead.get(), &childErrno, sizeof(childErrno));
        while (got < 0 && errno == EINTR);
        if (got <= 0)
            collect(pid, outRead.get(), errRead.get(), result.out, result.err);

        int status = 0;
        pid_t waited;
        do
            waited = ::waitpid(pid, &status, 0);
        while (waited < 0 && errno == EINTR);

        if (got > 0) {
            result.out.clear();
            result.err = "cannot run " + *path + ": " + errnoText(childErrno);
            result.status = -1;
        } else if (waited < 0) {
            result.err += "cannot collect the exit status of " + a_argv[0] + ": " + errnoText(errno);
            result.status = -1;
        } else if (WIFEXITED(status)) {
            result.status = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.status = 128 + WTERMSIG(status);
        }
        return result;
    }

    // The caller's environment, but PATH: the system folders first, then the
    // caller's absolute folders (a relative or empty entry names the working
    // folder), so a program's own look-ups find what findProgram finds. As
    // root, a folder the trust rule refuses is left out, by its real path
    // otherwise.
    static char** withAbsolutePath(std::vector<std::string>& a_text, std::vector<char*>& a_env)
    {
        std::vector<std::string> folders(std::begin(kSystemFolders), std::end(kSystemFolders));
        for (std::string folder : absolutePathEntries()) {
            std::string why, real;
            if (::geteuid() == 0) {
                // A ":" in the real path would split it into a relative entry.
                if (!isTrustedCodeFolder(folder, why, real) || real.find(':') != std::string::npos)
                    continue;
                folder = real;
            }
            if (std::find(folders.begin(), folders.end(), folder) == folders.end())
                folders.push_back(folder);
        }
        std::string path;
        for (const std::string& folder : folders)
            path += (path.empty() ? "" : ":") + folder;
        a_text.push_back(setEnv("PATH", path));
        for (char** entry = environ; entry && *entry; ++entry)
            if (std::strncmp(*entry, "PATH=", 5) != 0)
                a_text.push_back(*entry);
        for (std::string& text : a_text)
            a_env.push_back(text.data());
        a_env.push_back(nullptr);
        return a_env.data();
    }

    // The other user's own environment, as a login would give it: nothing of
    // the calling (root) process reaches it but its time zone and language.
    static char** withIdentity(const Identity& a_identity, std::vector<std::string>& a_text, std::vector<char*>& a_env)
    {
        a_text.push_back(setEnv("HOME", a_identity.home));
        a_text.push_back(setEnv("USER", a_identity.name));
        a_text.push_back(setEnv("LOGNAME", a_identity.name));
        a_text.push_back(setEnv("SHELL", a_identity.shell));
        a_text.push_back(setEnv("PATH", "/usr/local/bin:/usr/bin:/bin"));
        for (char** entry = environ; entry && *entry; ++entry) {
            const std::string text = *entry;
            if (text.rfind("TZ=", 0) == 0 || text.rfind("LANG=", 0) == 0 || text.rfind("LC_", 0) == 0)
                a_text.push_back(text);
        }
        for (std::string& text : a_text)
            a_env.push_back(text.data());
        a_env.push_back(nullptr);
        return a_env.data();
    }
};

ProcessRunner& processRunner()
{
    static ProcessRunner* runner = new ProcessRunner;  // lives until the process ends
    return *runner;
}

std::atomic<CommandRunner*> g_current{nullptr};

} // namespace

CommandResult CommandRunner::runAs(const std::vector<std::string>&, const std::string& a_user)
{
    CommandResult result;
    result.err = "cannot run as user '" + a_user + "': not supported here";
    return result;
}

CommandRunner& commandRunner()
{
    CommandRunner* current = g_current.load();
    return current ? *current : processRunner();
}

CommandRunner& hostCommandRunner() { return processRunner(); }

ScopedCommandRunner::ScopedCommandRunner(CommandRunner& a_runner) : m_previous(g_current.exchange(&a_runner)) {}

ScopedCommandRunner::~ScopedCommandRunner() { g_current.store(m_previous); }

std::string commandText(const std::vector<std::string>& a_argv)
{
    std::string text;
    for (const std::string& word : a_argv) {
        if (!text.empty())
            text += ' ';
        text += word;
    }
    return text;
}

std::string shellQuote(const std::string& a_text)
{
    std::string quoted = "'";
    for (char c : a_text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::vector<std::string> shellCommand(const std::string& a_line) { return {"/bin/sh", "-c", a_line}; }
