/* Runs a command as a child subreaper: a process it starts whose parent
 * ends is given to it, not to init, so every process a test run starts
 * stays a descendant of the run (scripts/watch-hung-tests looks at those
 * alone). The flag outlives the exec.
 *   subreaper COMMAND [ARGUMENT...] */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s COMMAND [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    /* Without it the run goes on; only its orphans are not watched. */
    if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0)
        fprintf(stderr, "%s: not a child subreaper (%s)\n", argv[0], strerror(errno));
    execvp(argv[1], argv + 1);
    fprintf(stderr, "%s: cannot run %s (%s)\n", argv[0], argv[1], strerror(errno));
    return 127;
}
