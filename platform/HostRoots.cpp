/*
 * Hands out the host's root folders through one atomic pointer: null means the built-in defaults,
 * and each scope object swaps in its own set and later puts back the one it found, so nested
 * scopes must end innermost first.
 */
#include "platform/HostRoots.h"

#include <atomic>

namespace {

const HostRoots& hostOwnRoots()
{
    static const HostRoots* roots = new HostRoots;  // lives until the process ends
    return *roots;
}

std::atomic<const HostRoots*> g_current{nullptr};

} // namespace

const HostRoots& hostRoots()
{
    const HostRoots* current = g_current.load();
    return current ? *current : hostOwnRoots();
}

ScopedHostRoots::ScopedHostRoots(HostRoots a_roots) : m_roots(std::move(a_roots)), m_previous(g_current.exchange(&m_roots))
{
}

ScopedHostRoots::~ScopedHostRoots() { g_current.store(m_previous); }
