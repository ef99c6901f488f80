/*
 * Checks that a KxProcessCacheScope sets the static expiry and map tag that KxProcessCache
 * reports, and that its end restores whatever was set before it.
 */
#include <gtest/gtest.h>

#include "KxProcessCache.h"

TEST(KxProcessCache, AScopeSetsTheDefaultsAndResetsThemOnEveryExit)
{
    {
        KxProcessCacheScope outer(3600, "DISC_VOL_DETAILS");
        EXPECT_EQ(KxProcessCache::getDefaultExpireSecs(), 3600);
        EXPECT_EQ(KxProcessCache::getDefaultMapTag(), "DISC_VOL_DETAILS");
        try {
            // The throw leaves this block early, so only unwinding inner can bring back 3600 and
            // DISC_VOL_DETAILS.
            KxProcessCacheScope inner(1200, "PREP_RVRT_DISC");
            EXPECT_EQ(KxProcessCache::getDefaultMapTag(), "PREP_RVRT_DISC");
            throw 1;
        } catch (int) {
        }
        // The outer pass gets its own defaults back.
        EXPECT_EQ(KxProcessCache::getDefaultExpireSecs(), 3600);
        EXPECT_EQ(KxProcessCache::getDefaultMapTag(), "DISC_VOL_DETAILS");
    }
    EXPECT_EQ(KxProcessCache::getDefaultExpireSecs(), KxProcessCache::kDefaultExpireSecs);
    EXPECT_EQ(KxProcessCache::getDefaultMapTag(), KxProcessCache::kDefaultMapTag);
}
