#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Whether a_name is a user account of this host that a command may switch
// to: it exists in the user database and does not begin with "-" (which a
// switching tool would read as an option).
bool IsLocalAccount(const std::string& a_name);

// Whether a_name is a local account (as above) whose user id is 0: what
// runs as it runs as root.
bool IsRootAccount(const std::string& a_name);

// Whether an account belongs to a group, as the account database says.
enum class Membership { kMember, kNotMember, kUnknown };

// The host's password and group databases, as far as the library reads
// them: the host's own (through the name service), or a test's.
class AccountDatabase {
public:
    virtual ~AccountDatabase() = default;
    // Appends the home folder of every account; false when the database
    // cannot be read to its end.
    virtual bool homes(std::vector<std::string>& a_homes) = 0;
    // Whether the account of uid a_user has a_group as its primary group
    // or is listed among its members (by its name). An account or group the
    // database does not know is kNotMember; kUnknown when it cannot be read.
    virtual Membership membership(uid_t a_user, gid_t a_group) = 0;
};

AccountDatabase& accountDatabase();

// accountDatabase()'s membership. The name service may be remote and the
// question is asked under locks, so a known answer is kept for a minute
// (by the platform clock) per user and group; kUnknown is asked again next
// time. Thread-safe.
Membership groupMembership(uid_t a_user, gid_t a_group);
// The same, true only for kMember.
bool isGroupMember(uid_t a_user, gid_t a_group);

class ScopedAccountDatabase {
public:
    explicit ScopedAccountDatabase(AccountDatabase& a_database);
    ~ScopedAccountDatabase();
    ScopedAccountDatabase(const ScopedAccountDatabase&) = delete;
    ScopedAccountDatabase& operator=(const ScopedAccountDatabase&) = delete;

private:
    AccountDatabase* m_previous;
};
