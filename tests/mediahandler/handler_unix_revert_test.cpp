#include <gtest/gtest.h>

#include "HandlerPhaseSupport.h"
#include "KXSnapOSUtilUNIX.h"

namespace {

// A preparation that refuses keeps the array from reverting under mounted
// source file systems.
TEST_F(PhaseTest, TheUnixUtilityRefusesARevertBeforeTheEngineRuns)
{
    ScopedOSUtilMaker unixHost([](const OSUtilChoice&) -> KXSnapOSUtil* { return new KXSnapOSUtilUNIX; });
    SMVolSnapInfo& job = makePhaseJob();
    EXPECT_FALSE(m_handler->revertVolumeSnaps(job));
    EXPECT_EQ(engineCalls("revertSnaps"), 0);
    EXPECT_NE(job.getStatus(), 0);
    // Its discovery refuses first: the job gives one disk for two snapshots.
    EXPECT_TRUE(m_log.contains("Number of devices need for revert (1) is not matching to number of snaps provided "
                               "for revert (2). excludedVolumes:0"));
}

} // namespace
