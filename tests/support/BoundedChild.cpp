#include "BoundedChild.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

// The architecture the kernel reports for this program's own system calls.
#if defined(__x86_64__) && !defined(__ILP32__)
#define KXSNAP_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__i386__)
#define KXSNAP_AUDIT_ARCH AUDIT_ARCH_I386
#elif defined(__aarch64__) && !defined(__AARCH64EB__)
#define KXSNAP_AUDIT_ARCH AUDIT_ARCH_AARCH64
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define KXSNAP_AUDIT_ARCH AUDIT_ARCH_PPC64LE
#elif defined(__powerpc64__)
#define KXSNAP_AUDIT_ARCH AUDIT_ARCH_PPC64
#elif defined(__s390x__)
#define KXSNAP_AUDIT_ARCH AUDIT_ARCH_S390X
#elif defined(__riscv) && __riscv_xlen == 64 && defined(AUDIT_ARCH_RISCV64)
#define KXSNAP_AUDIT_ARCH AUDIT_ARCH_RISCV64
#endif

bool refuseSystemCall(long a_number, int a_errno, std::string& a_why)
{
#ifndef KXSNAP_AUDIT_ARCH
    (void)a_number;
    (void)a_errno;
    a_why = "no seccomp filter written for this architecture";
    return false;
#else
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        // A call of another architecture's numbering passes untouched.
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, KXSNAP_AUDIT_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(a_number), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<__u32>(a_errno) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
    // Without CAP_SYS_ADMIN a filter needs no new privileges.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        a_why = std::string("no seccomp filter here: ") + std::strerror(errno);
        return false;
    }
    return true;
#endif
}

ChildEnd runBoundedChild(const std::function<ChildEnd::Kind(std::string&)>& a_body, std::chrono::seconds a_bound)
{
    ChildEnd end;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        end.said = std::string("no pipe: ") + std::strerror(errno);
        return end;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(1);
        ::setpgid(0, 0);
        std::string said;
        const char kinds[] = {'P', 'F', 'S'};
        const ChildEnd::Kind kind = a_body(said);
        said.insert(said.begin(), kind <= ChildEnd::Skipped ? kinds[kind] : 'F');
        for (size_t done = 0; done < said.size();) {
            ssize_t n = ::write(report[1], said.data() + done, said.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    if (pid < 0) {
        end.said = std::string("cannot fork: ") + std::strerror(errno);
        ::close(report[0]);
        return end;
    }
    // Set on both sides: whichever comes first, the group is the child's
    // before the parent may kill it.
    ::setpgid(pid, pid);

    const auto deadline = std::chrono::steady_clock::now() + a_bound;
    std::string said;
    bool ended = false;
    for (;;) {
        using std::chrono::milliseconds;
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        struct pollfd wait = {report[0], POLLIN, 0};
        int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[4096];
        ssize_t n = ::read(report[0], buffer, sizeof(buffer));
        if (n > 0) {
            said.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        ended = true;
        break;
    }
    ::close(report[0]);
    // The child is not reaped yet, so its pid still names its group.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    if (!ended) {
        end.kind = ChildEnd::TimedOut;
        end.said = said.empty() ? std::string() : said.substr(1);
        return end;
    }
    if (said.empty()) {
        end.kind = ChildEnd::Died;
        return end;
    }
    end.kind = said[0] == 'P' ? ChildEnd::Passed : said[0] == 'S' ? ChildEnd::Skipped : ChildEnd::Failed;
    end.said = said.substr(1);
    return end;
}
