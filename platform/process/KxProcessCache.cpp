/*
 * Holds the process-wide default expiry and map tag, and lets a scope replace both for as long as
 * it lives. Scopes of different threads take turns on one recursive lock, while those of one
 * thread may nest. The setters and getters take only the values lock, so a thread without a scope
 * can still read or change the defaults meanwhile.
 */
#include "KxProcessCache.h"

#include <mutex>
#include <new>

#include "platform/ForkGuard.h"

namespace {

struct CacheState {
    std::mutex values;                // guards the two defaults
    std::recursive_mutex passes;      // held by a KxProcessCacheScope
    long expireSecs = KxProcessCache::kDefaultExpireSecs;
    std::string tag = KxProcessCache::kDefaultMapTag;
};

CacheState& state()
{
    // Never deleted, so code running during static destruction can still use it.
    static CacheState* cache = new CacheState;   // lives until the process ends
    return *cache;
}

thread_local int t_scopeDepth = 0;

const KeptAcrossFork g_valuesKept(ForkLock::kProcessCacheValues, [] () -> std::mutex& { return state().values; });

// A pass of another thread is over in the child; one of the forking thread
// goes on there and lets go of its lock itself.
const RenewedAfterFork g_passesRenewed(ForkLock::kProcessCachePasses, [] {
    if (t_scopeDepth == 0)
        new (&state().passes) std::recursive_mutex;
});

} // namespace

void KxProcessCache::setDefaultExpireSecs(long a_seconds)
{
    std::lock_guard<std::mutex> lock(state().values);
    state().expireSecs = a_seconds;
}

void KxProcessCache::setDefaultMapTag(const char* a_tag)
{
    std::lock_guard<std::mutex> lock(state().values);
    state().tag = a_tag ? a_tag : "";
}

void KxProcessCache::resetDefaultExpireSecs() { setDefaultExpireSecs(kDefaultExpireSecs); }

void KxProcessCache::resetDefaultMapTag() { setDefaultMapTag(kDefaultMapTag); }

long KxProcessCache::getDefaultExpireSecs()
{
    std::lock_guard<std::mutex> lock(state().values);
    return state().expireSecs;
}

std::string KxProcessCache::getDefaultMapTag()
{
    std::lock_guard<std::mutex> lock(state().values);
    return state().tag;
}

void KxProcessCache::clearCache() {}

KxProcessCacheScope::KxProcessCacheScope(long a_expireSecs, const char* a_tag)
{
    // Taken before the old values are read, or another scope's temporary ones could be saved as
    // them.
    state().passes.lock();
    m_outermost = t_scopeDepth++ == 0;
    m_previousExpireSecs = KxProcessCache::getDefaultExpireSecs();
    m_previousTag = KxProcessCache::getDefaultMapTag();
    KxProcessCache::setDefaultExpireSecs(a_expireSecs);
    KxProcessCache::setDefaultMapTag(a_tag);
    KxProcessCache::clearCache();
}

KxProcessCacheScope::~KxProcessCacheScope()
{
    // The outermost scope returns to the built-in defaults, not to what was set before it: with 5
    // set, then an outer scope of 60 and an inner one of 10, the inner end restores 60 and the
    // outer end gives kDefaultExpireSecs.
    if (m_outermost) {
        KxProcessCache::resetDefaultExpireSecs();
        KxProcessCache::resetDefaultMapTag();
    } else {
        KxProcessCache::setDefaultExpireSecs(m_previousExpireSecs);
        KxProcessCache::setDefaultMapTag(m_previousTag.c_str());
    }
    KxProcessCache::clearCache();
    --t_scopeDepth;
    state().passes.unlock();
}
