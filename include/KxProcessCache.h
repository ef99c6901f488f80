#pragma once

#include <string>

#include "KxSnapExport.h"

// The process-wide defaults of the cache of OS command results: how long a
// result is kept and the tag it is kept under. This build keeps no command
// results, so clearing has nothing to drop; the defaults are still what a
// cached command would use.
class KXSNAP_API KxProcessCache {
public:
    static constexpr long kDefaultExpireSecs = 0;   // 0: results are not kept
    static constexpr const char* kDefaultMapTag = "";

    static void setDefaultExpireSecs(long a_seconds);
    static void setDefaultMapTag(const char* a_tag);
    static void resetDefaultExpireSecs();
    static void resetDefaultMapTag();
    static long getDefaultExpireSecs();
    static std::string getDefaultMapTag();
    static void clearCache();
};

// Sets the cache's defaults for one pass of related commands, holding the
// process-wide cache lock until it ends, so no other pass changes them
// meanwhile. The cache is cleared on the way in and out, and the defaults are
// reset (or, inside another pass of this thread, put back) on every exit.
class KXSNAP_API KxProcessCacheScope {
public:
    KxProcessCacheScope(long a_expireSecs, const char* a_tag);
    ~KxProcessCacheScope();
    KxProcessCacheScope(const KxProcessCacheScope&) = delete;
    KxProcessCacheScope& operator=(const KxProcessCacheScope&) = delete;

private:
    long m_previousExpireSecs;
    std::string m_previousTag;
    bool m_outermost;
};
