#pragma once

#include <optional>
#include <string>
#include <vector>

// What the library needs of "run a program".
struct CommandResult {
    int status = -1;   // exit status; 128 + signal when killed; -1 when it could not start
    std::string out, err;
};

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // Runs a_argv[0] (found by findProgram) with its arguments, without a
    // shell.
    virtual CommandResult run(const std::vector<std::string>& a_argv) = 0;
    // The same as another local user. Only a root process can switch.
    virtual CommandResult runAs(const std::vector<std::string>& a_argv, const std::string& a_user);
};

// The process-wide runner: real processes, unless a test installed another.
CommandRunner& commandRunner();
// The runner of real processes, whatever a test installed: for test fixtures
// that must clean up the host even while a fake stands in.
CommandRunner& hostCommandRunner();

class ScopedCommandRunner {
public:
    explicit ScopedCommandRunner(CommandRunner& a_runner);
    ~ScopedCommandRunner();
    ScopedCommandRunner(const ScopedCommandRunner&) = delete;
    ScopedCommandRunner& operator=(const ScopedCommandRunner&) = delete;

private:
    CommandRunner* m_previous;
};

// The file a program name stands for: an absolute path as it is; a bare
// name in the system folders (/usr/local/sbin, /usr/local/bin, /usr/sbin,
// /usr/bin, /sbin, /bin) first, then in the absolute folders of PATH; a
// relative path, and PATH's relative or empty entries, never. As root, a
// program found outside the system folders must pass the trust rule
// (platform/paths/TrustedCode.h) and is given by its real path. None, with the
// reason in a_why, otherwise.
std::optional<std::string> findProgram(const std::string& a_name, std::string* a_why = nullptr);

// The words of a command joined by blanks, as log lines show them.
std::string commandText(const std::vector<std::string>& a_argv);

// One word for a shell line: the text in single quotes, so that the shell
// takes it literally whatever it holds.
std::string shellQuote(const std::string& a_text);

// The argument vector that runs a true shell line (configured scripts,
// pipelines of fixed commands). Values appended to it go through shellQuote.
std::vector<std::string> shellCommand(const std::string& a_line);
