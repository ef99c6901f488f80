/*
 * Exercises KXSOASM::updateSnapAndMetaData, which carries the listed volumes from a source job
 * into a target job together with their maps, snapshots and metadata. Each test builds a fresh
 * source, sometimes adds a broken map, runs the update and then checks ids, order and counts in
 * the target. The maps drive the work: a listed volume that has none brings nothing over. Control
 * hosts and engines are added after the maps, whichever volumes are listed, so a failure on a map
 * leaves them out.
 */
#include <gtest/gtest.h>

#include <list>

#include "KXSOASM.h"
#include "KxException.h"
#include "SMControlHostInfo.h"
#include "SMMetaDataInfo.h"
#include "SMSnapInfo.h"
#include "SMSnapShotEngineInfo.h"
#include "SMVolSnapInfo.h"
#include "SMVolSnapMapInfo.h"
#include "SMVolumeInfo.h"

namespace {

SMVolumeInfo volume(int a_id, const std::string& a_path)
{
    SMVolumeInfo v;
    v.setSMVolumeId(a_id);
    v.setSourcePath(a_path);
    return v;
}

SMSnapInfo snap(int a_id, const std::string& a_device)
{
    SMSnapInfo s;
    s.setSMSnapId(a_id);
    s.setSnapSourceDevice(a_device);
    return s;
}

// The type is fixed at 3, so entries differ in what they refer to: reference type 1 is a volume, 2
// a snapshot.
SMMetaDataInfo meta(int a_id, int a_refType, int a_refId, const std::string& a_text)
{
    SMMetaDataInfo m;
    m.setMetaDataId(a_id);
    m.setMetaDataType(3);
    m.setRefType(a_refType);
    m.setRefId(a_refId);
    m.setMetaData(a_text);
    return m;
}

// A metadata id of 0 means the map has none, and the update then looks nothing up for it.
SMVolSnapMapInfo map(int a_id, int a_volume, int a_snap, int a_meta)
{
    SMVolSnapMapInfo m;
    m.setSMVolSnapMapId(a_id);
    m.setSMVolumeId(a_volume);
    m.setSMSnapId(a_snap);
    m.setMetaDataId(a_meta);
    return m;
}

// Volume 1 has three maps (snapshots 10, 11, 12; map metadata 50 on the
// first two); volume 2 has none; two control hosts and engines.
SMVolSnapInfo source()
{
    SMVolSnapInfo job;
    job.addVolume(volume(1, "/dev/sdb"), false);
    job.addVolume(volume(2, "/dev/sdc"), false);
    for (int id : {10, 11, 12})
        job.addSnap(snap(id, "/dev/snap" + std::to_string(id)), false);
    job.addMetaData(meta(40, 1, 1, "volume 1"), false);
    job.addMetaData(meta(41, 2, 11, "snap 11"), false);
    job.addMetaData(meta(42, 1, 2, "volume 2"), false);
    // Refers to no volume or snapshot, so it can be reached only through the metadata id held by
    // maps 100 and 101.
    job.addMetaData(meta(50, 0, 0, "map"), false);
    // Placed after entry 50 on purpose: the target must still receive 43 before 50, because a
    // snapshot's metadata is carried ahead of its map's.
    job.addMetaData(meta(43, 2, 10, "snap 10"), false);
    job.addVolSnapMap(map(100, 1, 10, 50), false);
    job.addVolSnapMap(map(101, 1, 11, 50), false);
    job.addVolSnapMap(map(102, 1, 12, 0), false);
    for (int id : {7, 8}) {
        SMControlHostInfo host;
        host.setControlHostId(id);
        job.addControlHost(host);
        SMSnapShotEngineInfo engine;
        engine.setSnapShotEngineId(id);
        job.addSnapShotEngine(engine);
    }
    return job;
}

// Calls the given getter on each element and keeps the list order, so the comparisons check
// position as well as content.
template <class It, class Get>
std::vector<int> ids(It a_begin, It a_end, Get a_get)
{
    std::vector<int> out;
    for (; a_begin != a_end; ++a_begin)
        out.push_back(((*a_begin).*a_get)());
    return out;
}

} // namespace

TEST(ASMUpdate, EmptyListAddsOnlyMissingHostsAndEngines)
{
    SMVolSnapInfo from = source();
    SMVolSnapInfo to;
    SMControlHostInfo host;
    host.setControlHostId(8);
    host.setSnapShotEngineName("target's own");
    to.addControlHost(host);
    EXPECT_EQ(KXSOASM::updateSnapAndMetaData({}, from, to, 1), 0);
    EXPECT_EQ(to.numOfVolume(), 0);
    EXPECT_EQ(to.numOfSnap(), 0);
    EXPECT_EQ(to.numOfMetaData(), 0);
    EXPECT_EQ(to.numOfVolSnapMap(), 0);
    // Host 8 was already in the target, so it keeps its place and its own engine name, and only 7
    // is appended. The engine list started empty and takes both in source order.
    EXPECT_EQ(ids(to.controlHostListBegin(), to.controlHostListEnd(), &SMControlHostInfo::getControlHostId),
              (std::vector<int>{8, 7}));
    EXPECT_EQ(to.controlHostListBegin()->getSnapShotEngineName(), "target's own");
    EXPECT_EQ(ids(to.snapEngineListBegin(), to.snapEngineListEnd(), &SMSnapShotEngineInfo::getSnapShotEngineId),
              (std::vector<int>{7, 8}));
}

TEST(ASMUpdate, VolumeWithThreeMapsIsCarriedOnce)
{
    SMVolSnapInfo from = source();
    SMVolSnapInfo to;
    // These three records share their identity with source records but hold old values. The update
    // must replace them where they stand instead of adding second copies.
    to.addVolume(volume(1, "/dev/old"), false);
    to.addSnap(snap(11, "/dev/old"), false);
    to.addVolSnapMap(map(999, 1, 12, 0), false);  // same identity as map 102
    KXSOASM::updateSnapAndMetaData({1, 2}, from, to, 1);

    EXPECT_EQ(ids(to.volumeListBegin(), to.volumeListEnd(), &SMVolumeInfo::getSMVolumeId), (std::vector<int>{1}));
    EXPECT_EQ(to.volumeListBegin()->getSourcePath(), "/dev/sdb");
    // Snapshot 11 keeps its first place with the new device path, then 10 and 12 are appended as
    // their maps are handled.
    EXPECT_EQ(ids(to.snapListBegin(), to.snapListEnd(), &SMSnapInfo::getSMSnapId), (std::vector<int>{11, 10, 12}));
    EXPECT_EQ(to.findSnap(11)->getSnapSourceDevice(), "/dev/snap11");
    // Volume metadata and snapshot metadata in source order, then the map's.
    EXPECT_EQ(ids(to.metaDataListBegin(), to.metaDataListEnd(), &SMMetaDataInfo::getMetaDataId),
              (std::vector<int>{40, 43, 50, 41}));
    EXPECT_EQ(ids(to.volSnapMapListBegin(), to.volSnapMapListEnd(), &SMVolSnapMapInfo::getSMVolSnapMapId),
              (std::vector<int>{102, 100, 101}));
    EXPECT_EQ(to.numOfControlHost(), 2);
}

TEST(ASMUpdate, MissingSnapshotFailsAfterTheEarlierMaps)
{
    SMVolSnapInfo from = source();
    // Snapshot 99 does not exist in the source, and this map comes after the three good ones of
    // volume 1.
    from.addVolSnapMap(map(103, 1, 99, 0), false);
    SMVolSnapInfo to;
    try {
        KXSOASM::updateSnapAndMetaData({1}, from, to, 1);
        FAIL() << "no exception";
    } catch (const KxException& e) {
        EXPECT_EQ(e.getMessage(), " Unable to find snap info - internal error");
        EXPECT_EQ(e.getErrno(), -1);
    }
    // Nothing is rolled back: the three earlier maps and their volume stay in the target. Callers
    // that catch the exception hold a partly updated job.
    EXPECT_EQ(to.numOfVolSnapMap(), 3);
    EXPECT_EQ(to.numOfVolume(), 1);
    EXPECT_EQ(to.numOfControlHost(), 0);
}

TEST(ASMUpdate, MissingVolumeOrMapMetadataFails)
{
    struct Case {
        void (*spoil)(SMVolSnapInfo&);
        const char* message;
    };
    // The first case gives volume 5 a map although the source has no such volume. In the second,
    // volume 5 has no maps and is passed over, so the update reaches volume 2, whose map names the
    // absent metadata 77.
    const Case kCases[] = {
        {[](SMVolSnapInfo& j) { j.addVolSnapMap(map(200, 5, 10, 0), false); },
         "Unable to find SMVolumeInfo volume id  -internal error "},
        {[](SMVolSnapInfo& j) { j.addVolSnapMap(map(200, 2, 10, 77), false); }, " Unable to find LVM metadata"},
    };
    for (const Case& c : kCases) {
        SMVolSnapInfo from = source();
        c.spoil(from);
        SMVolSnapInfo to;
        try {
            KXSOASM::updateSnapAndMetaData({5, 2}, from, to, 1);
            ADD_FAILURE() << c.message;
        } catch (const KxException& e) {
            EXPECT_EQ(e.getMessage(), c.message);
        }
        // Both lookups fail before the volume is added, so unlike a missing snapshot after good
        // maps, the target gets no volume.
        EXPECT_EQ(to.numOfVolume(), 0) << c.message;
    }
}

TEST(ASMUpdate, VolumeWithoutMapsIsNotCarried)
{
    SMVolSnapInfo from = source();
    SMVolSnapInfo to;
    // Volume 3 is not in the source at all, yet nothing is thrown, because a volume is looked up
    // only when a map refers to it. Volume 2 exists and has metadata 42, which is not carried
    // either.
    KXSOASM::updateSnapAndMetaData({2, 3}, from, to, 1);
    EXPECT_EQ(to.numOfVolume(), 0);
    EXPECT_EQ(to.numOfMetaData(), 0);
}

TEST(ASMUpdate, IdListedTwiceCarriesEqualValuesTwice)
{
    SMVolSnapInfo from = source();
    SMVolSnapInfo once;
    SMVolSnapInfo twice;
    KXSOASM::updateSnapAndMetaData({1}, from, once, 1);
    // The second pass over volume 1 finds every record already in the target and replaces it, so
    // the counts must equal those of a single pass.
    KXSOASM::updateSnapAndMetaData({1, 1}, from, twice, 1);
    EXPECT_EQ(twice.numOfVolume(), once.numOfVolume());
    EXPECT_EQ(twice.numOfSnap(), once.numOfSnap());
    EXPECT_EQ(twice.numOfMetaData(), once.numOfMetaData());
    EXPECT_EQ(twice.numOfVolSnapMap(), once.numOfVolSnapMap());
}
