#pragma once

#include <string>
#include <vector>

// Whether a_name is a user account of this host that a command may switch
// to: it exists in the user database and does not begin with "-" (which a
// switching tool would read as an option).
bool IsLocalAccount(const std::string& a_name);

// Whether a_name is a local account (as above) whose user id is 0: what
// runs as it runs as root.
bool IsRootAccount(const std::string& a_name);

// The host's password database, as far as the library reads it whole: the
// host's own (through the name service), or a test's.
class AccountDatabase {
public:
    virtual ~AccountDatabase() = default;
    // Appends the home folder of every account; false when the database
    // cannot be read to its end.
    virtual bool homes(std::vector<std::string>& a_homes) = 0;
};

AccountDatabase& accountDatabase();

class ScopedAccountDatabase {
public:
    explicit ScopedAccountDatabase(AccountDatabase& a_database);
    ~ScopedAccountDatabase();
    ScopedAccountDatabase(const ScopedAccountDatabase&) = delete;
    ScopedAccountDatabase& operator=(const ScopedAccountDatabase&) = delete;

private:
    AccountDatabase* m_previous;
};
