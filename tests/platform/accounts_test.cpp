/*
 * Tests the account lookups at two levels. The first tests ask the host's own database and compare
 * it with what getpwuid, getpwnam and getgrent report, so their expectations adapt to the machine
 * they run on. The GroupMembership tests install a FakeAccountDatabase, which accountDatabase()
 * then returns, and count the questions that reach it to tell a kept answer from a new one.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "FakeAccountDatabase.h"
#include "FakeClock.h"
#include "platform/identity/LocalAccount.h"

namespace {

bool listed(const std::vector<std::string>& a_homes, const std::string& a_home)
{
    return std::find(a_homes.begin(), a_homes.end(), a_home) != a_homes.end();
}

} // namespace

TEST(AccountDatabase, TheHostsNamesTheHomeOfEveryAccount)
{
    std::vector<std::string> homes;
    ASSERT_TRUE(accountDatabase().homes(homes));
    // Run as root, both ids are 0 and the same account is checked twice. An account that is
    // missing or has no home folder is passed over.
    for (uid_t uid : {uid_t(0), ::geteuid()}) {
        const struct passwd* account = ::getpwuid(uid);
        if (account && account->pw_dir && *account->pw_dir) {
            EXPECT_TRUE(listed(homes, account->pw_dir)) << account->pw_dir;
        }
    }
}

TEST(AccountDatabase, ATestsDatabaseStandsInForItsLifetime)
{
    {
        FakeAccountDatabase fake;
        fake.homeFolders = {"/home/u"};
        std::vector<std::string> homes;
        ASSERT_TRUE(accountDatabase().homes(homes));
        EXPECT_EQ(homes, std::vector<std::string>{"/home/u"});
        fake.unreadable = true;
        EXPECT_FALSE(accountDatabase().homes(homes));
    }
    // The fake is destroyed by now, so this asks the host again.
    std::vector<std::string> homes;
    EXPECT_TRUE(accountDatabase().homes(homes));
    EXPECT_NE(homes, std::vector<std::string>{"/home/u"});
}

// What runs as an account of uid 0 runs as root, whatever its name.
TEST(LocalAccounts, RootIsTheAccountOfUidZero)
{
    const struct passwd* root = ::getpwuid(0);
    ASSERT_NE(root, nullptr);
    struct Case {
        std::string name;
        bool root;
    };
    // The name is copied into a std::string here, before getpwnam below may overwrite the record
    // that root points to.
    std::vector<Case> cases = {{root->pw_name, true}, {"kxsnap-no-such-user", false}, {"-root", false}, {"", false}};
    const struct passwd* nobody = ::getpwnam("nobody");
    // Some hosts have no such account, and one with uid 0 would rightly count as root, so the row
    // is added only where its expectation holds.
    if (nobody && nobody->pw_uid != 0)
        cases.push_back({"nobody", false});
    for (const Case& c : cases) {
        EXPECT_EQ(IsRootAccount(c.name), c.root) << c.name;
        EXPECT_EQ(IsLocalAccount(c.name), c.root || c.name == "nobody") << c.name;
    }
}

// The host's answer: the account's primary group, or a group listing the
// account's name among its members; an account or group the host does not
// know makes no member.
TEST(AccountDatabase, TheHostsAnswersMembershipByPrimaryGroupOrMemberList)
{
    AccountDatabase& host = accountDatabase();
    const struct passwd* root = ::getpwuid(0);
    ASSERT_NE(root, nullptr);
    // Copied out now, because the getpwuid calls below reuse the record behind root.
    const gid_t rootGroup = root->pw_gid;
    EXPECT_EQ(host.membership(0, rootGroup), Membership::kMember);

    // Counts down from a high id until the host knows no such account, so the test does not rely
    // on a particular id being free.
    uid_t noAccount = 4000000000u;
    while (::getpwuid(noAccount))
        --noAccount;
    gid_t noGroup = 4000000000u;
    while (::getgrgid(noGroup))
        --noGroup;
    EXPECT_EQ(host.membership(noAccount, rootGroup), Membership::kNotMember);
    EXPECT_EQ(host.membership(0, noGroup), Membership::kNotMember);

    // A supplementary membership, where the host lists one.
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    ::setgrent();
    while (const struct group* group = ::getgrent()) {
        // The empty name keeps the first match: once it is set, the remaining groups are read but
        // not searched.
        for (char** member = group->gr_mem; name.empty() && member && *member; ++member) {
            const struct passwd* account = ::getpwnam(*member);
            // The group must differ from the account's primary one; otherwise the answer could
            // come from the primary group and the member list would go untested.
            if (account && account->pw_uid != 0 && account->pw_gid != group->gr_gid) {
                // Copied, since the next getgrent call may overwrite the record.
                name = *member;
                uid = account->pw_uid;
                gid = group->gr_gid;
            }
        }
    }
    ::endgrent();
    if (name.empty()) {
        std::printf("no supplementary membership listed on this host: that row skipped\n");
        return;
    }
    EXPECT_EQ(host.membership(uid, gid), Membership::kMember) << name << " in " << gid;
    EXPECT_EQ(host.membership(uid, noGroup), Membership::kNotMember) << name;
}

// An answer is kept per user and group for a minute of the platform clock;
// one the database could not give is asked again; a new database is asked
// afresh.
TEST(GroupMembership, AKnownAnswerIsKeptPerUserAndGroupForAMinute)
{
    FakeClock clock;
    FakeAccountDatabase accounts;
    accounts.members = {{3900001, 3900100}};
    EXPECT_TRUE(isGroupMember(3900001, 3900100));
    EXPECT_TRUE(isGroupMember(3900001, 3900100));
    EXPECT_EQ(accounts.membershipQuestions, 1);
    EXPECT_FALSE(isGroupMember(3900001, 3900101));
    EXPECT_FALSE(isGroupMember(3900001, 3900101));
    EXPECT_FALSE(isGroupMember(3900002, 3900100));
    // One question for each new pair: the first user's two groups and the second user make three,
    // and the repeats add none.
    EXPECT_EQ(accounts.membershipQuestions, 3);

    clock.advance(std::chrono::seconds(59));
    // The database now disagrees with the kept answer, which shows where the next result comes
    // from.
    accounts.members.clear();
    EXPECT_TRUE(isGroupMember(3900001, 3900100));
    EXPECT_EQ(accounts.membershipQuestions, 3);
    // At exactly 60 seconds the answer has expired, so the fourth question is asked and sees the
    // emptied list.
    clock.advance(std::chrono::seconds(1));
    EXPECT_FALSE(isGroupMember(3900001, 3900100));
    EXPECT_EQ(accounts.membershipQuestions, 4);

    accounts.unreadable = true;
    accounts.members = {{3900003, 3900100}};
    // A database that cannot answer yields false, but that false is not kept: this is question
    // five, and the same pair is asked again as question six.
    EXPECT_FALSE(isGroupMember(3900003, 3900100));
    accounts.unreadable = false;
    EXPECT_TRUE(isGroupMember(3900003, 3900100));
    EXPECT_EQ(accounts.membershipQuestions, 6);

    // Takes over while the first fake still exists. The true answer kept a moment ago must not be
    // reused for it.
    FakeAccountDatabase other;
    EXPECT_FALSE(isGroupMember(3900003, 3900100));
    EXPECT_EQ(other.membershipQuestions, 1);
}

// Many threads asking about more users than are kept each get the right
// answer (run under the sanitizers).
TEST(GroupMembership, ThreadsAskingAtOnceGetTheirAnswers)
{
    FakeAccountDatabase accounts;
    // Makes the 500 even ids members, so the parity of an id gives its expected answer.
    for (uid_t user = 3900000; user < 3901000; user += 2)
        accounts.members.insert({user, 3900100});
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Threads whose numbers differ by three walk the same ids, so they ask about the same
            // users at the same time, and the later rounds ask again.
            for (int round = 0; round < 3; ++round)
                for (uid_t user = 3900000 + t; user < 3901000; user += 3)
                    if (isGroupMember(user, 3900100) != (user % 2 == 0))
                        ++wrong;
        });
    // Joining comes before the count is read and before the objects the threads use by reference
    // are destroyed.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}
