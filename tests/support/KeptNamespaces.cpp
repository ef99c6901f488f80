#include "KeptNamespaces.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/mounts/MountCalls.h"

namespace {

// What the keeper's pipe carries: a namespace made (its inode and id), and
// last the keeper's word (inode 0): the error that stopped it (0: none),
// the step it failed at, and the thread that holds the descriptors.
struct Report {
    uint64_t inode = 0;
    uint64_t id = 0;
    uint64_t error = 0;
    uint64_t step = 0;
    uint64_t thread = 0;
};
enum Step : uint64_t { kUser = 1, kDescriptors, kSpace, kThread };

constexpr size_t kStackSize = 64 * 1024;

// All the keeper's calls need, made before the fork: the child calls the
// kernel alone (the test may have threads).
struct Work {
    int proc = -1;       // /proc, opened in the test's namespace
    int ownSpace = -1;   // the test's mount namespace
    int report = -1;     // the pipe's write end
    uid_t uid = 0;
    int spaces = 0;
    int others = 0;
    KeptNamespaces::Held held = KeptNamespaces::Held::ByAProcess;
    timespec every{};
    char* stacks = nullptr;  // three: the makers', and two that the holders take in turn
    // The threads that hold the descriptors in turn, each on a stack of its
    // own: cleared by the kernel as each ends (CLONE_CHILD_CLEARTID).
    volatile pid_t holding[2] = {0, 0};
    int slot[2] = {0, 1};
};
Work* g_work = nullptr;  // the child's copy

char* stackTop(int a_which) { return g_work->stacks + (a_which + 1) * kStackSize; }

void pauseFor(const timespec& a_time)
{
    timespec left = a_time;
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// In a child that shares the keeper's table (CLONE_FILES): makes a user
// namespace and a mount namespace in it, opens the latter (the descriptor
// is the keeper's then) and reports it. Its status: 0, else the error.
int makeOne(void*)
{
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return errno;
    const int fd = ::openat(g_work->proc, "thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    struct stat space;
    if (fd < 0 || ::fstat(fd, &space) != 0)
        return errno;
    Report made;
    made.inode = space.st_ino;
    made.id = mountSpaceId(fd);
    return ::write(g_work->report, &made, sizeof(made)) == static_cast<ssize_t>(sizeof(made)) ? 0 : EIO;
}

constexpr int kThreadFlags = CLONE_VM | CLONE_FS | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM;

// A thread with a table of its own (made without CLONE_FILES) that holds
// the descriptors: it waits, or makes its successor on the other stack
// once the thread there has ended, and ends.
int holdingThread(void* a_slot)
{
    const int mine = *static_cast<int*>(a_slot), other = 1 - mine;
    if (g_work->report >= 0)
        ::close(g_work->report);  // its copy; the first thread writes the last word
    if (g_work->held != KeptNamespaces::Held::ByAChainOfThreads)
        for (;;)
            ::pause();
    for (;;) {
        pauseFor(g_work->every);
        if (g_work->holding[other] != 0)
            continue;
        if (::clone(holdingThread, stackTop(1 + other), kThreadFlags | CLONE_CHILD_SETTID | CLONE_CHILD_CLEARTID,
                    &g_work->slot[other], nullptr, nullptr, const_cast<pid_t*>(&g_work->holding[other])) > 0)
            ::syscall(SYS_exit, 0);
    }
}

// Each process of the chain: forks its successor, which starts on the other
// stack (its copy), and exits. By clone: fork would run atfork handlers,
// which may wait for a lock another thread of the test held at the fork.
int chainLink(void* a_slot)
{
    const int other = 1 - *static_cast<int*>(a_slot);
    for (;;) {
        pauseFor(g_work->every);
        if (::clone(chainLink, stackTop(1 + other), SIGCHLD, &g_work->slot[other]) > 0)
            ::_exit(0);
    }
}

[[noreturn]] void keep(bool (*a_diesWithTest)(const void*), const void* a_child)
{
    Work& work = *g_work;
    Report last;
    auto fail = [&](Step a_step, int a_error) {
        last.step = a_step;
        last.error = static_cast<uint64_t>(a_error != 0 ? a_error : EIO);
        ssize_t ignored = ::write(work.report, &last, sizeof(last));
        (void)ignored;
        ::_exit(1);
    };
    // Its root folder at its namespace's "/" (outside a chroot, where the
    // kernel makes no user namespace); from here it names files only
    // through /proc, opened before.
    const rlim_t room = static_cast<rlim_t>(work.others + work.spaces + 64);
    const rlimit files{room, room};
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0 || ::setns(work.ownSpace, CLONE_NEWNS) != 0 ||
        ::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, work.uid, work.uid, work.uid) != 0 ||
        ::syscall(SYS_setresuid, work.uid, work.uid, work.uid) != 0 || !a_diesWithTest(a_child))
        fail(kUser, errno);
    // Nothing else of the test's: another test's loop device or image would
    // be held up.
    const int low = std::min(work.proc, work.report), high = std::max(work.proc, work.report);
    if (low > 3)
        ::close_range(3, static_cast<unsigned>(low) - 1, 0);
    if (high > low + 1)
        ::close_range(static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1, 0);
    ::close_range(static_cast<unsigned>(high) + 1, ~0U, 0);
    int ends[2];
    if (::pipe(ends) != 0)
        fail(kDescriptors, errno);
    for (int made = 2; made < work.others; ++made)
        if (::dup(ends[0]) < 0)
            fail(kDescriptors, errno);
    for (int made = 0; made < work.spaces; ++made) {
        const pid_t maker = ::clone(makeOne, stackTop(0), CLONE_FILES | SIGCHLD, nullptr);
        if (maker < 0)
            fail(kSpace, errno);
        int status = 0;
        while (::waitpid(maker, &status, 0) < 0)
            if (errno != EINTR)
                fail(kSpace, errno);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            fail(kSpace, WIFEXITED(status) ? WEXITSTATUS(status) : EINTR);
    }
    ::close(work.proc);
    work.proc = -1;
    using Held = KeptNamespaces::Held;
    if (work.held == Held::ByAThread || work.held == Held::ByAChainOfThreads) {
        const long thread = ::clone(holdingThread, stackTop(1), kThreadFlags | CLONE_CHILD_SETTID | CLONE_CHILD_CLEARTID,
                                    &work.slot[0], nullptr, nullptr, const_cast<pid_t*>(&work.holding[0]));
        if (thread <= 0)
            fail(kThread, errno);
        last.thread = static_cast<uint64_t>(thread);
        // The first thread keeps none of them.
        if (work.report > 3)
            ::close_range(3, static_cast<unsigned>(work.report) - 1, 0);
        ::close_range(static_cast<unsigned>(work.report) + 1, ~0U, 0);
    }
    if (::write(work.report, &last, sizeof(last)) != static_cast<ssize_t>(sizeof(last)))
        ::_exit(1);
    ::close(work.report);
    work.report = -1;
    if (work.held == Held::ByAChainOfProcesses)
        chainLink(&work.slot[1]);
    for (;;)
        ::pause();
}

} // namespace

KeptNamespaces::KeptNamespaces(uid_t a_uid, int a_spaces, int a_others, Held a_held, std::chrono::microseconds a_every)
{
    Work work;
    work.uid = a_uid;
    work.spaces = a_spaces;
    work.others = a_others;
    work.held = a_held;
    work.every.tv_sec = static_cast<time_t>(a_every.count() / 1000000);
    work.every.tv_nsec = static_cast<long>(a_every.count() % 1000000) * 1000;
    int report[2] = {-1, -1};
    work.proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    work.ownSpace = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    void* stacks = ::mmap(nullptr, 3 * kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (::geteuid() != 0)
        m_lacks = "not root";
    else if (work.proc < 0 || work.ownSpace < 0 || stacks == MAP_FAILED || ::pipe2(report, O_CLOEXEC) != 0)
        m_lacks = std::string("the keeper could not be prepared (") + std::strerror(errno) + ")";
    if (m_lacks.empty()) {
        work.stacks = static_cast<char*>(stacks);
        work.report = report[1];
        g_work = &work;  // the parent's is not used
        m_child.emplace();
        if (m_child->inChild())
            keep([](const void* a_child) { return static_cast<const ForkedChild*>(a_child)->diesWithTest(); },
                 &*m_child);
        g_work = nullptr;
        ::close(report[1]);
        if (!m_child->started())
            m_lacks = "the keeper could not be started";
    }
    for (Report got; m_lacks.empty();) {
        // A user namespace and a mount namespace take a fraction of a
        // millisecond each to make.
        const ssize_t size = readWithin(report[0], &got, sizeof(got), std::chrono::seconds(60));
        if (size != static_cast<ssize_t>(sizeof(got))) {
            m_lacks = "the keeper did not report";
            break;
        }
        if (got.inode != 0) {
            m_spaces.push_back({"mnt:[" + std::to_string(got.inode) + "]", got.id});
            continue;
        }
        const int error = static_cast<int>(got.error);
        if (got.step == kSpace)
            m_lacks = "the user " + std::to_string(a_uid) + " may not make a user namespace here (unshare: " +
                      std::strerror(error) + ")";
        else if (got.error != 0)
            m_lacks = std::string("the keeper failed (") + std::strerror(error) + ")";
        else if (m_spaces.size() != static_cast<size_t>(a_spaces))
            m_lacks = "the keeper reported " + std::to_string(m_spaces.size()) + " namespaces";
        m_thread = static_cast<pid_t>(got.thread);
        break;
    }
    if (!m_lacks.empty())
        end();
    for (int fd : {report[0], work.proc, work.ownSpace})
        if (fd >= 0)
            ::close(fd);
    if (stacks != MAP_FAILED)
        ::munmap(stacks, 3 * kStackSize);
}

namespace {

// What an idle process runs, found before the fork.
struct Idle {
    const char* program;
    char* const* argv;
    char* const* environment;
};

// In a child that shares its parent's memory until it runs the program
// (CLONE_VM | CLONE_VFORK, as posix_spawn makes one): no copy of a test
// program's pages for each.
int runIdle(void* a_idle)
{
    const Idle& idle = *static_cast<const Idle*>(a_idle);
    ::execve(idle.program, idle.argv, idle.environment);
    ::_exit(127);
}

} // namespace

namespace {

// The host's pid_max and the tasks it runs now (/proc/loadavg's fourth
// field), 0 where not known.
void hostTasks(long& a_pidMax, long& a_running)
{
    a_pidMax = a_running = 0;
    std::ifstream("/proc/sys/kernel/pid_max") >> a_pidMax;
    std::ifstream loads("/proc/loadavg");
    std::string one, five, fifteen, tasks;
    if (loads >> one >> five >> fifteen >> tasks && tasks.find('/') != std::string::npos)
        a_running = std::atol(tasks.c_str() + tasks.find('/') + 1);
}

// What the idle processes' first child reports: all started, or why not.
enum Started : char { kNotStarted = 0, kStarted = 1, kNoRoom = 2 };

} // namespace

IdleProcesses::IdleProcesses(uid_t a_uid, int a_count)
{
    const char* program = nullptr;
    for (const char* path : {"/usr/bin/sleep", "/bin/sleep"})
        if (!program && ::access(path, X_OK) == 0)
            program = path;
    char forever[] = "infinity", name[] = "sleep", path[] = "PATH=/usr/bin:/bin";
    char* argv[] = {name, forever, nullptr};
    char* environment[] = {path, nullptr};
    const Idle idle{program, argv, environment};
    // Tests beside this one, of this run and of others on the host, make
    // theirs too: the user's processes are capped at an eighth of the ids
    // the host gives (4,096 of 32,768), which its processes started here
    // wait for, so that these never bring the host near its last id.
    long pidMax = 0, running = 0;
    hostTasks(pidMax, running);
    const rlim_t cap = static_cast<rlim_t>(std::max<long>(pidMax / 8, a_count + 64));
    int ready[2] = {-1, -1};
    void* stack = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (::geteuid() != 0)
        m_lacks = "not root";
    else if (!program)
        m_lacks = "no sleep program";
    else if (pidMax <= 0 || running <= 0)
        m_lacks = "the host's pid_max and tasks could not be read";
    else if (running + a_count > pidMax / 2)
        m_lacks = "the host runs " + std::to_string(running) + " tasks of a pid_max of " + std::to_string(pidMax) +
                  ": " + std::to_string(a_count) + " more would leave too few ids for the rest";
    else if (stack == MAP_FAILED || ::pipe2(ready, O_CLOEXEC) != 0)
        m_lacks = std::string("the processes could not be prepared (") + std::strerror(errno) + ")";
    if (m_lacks.empty()) {
        m_child.emplace();
        if (m_child->inChild()) {
            // Only calls of the kernel. Signals stay blocked: no handler of
            // the test's may run on a child's stack, and SIGKILL ends them.
            // The cap is set once the user is: a change of user over it
            // would mark the processes made after it to fail their exec.
            sigset_t all;
            ::sigfillset(&all);
            rlimit room{cap, cap};
            bool ok = ::sigprocmask(SIG_BLOCK, &all, nullptr) == 0 && ::syscall(SYS_setgroups, 0, nullptr) == 0 &&
                      ::syscall(SYS_setresgid, a_uid, a_uid, a_uid) == 0 &&
                      ::syscall(SYS_setresuid, a_uid, a_uid, a_uid) == 0 && m_child->diesWithTest() &&
                      ::getrlimit(RLIMIT_NPROC, &room) == 0;
            room.rlim_cur = room.rlim_max = std::min(room.rlim_max, cap);
            ok = ok && ::setrlimit(RLIMIT_NPROC, &room) == 0;
            if (ready[1] > 3)
                ::close_range(3, static_cast<unsigned>(ready[1]) - 1, 0);
            ::close_range(static_cast<unsigned>(ready[1]) + 1, ~0U, 0);
            timespec now{}, until{};
            ::clock_gettime(CLOCK_MONOTONIC, &until);
            until.tv_sec += 60;
            const timespec pause{0, 10 * 1000 * 1000};
            bool noRoom = false;
            for (int made = 1; ok && made < a_count; ++made) {
                for (;;) {
                    ok = ::clone(runIdle, static_cast<char*>(stack) + kStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD,
                                 const_cast<Idle*>(&idle)) > 0;
                    noRoom = !ok && errno == EAGAIN;
                    if (!noRoom || ::clock_gettime(CLOCK_MONOTONIC, &now) != 0 || now.tv_sec >= until.tv_sec)
                        break;
                    pauseFor(pause);
                }
            }
            const char said = ok ? kStarted : noRoom ? kNoRoom : kNotStarted;
            ssize_t ignored = ::write(ready[1], &said, 1);
            (void)ignored;
            ::close(ready[1]);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char said = kNotStarted;
        // A process takes about a millisecond to start on a loaded host;
        // the user's cap may make them wait a minute for room.
        if (!m_child->started() || readWithin(ready[0], &said, 1, std::chrono::seconds(180)) != 1 ||
            said != kStarted) {
            m_lacks = said == kNoRoom ? "no room for " + std::to_string(a_count) + " more processes of uid " +
                                            std::to_string(a_uid) + " within a minute: others hold the " +
                                            std::to_string(cap) + " its processes are capped at here"
                                      : "the processes could not be started";
            m_child->end();
        }
    }
    if (ready[0] >= 0)
        ::close(ready[0]);
    if (stack != MAP_FAILED)
        ::munmap(stack, kStackSize);
}
