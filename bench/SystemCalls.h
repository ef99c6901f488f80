#pragma once

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// The system calls a_operation makes per run, counted as strace -c -f
// counts them: a child made by fork runs it 100 and then, in a second
// child, 300 times under the parent's ptrace, and the difference of the
// two counts over 200 leaves out what the child does once. -1 when this
// host does not let a process trace its child.
inline double systemCallsPerRun(const std::function<void()>& a_operation)
{
    auto count = [&](int a_runs) -> long {
        const pid_t child = ::fork();
        if (child < 0)
            return -1;
        if (child == 0) {
            if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
                ::_exit(2);
            ::raise(SIGSTOP);
            for (int run = 0; run < a_runs; ++run)
                a_operation();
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
    };
    const long few = count(100);
    const long many = few < 0 ? -1 : count(300);
    return many < 0 ? -1 : static_cast<double>(many - few) / 200;
}
