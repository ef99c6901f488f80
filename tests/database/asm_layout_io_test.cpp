/*
 * Exercises how ASM disk layouts are kept in a job record: discovery writes them,
 * StoreOSLVMMetaData saves them as metadata text, and RebuildOSLVMVolSnapInfo turns that text back
 * into disk volumes, snapshots and maps. The ASM volumes of a job are replaced by their disks for
 * an inner discovery, and the results are folded back into one layout entry per ASM volume. The
 * store tests feed small hand-made records straight to the store and read the text back through
 * convertMetaData, while the rebuild tests need a layout that discovery or the store has written
 * first. The last tests cover device paths, the map from data type to disk group, and the making
 * and removing of mount folders under temporary roots set in the configuration.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "ASMMetaData.h"
#include "AsmDiscoveryUtil.h"
#include "AsmTestSupport.h"
#include "CRoPath.h"
#include "CaptureLog.h"
#include "KXSOASM.h"
#include "KXSnapOSUtilASM.h"
#include "KxException.h"
#include "MemoryConfigStore.h"
#include "SMVolSnapInfo.h"
#include "TempDir.h"
#include "database/KXSOASMSeams.h"

namespace {

// Marks a volume as ASM. Discovery has to clear this bit on the disk volumes it derives, and the
// layout test checks that.
constexpr long kAsmFlag = 0x10000;
// Bits that must survive when the ASM bit is cleared. Bit 33 lies above the 32-bit range, so a
// flag value narrowed to int on the way would lose it; the shift itself needs a 64-bit long.
constexpr long kOtherBits = 0x2 | (1L << 33);

// The source path is a disk-group name with a leading plus, such as "+ARCH", and the mount path
// has the same form rather than being a folder. Mount status 59 matters later: the rebuild test
// expects it on the disk volumes derived from this one.
SMVolumeInfo asmVolume(int a_id, const std::string& a_path, const std::string& a_mountPath = "+SNAPDATA")
{
    SMVolumeInfo volume;
    volume.setSMVolumeId(a_id);
    volume.setSourcePath(a_path);
    volume.setMountPath(a_mountPath);
    volume.setVolumeFlagsEx(kAsmFlag | kOtherBits);
    volume.setSourceClientId(11);
    volume.setMountHostId(11);
    volume.setTesselId(2);
    volume.setAppTypeId(22);
    volume.setMountStatus(59);
    return volume;
}

// Leaves the flags and mount path unset, so the volume does not count as ASM. It serves both as an
// ordinary file-system volume and as the disk volume that stands for one ASM disk.
SMVolumeInfo fsVolume(int a_id, const std::string& a_path)
{
    SMVolumeInfo volume;
    volume.setSMVolumeId(a_id);
    volume.setSourcePath(a_path);
    volume.setAppTypeId(22);
    return volume;
}

// Tests look the volumes up again by the ids they passed in, for example findVolume(4), so the
// record has to keep those ids.
SMVolSnapInfo job(std::initializer_list<SMVolumeInfo> a_volumes)
{
    SMVolSnapInfo record;
    record.setJobId(77);
    record.setAppTypeId(22);
    record.setSnapShotEngineId(53);
    for (const SMVolumeInfo& volume : a_volumes)
        record.addVolume(volume, false);
    return record;
}

ASMDisk disk(const std::string& a_name, const std::string& a_path)
{
    ASMDisk d;
    d.m_diskName = a_name;
    d.m_devicePath = a_path;
    return d;
}

// Text goes through convertMetaData before it is parsed, because the stream operator is meant to
// see the converted form. Comparing against the raw text would miss values that the conversion
// alters.
ASMMetaData readLayout(const std::string& a_text)
{
    ASMMetaData layout;
    std::istringstream in(convertMetaData(a_text));
    in >> layout;
    return layout;
}

// Type and reference alone do not single out a layout, since an LVM text can also be stored as
// type 2 with reference 0, so the element-list tag is checked as well. The pointers lead into the
// list of a_job and hold only as long as that record lives and its metadata list is not changed.
std::vector<const SMMetaDataInfo*> layoutEntries(const SMVolSnapInfo& a_job)
{
    std::vector<const SMMetaDataInfo*> out;
    for (auto m = a_job.metaDataListBegin(); m != a_job.metaDataListEnd(); ++m)
        if (m->getMetaDataType() == 2 && m->getRefType() == 0 && m->getRefId() == 0 &&
            m->getMetaData().find("<ASMMetaDataElementList>") != std::string::npos)
            out.push_back(&*m);
    return out;
}

// The ASM ground with an instance for client 11, the recording inner
// utility and a private mount root.
struct Discovery {
    // The instance and the mount directory are set up before the API is initialised, so that
    // discovery finds client 11 and default mount folders land under the temporary root.
    Discovery()
    {
        ground.instance(11, 100, "+ASM");
        ground.config.set("Platform", "dProductionMountDirectory", mountRoot.path());
        KXSOASM::init_asmsnapapi();
    }
    // Replaces the whole set of disk groups the library reports, under the lock that belongs to
    // that state. Call it before discovery runs; an empty map makes the library call fail, as the
    // failure table uses.
    void groups(const std::map<std::string, std::list<ASMDisk>>& a_groups)
    {
        TestAsmState* s = ground.library();
        std::lock_guard<std::mutex> lock(s->mutex);
        s->groups = a_groups;
    }

    // Declaration order counts here: members are built top down and destroyed bottom up. The maker
    // refers to the script, so it has to come after it and be gone before it.
    AsmGround ground;
    TempDir mountRoot;
    AsmDiscoveryScript script;
    ScopedAsmDiscoveryMaker maker{script};
};

// Two disks in one group and one in the other give three disks in total, the number behind the map
// count and the inner discovery count in the first test.
std::map<std::string, std::list<ASMDisk>> archAndRedo()
{
    return {{"ARCH", {disk("ARCH_0000", "/dev/asm/arch1"), disk("ARCH_0001", "/dev/asm/arch2")}},
            {"REDO", {disk("REDO_0000", "/dev/asm/redo1")}}};
}

} // namespace

// The job lists its volumes as 4, 2, 7 and the groups sort as ARCH, REDO, yet the layout entries
// are expected for volume 2 first and then 4. The order therefore follows neither the job nor the
// group names. The inner discovery should see four volumes: three disks plus the file system.
TEST(ASMDiscovery, StoresOneLayoutPerDiskGroupAndCarriesTheOtherVolumes)
{
    Discovery d;
    d.groups(archAndRedo());
    // Makes the inner discovery report an LVM text for this one disk, so ARCH gets an extra
    // metadata item that REDO does not have.
    d.script.lvmPath = "/dev/asm/arch2";
    SMVolSnapInfo record = job({asmVolume(4, "+ARCH"), asmVolume(2, "+REDO"), fsVolume(7, "/fs")});
    KXSnapOSUtilASM util;
    ASSERT_TRUE(util.discoverVolumeDetails(record)) << record.getErrorString();
    // An inner utility that was made but not released would show up as a difference between these
    // two counters.
    EXPECT_EQ(d.script.deleted, d.script.made);

    std::vector<const SMMetaDataInfo*> entries = layoutEntries(record);
    ASSERT_EQ(entries.size(), 2u);
    // A volume that received a layout carries its disk group in the source GUID; the failure test
    // checks that it stays empty when no layout was stored.
    EXPECT_EQ(record.findVolume(4)->getSourceGUID(), "+ARCH");
    EXPECT_EQ(record.findVolume(2)->getSourceGUID(), "+REDO");

    struct Want {
        int volumeId;
        std::vector<std::string> names, paths;
        std::string dgName;
    };
    // Rows stand in the order of the layout entries, so kWant[i] is compared with entries[i].
    // Swapping rows breaks the pairing, and the map check further down relies on the same order.
    const Want kWant[] = {{2, {"REDO_0000"}, {"/dev/asm/redo1"}, "REDO"},
                          {4, {"ARCH_0000", "ARCH_0001"}, {"/dev/asm/arch1", "/dev/asm/arch2"}, "ARCH"}};
    for (size_t i = 0; i < 2; ++i) {
        const Want& want = kWant[i];
        ASMMetaData layout = readLayout(entries[i]->getMetaData());
        std::vector<std::string> names, paths;
        for (const ASMMetaDataElement& e : layout.ASMMetaDataElementList) {
            names.push_back(e.AsmDiskName);
            paths.push_back(e.AsmDevicePath);
            EXPECT_EQ(e.ASMOrigVolumeId, want.volumeId);
            EXPECT_EQ(e.AsmDiskGroupName, want.dgName);
            // The ASM volume went in with kAsmFlag and kOtherBits; its disks must come out with
            // kOtherBits alone.
            EXPECT_EQ(e.AsmOsLvmVolInfo.getVolumeFlagsEx(), kOtherBits);
            EXPECT_EQ(e.AsmOsLvmVolInfo.getSourcePath(), e.AsmDevicePath);
            // The id list holds the disk's own volume-level entry. The LVM entry of /dev/asm/arch2
            // is not counted here, though it does appear in the layout's metadata list.
            EXPECT_EQ(e.OsLvmMetaDataIdList.size(), 1u);
        }
        EXPECT_EQ(names, want.names);
        EXPECT_EQ(paths, want.paths);
        // One snapshot and one map per disk: two of both for ARCH, one of both for REDO.
        EXPECT_EQ(layout.OsLvmSnapElementList.size(), want.names.size());
        EXPECT_EQ(layout.OsLvmVolSnapMapElementList.size(), want.names.size());
        // Volume-level entries, and for ARCH the map-named LVM entry.
        const size_t lvm = want.volumeId == 4 ? 1 : 0;
        // ARCH has two volume-level entries plus one LVM entry, which makes 3; REDO has 1 plus 0,
        // which makes 1.
        EXPECT_EQ(layout.OsLvmMetaDataElementList.size(), want.names.size() + lvm);
        if (lvm) {
            EXPECT_TRUE(std::any_of(layout.OsLvmMetaDataElementList.begin(), layout.OsLvmMetaDataElementList.end(),
                                    [](const OsLvmMetaDataElement& a_item) {
                                        return a_item.OsLvmMetaData.find("lvm /dev/asm/arch2") != std::string::npos;
                                    }));
        }
    }
    // Every map of an ASM volume names that volume's own entry.
    int asmMaps = 0;
    for (auto map = record.volSnapMapListBegin(); map != record.volSnapMapListEnd(); ++map) {
        if (map->getSMVolumeId() == 2 || map->getSMVolumeId() == 4) {
            ++asmMaps;
            const SMMetaDataInfo* named = record.findMetaData(map->getMetaDataId());
            ASSERT_NE(named, nullptr);
            // Compares addresses, not contents, so a map that names a second entry with the same
            // text would still fail.
            EXPECT_EQ(named, entries[map->getSMVolumeId() == 2 ? 0 : 1]);
            EXPECT_NE(record.findSnap(map->getSMSnapId()), nullptr);
        }
    }
    // Two maps for the ARCH disks and one for the REDO disk.
    EXPECT_EQ(asmMaps, 3);
    // The file-system volume has its own results back.
    std::vector<SMSnapInfo> fsSnaps;
    record.GetSnapInfoListByVolumeId(7, fsSnaps);
    ASSERT_EQ(fsSnaps.size(), 1u);
    EXPECT_EQ(fsSnaps[0].getSnapSourceDevice(), "/fs");
    // The arguments are reference type, reference id and metadata type: here the type 3 entry of
    // volume 7. The next two lines look for types 20 and 21 on its snapshot.
    EXPECT_GE(record.findMetaDataPosition(1, 7, 3, 0), 0);
    EXPECT_GE(record.findMetaDataPosition(2, fsSnaps[0].getSMSnapId(), 20, 0), 0);
    EXPECT_GE(record.findMetaDataPosition(2, fsSnaps[0].getSMSnapId(), 21, 0), 0);
    // The inner discovery saw the disks in place of the ASM volumes.
    EXPECT_EQ(d.script.discovered.size(), 4u);
}

// Runs one discovery per row with a fresh fixture, so counters and error state do not carry over.
// A group without disks counts as success but leaves no layout behind, while the other rows must
// return false with the listed error on the record.
TEST(ASMDiscovery, Failures)
{
    struct Case {
        const char* what;
        std::map<std::string, std::list<ASMDisk>> groups;
        bool fail;
        bool noInner;
        bool result;
        int status, code;
        const char* text;
    };
    // The status becomes -1 only where the inner discovery fails, and that row also keeps the
    // inner code 60500 and its text. The two rows that fail outside the inner discovery use 60102
    // with status 0.
    const Case kCases[] = {
        {"group without disks", {{"ARCH", {}}}, false, false, true, 0, 0, ""},
        {"library fails", {}, false, false, false, 0, 60102, "getASMDiskGroupDetails failed "},
        {"inner fails", {{"ARCH", {disk("A", "/dev/a")}}}, true, false, false, -1, 60500, "inner broke"},
        {"no inner utility", {{"ARCH", {disk("A", "/dev/a")}}}, false, true, false, 0, 60102,
         "Failed to get OS utility for discovery"},
    };
    for (const Case& c : kCases) {
        Discovery d;
        d.groups(c.groups);
        d.script.fail = c.fail;
        d.script.failCode = 60500;
        d.script.failText = "inner broke";
        // Declared after the fixture, so the overriding maker is destroyed first and the fixture's
        // own maker is the last to go.
        std::unique_ptr<ScopedAsmDiscoveryMaker> none;
        if (c.noInner)
            none = std::make_unique<ScopedAsmDiscoveryMaker>(d.script, true);
        SMVolSnapInfo record = job({asmVolume(4, "+ARCH")});
        KXSnapOSUtilASM util;
        EXPECT_EQ(util.discoverVolumeDetails(record), c.result) << c.what;
        EXPECT_EQ(record.getStatus(), c.status) << c.what;
        EXPECT_EQ(record.getErrorCode(), c.code) << c.what;
        EXPECT_EQ(record.getErrorString(), c.text) << c.what;
        EXPECT_EQ(d.script.made, d.script.deleted) << c.what;
        // Success without disks must leave the volume as it was: no layout entry and no source
        // GUID that would point to one.
        if (c.result) {
            EXPECT_TRUE(layoutEntries(record).empty());
            EXPECT_EQ(record.findVolume(4)->getSourceGUID(), "");
        }
        // The two error channels differ on purpose of this check: the record shows the inner
        // 60500, while the utility itself reports 60102 to its caller.
        if (c.fail) {
            std::string text;
            EXPECT_EQ(util.getErrCodeAndStr(text), 60102);
        }
    }
}

// Two disk groups of three disks each: one copy of every disk-level
// snapshot-metadata entry, on its own snapshot, and each layout entry keeps
// its own layout; a later store overwrites them in place.
TEST(ASMDiscovery, SnapshotMetaDataIsMergedOncePerEntryWithoutTouchingLayouts)
{
    Discovery d;
    d.groups({{"A", {disk("A0", "/dev/a0"), disk("A1", "/dev/a1"), disk("A2", "/dev/a2")}},
              {"B", {disk("B0", "/dev/b0"), disk("B1", "/dev/b1"), disk("B2", "/dev/b2")}}});
    SMVolSnapInfo record = job({asmVolume(1, "+A"), asmVolume(2, "+B")});
    KXSnapOSUtilASM util;
    ASSERT_TRUE(util.discoverVolumeDetails(record)) << record.getErrorString();

    // The set refuses a pair it already holds, so emplace returning false reveals a snapshot entry
    // that was merged twice.
    std::set<std::pair<int, int>> seen;  // (snapshot, type)
    int snapMeta = 0;
    for (auto m = record.metaDataListBegin(); m != record.metaDataListEnd(); ++m) {
        if (m->getRefType() != 2)
            continue;
        ++snapMeta;
        EXPECT_TRUE(seen.emplace(m->getRefId(), m->getMetaDataType()).second);
        const SMSnapInfo* snap = record.findSnap(m->getRefId());
        ASSERT_NE(snap, nullptr);
        // The entry text names the device it was made for. Finding the snapshot's own device in it
        // shows that the reference id was moved to the right snapshot and not to that of a
        // neighbouring disk.
        EXPECT_NE(m->getMetaData().find(snap->getSnapSourceDevice()), std::string::npos);
    }
    // Two groups of three disks, with types 20 and 21 for each snapshot: 2 * 3 * 2 = 12. Merging
    // the whole disk record once per group would give more.
    EXPECT_EQ(snapMeta, 12);
    std::vector<const SMMetaDataInfo*> entries = layoutEntries(record);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(readLayout(entries[0]->getMetaData()).ASMMetaDataElementList.front().AsmDiskGroupName, "A");
    EXPECT_EQ(readLayout(entries[1]->getMetaData()).ASMMetaDataElementList.front().AsmDiskGroupName, "B");

    // A store for a mount (add flag clear, the entry's id) overwrites by
    // snapshot and type.
    const int entryId = entries[0]->getMetaDataId();
    SMVolSnapInfo disks;
    SMVolumeInfo volume = fsVolume(50, "/dev/a0");
    disks.addVolume(volume, false);
    const SMSnapInfo* snap = nullptr;
    for (auto s = record.snapListBegin(); s != record.snapListEnd(); ++s)
        if (s->getSnapSourceDevice() == "/dev/a0")
            snap = &*s;
    ASSERT_NE(snap, nullptr);
    // The arguments of entry are metadata type, reference type, reference id and text, so this is
    // a type 20 entry on the snapshot of /dev/a0.
    SMMetaDataInfo changed = AsmDiscoveryUtil::entry(20, 2, snap->getSMSnapId(), "changed");
    changed.setMetaDataId(entryId);  // an id the job uses for something else
    disks.addMetaData(changed, false);
    // The count has to stay the same across the store; a rise would mean the changed item was
    // appended instead of replacing the old one.
    const int before = record.numOfMetaData();
    std::list<ASMDiskGroup> groups;
    std::list<int> unused;
    KXSOASM::StoreOSLVMMetaData(disks, record, groups, 1, OSLVM_MOUNT, false, entryId, unused, 77);
    EXPECT_EQ(record.numOfMetaData(), before);
    const long at = record.findMetaDataPosition(2, snap->getSMSnapId(), 20, 0);
    ASSERT_GE(at, 0);
    EXPECT_EQ((record.metaDataListBegin() + at)->getMetaData(), "changed");
    // Matching goes by reference and type, and the stored item keeps its own id. Had it taken over
    // entryId, two items would share that id and findMetaData could return the wrong one, which
    // the next line checks through the type.
    EXPECT_NE((record.metaDataListBegin() + at)->getMetaDataId(), entryId);
    EXPECT_EQ(record.findMetaData(entryId)->getMetaDataType(), 2);
}

// --- the store alone ---------------------------------------------------------

namespace {

// A disk-level record: disk volume 10 with one snapshot, map and a volume
// entry, plus one snapshot entry.
SMVolSnapInfo diskRecord()
{
    // Volume, snapshot, map and metadata use separate ids (10, 30, 40, 50 and 51), so code that
    // mixes up two kinds of id fails a lookup instead of passing by chance.
    SMVolSnapInfo disks;
    disks.addVolume(fsVolume(10, "/dev/d0"), false);
    SMSnapInfo snap;
    snap.setSMSnapId(30);
    snap.setSnapSourceDevice("/dev/d0");
    disks.addSnap(snap, false);
    SMVolSnapMapInfo map;
    map.setSMVolSnapMapId(40);
    map.setSMVolumeId(10);
    map.setSMSnapId(30);
    disks.addVolSnapMap(map, false);
    // Refers to volume 10 and therefore belongs in the layout's id list. Entry 51 below refers to
    // snapshot 30 and is merged into the job record instead.
    SMMetaDataInfo own = AsmDiscoveryUtil::entry(3, 1, 10, "own");
    own.setMetaDataId(50);
    disks.addMetaData(own, false);
    SMMetaDataInfo ofSnap = AsmDiscoveryUtil::entry(20, 2, 30, "of snap");
    ofSnap.setMetaDataId(51);
    disks.addMetaData(ofSnap, false);
    return disks;
}

} // namespace

// With the add flag clear, the store overwrites the entry whose id it is given. Id 99 is not in
// the record, so there is nothing to overwrite: the layout is dropped with a warning, yet the
// snapshot entry is still merged.
TEST(ASMStore, WithoutAddFlagAndEntryStoresNoLayoutButMergesSnapshotMetaData)
{
    CaptureLog log(2);
    SMVolSnapInfo disks = diskRecord();
    SMVolSnapInfo record = job({asmVolume(4, "+ARCH")});
    std::list<ASMDiskGroup> groups;
    std::list<int> unused;
    KXSOASM::StoreOSLVMMetaData(disks, record, groups, 4, OSLVM_UNMOUNT, false, 99, unused, 77);
    EXPECT_TRUE(log.contains("2 WARNING:NOT ADDING"));
    // Snapshots and maps of the disk record stay out of the job record on this path; the single
    // metadata item is the snapshot entry, under its own id 51.
    EXPECT_EQ(record.numOfSnap(), 0);
    EXPECT_EQ(record.numOfVolSnapMap(), 0);
    ASSERT_EQ(record.numOfMetaData(), 1);
    EXPECT_EQ(record.metaDataListBegin()->getMetaData(), "of snap");
    EXPECT_EQ(record.metaDataListBegin()->getMetaDataId(), 51);
    // One "PUTTTING" line per metadata entry.
    const std::vector<std::string> texts = log.texts();
    // Both items of the disk record, 50 and 51, are logged, although just one of them ends up in
    // the job record.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "+++++++++PUTTTING OS LVM METADATA+++++++"), 2);
}

TEST(ASMStore, StoreOfAnExistingEntryReplacesOnlyItsText)
{
    SMVolSnapInfo disks = diskRecord();
    SMVolSnapInfo record = job({asmVolume(4, "+ARCH")});
    SMMetaDataInfo entry = AsmDiscoveryUtil::entry(2, 0, 0, "old layout");
    entry.setMetaDataId(8);
    // A value other than the default, so that replacing the whole entry instead of its text would
    // be noticed.
    entry.setPruneFlags(5);
    record.addMetaData(entry, false);
    std::list<ASMDiskGroup> groups;
    std::list<int> unused;
    KXSOASM::StoreOSLVMMetaData(disks, record, groups, 4, OSLVM_MOUNT, false, 8, unused, 77);
    const SMMetaDataInfo* stored = record.findMetaData(8);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->getRefType(), 0);
    EXPECT_EQ(stored->getRefId(), 0);
    EXPECT_EQ(stored->getPruneFlags(), 5);
    ASMMetaData layout = readLayout(stored->getMetaData());
    ASSERT_EQ(layout.ASMMetaDataElementList.size(), 1u);
    // No disk group was passed in, so the element is formed from disk volume 10 alone. Its id list
    // names entry 50 but not 51, which belongs to the snapshot.
    EXPECT_EQ(layout.ASMMetaDataElementList.front().AsmOsLvmVolumeId, 10);
    EXPECT_EQ(layout.ASMMetaDataElementList.front().OsLvmMetaDataIdList, std::list<int>{50});
}

TEST(ASMStore, ALayoutThatWouldNotReadBackStoresNothing)
{
    SMVolSnapInfo disks = diskRecord();
    SMVolSnapInfo record = job({asmVolume(4, "+ARCH")});
    SMMetaDataInfo entry = AsmDiscoveryUtil::entry(2, 0, 0, "old layout");
    entry.setMetaDataId(8);
    record.addMetaData(entry, false);
    ASMDiskGroup group;
    group.m_dgName = "ARCH";
    group.m_volumeId = 4;
    // The disk name is itself a tag that the layout uses, so the written text would not parse back
    // to the same value. The store is expected to detect this and throw.
    group.m_disks.push_back(disk("<AsmDiskName>", "/dev/d0"));
    std::list<ASMDiskGroup> groups{group};
    std::list<int> unused;
    // Adding a new entry and overwriting entry 8 must both refuse, and the second pass reuses the
    // record of the first, so a leftover from either one shows up in the checks.
    for (bool add : {false, true}) {
        try {
            KXSOASM::StoreOSLVMMetaData(disks, record, groups, 4, OSLVM_MOUNT, add, 8, unused, 77);
            ADD_FAILURE() << "stored";
        } catch (const KxException& e) {
            EXPECT_EQ(e.getMessage(), "ASM layout of volume 4 cannot be written");
        }
        // The count covers the snapshot entry too: merging it before the layout was checked would
        // make this 2.
        EXPECT_EQ(record.numOfMetaData(), 1);
        EXPECT_EQ(record.findMetaData(8)->getMetaData(), "old layout");
        EXPECT_EQ(record.numOfSnap(), 0);
    }
}

TEST(ASMStore, AnItemThatWouldNotReadBackStoresNothing)
{
    struct Case {
        const char* what;
        // Damages one item of a fresh disk record before the store sees it.
        std::function<void(SMVolSnapInfo&)> spoil;
    };
    // Every row puts a closing tag into a value, one that ends the very field holding it. A reader
    // would stop at that tag, so "/dev/sdb</SnapSourceDevice>" would come back as "/dev/sdb" with
    // stray text behind it.
    const Case kCases[] = {
        {"snapshot", [](SMVolSnapInfo& d) { d.snapListBegin()->setSnapSourceDevice("/dev/sdb</SnapSourceDevice>"); }},
        {"metadata item", [](SMVolSnapInfo& d) { d.findMetaData(50)->setMetaData("own</MetaData>"); }},
        {"map", [](SMVolSnapInfo& d) { d.volSnapMapListBegin()->setReserveFieldStr("x</ReserveFieldStr>"); }},
    };
    for (const Case& c : kCases)
        for (bool add : {false, true}) {
            // Built anew for both add modes, because spoil changes the record in place and the
            // store may have touched the job record.
            SMVolSnapInfo disks = diskRecord();
            c.spoil(disks);
            SMVolSnapInfo record = job({asmVolume(4, "+ARCH")});
            SMMetaDataInfo entry = AsmDiscoveryUtil::entry(2, 0, 0, "old layout");
            entry.setMetaDataId(8);
            record.addMetaData(entry, false);
            std::list<ASMDiskGroup> groups;
            std::list<int> unused;
            try {
                KXSOASM::StoreOSLVMMetaData(disks, record, groups, 4, OSLVM_MOUNT, add, 8, unused, 77);
                ADD_FAILURE() << c.what << " stored";
            } catch (const KxException& e) {
                EXPECT_EQ(e.getMessage(), "ASM layout of volume 4 cannot be written") << c.what;
            }
            EXPECT_EQ(record.numOfMetaData(), 1) << c.what;  // not even the snapshot's entry merged
            EXPECT_EQ(record.findMetaData(8)->getMetaData(), "old layout") << c.what;
            EXPECT_EQ(record.numOfSnap(), 0) << c.what;
            EXPECT_EQ(record.numOfVolSnapMap(), 0) << c.what;
        }
}

namespace {

// A text value of the stored layout: where the store takes it from, and
// what the rebuild's reading gives back for it.
struct Place {
    const char* what;
    // Plain function pointers are enough since the lambdas in kPlaces capture nothing. Both
    // sources are passed because some values come from the disk record and others from the disk
    // group.
    void (*set)(SMVolSnapInfo& a_disks, ASMDiskGroup& a_group, const std::string& a_value);
    std::string (*get)(const ASMMetaData& a_layout);
};

// Parses the first item of a list without a second convertMetaData call, since readLayout has
// already converted the whole text. An empty list yields a default record, so the test reports a
// mismatch instead of reading past the end.
template <class Record>
Record firstItem(const std::list<OsLvmMetaDataElement>& a_items)
{
    Record record;
    if (!a_items.empty()) {
        std::istringstream in(a_items.front().OsLvmMetaData);
        in >> record;
    }
    return record;
}

const ASMMetaDataElement& firstElement(const ASMMetaData& a_layout)
{
    // Static, because the function returns a reference and a local fallback would be gone by then.
    // In the other case the reference leads into a_layout, which must outlive its use.
    static const ASMMetaDataElement none;
    return a_layout.ASMMetaDataElementList.empty() ? none : a_layout.ASMMetaDataElementList.front();
}

const Place kPlaces[] = {
    {"snapshot field",
     [](SMVolSnapInfo& d, ASMDiskGroup&, const std::string& v) { d.snapListBegin()->setSnapDevice(v); },
     [](const ASMMetaData& l) { return firstItem<SMSnapInfo>(l.OsLvmSnapElementList).getSnapDevice(); }},
    {"map field",
     [](SMVolSnapInfo& d, ASMDiskGroup&, const std::string& v) { d.volSnapMapListBegin()->setReserveFieldStr(v); },
     [](const ASMMetaData& l) {
         return firstItem<SMVolSnapMapInfo>(l.OsLvmVolSnapMapElementList).getReserveFieldStr();
     }},
    {"volume field",
     [](SMVolSnapInfo& d, ASMDiskGroup&, const std::string& v) { d.volumeListBegin()->setMountPath(v); },
     [](const ASMMetaData& l) { return firstElement(l).AsmOsLvmVolInfo.getMountPath(); }},
    {"disk-group name", [](SMVolSnapInfo&, ASMDiskGroup& g, const std::string& v) { g.m_dgName = v; },
     [](const ASMMetaData& l) { return firstElement(l).AsmDiskGroupName; }},
    {"disk name", [](SMVolSnapInfo&, ASMDiskGroup& g, const std::string& v) { g.m_disks.front().m_diskName = v; },
     [](const ASMMetaData& l) { return firstElement(l).AsmDiskName; }},
    {"device path",
     [](SMVolSnapInfo& d, ASMDiskGroup& g, const std::string& v) {
         // Both sides get the same path, so the disk volume and the disk of the group still agree
         // on the device while the odd value is tested.
         d.volumeListBegin()->setSourcePath(v);
         g.m_disks.front().m_devicePath = v;
     },
     [](const ASMMetaData& l) { return firstElement(l).AsmDevicePath; }},
};

// The job record of ASM volume 4 with an older layout entry 8, as the
// loader stores into it.
SMVolSnapInfo jobWithLayout()
{
    SMVolSnapInfo record = job({asmVolume(4, "+ARCH")});
    SMMetaDataInfo entry = AsmDiscoveryUtil::entry(2, 0, 0, "old layout");
    entry.setMetaDataId(8);
    record.addMetaData(entry, false);
    return record;
}

ASMDiskGroup archGroup()
{
    ASMDiskGroup group;
    group.m_dgName = "ARCH";
    group.m_volumeId = 4;
    // Same path as the source path of volume 10 in diskRecord, which ties the group and disk names
    // to that volume's layout element.
    group.m_disks.push_back(disk("ARCH_0000", "/dev/d0"));
    return group;
}

} // namespace

// convertMetaData puts a line break after a closing or self-closing tag:
// inside a value, the value would come back changed.
TEST(ASMStore, AValueConvertWouldBreakStoresNothing)
{
    // A closing tag in the middle, a self-closing tag, the closing tag of the snapshot record
    // itself, and a closing tag at the very end. With six places and both add modes this makes 6 *
    // 4 * 2 = 48 stores, and all must be refused.
    const char* const kValues[] = {"d</x>1", "a<br/>b", "</SMSnapInfo>", "ends</x>"};
    for (const Place& p : kPlaces)
        for (const char* value : kValues)
            for (bool add : {false, true}) {
                SMVolSnapInfo disks = diskRecord();
                ASMDiskGroup group = archGroup();
                p.set(disks, group, value);
                std::list<ASMDiskGroup> groups{group};
                SMVolSnapInfo record = jobWithLayout();
                std::list<int> unused;
                // Names place, value and mode in the failure message, as the loops would otherwise
                // not show which combination went wrong.
                const std::string row = std::string(p.what) + " " + value + (add ? " add" : "");
                try {
                    KXSOASM::StoreOSLVMMetaData(disks, record, groups, 4, OSLVM_MOUNT, add, 8, unused, 77);
                    ADD_FAILURE() << row << " stored";
                } catch (const KxException& e) {
                    EXPECT_EQ(e.getMessage(), "ASM layout of volume 4 cannot be written") << row;
                }
                EXPECT_EQ(record.numOfMetaData(), 1) << row;
                EXPECT_EQ(record.findMetaData(8)->getMetaData(), "old layout") << row;
                EXPECT_EQ(record.numOfSnap(), 0) << row;
                EXPECT_EQ(record.numOfVolSnapMap(), 0) << row;
            }
}

TEST(ASMStore, ValuesWithoutSuchTagsReadBackByteExact)
{
    // Near misses that have to be accepted: a lone angle bracket, an opening tag without its
    // closing one, and "/>" with no tag before it. The entity must come back as written and not
    // decoded, and the non-ASCII bytes must stay as they are.
    const char* const kValues[] = {"a<b", "1 < 2 > 0", "<b>bold", "x/>y", "x &amp; y & z", "\"q\" 'r' `s`",
                                   "Grüße, 日本語 \xC3\xA9"};
    for (const Place& p : kPlaces)
        for (const char* value : kValues) {
            SMVolSnapInfo disks = diskRecord();
            ASMDiskGroup group = archGroup();
            p.set(disks, group, value);
            std::list<ASMDiskGroup> groups{group};
            SMVolSnapInfo record = jobWithLayout();
            std::list<int> unused;
            const std::string row = std::string(p.what) + " " + value;
            KXSOASM::StoreOSLVMMetaData(disks, record, groups, 4, OSLVM_MOUNT, false, 8, unused, 77);
            // The temporary layout lives until the end of the full expression, and get returns a
            // string by value, so nothing refers to it afterwards.
            EXPECT_EQ(p.get(readLayout(record.findMetaData(8)->getMetaData())), value) << row;
        }
}

// The LVM and partition texts have tags of their own; their readers do not
// mind the line breaks convertMetaData adds.
TEST(ASMStore, MetaDataItemsWithTagsOfTheirOwnAreStored)
{
    const std::string partition = "<metatype>PARTITION</metatype><partition>/dev/d0 :1 2 3 4 8 17</partition>\n";
    const std::string lvm = "<metatype>LVM</metatype><vendor>lvm2</vendor><vguuid>u-1</vguuid>"
                            "<vgmap>[/dev/d0=/dev/d0]</vgmap><vglastmap>[/dev/d0=/dev/d0]</vglastmap>"
                            "<vgrevertmap></vgrevertmap><vgmeta>vg0 { id = &lt;1&gt; }</vgmeta>\n";
    SMVolSnapInfo disks = diskRecord();
    disks.findMetaData(50)->setMetaData(partition);
    SMMetaDataInfo named = AsmDiscoveryUtil::entry(2, 0, 0, lvm);
    named.setMetaDataId(52);
    disks.addMetaData(named, false);
    // The map now names entry 52, which is how this LVM text finds its way into the layout; it
    // refers to no volume, so the volume lookup would not bring it in.
    disks.volSnapMapListBegin()->setMetaDataId(52);
    std::list<ASMDiskGroup> groups{archGroup()};
    SMVolSnapInfo record = jobWithLayout();
    std::list<int> unused;
    KXSOASM::StoreOSLVMMetaData(disks, record, groups, 4, OSLVM_MOUNT, false, 8, unused, 77);

    const ASMMetaData layout = readLayout(record.findMetaData(8)->getMetaData());
    // The conversion adds line breaks after the inner tags, so both sides are compared without any
    // newline. The trailing newline of the two source texts goes the same way.
    const auto noBreaks = [](std::string a_text) {
        a_text.erase(std::remove(a_text.begin(), a_text.end(), '\n'), a_text.end());
        return a_text;
    };
    // Keyed by metadata id, so the order of the items in the layout does not matter. The exact map
    // also shows that snapshot entry 51 is not among them.
    std::map<int, std::string> texts;
    for (const OsLvmMetaDataElement& item : layout.OsLvmMetaDataElementList) {
        SMMetaDataInfo meta;
        std::istringstream in(item.OsLvmMetaData);
        in >> meta;
        texts[item.OsLvmMetaDataId] = noBreaks(meta.getMetaData());
    }
    EXPECT_EQ(texts, (std::map<int, std::string>{{50, noBreaks(partition)}, {52, noBreaks(lvm)}}));
}

// --- the rebuild ----------------------------------------------------------

namespace {

// Gathers the three outputs that RebuildOSLVMVolSnapInfo fills through references. Both maps are
// keyed by the id of the ASM volume.
struct Rebuilt {
    SMVolSnapInfo record;
    ASMVolumeMap volumeMap;
    OsLvmVolMap originMap;
};

// The volume must exist in a_job, as the lookup result is dereferenced at once. The group list is
// taken by non-const reference because the rebuild writes the data type and disks into the group
// that matches the volume.
Rebuilt rebuild(const SMVolSnapInfo& a_job, const SMMetaDataInfo& a_entry, int a_volumeId,
                std::list<ASMDiskGroup>& a_groups, OSLVM_OPERATION_ a_operation = OSLVM_MOUNT)
{
    Rebuilt out;
    KXSOASM::RebuildOSLVMVolSnapInfo(a_job, a_entry, *a_job.findVolume(a_volumeId), a_groups, a_operation, false,
                                     out.record, out.volumeMap, out.originMap, 77);
    return out;
}

// Starts without disks; the rebuild is expected to fill them in from the layout.
ASMDiskGroup groupOf(int a_volumeId, const std::string& a_name)
{
    ASMDiskGroup group;
    group.m_dgName = a_name;
    group.m_volumeId = a_volumeId;
    return group;
}

} // namespace

TEST(ASMRebuild, RoundTripAfterDiscovery)
{
    Discovery d;
    d.groups(archAndRedo());
    SMVolSnapInfo record = job({asmVolume(4, "+ARCH"), asmVolume(2, "+REDO")});
    KXSnapOSUtilASM util;
    ASSERT_TRUE(util.discoverVolumeDetails(record)) << record.getErrorString();
    std::vector<const SMMetaDataInfo*> entries = layoutEntries(record);
    ASSERT_EQ(entries.size(), 2u);

    // In the same order as volumeIds and the layout entries, so index i means the same volume in
    // all three.
    std::list<ASMDiskGroup> groups{groupOf(2, "REDO"), groupOf(4, "ARCH")};
    const int volumeIds[] = {2, 4};
    for (size_t i = 0; i < 2; ++i) {
        Rebuilt r = rebuild(record, *entries[i], volumeIds[i], groups);
        // Index 0 is REDO with one disk, index 1 is ARCH with two.
        const size_t disks = i == 0 ? 1 : 2;
        EXPECT_EQ(r.record.getOpMode(), SM_OPMODE_HARDWARE);
        EXPECT_EQ(r.record.getJobId(), 77);
        ASSERT_EQ(r.record.numOfVolume(), static_cast<int>(disks));
        EXPECT_EQ(r.record.numOfSnap(), static_cast<int>(disks));
        EXPECT_EQ(r.record.numOfVolSnapMap(), static_cast<int>(disks));
        EXPECT_EQ(r.volumeMap[volumeIds[i]].size(), disks);
        EXPECT_EQ(r.originMap[volumeIds[i]].size(), disks);
        for (auto map = r.record.volSnapMapListBegin(); map != r.record.volSnapMapListEnd(); ++map) {
            // Under the job's snapshot ids, with the volume's metadata and
            // both snapshot entries of the job.
            const SMSnapInfo* snap = record.findSnap(map->getSMSnapId());
            ASSERT_NE(snap, nullptr);
            const SMVolumeInfo* volume = r.record.findVolume(map->getSMVolumeId());
            ASSERT_NE(volume, nullptr);
            EXPECT_EQ(snap->getSnapSourceDevice(), volume->getSourcePath());
            EXPECT_GE(r.record.findMetaDataPosition(1, volume->getSMVolumeId(), 3, 0), 0);
            EXPECT_GE(r.record.findMetaDataPosition(2, snap->getSMSnapId(), 20, 0), 0);
            EXPECT_GE(r.record.findMetaDataPosition(2, snap->getSMSnapId(), 21, 0), 0);
            // Mount status from the ASM volume; a default folder, created.
            EXPECT_EQ(volume->getMountStatus(), 59);
            // rfind with start position 0 can match only at the beginning, so this is a test for
            // the prefix.
            EXPECT_EQ(volume->getMountPath().rfind(d.mountRoot.path(), 0), 0u) << volume->getMountPath();
            EXPECT_TRUE(CRoPath::IsDirectory(volume->getMountPath().c_str()));
        }
        // The rebuild changed the caller's list itself, so the disks and the data type are read
        // from there.
        auto group = std::next(groups.begin(), static_cast<long>(i));
        EXPECT_EQ(group->m_dataType, 1);
        EXPECT_EQ(group->m_disks.size(), disks);
    }
}

TEST(ASMRebuild, TranslationChangesEachEntryOnce)
{
    std::vector<SMVolSnapMapInfo> links(2);
    links[0].setSMSnapId(3);
    links[0].setSMVolumeId(3);
    links[1].setSMSnapId(6);
    links[1].setSMVolumeId(6);
    std::vector<SMMetaDataInfo> meta = {AsmDiscoveryUtil::entry(20, 2, 3, ""), AsmDiscoveryUtil::entry(20, 2, 6, ""),
                                        AsmDiscoveryUtil::entry(3, 1, 3, ""), AsmDiscoveryUtil::entry(3, 1, 6, ""),
                                        AsmDiscoveryUtil::entry(2, 0, 3, "")};
    // The pairs form a chain, 3 to 6 and 6 to 8. Running the pairs one after another over the list
    // would turn 3 into 6 and then into 8; looking each id up once leaves it at 6.
    const std::map<int, int> pairs = {{3, 6}, {6, 8}};
    translateASMLayoutIds(pairs, pairs, links, meta, 77);
    EXPECT_EQ(links[0].getSMSnapId(), 6);
    EXPECT_EQ(links[0].getSMVolumeId(), 6);
    EXPECT_EQ(links[1].getSMSnapId(), 8);
    EXPECT_EQ(links[1].getSMVolumeId(), 8);
    // The first two follow the snapshot pairs and the next two the volume pairs. The last entry
    // has reference type 0, which is neither, so its id 3 stays.
    const int want[] = {6, 8, 6, 8, 3};
    for (size_t i = 0; i < meta.size(); ++i)
        EXPECT_EQ(meta[i].getRefId(), want[i]) << i;
}

TEST(ASMRebuild, SnapshotMatching)
{
    // The rebuild makes default mount folders: under a product home of the test's own.
    TempDir home;
    // Set here without a production mount directory; the default folders then derive from the
    // install directory given in the next line.
    MemoryConfigStore config;
    config.set("Platform", "dInstallDirectory", home.path());
    // A layout of one disk volume 10 with a stored snapshot of id a_snapId.
    auto layoutWith = [](int a_snapId) {
        SMVolSnapInfo disks = diskRecord();
        // The snapshot and its map get the same id, otherwise the stored layout would hold a map
        // that leads to no snapshot.
        disks.snapListBegin()->setSMSnapId(a_snapId);
        disks.volSnapMapListBegin()->setSMSnapId(a_snapId);
        SMVolSnapInfo holder = job({asmVolume(4, "+ARCH")});
        std::list<ASMDiskGroup> none;
        std::list<int> unused;
        KXSOASM::StoreOSLVMMetaData(disks, holder, none, 4, OSLVM_DISCOVER, true, 0, unused, 77);
        // Returned by value, since the record that holds the entry ends with this lambda.
        return *layoutEntries(holder).front();
    };
    SMVolSnapInfo record = job({asmVolume(4, "+ARCH")});
    auto addSnap = [&](int a_id, int a_volumeId) {
        SMSnapInfo snap;
        snap.setSMSnapId(a_id);
        // Same device as in the stored layout, so a search by device finds both snapshots and has
        // to tell them apart by the volume their maps name.
        snap.setSnapSourceDevice("/dev/d0");
        record.addSnap(snap, false);
        SMVolSnapMapInfo map;
        map.setSMVolumeId(a_volumeId);
        map.setSMSnapId(a_id);
        record.addVolSnapMap(map, true);
    };
    addSnap(5, 9);  // same device, another volume's
    addSnap(6, 4);
    std::list<ASMDiskGroup> groups{groupOf(4, "ARCH")};
    {
        CaptureLog log(1);
        // A stored id of 0 cannot be looked up, so the device decides. Snapshot 5 comes first but
        // its map names volume 9, so it is passed over with a log line and snapshot 6 of volume 4
        // is taken.
        Rebuilt r = rebuild(record, layoutWith(0), 4, groups);
        ASSERT_EQ(r.record.numOfSnap(), 1);
        EXPECT_EQ(r.record.snapListBegin()->getSMSnapId(), 6);
        EXPECT_EQ(r.record.volSnapMapListBegin()->getSMSnapId(), 6);
        EXPECT_TRUE(log.contains("Snap Id [5] belongs to different volume"));
    }
    struct Case {
        int storedId;
        const char* message;
    };
    // A positive id is looked up as it is: 7 does not exist, and the search does not fall back to
    // the device although 5 and 6 would match. The negative id goes by device, so that row needs
    // devices that differ.
    const Case kCases[] = {
        {7, "Unable to find the snap info for snap metadata id 7"},
        {-2, "Unable to find the snap info for snap metadata id -2"},
    };
    for (const Case& c : kCases) {
        SMMetaDataInfo entry = layoutWith(c.storedId);
        SMVolSnapInfo other = record;
        if (c.storedId < 0)
            for (auto s = other.snapListBegin(); s != other.snapListEnd(); ++s)
                s->setSnapSourceDevice("/dev/elsewhere");
        try {
            rebuild(other, entry, 4, groups);
            ADD_FAILURE() << c.storedId;
        } catch (const KxException& e) {
            EXPECT_EQ(e.getMessage(), c.message);
        }
    }
    // Every device match belongs to another volume.
    SMVolSnapInfo foreign = record;
    // Maps stand in the order they were added, so index 1 is the one of snapshot 6. With it moved
    // to volume 9, both snapshots on /dev/d0 belong to another volume.
    foreign.volSnapMapListBegin()[1].setSMVolumeId(9);
    try {
        rebuild(foreign, layoutWith(0), 4, groups);
        ADD_FAILURE();
    } catch (const KxException& e) {
        EXPECT_EQ(e.getMessage(), "Unable to match snap info for snap snap metadata id 0");
    }
}

TEST(ASMRebuild, BadInput)
{
    SMVolSnapInfo disks = diskRecord();
    SMVolSnapInfo record = job({asmVolume(4, "+ARCH")});
    // Gives the job the snapshot that the layout will refer to, with the same id 30 and device.
    SMSnapInfo snap = *disks.snapListBegin();
    record.addSnap(snap, false);
    // Serves twice: the store accepts an empty group list, but the rebuild further down needs a
    // group for volume 4 and has to throw.
    std::list<ASMDiskGroup> none;
    std::list<int> unused;
    KXSOASM::StoreOSLVMMetaData(disks, record, none, 4, OSLVM_DISCOVER, true, 0, unused, 77);
    const SMMetaDataInfo entry = *layoutEntries(record).front();

    // No disk-group entry: raised before anything is added.
    {
        // Declared outside the try block so that the outputs can still be examined after the
        // exception.
        Rebuilt r;
        try {
            KXSOASM::RebuildOSLVMVolSnapInfo(record, entry, *record.findVolume(4), none, OSLVM_UNMOUNT, false,
                                             r.record, r.volumeMap, r.originMap, 77);
            ADD_FAILURE();
        } catch (const KxException& e) {
            EXPECT_EQ(e.getMessage(), "Unable to find the ASMDiskGroup Info corresponding to this ASM volume Id - 4");
        }
        EXPECT_TRUE(r.volumeMap.empty());
        EXPECT_TRUE(r.originMap.empty());
        EXPECT_EQ(r.record.numOfVolume(), 0);
    }
    // A layout cut off inside a value: what was read before it, nothing past it.
    const std::string text = entry.getMetaData();
    // Keeps the opening tag and "/dev/" of the value "/dev/d0", so the text ends in the middle of
    // the path with no closing tag. The snapshots and maps of the layout lie behind this point and
    // must not appear in the result.
    const size_t cut = text.find("<AsmDevicePath>") + std::string("<AsmDevicePath>/dev/").size();
    SMMetaDataInfo truncated = entry;
    truncated.setMetaData(text.substr(0, cut));
    std::list<ASMDiskGroup> groups{groupOf(4, "ARCH")};
    Rebuilt r = rebuild(record, truncated, 4, groups, OSLVM_UNMOUNT);
    EXPECT_EQ(r.record.numOfSnap(), 0);
    EXPECT_EQ(r.record.numOfVolSnapMap(), 0);
}

// --- disk paths, the disk-group map and mount folders -------------------------

TEST(ASMDisk, SetActualDevicePath)
{
    struct Case {
        // Selects how the path is formed: kind 2 keeps the part of the device path below the
        // source path, kinds 0 and 1 keep its last component.
        int kind;
        const char* device;
        const char* source;
        const char* mount;
        int result;
        const char* want;
    };
    // For kind 2, "/u01/asm/d1" below "/u01" leaves "/asm/d1", which gives "/srv/m/asm/d1";
    // trailing slashes do not double. With nothing left below the source, or no source at all, the
    // folder itself is the result. A device without a slash has no component to take, so the call
    // returns -1 with the folder unchanged but for its slash.
    const Case kCases[] = {
        {2, "/u01/asm/d1", "/u01", "/srv/m", 0, "/srv/m/asm/d1"},
        {2, "/u01/asm/d1", "/u01/", "/srv/m/", 0, "/srv/m/asm/d1"},
        {2, "/u01", "/u01", "/srv/m", 0, "/srv/m/"},
        {2, "/u01/asm/d1", "", "/srv/m", 0, "/srv/m/"},
        {1, "/dev/mapper/asm1", "/dev/mapper/asm1", "/mnt/snap", 0, "/mnt/snap/asm1"},
        {0, "/dev/raw/raw1", "", "/mnt/snap/", 0, "/mnt/snap/raw1"},
        {1, "asm1", "", "/mnt/snap", -1, "/mnt/snap/"},
    };
    for (const Case& c : kCases) {
        ASMDisk d = disk("D", c.device);
        d.m_rawDevice = c.kind;
        // Input and output at once: it holds the mount folder before the call and the full path of
        // the disk afterwards. Calling again on the same disk would append twice.
        d.m_snapMountPath = c.mount;
        EXPECT_EQ(d.setActualDevicePath(c.source), c.result) << c.device << " " << c.source;
        EXPECT_EQ(d.m_snapMountPath, c.want) << c.device << " " << c.source;
    }
}

TEST(ASMDiskGroupMap, FormsTheMapAndCreatesDefaultFolders)
{
    TempDir root;
    MemoryConfigStore config;
    config.set("Platform", "dProductionMountDirectory", root.path());
    SMVolSnapInfo record;
    SMVolumeInfo first = fsVolume(1, "/dev/asm/a1");
    // A disk-group name is not a usable folder, so this volume gets a default mount folder that
    // has to be created. The second volume has a real path, which is kept.
    first.setMountPath("+DATA");
    // Flags 0x3 are expected to give m_rawDevice 1 and the second volume's 0x1 to give 0, so bit
    // 0x2 makes the difference here.
    first.setVolumeFlagsEx(0x3);
    first.setArchFileId(12);
    record.addVolume(first, false);
    SMVolumeInfo second = fsVolume(2, "/dev/asm/a2");
    second.setMountPath("/mnt/x");
    second.setVolumeFlagsEx(0x1);
    record.addVolume(second, false);

    ASMDiskGroup g1 = groupOf(4, "DATA");
    g1.m_dataType = 1;
    // The second disk has no volume in the record. It must not stop the group from being used; its
    // volume index becomes -1.
    g1.m_disks = {disk("A1", "/dev/asm/a1"), disk("GONE", "/dev/asm/none")};
    ASMDiskGroup g2 = groupOf(4, "DATA2");
    // Same data type as the first group. The map keeps just the first group for a type, but the
    // disks of this one are still resolved in the list.
    g2.m_dataType = 1;
    g2.m_disks = {disk("A2", "/dev/asm/a2")};
    ASMDiskGroup empty = groupOf(5, "EMPTY");
    // A type of its own, so a group without disks that slipped into the map would raise the map
    // size to 2.
    empty.m_dataType = 4;
    std::list<ASMDiskGroup> groups{g1, g2, empty};
    ASMTypeDiskGroupMap map;
    OsLvmVolMap origin;
    KXSOASM::FormType2DiskgroupMap(nullptr, record, map, groups, origin, record, OSLVM_MOUNT, false, "", 0);

    ASSERT_EQ(map.size(), 1u);
    ASSERT_EQ(map[1].size(), 1u);
    EXPECT_EQ(map[1].front().m_dgName, "DATA");
    // Checked in the caller's list, because the call fills in the disks there; the copy inside the
    // map is checked separately below.
    const ASMDisk& a1 = groups.front().m_disks.front();
    const std::string folder = KXSnapOSUtil::getDefaultMountPath(first);
    EXPECT_TRUE(CRoPath::IsDirectory(folder.c_str()));
    EXPECT_EQ(a1.m_snapMountPath, folder + "/a1");
    EXPECT_EQ(a1.m_rawDevice, 1);
    EXPECT_EQ(a1.m_archFileId, 12);
    // Position of the matching volume in the record's list, not its id: 0 for volume 1 and 1 for
    // volume 2.
    EXPECT_EQ(a1.m_volumeIndex, 0);
    EXPECT_EQ(groups.front().m_disks.back().m_volumeIndex, -1);
    const ASMDisk& a2 = std::next(groups.begin())->m_disks.front();
    EXPECT_EQ(a2.m_snapMountPath, "/mnt/x/a2");
    EXPECT_EQ(a2.m_rawDevice, 0);
    EXPECT_EQ(a2.m_volumeIndex, 1);
    EXPECT_EQ(map[1].front().m_disks.front().m_snapMountPath, folder + "/a1");

    // Finish revert keeps the disk-group name as the mount path.
    std::list<ASMDiskGroup> again{g1};
    ASMTypeDiskGroupMap other;
    KXSOASM::FormType2DiskgroupMap(nullptr, record, other, again, origin, record, OSLVM_FINISH_REVERT, false, "", 0);
    EXPECT_EQ(again.front().m_disks.front().m_snapMountPath, "+DATA/a1");

    struct Failure {
        std::list<ASMDiskGroup> groups;
        bool emptyRecord;
        const char* message;
    };
    const Failure kFailures[] = {
        {{empty, groupOf(6, "NOMATCH")}, false, "unable to find device for any asm diskgroup"},
        {{g1}, true, "Empty volume list"},
    };
    for (const Failure& f : kFailures) {
        std::list<ASMDiskGroup> list = f.groups;
        // Gives the last group a device that no volume has. In the first row the other group has
        // no disks, so nothing matches; in the second the record has no volumes, and that is
        // reported before any search.
        list.back().m_disks = {disk("X", "/dev/nowhere")};
        SMVolSnapInfo searched = f.emptyRecord ? SMVolSnapInfo() : record;
        try {
            KXSOASM::FormType2DiskgroupMap(nullptr, searched, other, list, origin, record, OSLVM_MOUNT, false, "", 0);
            ADD_FAILURE() << f.message;
        } catch (const KxException& e) {
            EXPECT_EQ(e.getMessage(), f.message);
        }
    }
}

TEST(ASMMountFolder, TestCloneSuffix)
{
    TempDir root;
    MemoryConfigStore config;
    config.set("Platform", "dProductionMountDirectory", root.path());
    SMVolumeInfo volume = fsVolume(3, "/dev/a");
    const std::string base = KXSnapOSUtil::getDefaultMountPath(volume);
    // The sign is dropped, so -5 gives the suffix "_5". Zero still gets a suffix, while with the
    // flag false the number 9 is ignored.
    EXPECT_EQ(KXSOASM::GetAndCreateDefaultMountPath(volume, true, -5), base + "_5");
    EXPECT_TRUE(CRoPath::IsDirectory((base + "_5").c_str()));
    EXPECT_EQ(KXSOASM::GetAndCreateDefaultMountPath(volume, true, 0), base + "_0");
    EXPECT_EQ(KXSOASM::GetAndCreateDefaultMountPath(volume, false, 9), base);

}

TEST(ASMMountFolder, RemovesOnlyAnEmptyDefaultFolder)
{
    TempDir root;
    TempDir outside;
    MemoryConfigStore config;
    config.set("Platform", "dProductionMountDirectory", root.path());
    // Asked from the utility and not taken from the temporary path, since the default root may be
    // a folder below the configured directory.
    const std::string mountRoot = KXSnapOSUtil::getDefaultMountRoot();
    ::mkdir((outside.path() + "/SnapVolumeMounts-like").c_str(), 0755);
    // The folder made on disk and the mount path handed to the call are separate fields, as the
    // row that climbs out spells the same folder in another way.
    struct Case {
        const char* what;
        std::string folder;    // made before the call
        std::string mountPath; // the volume's
        const char* keep;      // "sRemoveAsmMountPath"
        bool withFile;
        bool removed;
        const char* line;
    };
    // Removal needs an empty folder that truly lies below the default root. The row that climbs
    // out starts with the root as text but leaves it through "/../../" and ends in the outside
    // folder, so a plain prefix comparison would wrongly accept it. It relies on both temporary
    // directories having the same parent.
    const Case kCases[] = {
        {"empty default", mountRoot + "/SnapMnt_a", mountRoot + "/SnapMnt_a", nullptr, false, true,
         "==removing mount folder"},
        {"configured to keep", mountRoot + "/SnapMnt_b", mountRoot + "/SnapMnt_b", "no", false, false, nullptr},
        {"name alone", outside.path() + "/SnapVolumeMounts-like", outside.path() + "/SnapVolumeMounts-like", nullptr,
         false, false, "is not a default mount folder"},
        {"climbs out", outside.path() + "/SnapVolumeMounts-like",
         mountRoot + "/../../" + outside.path().substr(outside.path().rfind('/') + 1) + "/SnapVolumeMounts-like",
         nullptr, false, false, "is not a default mount folder"},
        {"root itself", mountRoot, mountRoot, nullptr, false, false, "is not a default mount folder"},
        {"holds files", mountRoot + "/SnapMnt_c", mountRoot + "/SnapMnt_c", nullptr, true, false,
         "since the folder pre-existed before the mount"},
    };
    // Some folders exist before their row runs, such as the outside one, so the result of mkdir is
    // not checked.
    for (const Case& c : kCases) {
        ::mkdir(c.folder.c_str(), 0755);
        if (c.withFile)
            std::ofstream(c.folder + "/data") << "keep";
        // Written for every row, otherwise the "no" of one row would carry over to the next ones.
        config.set("~Korrin", "sRemoveAsmMountPath", c.keep ? c.keep : "yes");
        SMVolumeInfo volume = fsVolume(3, "/dev/a");
        volume.setMountPath(c.mountPath);
        CaptureLog log(2);
        KXSOASM::RemoveMountPathContents(volume, 77);
        // Looks at the folder on disk and not at the mount path, so the row with "/../../" is
        // checked at the place that would be hit.
        EXPECT_EQ(!CRoPath::Exists(c.folder.c_str()), c.removed) << c.what;
        // A refusal to remove is not enough if the contents were cleared first, so the file itself
        // must still be there.
        if (c.withFile) {
            EXPECT_TRUE(CRoPath::IsFile((c.folder + "/data").c_str())) << c.what;
        }
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line)) << c.what;
        }
    }
    // A folder that is gone already: nothing to say.
    SMVolumeInfo gone = fsVolume(3, "/dev/a");
    // The folder is not created before this call, so the removal finds nothing to do.
    gone.setMountPath(mountRoot + "/SnapMnt_gone");
    CaptureLog log(7);
    KXSOASM::RemoveMountPathContents(gone, 77);
    EXPECT_TRUE(log.texts().empty() || !log.contains("SnapMnt_gone"));
}
