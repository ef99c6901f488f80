/*
 * Loads a plug-in library at run time and lets it work on snapshots through KXSO::SnapInfo
 * pointers. The plug-in sees just the interface, yet its changes must arrive in the job that the
 * engine side holds.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CRoLibrary.h"
#include "CaptureLog.h"
#include "KXSOSnapInfo.h"
#include "SnapJob.h"

TEST(SnapInfoPlugin, PluginBuiltOnThePublicHeadersChangesTheJob)
{
    CaptureLog log;
    CRoLibrary library;
    std::string path = std::string(KXSNAP_TEST_PLUGIN_DIR) + "/libKxSnapInfoPlugin.so";
    ASSERT_FALSE(library.Load(path.c_str()).IsError());
    void* address = nullptr;
    ASSERT_FALSE(library.GetAddress("kxso_snapSnaps", address).IsError());
    ASSERT_NE(address, nullptr);
    // The cast is not checked by the compiler, so this signature must be kept the same as the
    // plug-in's exported function by hand.
    auto snapSnaps = reinterpret_cast<int (*)(KXSO::SnapInfo**, int)>(address);

    SMVolSnapInfo job;
    job.setJobId(77);
    for (int id : {4, 5, 6}) {
        SMSnapInfo snap = SnapJob::snap(id);
        snap.setSnapSourceDevice("/dev/src" + std::to_string(id));
        job.addSnap(snap, false);
    }
    // As the engine does: one object per snapshot, for one call.
    std::vector<std::unique_ptr<KXSO::SnapInfo>> objects;
    std::vector<KXSO::SnapInfo*> pointers;
    for (int id : {4, 5, 6, 99}) {
        objects.emplace_back(new KXSOSnapInfo(job, id, EvEvent(77)));
        pointers.push_back(objects.back().get());
    }
    EXPECT_EQ(snapSnaps(pointers.data(), static_cast<int>(pointers.size())), 2);  // 99 is no snapshot of the job
    // The objects are destroyed before the checks below, which shows that status, shadow copy id,
    // flags and metadata live in the job and not in the objects.
    objects.clear();

    for (int id : {4, 5, 6}) {
        SMSnapInfo& snap = SnapJob::snapOf(job, id);
        EXPECT_EQ(snap.getSnapStatus(), 97) << id;
        EXPECT_EQ(snap.getShadowCopyId(), "shadow-" + std::to_string(id));
        EXPECT_EQ(snap.getSnapFlagsEx(), 0x400);
        EXPECT_EQ(SnapJob::countMetaData(job, 2, id, 60), 1);
    }
    EXPECT_TRUE(log.contains("snapping /dev/src5"));
}
