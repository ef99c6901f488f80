#pragma once

#include <string>
#include <vector>

#include "platform/LocalAccount.h"

// The host's password database as a test sets it (home folders only),
// installed for its lifetime; unreadable on request.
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

    std::vector<std::string> homeFolders;
    bool unreadable = false;

private:
    ScopedAccountDatabase m_use;
};
