/*
 * Answers the host's name from gethostname, unless a living ScopedHostName has put a fixed name,
 * guarded by gLock, in its place.
 */
#include "platform/identity/HostName.h"

#include <unistd.h>

#include <mutex>

#include "platform/ForkGuard.h"

namespace {

std::mutex gLock;
const KeptAcrossFork gLockKept(ForkLock::kHostName, [] () -> std::mutex& { return gLock; });
bool gFixed = false;
std::string gFixedName;

} // namespace

std::string localHostName()
{
    {
        std::lock_guard<std::mutex> hold(gLock);
        if (gFixed)
            return gFixedName;
    }
    char host[512] = {};
    if (::gethostname(host, sizeof(host) - 1) != 0)
        return std::string();
    return host;
}

ScopedHostName::ScopedHostName(std::string a_name)
{
    std::lock_guard<std::mutex> hold(gLock);
    m_hadPrevious = gFixed;
    m_previous = gFixedName;
    gFixed = true;
    gFixedName = std::move(a_name);
}

ScopedHostName::~ScopedHostName()
{
    // Guards must end in reverse order of their making, or one puts back a name that another had
    // replaced.
    std::lock_guard<std::mutex> hold(gLock);
    gFixed = m_hadPrevious;
    gFixedName = m_previous;
}
