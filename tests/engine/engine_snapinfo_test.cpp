/*
 * Checks which snapshot class the factory builds for each stored value of one version setting.
 */
#include <gtest/gtest.h>

#include <memory>

#include "KXSOSnapInfov2.h"
#include "MemoryConfigStore.h"
#include "SMVolSnapInfo.h"
#include "engine/EngineSnapInfo.h"

namespace {

TEST(EngineSnapInfo, DefaultObjectUnlessTheOverrideAsksForTheFirst)
{
    MemoryConfigStore settings;
    SMVolSnapInfo job;
    struct Case { const char* value; bool v2; };
    const Case cases[] = {{nullptr, true}, {"0", true}, {"2", true}, {"1", false}};
    for (const Case& c : cases) {
        // Unset must stay the first case: a value put into settings remains there, so null only
        // means unset while nothing has been stored.
        if (c.value)
            settings.set("Pellam", "nKXSOSnapInfoVerOverride", c.value);
        std::unique_ptr<KXSO::SnapInfo> info(newEngineSnapInfo(job, 1, EvEvent(1)));
        ASSERT_NE(dynamic_cast<KXSOSnapInfo*>(info.get()), nullptr);
        EXPECT_EQ(dynamic_cast<KXSOSnapInfov2*>(info.get()) != nullptr, c.v2) << (c.value ? c.value : "unset");
    }
}

} // namespace
