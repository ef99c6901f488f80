#pragma once

#include <atomic>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/identity/LocalAccount.h"

// The host's account database as a test sets it (home folders and group
// members), installed for its lifetime; unreadable on request. Counts the
// membership questions it is asked.
class FakeAccountDatabase : public AccountDatabase {
public:
    FakeAccountDatabase() : m_use(*this) {}

    bool homes(std::vector<std::string>& a_homes) override
    {
        if (unreadable)
            return false;
        a_homes.insert(a_homes.end(), homeFolders.begin(), homeFolders.end());
        return true;
    }

    Membership membership(uid_t a_user, gid_t a_group) override
    {
        ++membershipQuestions;
        if (unreadable || unknown.count({a_user, a_group}))
            return Membership::kUnknown;
        return members.count({a_user, a_group}) ? Membership::kMember : Membership::kNotMember;
    }

    std::vector<std::string> homeFolders;
    std::set<std::pair<uid_t, gid_t>> members;  // set before the code under test asks
    std::set<std::pair<uid_t, gid_t>> unknown;  // memberships it cannot tell, the rest readable
    bool unreadable = false;
    std::atomic<int> membershipQuestions{0};

private:
    ScopedAccountDatabase m_use;
};
