#include "OwnUid.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "HeldBy.h"

namespace {

// Every real uid of a process the host runs now.
std::set<uid_t> uidsRunning()
{
    std::set<uid_t> uids;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return uids;
    while (const dirent* entry = ::readdir(proc)) {
        uid_t uid = 0;
        if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9' &&
            uidOf(static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)), uid))
            uids.insert(uid);
    }
    ::closedir(proc);
    return uids;
}

uid_t pick()
{
    // Far above the ranges accounts and containers' subordinate ids are
    // given from; spread by pid, so runs side by side seldom meet.
    constexpr uid_t kBase = 0x7A000000;
    constexpr uid_t kSlots = 0x100000;
    const std::set<uid_t> running = uidsRunning();
    const uid_t start = static_cast<uid_t>(::getpid()) % kSlots;
    for (uid_t step = 0; step < kSlots; ++step) {
        const uid_t uid = kBase + ((start + step) % kSlots) * 16;
        // Its number serves as a group too.
        if (running.count(uid) == 0 && ::getpwuid(uid) == nullptr && ::getgrgid(uid) == nullptr)
            return uid;
    }
    return kBase;
}

} // namespace

uid_t ownTestUid()
{
    static const uid_t uid = pick();
    return uid;
}
