// How a revert test judges a line of the log that names one of its own
// mount namespaces: held open since before the revert, it keeps its number
// to itself, so the line names it whatever id it gives, and a line whose
// number and id are not one namespace's fails the test (the library's id
// for it is wrong) rather than pass for another's and skip.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "AnotherUsersNamespace.h"
#include "ForkedChild.h"

namespace {

TEST(NamespaceJudge, ALineWithTheNumberOrIdOfANamespaceTheTestHoldsIsItsOwn)
{
    const NamedSpace own = namedSpaceOf(::getpid());
    ASSERT_FALSE(own.name.empty());
    if (own.id == 0)
        GTEST_SKIP() << "the kernel gives no mount namespace id (before Linux 6.11): a line names one by its number";
    const std::string number = own.name.substr(5, own.name.size() - 6);
    const std::string held = "one of this test's own, which it holds";
    const std::string misnamed = held + " as " + own.text() + ", named with ";
    struct Case {
        const char* name;
        NamedSpace named;  // as the line names it
        std::string found;
    };
    const Case cases[] = {
        {"its number and id", own, held},
        {"its number, no id given", {own.name, 0}, held},
        {"its number, an id the kernel never gave", {own.name, UINT64_MAX}, misnamed + "its number and another id"},
        {"its number, the id given next", {own.name, own.id + 1}, misnamed + "its number and another id"},
        {"its id, another number", {"mnt:[" + std::to_string(std::stoull(number) + 1) + "]", own.id},
         misnamed + "its id and another number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OwnNamespaces ours;
        ASSERT_EQ(ours.missed(), "");
        const std::string text = c.named.name + (c.named.id != 0 ? " (id " + std::to_string(c.named.id) + ", " : " (") +
                                 "process 4242, uid 65534), which could not be read whole: 1 of 2 mounts seen";
        const std::string line = "Mount namespace not read whole: " + text;
        const NamespaceDisturbance judged = judgeDisturbance({line}, ours);
        ASSERT_EQ(judged.named.size(), 1u);
        EXPECT_EQ(judged.named.front().text(), c.named.text());
        EXPECT_TRUE(judged.meant.empty());
        EXPECT_EQ(judged.skip, "");
        EXPECT_EQ(judged.failure, "mount namespace " + c.named.text() +
                                      ", this test's own or one it cannot tell another's (not another user's, its "
                                      "mounts not seen changing, not ended): " +
                                      c.found + ":\n  " + line + "\n");
    }
}

} // namespace

// A namespace the test means to be left unread, named rightly by one line
// and misnamed by a later one: the later line is not hidden behind the
// earlier one's name and fails the test all the same.
TEST(NamespaceJudge, AMisnamingLineAfterARightOneForANamespaceMeantUnreadFails)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    ForkedChild child;
    ASSERT_TRUE(child.started());
    if (child.inChild()) {
        // 0, or why no namespace could be made: without CAP_SYS_ADMIN (the
        // unit tests' read-only host) in a user namespace of its own.
        int error = ::unshare(CLONE_NEWNS) == 0 ? 0 : errno;
        if (error == EPERM)
            error = ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 ? 0 : errno;
        (void)!::write(ready[1], &error, sizeof(error));
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    int error = -1;
    const ssize_t got = readWithin(ready[0], &error, sizeof(error), std::chrono::seconds(30));
    ::close(ready[0]);
    OwnNamespaces ours;
    const bool held = got == static_cast<ssize_t>(sizeof(error)) && error == 0 && ours.addUnread(child.pid());
    const NamedSpace unread = namedSpaceOf(child.pid());
    child.end();
    if (got == static_cast<ssize_t>(sizeof(error)) && error != 0)
        GTEST_SKIP() << "no mount namespace could be made here: " << std::strerror(error);
    ASSERT_TRUE(held) << "read " << got << " bytes; " << ours.missed();
    if (unread.id == 0)
        GTEST_SKIP() << "the kernel gives no mount namespace id (before Linux 6.11): a line names one by its number";
    const std::string number = unread.name.substr(5, unread.name.size() - 6);
    const std::string otherNumber = "mnt:[" + std::to_string(std::stoull(number) + 1) + "]";
    auto line = [](const NamedSpace& a_named) {
        return "Mount namespace not read whole: " + a_named.name +
               (a_named.id != 0 ? " (id " + std::to_string(a_named.id) + ", " : " (") +
               "process 4242, uid 65534), which could not be read whole: 1 of 2 mounts seen";
    };
    struct Case {
        const char* name;
        NamedSpace first, then;
    };
    const Case cases[] = {
        {"its number and id, then its id and another number", unread, {otherNumber, unread.id}},
        {"its number alone, then its number and another id", {unread.name, 0}, {unread.name, unread.id + 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NamespaceDisturbance judged = judgeDisturbance({line(c.first), line(c.then)}, ours);
        EXPECT_NE(judged.failure, "") << "meant: " << judged.meant.size() << ", named: " << judged.named.size();
        EXPECT_EQ(judged.skip, "");
    }
}
