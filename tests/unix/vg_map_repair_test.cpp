/*
 * Checks the repair that links each volume of a volume group to each snapshot of that group. A
 * small job is built with some links left out, the repair is run, and the links are compared
 * before and after as sets of tuples. The repair changes the job in place, so a second run on the
 * same job also shows whether it adds anything twice.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "CaptureLog.h"
#include "SMVolSnapInfo.h"
#include "unix/VGMapRepair.h"

namespace {

using Link = std::tuple<int, int, int, int, int>;  // volume, snapshot, metadata id, prune flags, db op mode

// A set ignores order but also merges equal links, so a test that looks for duplicates has to
// count the list itself.
std::set<Link> links(SMVolSnapInfo& a_job)
{
    std::set<Link> out;
    for (auto map = a_job.volSnapMapListBegin(); map != a_job.volSnapMapListEnd(); ++map)
        out.emplace(map->getSMVolumeId(), map->getSMSnapId(), map->getMetaDataId(), map->getPruneFlags(),
                    static_cast<int>(map->getDbOpMode()));
    return out;
}

void addMap(SMVolSnapInfo& a_job, int a_volume, int a_snap, int a_metaData, int a_prune)
{
    SMVolSnapMapInfo map;
    map.setSMVolumeId(a_volume);
    map.setSMSnapId(a_snap);
    map.setMetaDataId(a_metaData);
    map.setPruneFlags(a_prune);
    a_job.addVolSnapMap(map, true);
}

// Volumes 1, 2 on snapshots 11, 12 in group 5 (type 2); the engine linked
// only 1-11 and 2-12.
SMVolSnapInfo twoByTwo(int a_snapFlags, int a_groupType = 2)
{
    SMVolSnapInfo job;
    job.setJobId(3);
    for (int i = 1; i <= 2; ++i) {
        SMVolumeInfo volume;
        volume.setSMVolumeId(i);
        job.addVolume(volume, false);
        SMSnapInfo snap;
        snap.setSMSnapId(10 + i);
        // Only snapshot 12 gets the flags under test while 11 has none, so one flagged snapshot is
        // enough to have the group repaired.
        snap.setSnapFlags(i == 2 ? a_snapFlags : 0);
        job.addSnap(snap, false);
    }
    SMMetaDataInfo group;
    group.setMetaDataId(5);
    group.setMetaDataType(a_groupType);
    job.addMetaData(group, false);
    // The prune flags differ, 7 and 9, to show which link a new one is copied from.
    addMap(job, 1, 11, 5, 7);
    addMap(job, 2, 12, 5, 9);
    return job;
}

TEST(VGMapRepair, APersistentGroupGetsEveryMissingPairOnce)
{
    CaptureLog log;
    SMVolSnapInfo job = twoByTwo(0x1);
    verifyVGMapping(job);
    // Both added links carry prune flags 7, even the one for volume 2, whose own link has 9: they
    // are copied from the first volume's link. The last field is 1 on added links and 0 on those
    // that were there before.
    EXPECT_EQ(links(job), (std::set<Link>{{1, 11, 5, 7, 0}, {2, 12, 5, 9, 0}, {1, 12, 5, 7, 1}, {2, 11, 5, 7, 1}}));
    EXPECT_TRUE(log.contains("added additional map between volume 1 and snap 12"));
    EXPECT_TRUE(log.contains("added additional map between volume 2 and snap 11"));
    // A second run finds nothing missing.
    verifyVGMapping(job);
    EXPECT_EQ(links(job).size(), 4u);
    size_t count = 0;
    for (auto map = job.volSnapMapListBegin(); map != job.volSnapMapListEnd(); ++map)
        ++count;
    EXPECT_EQ(count, 4u);
}

TEST(VGMapRepair, GroupsThatNeedNoRepair)
{
    struct Case {
        const char* what;
        int snapFlags;
        int groupType;
    };
    // Each row breaks one condition and keeps the other as in the repaired case.
    const Case kCases[] = {
        {"non-persistent snapshots", 0x4, 2},
        {"no volume-group record", 0x1, 43},
    };
    for (const Case& c : kCases) {
        SMVolSnapInfo job = twoByTwo(c.snapFlags, c.groupType);
        const std::set<Link> before = links(job);
        verifyVGMapping(job);
        EXPECT_EQ(links(job), before) << c.what;
    }
}

TEST(VGMapRepair, AGroupWhoseFirstVolumeHasNoMapIsSkipped)
{
    CaptureLog log;
    SMVolSnapInfo job = twoByTwo(0x1);
    // Volume 8 is not in the job, so it has no link to serve as a pattern. The snapshot is flagged
    // 0x1, so the group is not skipped for its flags.
    std::vector<SMVolumeInfo> volumes(1);
    volumes[0].setSMVolumeId(8);
    std::vector<SMSnapInfo> snaps(1);
    snaps[0].setSMSnapId(11);
    snaps[0].setSnapFlags(0x1);
    const std::set<Link> before = links(job);
    verifyVGMapping(job, volumes, snaps);
    EXPECT_EQ(links(job), before);
    EXPECT_TRUE(log.contains("Volume 8 has no map to copy"));
}

} // namespace
