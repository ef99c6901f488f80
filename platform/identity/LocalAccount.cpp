/*
 * Answers questions about the host's accounts: whether a name is usable or root's, which home
 * folders exist, and whether a user belongs to a group. Membership questions go first to a small
 * map of recent answers, then to the current AccountDatabase, which is the host's own unless a
 * ScopedAccountDatabase has installed another. Replacing the database empties the map and raises a
 * generation number, by which a lookup still under way learns that its answer must not be stored.
 */
#include "platform/identity/LocalAccount.h"

#include <grp.h>
#include <pwd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/ForkGuard.h"

namespace {

// The account a_name names, when it is one a command may switch to.
bool findAccount(const std::string& a_name, uid_t& a_uid)
{
    // A zero byte inside the name would end it early for getpwnam_r: "root" followed by a zero
    // byte and "x" would be looked up as "root".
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
    // The lookup must come first, since uid is set only when it succeeds.
    return findAccount(a_name, uid) && uid == 0;
}

namespace {

// The walk's position is one per process.
std::mutex g_accountWalk;
const KeptAcrossFork g_accountWalkKept(ForkLock::kAccountWalk, [] () -> std::mutex& { return g_accountWalk; });

class HostAccounts : public AccountDatabase {
public:
    bool homes(std::vector<std::string>& a_homes) override
    {
        // Held until endpwent, as two walks at once would each miss the entries the other took.
        std::lock_guard<std::mutex> lock(g_accountWalk);
        ::setpwent();
        std::vector<char> buffer(16384);
        bool whole = true;
        for (;;) {
            struct passwd entry;
            struct passwd* found = nullptr;
            int rc = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
            // The buffer doubles from 16 KiB up to 1 MiB; an entry too large even for that ends
            // the walk with false, and the homes found so far stay in a_homes.
            if (rc == ERANGE && buffer.size() < (1u << 20)) {
                buffer.resize(buffer.size() * 2);  // the same entry again, with room
                continue;
            }
            if (rc == ENOENT || (rc == 0 && !found))
                break;
            if (rc != 0) {
                whole = false;
                break;
            }
            if (entry.pw_dir && *entry.pw_dir)
                a_homes.push_back(entry.pw_dir);
        }
        ::endpwent();
        return whole;
    }

    Membership membership(uid_t a_user, gid_t a_group) override
    {
        std::vector<char> buffer(16384);
        struct passwd account;
        struct passwd* found = nullptr;
        int rc;
        while ((rc = ::getpwuid_r(a_user, &account, buffer.data(), buffer.size(), &found)) == ERANGE &&
               buffer.size() < kLargestEntry)
            buffer.resize(buffer.size() * 2);
        if (rc != 0)
            return Membership::kUnknown;
        if (!found)
            return Membership::kNotMember;
        // Checked before the member list, because a group's entry need not list the users who have
        // it as their primary group.
        if (found->pw_gid == a_group)
            return Membership::kMember;
        const std::string name = found->pw_name ? found->pw_name : "";
        std::vector<char> groupBuffer(16384);
        struct group group;
        struct group* listed = nullptr;
        while ((rc = ::getgrgid_r(a_group, &group, groupBuffer.data(), groupBuffer.size(), &listed)) == ERANGE &&
               groupBuffer.size() < kLargestEntry)
            groupBuffer.resize(groupBuffer.size() * 2);
        if (rc != 0)
            return Membership::kUnknown;
        if (!listed || name.empty())
            return Membership::kNotMember;
        for (char** member = listed->gr_mem; member && *member; ++member)
            if (name == *member)
                return Membership::kMember;
        return Membership::kNotMember;
    }

private:
    // A group of many thousand members needs a large entry.
    static constexpr size_t kLargestEntry = size_t(1) << 24;
};

std::atomic<AccountDatabase*> g_current{nullptr};

// Known memberships, per (user, group). The generation changes with the
// database, so an answer of the one before is never kept.
constexpr auto kMembershipKept = std::chrono::minutes(1);
constexpr size_t kMembershipsKept = 256;

// Holds only definite answers, so a bool is enough: kUnknown is returned before anything is
// stored.
struct KnownMembership {
    bool member;
    std::chrono::steady_clock::time_point asked;
};

std::mutex g_membershipMutex;
const KeptAcrossFork g_membershipKept(ForkLock::kMemberships, [] () -> std::mutex& { return g_membershipMutex; });
std::map<std::pair<uid_t, gid_t>, KnownMembership> g_memberships;
unsigned long g_membershipGeneration = 0;

bool fresh(const KnownMembership& a_known, std::chrono::steady_clock::time_point a_now)
{
    // An entry asked at second 100 serves until just before second 160; a clock reading earlier
    // than the asking makes it stale too.
    return a_now >= a_known.asked && a_now - a_known.asked < kMembershipKept;
}

void forgetMemberships()
{
    std::lock_guard<std::mutex> lock(g_membershipMutex);
    g_memberships.clear();
    ++g_membershipGeneration;
}

} // namespace

Membership groupMembership(uid_t a_user, gid_t a_group)
{
    const auto key = std::make_pair(a_user, a_group);
    const auto now = platformClock().now();
    unsigned long generation;
    {
        std::lock_guard<std::mutex> lock(g_membershipMutex);
        auto known = g_memberships.find(key);
        if (known != g_memberships.end() && fresh(known->second, now))
            return known->second.member ? Membership::kMember : Membership::kNotMember;
        // Read under the same lock as the failed search, so that any later change of database
        // shows as a different number.
        generation = g_membershipGeneration;
    }
    // Asked without the lock: a slow name service holds up only this question.
    const Membership answer = accountDatabase().membership(a_user, a_group);
    if (answer == Membership::kUnknown)
        return answer;
    const bool member = answer == Membership::kMember;
    std::lock_guard<std::mutex> lock(g_membershipMutex);
    // The database changed during the question: the caller still gets the answer, but the map does
    // not.
    if (generation != g_membershipGeneration)
        return answer;
    // At 256 entries the stale ones go first; if all are still fresh the whole map is emptied,
    // which costs only repeated questions.
    if (g_memberships.size() >= kMembershipsKept) {
        for (auto known = g_memberships.begin(); known != g_memberships.end();)
            known = fresh(known->second, now) ? std::next(known) : g_memberships.erase(known);
        if (g_memberships.size() >= kMembershipsKept)
            g_memberships.clear();
    }
    // The time was taken before the question, so a slow lookup shortens how long its answer is
    // kept.
    g_memberships[key] = KnownMembership{member, now};
    return answer;
}

bool isGroupMember(uid_t a_user, gid_t a_group) { return groupMembership(a_user, a_group) == Membership::kMember; }

AccountDatabase& accountDatabase()
{
    static HostAccounts host;
    AccountDatabase* current = g_current.load();
    return current ? *current : host;
}

// The exchange comes before the forgetting: the other way round, a lookup between the two could
// note the new generation, ask the old database and store its answer. Only a pointer is kept, so
// a_database must outlive the guard.
ScopedAccountDatabase::ScopedAccountDatabase(AccountDatabase& a_database) : m_previous(g_current.exchange(&a_database))
{
    forgetMemberships();
}

ScopedAccountDatabase::~ScopedAccountDatabase()
{
    g_current.store(m_previous);
    forgetMemberships();
}
