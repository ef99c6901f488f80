/* Runs a command as the child of a child subreaper: a process the command
 * starts whose parent ends is given to this one, not to init, so every
 * process a test run starts stays a descendant of the run
 * (scripts/watch-hung-tests looks at those alone). Such a process is
 * reaped here when it ends, as init would.
 * It returns only once nothing below it lives. When the command has ended,
 * or when the run is stopped (SIGTERM, SIGHUP or SIGINT reaches this
 * process; a terminal's Ctrl-C reaches the command itself too, in the same
 * process group), every process below it is sent SIGTERM, those still
 * there after 5 s SIGKILL, and all are reaped. It then ends as the command
 * did, with its status, or, stopped, by the stop's signal. The command runs
 * with SIGINT and SIGQUIT at their defaults.
 *   subreaper COMMAND [ARGUMENT...]
 * With --signal it sends SIGNAL (TERM, CONT, HUP, INT, KILL) to each
 * process PID that is a child of its own parent started at START (field 22
 * of its /proc stat), and to no other: scripts/test signals its jobs so,
 * since its shell may have reaped a job, whose number may then be
 * another's, by the time it signals it.
 *   subreaper --signal SIGNAL PID START [PID START...] */
#define _GNU_SOURCE
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* How long the processes below have to end on SIGTERM. */
static const long kGraceMs = 5000;
static const long kTickMs = 50;

static volatile sig_atomic_t g_stop = 0;

static void onStop(int a_signal)
{
    if (g_stop == 0)
        g_stop = a_signal;
}

/* Only wakes the wait. */
static void onChild(int a_signal)
{
    (void)a_signal;
}

/* One process, as its /proc/<pid>/stat read; there: whether it was there
 * still once the whole listing was read (0: not looked at again yet). */
struct Process {
    pid_t pid;
    pid_t parent;
    unsigned long long start;
    bool below;
    int there;
};

/* The parent and start time (field 22, after the name's last ")") of the
 * process whose /proc folder a_folder is open on. */
static bool readStat(int a_folder, pid_t* a_parent, unsigned long long* a_start)
{
    const int file = openat(a_folder, "stat", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    char text[1024];
    const ssize_t got = read(file, text, sizeof(text) - 1);
    close(file);
    if (got <= 0)
        return false;
    text[got] = '\0';
    const char* at = strrchr(text, ')');
    char state;
    int parent;
    if (at == NULL || sscanf(at + 1, " %c %d", &state, &parent) != 2)
        return false;
    /* at is on the blank before field 3; field 22 is 19 further. */
    at++;
    for (int field = 3; field < 22; field++) {
        at = strchr(at + 1, ' ');
        if (at == NULL)
            return false;
    }
    char* end;
    errno = 0;
    *a_start = strtoull(at + 1, &end, 10);
    *a_parent = parent;
    return errno == 0 && end != at + 1;
}

/* Sends a_signal to the process whose /proc folder a_folder is open on: -1
 * with ENOSYS where the kernel cannot (before 5.1). */
static int signalThrough(int a_folder, int a_signal)
{
#ifdef SYS_pidfd_send_signal
    return (int)syscall(SYS_pidfd_send_signal, a_folder, a_signal, NULL, 0);
#else
    (void)a_folder;
    (void)a_signal;
    errno = ENOSYS;
    return -1;
#endif
}

/* Sends a_signal to each process of a_list (pid, start time, ...) that is
 * a child of this one's parent and has that start time, through a
 * descriptor of its /proc folder opened before the check: that descriptor
 * names that process alone, so one that ended after the check, and was
 * reaped, is sent nothing. /proc must number processes as this one does. */
static int signalStarted(const char* a_signal, int a_count, char** a_list)
{
    static const struct {
        const char* name;
        int number;
    } kSignals[] = {{"TERM", SIGTERM}, {"CONT", SIGCONT}, {"HUP", SIGHUP}, {"INT", SIGINT}, {"KILL", SIGKILL}};
    int number = 0;
    for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); i++)
        if (strcmp(a_signal, kSignals[i].name) == 0)
            number = kSignals[i].number;
    if (number == 0 || a_count % 2 != 0) {
        fprintf(stderr, "usage: subreaper --signal TERM|CONT|HUP|INT|KILL PID START [PID START...]\n");
        return 2;
    }
    const pid_t parent = getppid();
    for (int i = 0; i < a_count; i += 2) {
        char* end;
        errno = 0;
        const long pid = strtol(a_list[i], &end, 10);
        if (errno != 0 || *end != '\0' || pid <= 0 || pid > INT_MAX)
            continue;
        char name[32];
        snprintf(name, sizeof(name), "/proc/%ld", pid);
        const int folder = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            continue;
        pid_t its_parent;
        unsigned long long start;
        char text[32];
        if (readStat(folder, &its_parent, &start) && its_parent == parent &&
            snprintf(text, sizeof(text), "%llu", start) > 0 && strcmp(text, a_list[i + 1]) == 0 &&
            signalThrough(folder, number) != 0 && errno == ENOSYS)
            /* A kernel before 5.1: the number, checked a moment ago. */
            kill((pid_t)pid, number);
        close(folder);
    }
    return 0;
}

static int byPid(const void* a_left, const void* a_right)
{
    const pid_t left = ((const struct Process*)a_left)->pid;
    const pid_t right = ((const struct Process*)a_right)->pid;
    return (left > right) - (left < right);
}

/* The processes below this one already sent a_signal (each by pid and
 * start time), so that each is sent SIGTERM once. */
struct Sent {
    struct Process* items;
    size_t count;
    size_t size;
};

static bool wasSent(const struct Sent* a_sent, const struct Process* a_process)
{
    for (size_t i = 0; i < a_sent->count; i++)
        if (a_sent->items[i].pid == a_process->pid && a_sent->items[i].start == a_process->start)
            return true;
    return false;
}

static void remember(struct Sent* a_sent, const struct Process* a_process)
{
    if (a_sent->count == a_sent->size) {
        const size_t size = a_sent->size ? 2 * a_sent->size : 64;
        struct Process* items = realloc(a_sent->items, size * sizeof(*items));
        if (items == NULL)
            return;
        a_sent->items = items;
        a_sent->size = size;
    }
    a_sent->items[a_sent->count++] = *a_process;
}

/* Whether a_process, read in the listing, is there still (its start time
 * read again), asked once the listing has been read whole. */
static bool stillThere(struct Process* a_process)
{
    if (a_process->there == 0) {
        char name[32];
        snprintf(name, sizeof(name), "/proc/%d", (int)a_process->pid);
        const int folder = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        pid_t parent;
        unsigned long long start;
        a_process->there = folder >= 0 && readStat(folder, &parent, &start) && start == a_process->start ? 1 : -1;
        if (folder >= 0)
            close(folder);
    }
    return a_process->there > 0;
}

/* Sends a_signal to every process below this one (once each where a_sent
 * is given). /proc gives each process's parent and start time: one whose
 * parent is below, started no later than it and is there still once the
 * whole listing has been read is below, so that a number given meanwhile
 * to another process is not taken for a child's (a parent read later than
 * its child started no later than the child only where it was that child's
 * parent; a parent read earlier, there still after the child was read,
 * held its number then). Each is signalled through a descriptor of its
 * /proc folder, after its start time is read there again: that descriptor
 * names that process alone. Numbers are /proc's own throughout (this
 * process's number there is /proc/self's), as /proc may be another pid
 * namespace's. */
static void signalBelow(int a_signal, struct Sent* a_sent)
{
    char link[32];
    const ssize_t length = readlink("/proc/self", link, sizeof(link) - 1);
    if (length <= 0)
        return;
    link[length] = '\0';
    const pid_t self = (pid_t)strtol(link, NULL, 10);
    DIR* proc = opendir("/proc");
    if (proc == NULL)
        return;
    struct Process* all = NULL;
    size_t count = 0;
    size_t size = 0;
    const struct dirent* entry;
    while ((entry = readdir(proc)) != NULL) {
        if (!isdigit((unsigned char)entry->d_name[0]))
            continue;
        const int folder = openat(dirfd(proc), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            continue;
        struct Process process = {(pid_t)strtol(entry->d_name, NULL, 10), 0, 0, false, 0};
        const bool read = readStat(folder, &process.parent, &process.start);
        close(folder);
        if (!read)
            continue;
        if (count == size) {
            size = size ? 2 * size : 256;
            struct Process* grown = realloc(all, size * sizeof(*grown));
            if (grown == NULL)
                break;
            all = grown;
        }
        all[count++] = process;
    }
    closedir(proc);
    if (all == NULL)
        return;
    qsort(all, count, sizeof(*all), byPid);
    for (bool more = true; more;) {
        more = false;
        for (size_t i = 0; i < count; i++) {
            if (all[i].below)
                continue;
            bool below = all[i].parent == self;
            if (!below) {
                const struct Process key = {all[i].parent, 0, 0, false, 0};
                struct Process* parent = bsearch(&key, all, count, sizeof(*all), byPid);
                below = parent != NULL && parent->below && parent->start <= all[i].start && stillThere(parent);
            }
            if (below)
                all[i].below = more = true;
        }
    }
    for (size_t i = 0; i < count; i++) {
        if (!all[i].below || (a_sent != NULL && wasSent(a_sent, &all[i])))
            continue;
        char name[32];
        snprintf(name, sizeof(name), "/proc/%d", (int)all[i].pid);
        const int folder = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            continue;
        pid_t parent;
        unsigned long long start;
        if (readStat(folder, &parent, &start) && start == all[i].start) {
            int sent = signalThrough(folder, a_signal);
            /* A kernel before 5.1: a child of this one's own keeps its
             * number until reaped here. */
            if (sent != 0 && errno == ENOSYS && all[i].parent == self && self == getpid())
                sent = kill(all[i].pid, a_signal);
            if (sent == 0 && a_sent != NULL)
                remember(a_sent, &all[i]);
        }
        close(folder);
    }
    free(all);
}

/* Reaps what has ended (the command's status into a_status); false once
 * nothing below this one is left. */
static bool reap(pid_t a_command, int* a_status, bool* a_ended)
{
    for (;;) {
        int status;
        const pid_t ended = waitpid(-1, &status, WNOHANG);
        if (ended > 0) {
            if (ended == a_command) {
                *a_status = status;
                *a_ended = true;
            }
            continue;
        }
        if (ended == 0)
            return true;
        if (errno == EINTR)
            continue;
        return false;
    }
}

static long since(const struct timespec* a_from)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - a_from->tv_sec) * 1000 + (now.tv_nsec - a_from->tv_nsec) / 1000000;
}

/* Ends every process below this one: SIGTERM, then SIGKILL after the grace,
 * a look every tick (an orphan given to this one meanwhile, a child forked
 * meanwhile), until none is left. */
static void endBelow(pid_t a_command, int* a_status, bool* a_ended, const sigset_t* a_waiting)
{
    struct timespec from;
    clock_gettime(CLOCK_MONOTONIC, &from);
    struct Sent sent = {NULL, 0, 0};
    while (reap(a_command, a_status, a_ended)) {
        if (since(&from) < kGraceMs)
            signalBelow(SIGTERM, &sent);
        else
            signalBelow(SIGKILL, NULL);
        const struct timespec tick = {0, kTickMs * 1000000};
        ppoll(NULL, 0, &tick, a_waiting);
    }
    free(sent.items);
}

/* Ends this process by a_signal, with no core of its own. */
static int endBy(int a_signal)
{
    const struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    signal(a_signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, a_signal);
    sigprocmask(SIG_UNBLOCK, &only, NULL);
    raise(a_signal);
    return 128 + a_signal;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s COMMAND [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    if (strcmp(argv[1], "--signal") == 0)
        return argc < 3 ? signalStarted("", 1, NULL) : signalStarted(argv[2], argc - 3, argv + 3);
    /* Without it the run goes on; only its orphans are not watched. */
    if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0)
        fprintf(stderr, "%s: not a child subreaper (%s)\n", argv[0], strerror(errno));
    /* A stop asked before the handlers are in place waits for them; the
     * signals reach this process only while it waits. */
    sigset_t handled, before;
    sigemptyset(&handled);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGHUP);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGCHLD);
    sigprocmask(SIG_BLOCK, &handled, &before);
    const pid_t command = fork();
    if (command < 0) {
        fprintf(stderr, "%s: cannot fork (%s)\n", argv[0], strerror(errno));
        return 2;
    }
    if (command == 0) {
        /* As a command in a shell's foreground: a shell that starts this
         * one in the background ignores them for it. */
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        sigprocmask(SIG_SETMASK, &before, NULL);
        execvp(argv[1], argv + 1);
        fprintf(stderr, "%s: cannot run %s (%s)\n", argv[0], argv[1], strerror(errno));
        _exit(127);
    }
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    sigemptyset(&action.sa_mask);
    action.sa_handler = onStop;
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGHUP, &action, NULL);
    sigaction(SIGINT, &action, NULL);
    action.sa_handler = onChild;
    sigaction(SIGCHLD, &action, NULL);
    /* Ctrl-\ is the command's alone. */
    signal(SIGQUIT, SIG_IGN);
    sigset_t waiting = before;
    sigdelset(&waiting, SIGTERM);
    sigdelset(&waiting, SIGHUP);
    sigdelset(&waiting, SIGINT);
    sigdelset(&waiting, SIGCHLD);

    int status = 0;
    bool ended = false;
    while (g_stop == 0 && reap(command, &status, &ended) && !ended)
        ppoll(NULL, 0, NULL, &waiting);
    endBelow(command, &status, &ended, &waiting);
    if (g_stop != 0)
        return endBy(g_stop);
    if (!ended) {
        fprintf(stderr, "%s: %s was not seen to end\n", argv[0], argv[1]);
        return 2;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    /* Ended the same way, but a command's crash leaves no core of this one
     * beside its own. */
    return endBy(WTERMSIG(status));
}
