#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FakeAccountDatabase.h"
#include "platform/LocalAccount.h"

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
    std::vector<Case> cases = {{root->pw_name, true}, {"kxsnap-no-such-user", false}, {"-root", false}, {"", false}};
    const struct passwd* nobody = ::getpwnam("nobody");
    if (nobody && nobody->pw_uid != 0)
        cases.push_back({"nobody", false});
    for (const Case& c : cases) {
        EXPECT_EQ(IsRootAccount(c.name), c.root) << c.name;
        EXPECT_EQ(IsLocalAccount(c.name), c.root || c.name == "nobody") << c.name;
    }
}
