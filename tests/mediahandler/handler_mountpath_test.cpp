/*
 * Checks the steps around a mount one at a time: vetting the user's path, building the mount path,
 * removing the folder afterwards, telling the volume monitor and recording the local initiator
 * name. Most tests bind a small job to the handler with bindJob, set the fields of its volumes,
 * call one handler method and read the outcome from the volume, the job, the handler's error code
 * and the log. The folders are real ones below root(), so the file system itself decides what
 * exists, what is a link and what is empty. Tests that need a live mount point borrow /proc and
 * skip without it.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "CRoPath.h"
#include "FakeMMSnapService.h"
#include "MountTestSupport.h"
#include "RecordingOSUtil.h"
#include "platform/mounts/KxMntTab.h"

// Declared by hand. C linkage carries no parameter or return types in the name, so a changed
// signature would still link; keep this line in step with the definition.
extern "C" bool CleanupSnapMounts();

namespace fs = std::filesystem;

namespace {

// --- checkMountPath ----------------------------------------------------------

class CheckMountPathTest : public MountTest {
protected:
    // Checks one user path on a one-volume job; the job's error code on the
    // volume is the answer (0: passed).
    int check(const std::string& a_path, int a_opSource = 0)
    {
        // A newly bound job for each path, so that no error code from an earlier check is read as
        // this one's.
        SMVolSnapInfo& job = bindJob(1);
        job.setOpSource(a_opSource);
        SMVolumeInfo& volume = *job.volumeListBegin();
        volume.setMountPathFlag(true);
        volume.setMountPath(a_path);
        bool ok = m_handler->checkMountPath();
        // Success and a zero code on the volume must go together. On failure the handler has to
        // report the same code as the volume; on success its own code is not compared, and the
        // second check is 0 against 0.
        EXPECT_EQ(ok, volume.getErrorCode() == 0) << a_path;
        EXPECT_EQ(ok ? 0 : volume.getErrorCode(), ok ? 0 : m_handler->getErrCode()) << a_path;
        return volume.getErrorCode();
    }
};

TEST_F(CheckMountPathTest, BackslashesAreStoredAsSlashesBeforeTheCheck)
{
    SMVolSnapInfo& job = bindJob(1);
    job.volumeListBegin()->setMountPathFlag(true);
    job.volumeListBegin()->setMountPath(root() + "\\snap1");
    EXPECT_TRUE(m_handler->checkMountPath());
    EXPECT_EQ(job.volumeListBegin()->getMountPath(), root() + "/snap1");
    // Here the order matters: taken as it stands, "/mnt\snap1" has the root as its parent and
    // would be refused with 60429. With the slash in place the parent is /mnt, and the path
    // passes.
    if (CRoPath::IsDirectory("/mnt")) {
        job.volumeListBegin()->setMountPath("/mnt\\snap1");
        EXPECT_TRUE(m_handler->checkMountPath());
        EXPECT_EQ(job.volumeListBegin()->getMountPath(), "/mnt/snap1");
    }
}

TEST_F(CheckMountPathTest, EachRuleGivesItsCode)
{
    const std::string install = root() + "/install";
    // installX, other and the link must exist, or their cases would stop at the missing parent,
    // 60429, and not reach the rule they are meant for.
    fs::create_directories(root() + "/installX");
    fs::create_directories(root() + "/other");
    fs::create_symlink(install, root() + "/link");
    struct Case {
        std::string path;
        int opSource;
        int code;
    };
    // The pairs with source 0 and 1 show the order of the rules. The install folder is refused
    // with 60426 for either source, while "/snap1" gives 60429 for source 0 and passes for source
    // 1.
    const Case kCases[] = {
        {root() + "/snap1", 0, 0},
        {install + "/snap", 0, 60426},
        {install, 0, 60426},
        {root() + "/installX/snap", 0, 0},             // a longer name is another folder
        {root() + "/other/../install/snap", 0, 60426},  // ".." does not hide it
        {root() + "/link/snap", 0, 60426},              // nor a symbolic link
        {install + "/snap", 1, 60426},                  // whatever the source
        {"/snap1", 1, 0},                               // source 1 skips the other rules
        {"snap1", 0, 60429},                            // no parent
        {"/snap1", 0, 60429},                           // the root as parent
        {root() + "/missing/snap1", 0, 60429},
        {"./snap1", 0, 60427},
        {"/proc/snap1", 0, 60428},
        {"", 0, 60425},
    };
    for (const Case& c : kCases) {
        m_log.clear();
        EXPECT_EQ(check(c.path, c.opSource), c.code) << c.path << " source " << c.opSource;
    }
}

TEST_F(CheckMountPathTest, ARootParentIsReportedAsRootOrEmpty)
{
    EXPECT_EQ(check("/snap1"), 60429);
    // For "/snap1" the text before the last slash is empty, so the log shows the parent as [] and
    // not as [/].
    EXPECT_TRUE(m_log.contains("Parent [] of given MountPath [/snap1] for Volume [1] is either root or empty."));
    EXPECT_EQ(levelOf(m_log, "is either root or empty."), -1);
}

TEST_F(CheckMountPathTest, AFailureResetsTheMountDetails)
{
    SMVolSnapInfo& job = bindJob(2);
    auto second = job.volumeListBegin() + 1;
    // Set on the first volume, which has no fault of its own. The second one's bad path must clear
    // it all the same, as the reset covers the whole job, while the second keeps its error code.
    job.volumeListBegin()->setMountDevice("/dev/sdq");
    second->setMountPathFlag(true);
    second->setMountPath(root() + "/install/x");
    EXPECT_FALSE(m_handler->checkMountPath());
    EXPECT_EQ(job.volumeListBegin()->getMountDevice(), "");
    EXPECT_EQ(second->getErrorCode(), 60426);
    EXPECT_TRUE(m_log.contains("is using Brevanti installation directory"));
}

// --- getVolumeMountPath ------------------------------------------------------

class MountPathTest : public MountTest {
protected:
    SMVolSnapInfo& job7()
    {
        SMVolSnapInfo& job = bindJob(1);
        SMVolumeInfo& volume = *job.volumeListBegin();
        volume.setTesselId(2);
        volume.setArchFileId(11);
        volume.setCopyId(1);
        // An id other than bindJob's 1, so that the last part of the folder name, _7, can be told
        // from the other parts that are 1.
        volume.setSMVolumeId(7);
        return job;
    }
    // Builds the paths again from the first multi-host step.
    bool build()
    {
        // Needed before each build, since a test may build several times on one job.
        m_job.setRemoteOp(static_cast<MMSMRemoteOpType>(0));
        m_job.setRemoteOpStatus(SM_ROS_BEGIN);
        return m_handler->getVolumeMountPath();
    }
};

TEST_F(MountPathTest, AGeneratedFolderIsMadeUnderTheConfiguredRoot)
{
    SMVolSnapInfo& job = job7();
    EXPECT_TRUE(build());
    const std::string expected = root() + "/SnapVolumeMounts/SnapMnt_1_2_11_1_7";
    EXPECT_EQ(job.volumeListBegin()->getMountPath(), expected);
    EXPECT_TRUE(CRoPath::IsDirectory(expected.c_str()));
    EXPECT_TRUE(m_log.contains("Mount Point [" + expected + "] for Volume [7] created."));

    // A second build reuses the folder.
    m_log.clear();
    EXPECT_TRUE(build());
    EXPECT_TRUE(m_log.contains("directory:" + expected + ": exists"));
}

TEST_F(MountPathTest, AMissingConfiguredRootFallsBackToTheRegisteredFolder)
{
    // This folder is never made, so the configured value is present but unusable, and the path
    // must come out below root()/registered.
    m_home.store().set("Pellam", "sSnapMountDir", root() + "/nowhere");
    SMVolSnapInfo& job = job7();
    EXPECT_TRUE(build());
    EXPECT_TRUE(m_log.contains("Snap Mount Path Reg key [sSnapMountDir] is specified but value of reg key is invalid "
                               "or empty. Using default path for mount"));
    EXPECT_EQ(job.volumeListBegin()->getMountPath(), root() + "/registered/SnapVolumeMounts/SnapMnt_1_2_11_1_7");
}

TEST_F(MountPathTest, TheFormsOfThePath)
{
    SMVolSnapInfo& job = job7();
    // With this action flag the mount volume id is added to the name, so volume 7 with mount
    // volume id 9 ends in _7_9.
    job.setSnapActionFlags(0x40000000);
    job.volumeListBegin()->setMountVolumeId(9);
    EXPECT_TRUE(build());
    EXPECT_EQ(job.volumeListBegin()->getMountPath(), root() + "/SnapVolumeMounts/SnapMnt_1_2_11_1_7_9");

    // A UNC volume takes the path its snapshot's descriptor carries; no folder is made.
    job.setSnapActionFlags(0);
    // Volume flag 0x8000 marks the UNC volume. Its path is found by going from the volume through
    // the map to the snapshot, so the map has to name volume 7 and snapshot 1 has to exist; job7
    // changed the id on the volume only.
    job.volumeListBegin()->setVolumeFlags(0x8000);
    job.snapListBegin()->setSMSnapId(1);
    (job.volSnapMapListBegin())->setSMVolumeId(7);
    // The lunuuid field is the one used. Its text \\filer\share, doubled here for the C++ literal,
    // comes out as //filer/share.
    job.snapListBegin()->setSnapDevice("{type:cifs,lunuuid:\\\\filer\\share,x:1}");
    EXPECT_TRUE(build());
    EXPECT_EQ(job.volumeListBegin()->getMountPath(), "//filer/share");

    // No path can be read from this text. The step must then fail with 60416 and not fall back to
    // a generated folder.
    job.snapListBegin()->setSnapDevice("not-a-descriptor");
    EXPECT_FALSE(build());
    EXPECT_EQ(m_handler->getErrCode(), 60416);
    EXPECT_EQ(job.getStatus(), 60409);
}

TEST_F(MountPathTest, APathLongerThanTheBoundIsRefusedNotCut)
{
    SMVolSnapInfo& job = job7();
    // A path cut to fit would name some other folder, so the volume must still hold the full text
    // after the refusal.
    const std::string user = root() + "/" + std::string(1100, 'a');
    job.volumeListBegin()->setMountPathFlag(true);
    job.volumeListBegin()->setMountPath(user);
    EXPECT_FALSE(build());
    EXPECT_EQ(m_handler->getErrCode(), 60416);
    EXPECT_EQ(job.getStatus(), 60409);
    EXPECT_EQ(job.volumeListBegin()->getMountPath(), user);
}

TEST_F(MountPathTest, AFolderThatCannotBeMadeFailsTheStep)
{
    SMVolSnapInfo& job = job7();
    // A regular file stands where a parent folder is needed. Making a folder below it fails for
    // root too, which a permission-based set-up would not ensure.
    std::ofstream(root() + "/file") << "x";
    job.volumeListBegin()->setMountPathFlag(true);
    job.volumeListBegin()->setMountPath(root() + "/file/below");
    EXPECT_FALSE(build());
    EXPECT_EQ(m_handler->getErrCode(), 60416);
    EXPECT_TRUE(m_log.contains("Creating Mount Point [" + root() + "/file/below] for Volume [7] failed, error="));
}

// --- removeMountPathFolder -----------------------------------------------------

TEST_F(MountTest, FolderRemovalKeepsWhatItMust)
{
    SMVolSnapInfo& job = bindJob(1, SM_OP_UNMOUNT);
    SMVolumeInfo& volume = *job.volumeListBegin();
    // Fills all three mount fields before each removal, so that finding them empty afterwards
    // proves they were cleared.
    auto mountAt = [&](const std::string& a_path) {
        volume.setMountPath(a_path);
        volume.setMountDevice("/dev/sdx");
        volume.setMountGUID("guid");
    };

    // Gone already: success, fields cleared.
    mountAt(root() + "/gone");
    EXPECT_TRUE(m_handler->removeMountPathFolder(volume));
    EXPECT_EQ(volume.getMountPath(), "");
    EXPECT_EQ(volume.getMountDevice(), "");
    EXPECT_EQ(volume.getMountGUID(), "");

    // Made by the mount: removed.
    fs::create_directories(root() + "/made");
    mountAt(root() + "/made");
    EXPECT_TRUE(m_handler->removeMountPathFolder(volume));
    EXPECT_FALSE(fs::exists(root() + "/made"));

    // Holding files: kept, success.
    fs::create_directories(root() + "/full");
    // The file makes the folder removal fail as not empty. That counts as success: the data stays,
    // and only the record of the mount is cleared.
    std::ofstream(root() + "/full/data") << "x";
    mountAt(root() + "/full");
    EXPECT_TRUE(m_handler->removeMountPathFolder(volume));
    EXPECT_TRUE(fs::exists(root() + "/full/data"));
    EXPECT_TRUE(m_log.contains("Ignoring EEXIST/ENOTEMPTY error"));
    EXPECT_EQ(volume.getMountPath(), "");

    // Volume flag 0x100: the folder stays, the flag goes.
    fs::create_directories(root() + "/kept");
    mountAt(root() + "/kept");
    // Flag 0x100 holds for one removal only. From 0x101 just that bit is taken away, which leaves
    // 0x1, so the other flags must survive.
    volume.setVolumeFlags(0x101);
    EXPECT_TRUE(m_handler->removeMountPathFolder(volume));
    EXPECT_TRUE(fs::exists(root() + "/kept"));
    EXPECT_EQ(volume.getVolumeFlags(), 0x1);
    // None of the four removals above may have left a failure on the job.
    EXPECT_EQ(job.getStatus(), 0);
}

TEST_F(MountTest, AFolderThatIsStillAMountPointIsNotGivenUp)
{
    if (!CRoPath::IsMountPoint("/proc"))
        GTEST_SKIP() << "/proc is not a mount point on this host";
    SMVolSnapInfo& job = bindJob(1, SM_OP_UNMOUNT);
    SMVolumeInfo& volume = *job.volumeListBegin();
    volume.setMountPath("/proc");
    // Unlike a folder that holds files, a live mount is a failure: volume status 78, handler code
    // 60417, job status 60410. The path stays on the volume, so the record of where it is mounted
    // is not lost.
    EXPECT_FALSE(m_handler->removeMountPathFolder(volume));
    EXPECT_EQ(volume.getMountStatus(), 78);
    EXPECT_EQ(m_handler->getErrCode(), 60417);
    EXPECT_EQ(job.getStatus(), 60410);
    EXPECT_EQ(volume.getMountPath(), "/proc");
    EXPECT_TRUE(m_log.contains("Removing Mount folder [/proc] for VolumeId [1] failed, error="));
}

// The mount table names the folder and the device by their real paths: a
// mount path through a link, or a device named by a link, is still the
// snapshot's mount.
class TableOfMounts : public MountTableSource {
public:
    TableOfMounts() : m_use(*this) {}
    // Replaces whatever the caller's list held and reports a good read.
    bool read(std::vector<KxMntEntry>& a_entries) override
    {
        a_entries = entries;
        return true;
    }
    std::vector<KxMntEntry> entries;

private:
    // Puts this table in use for as long as the object lives. It is declared after entries and so
    // destroyed first, which means the table is withdrawn before its entries go.
    ScopedMountTableSource m_use;
};

TEST_F(MountTest, TheSnapshotIsFoundOnItsFolderUnderAnyOfItsNames)
{
    if (!CRoPath::IsMountPoint("/proc"))
        GTEST_SKIP() << "/proc is not a mount point on this host";
    TableOfMounts table;
    // The folder is a real mount point, but the device on it comes from this table: /dev/null on
    // /proc. The test can thus choose what counts as the snapshot's device without mounting
    // anything.
    table.entries = {{"/dev/root-disk", "/", "ext4", ""}, {"/dev/null", "/proc", "proc", ""}};
    fs::create_directories(root());
    fs::create_directory_symlink("/proc", root() + "/linked");
    fs::create_symlink("/dev/null", root() + "/device");
    struct Case {
        std::string path, device;
    };
    // Each case hides one of the two names behind a link. Compared as plain text neither would
    // match the table, the snapshot would seem to have left, and the call would wrongly succeed.
    const Case kCases[] = {
        {root() + "/linked", "/dev/null"},  // the path through a link
        {"/proc", root() + "/device"},      // the device by a link
    };
    for (const Case& c : kCases) {
        SMVolSnapInfo& job = bindJob(1, SM_OP_UNMOUNT);
        SMVolumeInfo& volume = *job.volumeListBegin();
        volume.setMountPath(c.path);
        volume.setMountDevice(c.device);
        EXPECT_FALSE(m_handler->removeMountPathFolder(volume)) << c.path << " " << c.device;
        EXPECT_EQ(m_handler->getErrCode(), 60417) << c.path;
        EXPECT_EQ(volume.getMountPath(), c.path);
    }
    // Nothing may have been removed through the link either.
    EXPECT_TRUE(fs::exists("/proc/self"));
}

TEST_F(MountTest, ExcludedVolumesKeepTheirFolders)
{
    SMVolSnapInfo& job = bindJob(1, SM_OP_UNMOUNT);
    SMVolumeInfo& volume = *job.volumeListBegin();
    fs::create_directories(root() + "/unc");
    volume.setMountPath(root() + "/unc");
    volume.setVolumeFlags(0x8000);
    EXPECT_TRUE(m_handler->removeMountPathFolder(volume));
    EXPECT_TRUE(fs::exists(root() + "/unc"));
    // The volume is skipped and not cleaned: the answer is true, yet the path stays on it, whereas
    // a normal removal clears it. The second half relies on that and uses the same path again.
    EXPECT_EQ(volume.getMountPath(), root() + "/unc");

    // Without the flag only the direct replication setting can be what keeps the folder.
    volume.setVolumeFlags(0);
    job.setLiveSyncDirect(true);
    EXPECT_TRUE(m_handler->removeMountPathFolder(volume));
    EXPECT_TRUE(fs::exists(root() + "/unc"));
    EXPECT_TRUE(m_log.contains("Direct replication type volume detected, skipping mount path removal."));
}

TEST_F(MountTest, CleanupSnapMountsAnswersWhetherTheRegisteredFolderIsEmpty)
{
    EXPECT_TRUE(CleanupSnapMounts());
    // An output stream makes the file but no folders, so the registered folder has to be there
    // still after the first call, which found it empty.
    std::ofstream(root() + "/registered/SnapVolumeMounts/left") << "x";
    EXPECT_FALSE(CleanupSnapMounts());
    EXPECT_TRUE(m_log.contains("Mount folder for Quillet [" + root() + "/registered/SnapVolumeMounts] is not empty"));
    EXPECT_TRUE(fs::exists(root() + "/registered/SnapVolumeMounts/left"));
}

// --- volume monitor ---------------------------------------------------------------

TEST_F(MountTest, TheMonitorHearsOfEveryVolumeAndOfTheMountedOnes)
{
    placeMonitor();
    SMVolSnapInfo& job = bindJob(2);
    job.volumeListBegin()->setMountPath("/m/1");
    (job.volumeListBegin() + 1)->setMountPath("/m/2");
    // Only the first volume is at 59, so action 1 goes out for it alone. Action 0 goes out for
    // both and action 3 for neither, which makes three calls in all.
    job.volumeListBegin()->setMountStatus(59);
    EXPECT_TRUE(m_handler->configureDCMonitor(0));
    EXPECT_TRUE(m_handler->configureDCMonitor(1));
    EXPECT_TRUE(m_handler->configureDCMonitor(3));
    TestMonitorControl& monitor = testMonitor();
    EXPECT_EQ(monitor.count(0), 2);
    EXPECT_EQ(monitor.count(1), 1);
    EXPECT_EQ(monitor.count(3), 0);
    ASSERT_EQ(monitor.calls.size(), 3u);
    // Calls 0 and 1 are action 0 for the two volumes, so index 2 is the single action 1 call, for
    // volume 1.
    EXPECT_EQ(monitor.calls[2].volumeId, 1);
    EXPECT_EQ(monitor.calls[2].mountPath, "/m/1");
    EXPECT_EQ(monitor.calls[2].jobId, 5);
    EXPECT_EQ(monitor.calls[2].focus, "Instance001");
}

TEST_F(MountTest, AFailingMonitorCallIsLoggedAndTheNextVolumeStillSent)
{
    placeMonitor();
    SMVolSnapInfo& job = bindJob(2);
    job.volumeListBegin()->setMountPath("/m/1");
    // Volume 1 is sent first and fails with 5. The count of 2 shows that volume 2 still followed,
    // and the result stays true because the monitor's failure does not fail the job.
    testMonitor().failVolumeId = 1;
    testMonitor().failResult = 5;
    EXPECT_TRUE(m_handler->configureDCMonitor(2));
    EXPECT_EQ(testMonitor().count(2), 2);
    EXPECT_TRUE(m_log.contains("Failed to exclude path '/m/1' for volume 1, error=5"));
}

TEST_F(MountTest, TheMonitorIsLoadedOnceAndOnlyFromTheLibraryFolder)
{
    // Only the binding matters here: it gives the handler the one volume that is sent on each
    // call.
    SMVolSnapInfo& job = bindJob(1);
    (void)job;
    // Not in the library folder: the search path is not asked.
    EXPECT_TRUE(m_handler->configureDCMonitor(0));
    EXPECT_TRUE(m_log.contains("Failed to load library '" + monitorPath() + "', error="));
    EXPECT_EQ(levelOf(m_log, "Skipping configuration of DC Monitor."), -1);
    EXPECT_EQ(testMonitor().count(0), 0);

    // The failed load above must not be remembered, so the library is found once it is in place.
    placeMonitor();
    EXPECT_TRUE(m_handler->configureDCMonitor(0));
    // With the file gone, only a library kept loaded can answer the next call. One volume and two
    // calls that reached the monitor make the count of 2.
    fs::remove(monitorPath());
    m_log.clear();
    EXPECT_TRUE(m_handler->configureDCMonitor(0));
    EXPECT_FALSE(m_log.contains("Failed to load library"));
    EXPECT_EQ(testMonitor().count(0), 2);
}

// --- local initiator name -----------------------------------------------------------

class InitiatorOSUtil : public RecordingOSUtil {
public:
    std::string name;
    bool getiSCSIInitiatorNodeName(const char*, char* a_buffer, short& a_length) override
    {
        // An empty name plays a host without an initiator.
        if (name.empty())
            return false;
        // a_length is the size of the buffer, so a longer name is cut and still ends in a null.
        std::snprintf(a_buffer, a_length, "%s", name.c_str());
        return true;
    }
};

TEST(LocalIQN, IsRecordedOnceAsJobMetadata)
{
    CaptureLog log;
    InitiatorOSUtil host;
    SMVolSnapInfo job = makeJob(5, 53);
    EvEvent logger(5);
    int jobId = 5;

    // No name is set yet. That is a warning only, and no empty entry may be left on the job, as it
    // would later pass for a name already recorded.
    RIRISnapHandlerInternal::findAndSetLocalIQN(&job, &host, &logger, jobId);
    EXPECT_TRUE(log.contains("Warning, failed to get local IQN"));
    EXPECT_EQ(job.numOfMetaData(), 0);

    host.name = "iqn.1994-05.com.example:host1";
    RIRISnapHandlerInternal::findAndSetLocalIQN(&job, &host, &logger, jobId);
    std::string text;
    ASSERT_TRUE(job.getMetaData(4, 0, 113, text));
    EXPECT_EQ(text, host.name);
    EXPECT_EQ(job.metaDataListBegin()->getDbOpMode(), SM_DBOP_TRANSIENT);
    EXPECT_TRUE(log.contains("Got local IQN [iqn.1994-05.com.example:host1]for Pseudo Block Device SCSI Server Mount"));

    // The host now gives another name, but the first one recorded wins: there is still one entry,
    // and the log quotes the old value.
    host.name = "iqn.other";
    RIRISnapHandlerInternal::findAndSetLocalIQN(&job, &host, &logger, jobId);
    EXPECT_EQ(job.numOfMetaData(), 1);
    EXPECT_TRUE(log.contains("Local IQN Metadata already set as [iqn.1994-05.com.example:host1]"));
}

} // namespace
