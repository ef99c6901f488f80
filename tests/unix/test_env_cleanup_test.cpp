/*
 * Checks that cleaning up a test environment picks one detach operation from the application type
 * of the job's volume and passes that operation's result on. A fake records the operations with
 * their job id, and the captured log shows which branch ran. Unknown types and jobs without
 * volumes must fail before an operation is called.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CaptureLog.h"
#include "FakeCloneDetach.h"
#include "KXSnapOSUtilUNIX.h"
#include "SMVolSnapInfo.h"

namespace {

SMVolSnapInfo jobOfType(int a_appTypeId)
{
    SMVolSnapInfo job;
    job.setJobId(9);
    SMVolumeInfo volume;
    volume.setSMVolumeId(1);
    volume.setAppTypeId(a_appTypeId);
    job.addVolume(volume, false);
    return job;
}

TEST(TestEnvCleanup, DispatchesByTheFirstVolumesApplicationType)
{
    struct Case {
        int appTypeId;
        const char* operation;
        const char* line;
    };
    const Case kCases[] = {
        {22, "detachOracleDB", "calling detachOracleDB"},
        {80, "detachOracleDB", "calling detachOracleDB"},
        {37, "detachDb2DB", "Calling detachDb2DB"},
        {62, "detachDb2DB", "Calling detachDb2DB"},
        {104, "detachMySql", "calling detachMySql"},
        {125, "detachPg", "calling detachPg"},
        {135, "detachHana", "calling HDB stop"},
        {29, "cleanupAppForTestEnvFileSystem", "Calling cleanupAppForTestEnvFileSystem"},
    };
    for (const Case& c : kCases) {
        FakeCloneDetach detach;
        CaptureLog log;
        KXSnapOSUtilUNIX util;
        SMVolSnapInfo job = jobOfType(c.appTypeId);
        EXPECT_TRUE(util.cleanupAppForTestEnv(job)) << c.appTypeId;
        // The 9 is the job id set in jobOfType(). Comparing the whole list also proves that no
        // second operation ran.
        EXPECT_EQ(detach.calls(), std::vector<std::string>{std::string(c.operation) + " 9"}) << c.appTypeId;
        EXPECT_TRUE(log.contains(c.line)) << c.appTypeId;

        // The same job is run again with its operation scripted to fail, and that failure has to
        // reach the caller.
        detach.results[c.operation] = false;
        EXPECT_FALSE(util.cleanupAppForTestEnv(job)) << c.appTypeId;
    }
}

TEST(TestEnvCleanup, UnknownTypesAndJobsWithoutVolumesAreRefused)
{
    FakeCloneDetach detach;
    CaptureLog log;
    KXSnapOSUtilUNIX util;
    SMVolSnapInfo job = jobOfType(13);
    EXPECT_FALSE(util.cleanupAppForTestEnv(job));
    EXPECT_TRUE(log.contains("Unknown AppTypeId: 13"));
    SMVolSnapInfo empty;
    EXPECT_FALSE(util.cleanupAppForTestEnv(empty));
    EXPECT_TRUE(detach.calls().empty());
    // The last line logged belongs to the job without volumes, the later of the two calls.
    EXPECT_EQ(log.lines().back().level, -1);
}

} // namespace
