#pragma once

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// The system calls a child made by fork makes in a_counted, counted as
// strace -c -f counts them, under the parent's ptrace; a_first runs before
// it in the child and is not counted. The child's exit is one more call.
// -1 when this host does not let a process trace its child.
inline long systemCallsInChild(const std::function<void()>& a_first, const std::function<void()>& a_counted)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(2);
        a_first();
        ::raise(SIGSTOP);
        a_counted();
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
        ::waitpid(child, nullptr, 0);
        return -1;
    }
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr,
             reinterpret_cast<void*>(static_cast<long>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL)));
    long stops = 0;
    int signal = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void*>(static_cast<long>(signal))) != 0)
            break;
        if (::waitpid(child, &status, 0) != child || WIFEXITED(status) || WIFSIGNALED(status))
            break;
        signal = 0;
        if (WSTOPSIG(status) == (SIGTRAP | 0x80))
            ++stops;  // one at the entry of each call, one at its exit
        else
            signal = WSTOPSIG(status);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? (stops + 1) / 2 : -1;
}

// The system calls a_operation makes per run: a child runs it 100 and
// then, in a second child, 300 times, and the difference of the two counts
// over 200 leaves out what the child does once.
inline double systemCallsPerRun(const std::function<void()>& a_operation)
{
    auto count = [&](int a_runs) {
        return systemCallsInChild([] {}, [&] {
            for (int run = 0; run < a_runs; ++run)
                a_operation();
        });
    };
    const long few = count(100);
    const long many = few < 0 ? -1 : count(300);
    return many < 0 ? -1 : static_cast<double>(many - few) / 200;
}
