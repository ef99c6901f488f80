#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ForkedChild.h"
#include "platform/paths/ExtendedAttributes.h"

// The kernel lets only CAP_SYS_ADMIN of the host's user namespace at
// "trusted." attributes: root of a user namespace (a container, or anyone's
// `unshare -U`) holds the capability there and still reads every trusted
// attribute as missing, so it must not take a missing one as an answer.
TEST(ExtendedAttributes, CapSysAdminInAUserNamespaceDoesNotSeeTrustedAttributes)
{
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!diesWithParent(parent))
            ::_exit(1);
        if (::unshare(CLONE_NEWUSER) != 0)
            ::_exit(77);
        ::_exit(extendedAttributes().seesTrusted() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "this host makes no user namespace for this process";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
