/*
 * Answers questions about host accounts from the password database. The two name checks share one
 * lookup that refuses unsuitable names before asking the system, while the walk over all home
 * folders goes through a replaceable object. That object is the host's own unless a scope has
 * swapped in another, and scopes must end in reverse order.
 */
#include "platform/LocalAccount.h"

#include <pwd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

namespace {

// The account a_name names, when it is one a command may switch to.
bool findAccount(const std::string& a_name, uid_t& a_uid)
{
    // A NUL inside the name would end it early at c_str(), and a different, shorter name would be
    // looked up.
    if (a_name.empty() || a_name[0] == '-' || a_name.find('\0') != std::string::npos)
        return false;
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(a_name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    a_uid = found->pw_uid;
    return true;
}

} // namespace

bool IsLocalAccount(const std::string& a_name)
{
    uid_t uid;
    return findAccount(a_name, uid);
}

bool IsRootAccount(const std::string& a_name)
{
    uid_t uid = 1;
    return findAccount(a_name, uid) && uid == 0;
}

namespace {

class HostAccounts : public AccountDatabase {
public:
    bool homes(std::vector<std::string>& a_homes) override
    {
        // The walk's position is one per process.
        static std::mutex walk;
        std::lock_guard<std::mutex> lock(walk);
        ::setpwent();
        std::vector<char> buffer(16384);
        bool whole = true;
        for (;;) {
            struct passwd entry;
            struct passwd* found = nullptr;
            int rc = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
            // The buffer doubles from 16384 bytes up to 1 MiB; an entry that still does not fit
            // falls through to the error branch below and ends the walk as incomplete.
            if (rc == ERANGE && buffer.size() < (1u << 20)) {
                buffer.resize(buffer.size() * 2);  // the same entry again, with room
                continue;
            }
            // The end of the database shows either as ENOENT or as success without an entry.
            if (rc == ENOENT || (rc == 0 && !found))
                break;
            if (rc != 0) {
                // Homes appended before the error stay in a_homes; the result alone tells that the
                // list is partial.
                whole = false;
                break;
            }
            if (entry.pw_dir && *entry.pw_dir)
                a_homes.push_back(entry.pw_dir);
        }
        ::endpwent();
        return whole;
    }
};

std::atomic<AccountDatabase*> g_current{nullptr};

} // namespace

AccountDatabase& accountDatabase()
{
    static HostAccounts host;
    AccountDatabase* current = g_current.load();
    return current ? *current : host;
}

ScopedAccountDatabase::ScopedAccountDatabase(AccountDatabase& a_database) : m_previous(g_current.exchange(&a_database))
{
}

ScopedAccountDatabase::~ScopedAccountDatabase() { g_current.store(m_previous); }
