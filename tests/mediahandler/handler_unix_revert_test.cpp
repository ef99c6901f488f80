#include <gtest/gtest.h>

#include "HandlerPhaseSupport.h"
#include "KXSnapOSUtilUNIX.h"

namespace {

// Until the UNIX revert is built, its preparation fails, so the array never
// reverts under mounted source file systems.
TEST_F(PhaseTest, TheUnixUtilityRefusesARevertBeforeTheEngineRuns)
{
    ScopedOSUtilMaker unixHost([](const OSUtilChoice&) -> KXSnapOSUtil* { return new KXSnapOSUtilUNIX; });
    SMVolSnapInfo& job = makePhaseJob();
    EXPECT_FALSE(m_handler->revertVolumeSnaps(job));
    EXPECT_EQ(engineCalls("revertSnaps"), 0);
    EXPECT_NE(job.getStatus(), 0);
    EXPECT_TRUE(m_log.contains("KXSnapOSUtilUNIX::prepareRevert is not in this build"));
}

} // namespace
