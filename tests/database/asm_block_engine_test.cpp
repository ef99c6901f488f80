/*
 * Checks how an ASM job is turned into the records a block engine works on: a disk record listing
 * the device paths of one disk group, and a block record that gains snapshots, maps and layout
 * entries for the disks of its ASM volumes. AsmJobGround supplies the discovered job, asmRecord
 * adds metadata to it, and blockRecord derives the bare record that the clone then fills in place.
 * The tests compare record dumps to see what stayed untouched, and read the results back through
 * the volume-to-snapshot maps. The ground must outlive the calls, since it holds the settings and
 * the library state they use.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "ASMMetaData.h"
#include "AsmJobSupport.h"
#include "CaptureLog.h"
#include "KXSOASM.h"
#include "KXSnapClientAPIInternal.h"
#include "SMVolSnapInfo.h"

namespace {

// The dump text stands in for a record comparison: equal dumps before and after a call show that
// nothing the dump writes has changed.
std::string dumpOf(const SMVolSnapInfo& a_record)
{
    std::string text;
    a_record.dump(text);
    return text;
}

// Keeps the order of the volume list, so comparisons with this result check the order of the disks
// as well.
std::vector<std::string> sourcePaths(const SMVolSnapInfo& a_record)
{
    std::vector<std::string> out;
    for (auto volume = a_record.volumeListBegin(); volume != a_record.volumeListEnd(); ++volume)
        out.push_back(volume->getSourcePath());
    return out;
}

// The discovered ASM job with volume metadata of types 5 and 106 and
// snapshot metadata of types 43 and 106 on its first snapshot.
SMVolSnapInfo asmRecord(AsmJobGround& a_ground)
{
    SMVolSnapInfo job = a_ground.discovered();
    job.addMetaData(AsmDiscoveryUtil::entry(106, 1, 4, "v106 data"), true);
    job.addMetaData(AsmDiscoveryUtil::entry(106, 1, 2, "v106 log"), true);
    const int firstSnap = job.snapListBegin()->getSMSnapId();
    job.addMetaData(AsmDiscoveryUtil::entry(43, 2, firstSnap, "s43"), true);
    // The reference id 999 is not taken from the snapshot list, unlike firstSnap above, which
    // makes this the entry with no snapshot to follow.
    job.addMetaData(AsmDiscoveryUtil::entry(106, 2, 999, "s106 unpaired"), true);
    return job;
}

// The block engine's record of the same job: its volumes, under archive
// file ids of its own.
SMVolSnapInfo blockRecord(const SMVolSnapInfo& a_asm)
{
    // Just the volumes are carried over, so snapshots, maps and metadata found after a clone were
    // put there by the clone.
    SMVolSnapInfo block;
    block.setJobId(77);
    block.setAppTypeId(22);
    block.setSnapShotEngineId(53);
    for (auto volume = a_asm.volumeListBegin(); volume != a_asm.volumeListEnd(); ++volume) {
        SMVolumeInfo copy = *volume;
        // Blanked so that a GUID seen after the clone must have been set by it.
        copy.setSourceGUID("");
        // Volume 4 gets 504 here, where asmJobVolume gave it 104, so the two records do not agree
        // on archive file ids.
        copy.setArchFileId(500 + volume->getSMVolumeId());
        block.addVolume(copy, false);
    }
    return block;
}

std::vector<std::string> volumeMetaTexts(const SMVolSnapInfo& a_record, int a_volumeId, int a_type)
{
    std::vector<std::string> out;
    for (auto meta = a_record.metaDataListBegin(); meta != a_record.metaDataListEnd(); ++meta)
        if (meta->getRefType() == 1 && meta->getRefId() == a_volumeId && meta->getMetaDataType() == a_type)
            out.push_back(meta->getMetaData());
    return out;
}

// The layout entry the maps of an ASM volume name.
const SMMetaDataInfo* layoutOf(const SMVolSnapInfo& a_record, int a_volumeId)
{
    // The first map of the volume decides; a volume without maps yields null, which the tests use
    // to tell that no disks were found.
    for (auto map = a_record.volSnapMapListBegin(); map != a_record.volSnapMapListEnd(); ++map)
        if (map->getSMVolumeId() == a_volumeId)
            return a_record.findMetaData(map->getMetaDataId());
    return nullptr;
}

} // namespace

TEST(ASMBlockEngine, DiskRecordIsTheLastGroupsAndTheSourceStaysAsItWas)
{
    AsmJobGround g;
    const SMVolSnapInfo job = g.discovered();
    // Taken before the conversion, to be compared with the dump afterwards.
    const std::string before = dumpOf(job);
    SMVolSnapInfo disks;
    ASSERT_TRUE(KXSOASM::GetDiskVolSnapForASMVolSnap(job, disks));
    // The layouts are walked in record order (volume 2's first).
    EXPECT_EQ(sourcePaths(disks), (std::vector<std::string>{"/dev/asm/d1", "/dev/asm/d2"}));
    EXPECT_EQ(disks.numOfSnap(), 2);
    EXPECT_EQ(dumpOf(job), before);
    EXPECT_TRUE(g.script.steps.empty());

    // Through the OS utility, also without the ASM library.
    g.ground.config.set("Platform", "dBaseHomeDirectory", g.results.path());
    // Drops the loader state so that the changed base home takes effect; a library already loaded
    // would otherwise stay in use.
    resetASMStateForTest();
    CaptureLog log;
    AsmHostUtil util(g.script);
    SMVolSnapInfo again;
    // Succeeds although the library cannot be initialized: the layouts held in the record are
    // enough for this conversion.
    EXPECT_TRUE(util.GetDiskVolSnapForASMVolSnap(job, again));
    EXPECT_TRUE(log.contains("ASM library initialize failed"));
    EXPECT_EQ(sourcePaths(again), sourcePaths(disks));

    SMVolSnapInfo empty;
    SMVolSnapInfo none;
    // An empty volume list is a failure here, whereas the clone treats an empty record as success.
    EXPECT_FALSE(KXSOASM::GetDiskVolSnapForASMVolSnap(empty, none));
    EXPECT_TRUE(log.contains(" Empty volume list"));
}

TEST(ASMBlockEngine, CloneAddsTheDisksOfEachGroup)
{
    AsmJobGround g;
    const SMVolSnapInfo job = asmRecord(g);
    const SMVolSnapInfo original = blockRecord(job);
    // The clone works in place, so the untouched original is kept for the comparison below.
    SMVolSnapInfo block = original;
    ASSERT_TRUE(KXSOASM::CloneASMVolSnapForBlockEngine(job, block));

    // Its own volumes are as they were, but for the ASM volumes' GUID.
    ASSERT_EQ(block.numOfVolume(), original.numOfVolume());
    for (auto volume = original.volumeListBegin(); volume != original.volumeListEnd(); ++volume) {
        SMVolumeInfo want = *volume;
        // asmJobVolume sets this flag and plainJobVolume does not: +DATA and +LOG must get their
        // path as GUID, while /fs keeps the blank one.
        if (volume->getVolumeFlagsEx() & 0x10000)
            want.setSourceGUID(volume->getSourcePath());
        // Records of a single volume make the dumps comparable volume by volume, leaving out the
        // snapshots and metadata the clone added.
        SMVolSnapInfo a, b;
        a.addVolume(want, false);
        b.addVolume(*block.findVolume(volume->getSMVolumeId()), false);
        EXPECT_EQ(dumpOf(a), dumpOf(b)) << volume->getSourcePath();
    }

    // Engine-53 snapshots, one per disk, each linked to its ASM volume and
    // that volume's layout entry.
    ASSERT_EQ(block.numOfSnap(), 3);
    for (auto snap = block.snapListBegin(); snap != block.snapListEnd(); ++snap) {
        EXPECT_EQ(snap->getSnapShotEngineId(), 53);
        EXPECT_EQ(snap->getSnapStatus(), 5);
        EXPECT_EQ(snap->getSnapType(), 4);
    }
    ASSERT_EQ(block.numOfVolSnapMap(), 3);
    std::map<int, int> mapsOf;
    for (auto map = block.volSnapMapListBegin(); map != block.volSnapMapListEnd(); ++map) {
        ++mapsOf[map->getSMVolumeId()];
        // Compares addresses, so both maps of volume 4 must lead to the same entry. Two nulls
        // would pass as well, which the null check further down rules out.
        EXPECT_EQ(block.findMetaData(map->getMetaDataId()), layoutOf(block, map->getSMVolumeId()));
    }
    EXPECT_EQ(mapsOf, (std::map<int, int>{{2, 1}, {4, 2}}));

    struct Want {
        int volumeId;
        std::vector<std::string> disks;
        const char* dataType;
        int rebuiltType;
    };
    const Want kWant[] = {{4, {"/dev/asm/d1", "/dev/asm/d2"}, "ASM:DATA", 1}, {2, {"/dev/asm/l1"}, "ASM:LOG", 4}};
    // Grows by one group per round and is passed whole to the rebuild, so back() is the group of
    // the current volume.
    std::list<ASMDiskGroup> groups;
    for (const Want& want : kWant) {
        const SMMetaDataInfo* entry = layoutOf(block, want.volumeId);
        ASSERT_NE(entry, nullptr);
        ASMMetaData layout;
        std::istringstream in(convertMetaData(entry->getMetaData()));
        in >> layout;
        std::vector<std::string> disks;
        for (const ASMMetaDataElement& element : layout.ASMMetaDataElementList) {
            disks.push_back(element.AsmOsLvmVolInfo.getSourcePath());
            EXPECT_EQ(element.AsmOsLvmVolInfo.getMountOptions(), "ASM:ASM");
            // The elements describe plain disks, so they must not carry the flag that marks an ASM
            // volume.
            EXPECT_EQ(element.AsmOsLvmVolInfo.getVolumeFlags() & 0x10000, 0);
        }
        EXPECT_EQ(disks, want.disks);
        // Each group has only its partner's data type and every type-106 entry.
        EXPECT_EQ(volumeMetaTexts(block, want.volumeId, 5), std::vector<std::string>{want.dataType});
        EXPECT_EQ(volumeMetaTexts(block, want.volumeId, 106), (std::vector<std::string>{"v106 data", "v106 log"}));

        ASMDiskGroup group;
        group.m_volumeId = want.volumeId;
        groups.push_back(group);
        SMVolSnapInfo rebuilt;
        ASMVolumeMap volumeMap;
        OsLvmVolMap origin;
        // The rebuild starts from the cloned entry, showing that it is usable: the group's data
        // type comes out as 1 for "ASM:DATA" and 4 for "ASM:LOG".
        KXSOASM::RebuildOSLVMVolSnapInfo(block, *entry, *block.findVolume(want.volumeId), groups,
                                         OSLVM_GET_DISK_VOLSNAP, false, rebuilt, volumeMap, origin, 77);
        EXPECT_EQ(groups.back().m_dataType, want.rebuiltType);
        EXPECT_EQ(sourcePaths(rebuilt), want.disks);
    }

    // Snapshot metadata follows the snapshots paired by position; an
    // unpaired snapshot's is not copied.
    std::vector<SMSnapInfo> snaps;
    block.getSnapList(snaps);
    // The type-43 entry was recorded on the job's first snapshot, so it must now refer to the
    // block record's first snapshot, under that snapshot's own id.
    EXPECT_GE(block.findMetaDataPosition(2, snaps[0].getSMSnapId(), 43, 0), 0);
    for (auto meta = block.metaDataListBegin(); meta != block.metaDataListEnd(); ++meta)
        EXPECT_NE(meta->getMetaData(), "s106 unpaired");
}

// Disk groups in one archive file: each still gets only its own disks.
TEST(ASMBlockEngine, GroupsSharingAnArchiveFileKeepTheirOwnDisks)
{
    // Every volume of the job is in archive file 300 and every one of the block record in 600, so
    // the archive file cannot tell the groups apart.
    AsmJobGround g;
    const SMVolSnapInfo job = g.discovered(300);
    SMVolSnapInfo block = blockRecord(job);
    for (auto volume = block.volumeListBegin(); volume != block.volumeListEnd(); ++volume)
        volume->setArchFileId(600);
    ASSERT_TRUE(KXSOASM::CloneASMVolSnapForBlockEngine(job, block));

    const std::pair<int, std::vector<std::string>> kWant[] = {{4, {"/dev/asm/d1", "/dev/asm/d2"}},
                                                              {2, {"/dev/asm/l1"}}};
    for (const auto& [volumeId, want] : kWant) {
        const SMMetaDataInfo* entry = layoutOf(block, volumeId);
        ASSERT_NE(entry, nullptr) << volumeId;
        ASMMetaData layout;
        std::istringstream in(convertMetaData(entry->getMetaData()));
        in >> layout;
        std::vector<std::string> disks;
        for (const ASMMetaDataElement& element : layout.ASMMetaDataElementList)
            disks.push_back(element.AsmOsLvmVolInfo.getSourcePath());
        EXPECT_EQ(disks, want) << volumeId;
    }
    // Still one snapshot per disk, two and one, with no disk counted for both groups.
    EXPECT_EQ(block.numOfSnap(), 3);
}

TEST(ASMBlockEngine, CloneEdgeCases)
{
    AsmJobGround g;
    const SMVolSnapInfo job = asmRecord(g);

    // Nothing to do with an empty record on either side.
    SMVolSnapInfo emptyBlock;
    // Gives the otherwise empty record a value that the dump comparison can watch.
    emptyBlock.setJobId(5);
    const std::string emptyDump = dumpOf(emptyBlock);
    EXPECT_TRUE(KXSOASM::CloneASMVolSnapForBlockEngine(job, emptyBlock));
    EXPECT_EQ(dumpOf(emptyBlock), emptyDump);
    SMVolSnapInfo block = blockRecord(job);
    const std::string blockDump = dumpOf(block);
    EXPECT_TRUE(KXSOASM::CloneASMVolSnapForBlockEngine(SMVolSnapInfo(), block));
    EXPECT_EQ(dumpOf(block), blockDump);

    // A "+" alone fails before anything changes.
    SMVolSnapInfo plus = blockRecord(job);
    // Volume 4 is still well formed here, so the unchanged dump also shows that it was not
    // converted before the failure.
    plus.findVolume(2)->setSourcePath("+");
    const std::string plusDump = dumpOf(plus);
    CaptureLog log;
    EXPECT_FALSE(KXSOASM::CloneASMVolSnapForBlockEngine(job, plus));
    EXPECT_TRUE(log.contains("Error parsing and cloning metadata for block engine:Unexpected format in ASM SourcePath "
                             "value [+] DG Name cannot be empty"));
    EXPECT_EQ(dumpOf(plus), plusDump);

    // A group without partner finds no disks but keeps the volume metadata,
    // every type-5 entry among it.
    SMVolSnapInfo lonely = blockRecord(job);
    // The volume keeps its id 2, which the job also has, yet finds no partner: groups are paired
    // by source path, not by volume id.
    lonely.findVolume(2)->setSourcePath("+OTHER");
    ASSERT_TRUE(KXSOASM::CloneASMVolSnapForBlockEngine(job, lonely));
    EXPECT_EQ(layoutOf(lonely, 2), nullptr);
    // With a partner this volume received "ASM:LOG" alone; without one there is nothing to choose
    // by, and both texts arrive.
    EXPECT_EQ(volumeMetaTexts(lonely, 2, 5), (std::vector<std::string>{"ASM:DATA", "ASM:LOG"}));
    // The missing partner of one group does not keep the other from getting its disks.
    EXPECT_NE(layoutOf(lonely, 4), nullptr);
}

// The same conversions called through the client must give the results of the direct calls: the
// two disks of +DATA, and three snapshots in the cloned record.
TEST(ASMBlockEngine, ClientConversionsReachTheASMCode)
{
    AsmJobGround g;
    const SMVolSnapInfo job = asmRecord(g);
    KXSnapClientAPIInternal client;
    SMVolSnapInfo disks;
    EXPECT_TRUE(client.GetDiskVolSnapForASMVolSnap(job, disks));
    EXPECT_EQ(sourcePaths(disks), (std::vector<std::string>{"/dev/asm/d1", "/dev/asm/d2"}));
    SMVolSnapInfo block = blockRecord(job);
    EXPECT_TRUE(client.CloneASMVolSnapForBlockEngine(job, block));
    EXPECT_EQ(block.numOfSnap(), 3);
}
