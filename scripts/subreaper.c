/* Runs a command as the child of a child subreaper: a process the command
 * starts whose parent ends is given to this one, not to init, so every
 * process a test run starts stays a descendant of the run
 * (scripts/watch-hung-tests looks at those alone). Such a process is
 * reaped here when it ends, as init would; this one ends as the command
 * does, with its status.
 *   subreaper COMMAND [ARGUMENT...] */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile sig_atomic_t g_command = 0;

/* An end asked of the run is the command's to act on. */
static void pass_on(int a_signal)
{
    if (g_command > 0)
        kill(g_command, a_signal);
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s COMMAND [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    /* Without it the run goes on; only its orphans are not watched. */
    if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0)
        fprintf(stderr, "%s: not a child subreaper (%s)\n", argv[0], strerror(errno));
    /* An end asked before the handler is in place waits for it. */
    sigset_t ends, before;
    sigemptyset(&ends);
    sigaddset(&ends, SIGTERM);
    sigaddset(&ends, SIGHUP);
    sigprocmask(SIG_BLOCK, &ends, &before);
    const pid_t command = fork();
    if (command < 0) {
        fprintf(stderr, "%s: cannot fork (%s)\n", argv[0], strerror(errno));
        return 2;
    }
    if (command == 0) {
        sigprocmask(SIG_SETMASK, &before, NULL);
        execvp(argv[1], argv + 1);
        fprintf(stderr, "%s: cannot run %s (%s)\n", argv[0], argv[1], strerror(errno));
        _exit(127);
    }
    g_command = command;
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = pass_on;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGHUP, &action, NULL);
    /* A terminal's Ctrl-C or Ctrl-\ reaches the command itself, in the
     * same process group. */
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    sigprocmask(SIG_SETMASK, &before, NULL);
    for (;;) {
        int status;
        const pid_t ended = wait(&status);
        if (ended < 0) {
            if (errno == EINTR)
                continue;
            fprintf(stderr, "%s: %s\n", argv[0], strerror(errno));
            return 2;
        }
        if (ended != command)
            continue;
        if (WIFEXITED(status))
            return WEXITSTATUS(status);
        /* Ended the same way, but a command's crash leaves no core of
         * this one beside its own. */
        const struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
        return 128 + WTERMSIG(status);
    }
}
