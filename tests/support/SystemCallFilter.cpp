/*
 * Builds a seven-instruction BPF program around one system call number and hands it to the kernel
 * for the calling thread. The architecture is settled at compile time; where no branch matches,
 * the function just reports failure.
 */
#include "SystemCallFilter.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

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
// The little-endian branch has to come first, as __powerpc64__ is defined for both byte orders.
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
    // The last two numbers of a jump say how many instructions to skip when equal and when not. A
    // matching architecture skips the first "allow" and loads the call number; a matching number
    // falls into the errno answer, another skips it to the final "allow". The mask keeps a_errno
    // out of the action bits.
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
        // If the second prctl is the one that failed, the thread keeps its no-new-privileges flag,
        // which cannot be cleared.
        a_why = std::string("no seccomp filter here: ") + std::strerror(errno);
        return false;
    }
    return true;
#endif
}
