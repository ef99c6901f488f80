#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../engine/EngineTestSupport.h"
#include "AnotherUsersNamespace.h"
#include "CaptureLog.h"
#include "KXSnapClientAPI.h"
#include "LoopHost.h"
#include "MemoryConfigStore.h"
#include "OwnUid.h"
#include "SMSnapInfo.h"
#include "SMSnapShotEngineInfo.h"
#include "SMVolSnapInfo.h"
#include "SMVolumeInfo.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "platform/logging/LogSink.h"
#include "platform/process/CommandRunner.h"

namespace {

const int kAppType = 29;  // a file system: the factory builds the UNIX utility
const int kClientId = 2;
// What a library without the snapshot unmount or the revert teardown answers.
const char* const kNotBuilt[] = {"is not in this build", "unmounting is not supported"};

bool exists(const std::string& a_path)
{
    struct stat info;
    return ::lstat(a_path.c_str(), &info) == 0;
}

std::vector<std::string> filesIn(const std::string& a_folder)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(a_folder, ignored))
        names.push_back(entry.path().filename().string());
    return names;
}

// One engine for the whole program: the local array store reads its engine
// file once per process, and the engine cache keeps what it loaded.
struct LoopEngine {
    LoopEngine() : id(freshEngineId())
    {
        std::ofstream(files.file("arrays.txt")) << "[[FILERS_START]]\n[[FILERS_END]]\n";
        std::ofstream(files.file("engines.txt"))
            << "[[ENGINES_START]]\n{" << id << ",Loop Image,Loop-image engine,KxSnapLoopImage,1.0,,0,0,0,0,0,0,0,0,0,,1}\n"
            << "[[ENGINES_END]]\n";
        std::ofstream(files.file("configs.xml")) << "<?xml version=\"1.0\"?>\n<SMConfigs>\n</SMConfigs>\n";
        std::ofstream(files.file("masterconfigs.xml"))
            << "<?xml version=\"1.0\"?>\n<SMMasterConfigs>\n</SMMasterConfigs>\n";
    }
    SMSnapShotEngineInfo record() const
    {
        SMSnapShotEngineInfo engine;
        engine.setSnapShotEngineId(id);
        engine.setSnapVendorName("Loop Image");
        engine.setSnapEngineName("Loop-image engine");
        engine.setSnapEngineDLL("KxSnapLoopImage");
        engine.setVersion("1.0");
        return engine;
    }

    int id;
    TempDir files;
    ScopedEnv env{{"TRELVO_LOCAL_MODE", "1"},
                  {"KXSNAP_ARRAY_DBFILE", files.file("arrays.txt").c_str()},
                  {"KXSNAP_ENGINE_DBFILE", files.file("engines.txt").c_str()},
                  {"KXSNAP_SM_MASTER_CONFIGS_FILE", files.file("masterconfigs.xml").c_str()},
                  {"KXSNAP_SM_CONFIGS_FILE", files.file("configs.xml").c_str()}};
};

LoopEngine& loopEngine()
{
    // Built before the store reads its files, so it goes after the store at exit.
    static LoopEngine kept;
    return kept;
}

// A source volume on a loop device and one snapshot job over it, run through
// the client interface with the central server's service in this process
// and the loop-image engine as the array. Everything below one folder, which
// the host releases on every way out.
class LoopImageJob : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
        if (!m_lacks.empty())
            GTEST_SKIP() << m_lacks;
        ASSERT_FALSE(m_host.folder().empty());
        loopEngine();  // the local array files, before the library reads them
        const std::string root = m_host.folder();
        m_images = m_host.mountPoint("images");
        const std::string home = m_host.mountPoint("home"), mounts = m_host.mountPoint("mounts");
        m_host.mountPoint("tmp");
        ASSERT_TRUE(std::filesystem::create_directories(home + "/Base"));
        std::error_code error;
        std::filesystem::create_symlink(KXSNAP_LOOP_IMAGE_ENGINE, home + "/Base/libKxSnapLoopImage.so", error);
        ASSERT_FALSE(error) << error.message();
        for (const auto& [section, key, value] : std::vector<std::tuple<std::string, std::string, std::string>>{
                 {"Platform", "bLocalSnapService", "1"},
                 {"Platform", "nPlatformType", "3"},
                 {"Platform", "dInstallDirectory", home},
                 {"Platform", "dBaseHomeDirectory", home + "/Base"},
                 {"Platform", "dHomeDirectory", home},
                 {"Platform", "dTempDirectory", root + "/tmp"},
                 {"Platform", "dProductionMountDirectory", mounts},
                 {"Platform", "dLockDirectory", root + "/locks"},
                 {"Platform", "sInstalledPackages", "1,1402"},
                 {"Pellam/", "dHOME", home},
                 {"~Korrin/LoopImageEngine", "dLoopImageFolder", m_images}})
            m_settings.set(section, key, value);

        std::string why;
        m_sourceImage = m_host.image("source.img", 64);
        ASSERT_FALSE(m_sourceImage.empty());
        ASSERT_TRUE(m_host.run({"mkfs.ext4", "-q", "-F", m_sourceImage}, &why)) << why;
        m_sourceDevice = m_host.attach(m_sourceImage, &why);
        ASSERT_FALSE(m_sourceDevice.empty()) << why;
        m_source = m_host.mountPoint("source");
        ASSERT_TRUE(m_host.run({"mount", "-t", "ext4", m_sourceDevice, m_source}, &why)) << why;
        writeFile("A");
    }

    void TearDown() override
    {
        if (!m_lacks.empty())
            return;
        if (HasFailure())
            for (const LogLine& line : m_captured.lines())
                if (line.level <= 1)
                    std::cerr << line.level << " " << line.function << ": " << line.text << "\n";
        std::string why;
        EXPECT_TRUE(m_host.release(&why)) << why;
        EXPECT_EQ(m_host.leftovers(), "");
    }

    void writeFile(const std::string& a_name)
    {
        std::ofstream(m_source + "/" + a_name) << "file " << a_name << "\n";
        ::sync();
    }

    SMVolSnapInfo job(int a_jobId) const
    {
        const LoopEngine& engine = loopEngine();
        SMVolSnapInfo record;
        record.setJobId(a_jobId);
        record.setTesselId(1);
        record.setArchFileId(1);
        record.setSourceClientId(kClientId);
        record.setSnapShotEngineId(engine.id);
        record.setOpMode(SM_OPMODE_HARDWARE_DBUPDATE);
        record.setOpSource(1);
        record.addSnapShotEngine(engine.record());
        SMVolumeInfo volume;
        volume.setSMVolumeId(1);
        volume.setSourceClientId(kClientId);
        volume.setMountHostId(kClientId);
        volume.setTesselId(1);
        volume.setJobId(a_jobId);
        volume.setCopyId(1);
        volume.setArchFileId(1);
        volume.setAppTypeId(kAppType);
        volume.setSourcePath(m_source);
        record.addVolume(volume, false);
        return record;
    }

    static int volumeStatus(const SMVolSnapInfo& a_job) { return a_job.volumeListBegin()->getMountStatus(); }

    // Runs one phase; false (with the reason as a failure) when it failed.
    bool phase(const char* a_name, const std::function<bool(SMVolSnapInfo&)>& a_run, SMVolSnapInfo& a_job,
               int a_status)
    {
        const bool ok = a_run(a_job);
        std::string text;
        const int code = m_client.getErrCodeAndStr(text);
        EXPECT_TRUE(ok) << a_name << ": " << code << " " << text << " / job " << a_job.getErrorCode() << " "
                        << a_job.getErrorString();
        EXPECT_EQ(volumeStatus(a_job), a_status) << a_name;
        return ok && volumeStatus(a_job) == a_status;
    }

    // True when the phase failed because this build lacks the host step.
    bool notBuilt(const SMVolSnapInfo& a_job)
    {
        std::string text;
        m_client.getErrCodeAndStr(text);
        text += "\n" + a_job.getErrorString();
        for (const char* refusal : kNotBuilt)
            if (text.find(refusal) != std::string::npos)
                return true;
        return false;
    }

    std::string m_lacks;
    LoopHost m_host;
    MemoryConfigStore m_settings;
    CaptureLog m_captured{2};
    KXSnapClientAPI m_client;
    std::string m_images, m_sourceImage, m_sourceDevice, m_source;
};

TEST_F(LoopImageJob, EveryPhaseRunsOnRealDevicesAndLeavesNothingBehind)
{
    SMVolSnapInfo record = job(4301);
    ASSERT_TRUE(phase("prepare", [&](SMVolSnapInfo& a) { return m_client.prepareVolumeSnaps(a); }, record, 11));
    ASSERT_TRUE(phase("create", [&](SMVolSnapInfo& a) { return m_client.createVolumeSnaps(a); }, record, 39));
    ASSERT_EQ(filesIn(m_images).size(), 1u);
    writeFile("B");  // after the snapshot: neither the snapshot nor the revert may show it
    ASSERT_TRUE(phase("mount", [&](SMVolSnapInfo& a) { return m_client.mountVolumes(a); }, record, 59));
    const std::string mounted = record.volumeListBegin()->getMountPath();
    const std::string snapDevice = record.snapListBegin()->getSnapDevice();
    ASSERT_FALSE(mounted.empty());
    EXPECT_TRUE(exists(mounted + "/A"));
    EXPECT_FALSE(exists(mounted + "/B"));

    const bool unmounted = m_client.unmountVolumes(record);
    if (!unmounted && notBuilt(record))
        GTEST_SKIP() << "snapshot unmount/revert not in this build: " << record.getErrorString();
    ASSERT_TRUE(unmounted) << record.getErrorString();
    EXPECT_EQ(volumeStatus(record), 79);
    EXPECT_FALSE(exists(mounted + "/A"));
    EXPECT_EQ(loopBackingFile(snapDevice), "") << "the unmap detached the snapshot's loop device";

    // What the test sees of each namespace before the revert's pass, so that
    // its look after can tell one whose mounts changed meanwhile.
    const MountsSeen seen;
    const bool reverted = m_client.revertVolumeSnaps(record);
    if (!reverted && notBuilt(record))
        GTEST_SKIP() << "snapshot unmount/revert not in this build: " << record.getErrorString();
    if (!reverted && record.getErrorString().find(", which could not be read whole: ") != std::string::npos) {
        const NamespaceDisturbance disturbed = judgeDisturbance(m_captured.texts(), {}, &seen);
        ASSERT_EQ(disturbed.failure, "") << record.getErrorString();
        if (!disturbed.skip.empty())
            GTEST_SKIP() << disturbed.skip;
    }
    ASSERT_TRUE(reverted) << record.getErrorString();
    EXPECT_EQ(volumeStatus(record), 89);
    EXPECT_TRUE(exists(m_source + "/A"));
    EXPECT_FALSE(exists(m_source + "/B"));

    ASSERT_TRUE(phase("delete", [&](SMVolSnapInfo& a) { return m_client.deleteVolumeSnaps(a); }, record, 99));
    EXPECT_TRUE(filesIn(m_images).empty());
}

// The array's own work without the host's mount: the copy is taken while the
// file system is frozen and the delete removes it.
TEST_F(LoopImageJob, ACreatedSnapshotHoldsTheLatestWritesAndTheDeleteRemovesIt)
{
    SMVolSnapInfo record = job(4302);
    ASSERT_TRUE(phase("prepare", [&](SMVolSnapInfo& a) { return m_client.prepareVolumeSnaps(a); }, record, 11));
    ASSERT_TRUE(phase("create", [&](SMVolSnapInfo& a) { return m_client.createVolumeSnaps(a); }, record, 39));
    const std::vector<std::string> images = filesIn(m_images);
    ASSERT_EQ(images.size(), 1u);
    // The copy is sparse: it takes far less room than its 64 MiB.
    struct stat info;
    ASSERT_EQ(::stat((m_images + "/" + images[0]).c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 64 << 20);
    EXPECT_LT(info.st_blocks * 512, info.st_size / 2);
    std::string listing, why;
    EXPECT_TRUE(m_host.run({"debugfs", "-R", "ls -l /", m_images + "/" + images[0]}, &why, &listing)) << why;
    EXPECT_NE(listing.find(" A"), std::string::npos) << listing;

    ASSERT_TRUE(phase("delete", [&](SMVolSnapInfo& a) { return m_client.deleteVolumeSnaps(a); }, record, 99));
    EXPECT_TRUE(filesIn(m_images).empty());
}

// The array's unmap, revert and delete through the engine, with the host's
// unmounts done by the test: they do not wait for the host's own.
TEST_F(LoopImageJob, TheArrayUnmapsRevertsInPlaceAndDeletes)
{
    SMVolSnapInfo record = job(4305);
    ASSERT_TRUE(phase("prepare", [&](SMVolSnapInfo& a) { return m_client.prepareVolumeSnaps(a); }, record, 11));
    ASSERT_TRUE(phase("create", [&](SMVolSnapInfo& a) { return m_client.createVolumeSnaps(a); }, record, 39));
    writeFile("B");
    ASSERT_TRUE(phase("mount", [&](SMVolSnapInfo& a) { return m_client.mountVolumes(a); }, record, 59));
    const std::string mounted = record.volumeListBegin()->getMountPath();
    const std::string snapDevice = record.snapListBegin()->getSnapDevice();
    const std::string image = record.snapListBegin()->getShadowCopyId();
    ASSERT_EQ(loopBackingFile(snapDevice), image);
    std::string why;
    ASSERT_TRUE(m_host.run({"umount", mounted}, &why)) << why;

    CRoError error;
    EnginePtr engine(KXSnapEngine::getInstance(4305, loopEngine().record(), EvEvent(4305), &error));
    ASSERT_NE(engine, nullptr) << error.AsString();
    ASSERT_FALSE(engine->unmapSnaps(record).IsError()) << record.getErrorString();
    EXPECT_EQ(loopBackingFile(snapDevice), "");
    EXPECT_EQ(record.snapListBegin()->getSnapStatus(), 15);
    // A second unmap finds the device detached and leaves it so.
    EXPECT_FALSE(engine->unmapSnaps(record).IsError()) << record.getErrorString();

    // The source is unmounted by then; its loop device stays attached.
    ASSERT_TRUE(m_host.run({"umount", m_source}, &why)) << why;
    ASSERT_FALSE(engine->revertSnaps(record).IsError()) << record.getErrorString();
    EXPECT_EQ(loopBackingFile(m_sourceDevice), m_sourceImage);
    ASSERT_TRUE(m_host.run({"mount", "-t", "ext4", m_sourceDevice, m_source}, &why)) << why;
    EXPECT_TRUE(exists(m_source + "/A"));
    EXPECT_FALSE(exists(m_source + "/B"));

    ASSERT_FALSE(engine->deleteSnaps(record).IsError()) << record.getErrorString();
    EXPECT_TRUE(filesIn(m_images).empty());
}

// A revert while the source is still mounted is refused by the kernel
// (the device is opened exclusively): the file system is not written under.
TEST_F(LoopImageJob, ARevertIntoAMountedSourceIsRefused)
{
    SMVolSnapInfo record = job(4306);
    ASSERT_TRUE(phase("prepare", [&](SMVolSnapInfo& a) { return m_client.prepareVolumeSnaps(a); }, record, 11));
    ASSERT_TRUE(phase("create", [&](SMVolSnapInfo& a) { return m_client.createVolumeSnaps(a); }, record, 39));
    writeFile("B");
    CRoError error;
    EnginePtr engine(KXSnapEngine::getInstance(4306, loopEngine().record(), EvEvent(4306), &error));
    ASSERT_NE(engine, nullptr) << error.AsString();
    EXPECT_TRUE(engine->revertSnaps(record).IsError());
    EXPECT_NE(record.snapListBegin()->getErrorString().find("Device or resource busy"), std::string::npos)
        << record.snapListBegin()->getErrorString();
    EXPECT_TRUE(exists(m_source + "/B"));
    ASSERT_FALSE(engine->deleteSnaps(record).IsError()) << record.getErrorString();
}

// A revert writes only into a source device that still reads the image the
// snapshot was copied from: a device that reads another file (its loop
// number reused, or the record pointing elsewhere) is left as it is.
TEST_F(LoopImageJob, ARevertIntoADeviceThatReadsAnotherImageIsRefused)
{
    SMVolSnapInfo record = job(4307);
    ASSERT_TRUE(phase("prepare", [&](SMVolSnapInfo& a) { return m_client.prepareVolumeSnaps(a); }, record, 11));
    ASSERT_TRUE(phase("create", [&](SMVolSnapInfo& a) { return m_client.createVolumeSnaps(a); }, record, 39));
    std::string why;
    const std::string other = m_host.image("other.img", 64);
    ASSERT_FALSE(other.empty());
    {
        std::ofstream marker(other, std::ios::binary | std::ios::in | std::ios::out);
        marker << "not the snapshot's source";
    }
    const std::string otherDevice = m_host.attach(other, &why);
    ASSERT_FALSE(otherDevice.empty()) << why;
    record.snapListBegin()->setSnapSourceDevice(otherDevice);

    CRoError error;
    EnginePtr engine(KXSnapEngine::getInstance(4307, loopEngine().record(), EvEvent(4307), &error));
    ASSERT_NE(engine, nullptr) << error.AsString();
    EXPECT_TRUE(engine->revertSnaps(record).IsError());
    EXPECT_NE(record.snapListBegin()->getErrorString().find("not the snapshot's source image [" + m_sourceImage + "]"),
              std::string::npos)
        << record.snapListBegin()->getErrorString();
    std::ifstream in(other, std::ios::binary);
    std::string head(25, '\0');
    in.read(&head[0], 25);
    EXPECT_EQ(head, "not the snapshot's source");
    ASSERT_FALSE(engine->deleteSnaps(record).IsError()) << record.getErrorString();
}

// A source whose mount folder has another file system mounted over it: the
// folder leads to that one, which the array neither freezes nor copies under.
TEST_F(LoopImageJob, ASourceHiddenUnderAnotherMountIsNotFrozenThroughIt)
{
    SMVolSnapInfo record = job(4308);
    ASSERT_TRUE(phase("prepare", [&](SMVolSnapInfo& a) { return m_client.prepareVolumeSnaps(a); }, record, 11));
    std::string why;
    const std::string other = m_host.image("other.img", 16);
    ASSERT_FALSE(other.empty());
    ASSERT_TRUE(m_host.run({"mkfs.ext4", "-q", "-F", other}, &why)) << why;
    const std::string otherDevice = m_host.attach(other, &why);
    ASSERT_FALSE(otherDevice.empty()) << why;
    ASSERT_TRUE(m_host.run({"mount", "-t", "ext4", otherDevice, m_source}, &why)) << why;

    EXPECT_FALSE(m_client.createVolumeSnaps(record));
    const std::string text = "Cannot freeze the file system of [" + m_sourceDevice + "]: its mount folder [" +
                             m_source + "] does not lead to it";
    EXPECT_NE(record.getErrorString().find(text), std::string::npos) << record.getErrorString();
    EXPECT_TRUE(filesIn(m_images).empty());
}

// An image folder on the source's own file system: a copy written there
// while it is frozen would wait for the thaw for ever. Refused before the
// freeze.
TEST_F(LoopImageJob, AnImageFolderOnTheSourceItselfIsRefusedBeforeTheFreeze)
{
    const std::string inside = m_source + "/images";
    ASSERT_TRUE(std::filesystem::create_directory(inside));
    m_settings.set("~Korrin/LoopImageEngine", "dLoopImageFolder", inside);
    SMVolSnapInfo record = job(4309);
    ASSERT_TRUE(phase("prepare", [&](SMVolSnapInfo& a) { return m_client.prepareVolumeSnaps(a); }, record, 11));
    EXPECT_FALSE(m_client.createVolumeSnaps(record));
    const std::string text = "The image folder [" + inside + "] lies on the file system of [" + m_sourceDevice +
                             "], which the snapshot freezes";
    EXPECT_NE(record.getErrorString().find(text), std::string::npos) << record.getErrorString();
    EXPECT_TRUE(filesIn(inside).empty());
    writeFile("C");  // the file system is not left frozen
}

TEST_F(LoopImageJob, AnImageRemovedBehindTheArraysBackFailsTheMapWithTheArraysError)
{
    SMVolSnapInfo record = job(4303);
    ASSERT_TRUE(phase("prepare", [&](SMVolSnapInfo& a) { return m_client.prepareVolumeSnaps(a); }, record, 11));
    ASSERT_TRUE(phase("create", [&](SMVolSnapInfo& a) { return m_client.createVolumeSnaps(a); }, record, 39));
    const std::vector<std::string> images = filesIn(m_images);
    ASSERT_EQ(images.size(), 1u);
    const std::string image = m_images + "/" + images[0];
    ASSERT_EQ(::unlink(image.c_str()), 0);

    EXPECT_FALSE(m_client.mountVolumes(record));
    const std::string text = "Cannot open the image [" + image + "]: No such file or directory";
    EXPECT_NE(record.getErrorString().find(text), std::string::npos) << record.getErrorString();
    EXPECT_EQ(record.snapListBegin()->getErrorString(), text);
}

TEST_F(LoopImageJob, ASourceWhoseImageWasDeletedFailsThePrepareWithTheArraysText)
{
    ASSERT_EQ(::unlink(m_sourceImage.c_str()), 0);
    SMVolSnapInfo record = job(4304);
    EXPECT_FALSE(m_client.prepareVolumeSnaps(record));
    const std::string text =
        "The image [" + m_sourceImage + "] of the loop device [" + m_sourceDevice + "] was deleted";
    EXPECT_NE(record.getErrorString().find(text), std::string::npos) << record.getErrorString();
    EXPECT_TRUE(filesIn(m_images).empty());
}

// The lines of the library's log file a_path, each as its level and text
// (the fields before them left out: process, date, time, job, level,
// function and line).
std::vector<std::pair<int, std::string>> logFileLines(const std::string& a_path)
{
    std::vector<std::pair<int, std::string>> lines;
    std::istringstream in(readFile(a_path));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string skipped;
        int level = -1;
        if (!(fields >> skipped >> skipped >> skipped >> skipped >> level >> skipped))
            continue;
        std::string text;
        std::getline(fields, text);
        lines.emplace_back(level, text.empty() ? text : text.substr(1));
    }
    return lines;
}

// The example run on loop devices, its standard output on a pipe read
// through output, its standard error in the file a_errors, or on the same
// pipe where a_errors is "" (the order of the lines is then the order of
// their writing). Ended and waited for before the test's host releases, on
// every way out.
struct SpawnedExample {
    explicit SpawnedExample(const std::string& a_errors)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            spawned = errno;
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (a_errors.empty())
            posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        else
            posix_spawn_file_actions_addopen(&actions, 2, a_errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char* argv[] = {const_cast<char*>(KXSNAP_SNAPJOB), const_cast<char*>("--loop-devices"), nullptr};
        spawned = ::posix_spawn(&pid, KXSNAP_SNAPJOB, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0)
            pid = -1;
        output = ::fdopen(out[0], "r");
        if (!output)
            ::close(out[0]);
    }
    ~SpawnedExample()
    {
        if (pid > 0)
            ::kill(pid, SIGKILL);
        wait();
        if (output)
            std::fclose(output);
    }
    SpawnedExample(const SpawnedExample&) = delete;
    SpawnedExample& operator=(const SpawnedExample&) = delete;
    void wait()
    {
        if (pid > 0)
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        pid = -1;
    }

    pid_t pid = -1;
    FILE* output = nullptr;
    int status = -1;
    int spawned = 0;  // posix_spawn's error
};

// The example program's run on real devices, as its users run it, with its
// temporary folder under a folder of the test's own.
class LoopDevicesExample : public ::testing::Test {
protected:
    CommandResult run(std::vector<std::string> a_prefix, const std::string& a_program = KXSNAP_SNAPJOB)
    {
        a_prefix.push_back(a_program);
        a_prefix.push_back("--loop-devices");
        return hostCommandRunner().run(a_prefix);
    }
    // What the run left on the host below its folder.
    std::string leftOnHost() const { return leftBelow(m_tmp.path()); }
    static std::string leftBelow(const std::string& a_folder)
    {
        std::string left;
        std::error_code ignored;
        const std::string folder = std::filesystem::canonical(a_folder, ignored).string();  // as the program names it
        for (const std::string& dir : mountsBelow(folder))
            left += "mounted: " + dir + "\n";
        for (const auto& entry : std::filesystem::directory_iterator("/sys/block", ignored)) {
            const std::string device = "/dev/" + entry.path().filename().string();
            if (loopBackingFile(device).rfind(folder + "/", 0) == 0)
                left += "loop device: " + device + " on " + loopBackingFile(device) + "\n";
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored))
            if (entry.path().extension() == ".img")
                left += "image: " + entry.path().string() + "\n";
        return left;
    }

    TempDir m_tmp;
    ScopedEnv m_env{{"TMPDIR", m_tmp.path().c_str()}, {"KXSNAP_CONFIG_FILE", nullptr}};
};

// The user runs a copy of the program below the test's folder, laid out as
// installed (the library in the folder the program's run path names), since
// the build folder may be out of that user's reach (under root's home).
TEST_F(LoopDevicesExample, AsAUserItExitsWithOneLineSayingWhy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to another user";
    if (!findProgram("setpriv"))
        GTEST_SKIP() << "needs the program setpriv (scripts/deps.sh installs it)";
    if (const std::string noUid = ownTestUidLacks(); !noUid.empty())
        GTEST_SKIP() << noUid;
    // Another user by uid only: one of the test's own, which no other
    // process runs as, not nobody's, which many services and other runs use.
    const std::string uid = std::to_string(ownTestUid());
    const std::vector<std::string> asUser = {"setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups"};
    const std::filesystem::path top = m_tmp.file("user");
    const std::filesystem::path program = top / "bin" / "kxsnap-snapjob";
    const std::filesystem::path library = top / KXSNAP_LIBDIR / KXSNAP_LIBRARY_SONAME;
    ASSERT_TRUE(std::filesystem::path(KXSNAP_LIBDIR).is_relative()) << KXSNAP_LIBDIR;
    std::error_code error;
    std::filesystem::create_directories(program.parent_path(), error);
    ASSERT_FALSE(error) << error.message();
    std::filesystem::create_directories(library.parent_path(), error);
    ASSERT_FALSE(error) << error.message();
    std::filesystem::copy_file(KXSNAP_SNAPJOB, program, error);
    ASSERT_FALSE(error) << error.message();
    std::filesystem::copy_file(KXSNAP_LIBRARY, library, error);
    ASSERT_FALSE(error) << error.message();
    // Open to others from the test's folder down, whatever the umask made.
    using std::filesystem::perms;
    const perms readable = perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
    const perms runnable = readable | perms::owner_exec | perms::group_exec | perms::others_exec;
    std::vector<std::filesystem::path> folders = {program.parent_path()};
    for (std::filesystem::path path = library.parent_path(); path != m_tmp.path(); path = path.parent_path())
        folders.push_back(path);
    folders.push_back(m_tmp.path());
    for (const std::filesystem::path& folder : folders) {
        std::filesystem::permissions(folder, runnable, error);
        ASSERT_FALSE(error) << folder << ": " << error.message();
    }
    std::filesystem::permissions(program, runnable, error);
    ASSERT_FALSE(error) << error.message();
    std::filesystem::permissions(library, readable, error);
    ASSERT_FALSE(error) << error.message();
    std::vector<std::string> reach = asUser;
    reach.insert(reach.end(), {"--", "test", "-x", program.string(), "-a", "-r", library.string()});
    const CommandResult reached = hostCommandRunner().run(reach);
    if (reached.status != 0)
        GTEST_SKIP() << "uid " << uid << " cannot run a program in " << m_tmp.path()
                     << " (a folder above it is closed to other users, or its mount does not allow programs)"
                     << (reached.err.empty() ? "" : ": " + reached.err);

    CommandResult result = run(asUser, program.string());
    EXPECT_EQ(result.status, 2) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "kxsnap-snapjob: --loop-devices needs root: it attaches loop devices and mounts file systems\n");
}

TEST_F(LoopDevicesExample, EveryPhaseSucceedsAndNothingIsLeftBehind)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    // What the test sees of each namespace before the run (whose revert
    // passes over them), so that its look after can tell one whose mounts
    // changed meanwhile.
    const MountsSeen seen;
    CommandResult result = run({});
    EXPECT_EQ(leftOnHost(), "") << result.out << result.err;
    EXPECT_NE(result.out.find("volume holds: first-file second-file\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(" and holds: first-file\n"), std::string::npos) << result.out;
    for (const char* refusal : kNotBuilt) {
        const size_t at = result.out.find(refusal);
        if (result.status == 1 && at != std::string::npos) {
            const size_t begin = result.out.rfind('\n', at) + 1;  // npos + 1 is 0
            GTEST_SKIP() << "snapshot unmount/revert not in this build: "
                         << result.out.substr(begin, result.out.find('\n', at) - begin);
        }
    }
    // The example's output gives the refusal's code only; its log, which
    // it keeps in the test's folder (gone with it), says why.
    const std::string logged = "why it failed is in the library's log: ";
    const size_t log = result.err.find(logged);
    std::vector<std::pair<int, std::string>> lines;
    if (log != std::string::npos) {
        const size_t begin = log + logged.size();
        lines = logFileLines(result.err.substr(begin, result.err.find('\n', begin) - begin));
    }
    std::string errors;
    std::vector<std::string> texts;
    for (const auto& line : lines) {
        texts.push_back(line.second);
        std::string lower = line.second;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char a_c) { return std::tolower(a_c); });
        if (line.first <= 1 && (lower.find("fail") != std::string::npos || lower.find("error") != std::string::npos))
            errors += "  " + line.second + "\n";
    }
    const size_t revert = result.out.find("\nrevert   Failed ");
    if (result.status == 1 && revert != std::string::npos &&
        result.out.substr(revert + 1, result.out.find('\n', revert + 1) - revert - 1).find(" error [60656:") !=
            std::string::npos &&
        std::any_of(texts.begin(), texts.end(), [](const std::string& a_text) {
            return a_text.find(" may be mounted in mount namespace ") != std::string::npos;
        })) {
        const NamespaceDisturbance disturbed = judgeDisturbance(texts, {}, &seen);
        ASSERT_EQ(disturbed.failure, "") << "the log's errors:\n" << errors;
        if (!disturbed.skip.empty())
            GTEST_SKIP() << disturbed.skip;
    }
    ASSERT_EQ(result.status, 0) << result.out << result.err << "the log's errors:\n" << errors;
    for (const char* phase : {"prepare", "create", "mount", "unmount", "revert", "delete"})
        EXPECT_NE(result.out.find(std::string(phase) + std::string(8 - std::strlen(phase), ' ') + " Succeeded"),
                  std::string::npos)
            << phase << "\n" << result.out;
    EXPECT_NE(result.out.find("the reverted volume holds: first-file\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Every phase succeeded; removed "), std::string::npos) << result.out;
    EXPECT_TRUE(filesIn(m_tmp.path()).empty());
}

// Stopped by a signal (Ctrl-C) in the middle of the job, the program ends
// the phase under way, releases what it made and says so. Its temporary
// folder lies in a host fixture's folder, which releases whatever a
// program killed outright would leave.
TEST_F(LoopDevicesExample, AnInterruptedRunReleasesWhatItMade)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4", "timeout"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    ASSERT_FALSE(host.folder().empty());
    ScopedEnv tmp{{"TMPDIR", host.folder().c_str()}};
    CommandResult result = run({"timeout", "--preserve-status", "-s", "INT", "3"});
    EXPECT_EQ(leftBelow(host.folder()), "") << result.out << result.err;
    if (result.status == 0)
        GTEST_SKIP() << "the run ended before the signal came";
    EXPECT_NE(result.err.find("kxsnap-snapjob: stopped by signal 2; released what the run made on the host"),
              std::string::npos)
        << result.out << result.err;
    EXPECT_EQ(result.status, 130) << result.out << result.err;
    std::string why;
    EXPECT_TRUE(host.release(&why)) << why;
}

// A container started while the volume was mounted keeps a private copy of
// the mount in its own namespace: the revert is refused before anything is
// unmounted, the program exits 1, keeps its folder and names the loop device
// it leaves attached once (the kernel detaches it when that namespace ends).
TEST_F(LoopDevicesExample, AVolumeHeldInAnotherNamespaceFailsTheRevertAndIsNamedOnce)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    ASSERT_FALSE(host.folder().empty());
    ScopedEnv tmp{{"TMPDIR", host.folder().c_str()}};
    const std::string errors = host.folder() + "/stderr.txt";
    SpawnedExample run(errors);
    ASSERT_EQ(run.spawned, 0) << std::strerror(run.spawned);
    ASSERT_NE(run.output, nullptr);

    // The volume is mounted once the first phase starts.
    std::string printed;
    pid_t holder = -1;
    char* line = nullptr;
    size_t size = 0;
    while (::getline(&line, &size, run.output) > 0) {
        printed += line;
        if (holder < 0 && printed.find("prepare  started\n") != std::string::npos) {
            holder = host.holdInNewNamespace(false);
            if (holder < 0)
                break;
        }
    }
    std::free(line);
    run.wait();
    host.endChild(holder);
    std::ifstream in(errors);
    const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(holder, 0) << printed << err;
    for (const char* refusal : kNotBuilt)
        if (printed.find(refusal) != std::string::npos)
            GTEST_SKIP() << "snapshot unmount/revert not in this build";

    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.status << "\n" << printed << err;
    EXPECT_NE(printed.find("revert   Failed"), std::string::npos) << printed;
    const size_t at = printed.find("Working folder: ");
    ASSERT_NE(at, std::string::npos) << printed;
    const std::string work = printed.substr(at + 16, printed.find('\n', at) - at - 16);
    EXPECT_NE(err.find("kxsnap-snapjob: the revert phase failed; its log and settings are kept in " + work + "\n"),
              std::string::npos)
        << err;
    EXPECT_TRUE(exists(work + "/kxsnap.log")) << work;
    // Standard output has the code and its catalogue text only: the program
    // names the log, which says what holds the volume.
    EXPECT_NE(err.find("kxsnap-snapjob: why it failed is in the library's log: " + work + "/kxsnap.log\n"),
              std::string::npos)
        << err;
    const size_t on = printed.find(", ext4 on ");
    ASSERT_NE(on, std::string::npos) << printed;
    const std::string device = printed.substr(on + 10, printed.find(',', on + 10) - on - 10);
    std::ifstream logFile(work + "/kxsnap.log");
    const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("error=" + device + " is mounted in another mount namespace ("), std::string::npos) << device;
    const std::string attached = "] stays attached: it is in use: Device or resource busy\n";
    const size_t first = err.find(attached);
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(attached, first + 1), std::string::npos) << err;
    EXPECT_NE(err.find("kxsnap-snapjob: The loop device [/dev/loop"), std::string::npos) << err;
    std::string why;
    EXPECT_TRUE(host.release(&why)) << why;
}

// A stop signal in the middle of a phase is answered at once, before the
// phase ends: the user learns that the stop was seen and that the phase
// under way (a revert may take a minute) ends first. Both streams go to one
// pipe, so the order of the lines is the order of their writing.
TEST_F(LoopDevicesExample, AStopDuringAPhaseIsSaidAtOnceAndThePhaseEndsFirst)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    ASSERT_FALSE(host.folder().empty());
    ScopedEnv tmp{{"TMPDIR", host.folder().c_str()}};
    SpawnedExample run("");
    ASSERT_EQ(run.spawned, 0) << std::strerror(run.spawned);
    ASSERT_NE(run.output, nullptr);

    const std::string started = "revert   started\n";
    std::string printed;
    bool signalled = false;
    char* line = nullptr;
    size_t size = 0;
    while (::getline(&line, &size, run.output) > 0) {
        printed += line;
        if (!signalled && printed.find(started) != std::string::npos)
            signalled = ::kill(run.pid, SIGINT) == 0;
    }
    std::free(line);
    run.wait();
    EXPECT_EQ(leftBelow(host.folder()), "") << printed;
    std::string why;
    EXPECT_TRUE(host.release(&why)) << why;
    if (!signalled) {
        for (const char* refusal : kNotBuilt)
            if (printed.find(refusal) != std::string::npos)
                GTEST_SKIP() << "snapshot unmount/revert not in this build";
        FAIL() << "no revert started\n" << printed;
    }

    const size_t begun = printed.find(started) + started.size();
    size_t ended = printed.find("\nrevert   Succeeded", begun - 1);
    if (ended == std::string::npos)
        ended = printed.find("\nrevert   Failed", begun - 1);
    ASSERT_NE(ended, std::string::npos) << "the revert phase ends\n" << printed;
    const std::string said = "kxsnap-snapjob: signal 2 seen: the revert phase under way ends first, then the run "
                             "stops and releases what it made\n";
    const size_t seen = printed.find(said);
    if (seen == std::string::npos && printed.find("kxsnap-snapjob: signal 2 seen: ", ended) != std::string::npos)
        GTEST_SKIP() << "the revert ended before the signal came";
    ASSERT_NE(seen, std::string::npos) << printed;
    EXPECT_GE(seen, begun) << printed;
    EXPECT_LT(seen, ended) << "said before the phase ends\n" << printed;
    EXPECT_EQ(printed.find(said, seen + 1), std::string::npos) << "said once\n" << printed;
    const size_t stopped = printed.find("kxsnap-snapjob: stopped by signal 2; released what the run made on the host");
    EXPECT_NE(stopped, std::string::npos) << printed;
    EXPECT_GT(stopped, ended) << printed;
    EXPECT_EQ(printed.find("delete   started"), std::string::npos) << "no phase after the stop\n" << printed;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 130) << run.status << "\n" << printed;
}

// A stop seen during a phase ends the run as a stop whatever signals come
// after it, and none of them is told that no phase is left while some are.
TEST_F(LoopDevicesExample, AStopKeepsCountingThroughABurstOfSignals)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    ASSERT_FALSE(host.folder().empty());
    ScopedEnv tmp{{"TMPDIR", host.folder().c_str()}};
    SpawnedExample run("");
    ASSERT_EQ(run.spawned, 0) << std::strerror(run.spawned);
    ASSERT_NE(run.output, nullptr);

    std::string printed;
    std::thread burst;
    char* line = nullptr;
    size_t size = 0;
    while (::getline(&line, &size, run.output) > 0) {
        printed += line;
        if (!burst.joinable() && printed.find("mount    started\n") != std::string::npos) {
            // The child is reaped only after the join, so its pid is never another's.
            burst = std::thread([pid = run.pid]() {
                for (int i = 0; i < 300; ++i) {
                    ::kill(pid, SIGINT);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        }
    }
    std::free(line);
    if (burst.joinable())
        burst.join();
    run.wait();
    EXPECT_EQ(leftBelow(host.folder()), "") << printed;
    std::string why;
    EXPECT_TRUE(host.release(&why)) << why;
    ASSERT_NE(printed.find("mount    started\n"), std::string::npos) << printed;

    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 130) << run.status << "\n" << printed;
    EXPECT_NE(printed.find("kxsnap-snapjob: stopped by signal 2; released what the run made on the host"),
              std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("no phase is left to run"), std::string::npos) << printed;
    // The burst starts as the mount phase does, but a busy host may run the
    // test late: its first signal may come in a later phase or between two.
    // The first "seen" line says what the run does. Where it names a phase,
    // that is the phase under way as the lines show it (its first line
    // written before, its last not), or, between two phases, the one whose
    // first line comes next: a stop that comes once the run has named that
    // phase lets it run. No other phase starts after the stop.
    const std::string seenIn = "kxsnap-snapjob: signal 2 seen: the ";
    const size_t seen = printed.find("kxsnap-snapjob: signal 2 seen: ");
    ASSERT_NE(seen, std::string::npos) << printed;
    const size_t underWayAt = printed.find(" phase under way", seen);
    const std::string named = printed.compare(seen, seenIn.size(), seenIn) == 0 &&
                                      underWayAt < printed.find('\n', seen)
                                  ? printed.substr(seen + seenIn.size(), underWayAt - seen - seenIn.size())
                                  : "";
    // A phase's lines: "<name> started", then "<name> Succeeded ..." or
    // "<name> Failed ...", its name padded to 8.
    std::string underWay;
    std::vector<std::string> startedAfter;
    std::istringstream lines(printed);
    size_t at = 0;
    for (std::string line; std::getline(lines, line); at += line.size() + 1) {
        std::istringstream words(line);
        std::string name, what;
        if (line.empty() || line[0] == ' ' || !(words >> name >> what))
            continue;
        if (at < seen && what == "started")
            underWay = name;
        else if (at < seen && name == underWay && (what == "Succeeded" || what == "Failed"))
            underWay.clear();
        else if (at > seen && what == "started")
            startedAfter.push_back(name);
    }
    if (!named.empty() && !underWay.empty()) {
        EXPECT_EQ(named, underWay) << "the stop names the phase under way\n" << printed;
    }
    const std::vector<std::string> next =
        named.empty() || !underWay.empty() ? std::vector<std::string>{} : std::vector<std::string>{named};
    EXPECT_EQ(startedAfter, next) << "no phase after the stop but the one it names as next\n" << printed;
    EXPECT_EQ(printed.find("Every phase succeeded"), std::string::npos) << printed;
}

} // namespace
