#pragma once

#include <sys/types.h>

// A uid of this test process's own for processes and namespaces it makes
// on the host: no process runs as it and no account names it. A look that
// reads a user's processes first then meets only the test's, whatever the
// host's other users (nobody among them: many services and containers run
// as it) have running, and another run of the suite picks another. The
// same uid for the life of the process. Needs no root to pick, root to use.
uid_t ownTestUid();
