/*
 * Checks how an engine's plug-in library is named, located, installed if its package is absent,
 * loaded and version-checked before getInstance hands out an engine. The record's name, the engine
 * id and an override setting give the file name; the configured base folder gives a 64-bit path
 * and a plain one. Tests place plug-ins in a temporary home and mostly use a fresh engine id for
 * each load, since engines of one id share a library once it is loaded. The tests that change file
 * owners need root and are skipped otherwise. The last test loads by bare name through the library
 * class alone.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "CRoLibrary.h"
#include "CaptureLog.h"
#include "EngineTestSupport.h"
#include "FXErrorUtil.h"
#include "FakePullInstall.h"
#include "KxException.h"

namespace {

const EvEvent kEvent(77);

TEST(EngineLibraryName, FollowsTheRecordTheEngineIdAndTheOverrideSettings)
{
    struct Case {
        int id;
        const char* dll;
        const char* key;    // the override setting of the id, null when absent
        const char* value;
        const char* file;
        const char* line;   // a log line the choice writes, or null
    };
    // An empty name falls back to the default for id 7 but not for 55, where the suffix alone
    // remains: "libv2.so". Id 48 ignores its record's name. Ids 55 and 44 add "v2" and 42 adds
    // "V2", but only while the override setting is absent: an empty setting already turns the
    // suffix off, so X gives libXv2.so without it, libX.so when it is empty and libY.so when it is
    // Y.
    const Case cases[] = {
        {7, "", nullptr, nullptr, "libKxSnapNetApp.so", "No DLL name found. Default to NetApp 'KxSnapNetApp'"},
        {7, "KxSnapPure", nullptr, nullptr, "libKxSnapPure.so", nullptr},
        {48, "Other", nullptr, nullptr, "libKxSnapNative.so", nullptr},
        {55, "X", nullptr, nullptr, "libXv2.so", nullptr},
        {55, "X", "sSnapEngNameNutanix", "", "libX.so",
         "NOT Overriding Nutanix Snap Engine Name [X] via Reg Key as empty value[] found in reg key"},
        {55, "X", "sSnapEngNameNutanix", "Y", "libY.so", "Overriding Nutanix Snap Engine Name [X] to [Y] via Reg Key"},
        {55, "", nullptr, nullptr, "libv2.so", nullptr},
        {42, "X", nullptr, nullptr, "libXV2.so", nullptr},
        {42, "X", "sSnapEngNameINFINIDAT", "Z", "libZ.so",
         "Overriding INFINIDAT Snap Engine Name [X] to [Z] via Reg Key"},
        {44, "X", nullptr, nullptr, "libXv2.so", nullptr},
        {44, "X", "sSnapEngNameNimbleSnapRepl", "", "libX.so",
         "HPE Nimble Storage Snap is NOT overridden via reg key [sSnapEngNameNimbleSnapRepl] as empty value[] found "
         "in reg key, using default [X]"},
    };
    for (const Case& c : cases) {
        // A new store for each row, because a setting left behind would change later rows: the "Y"
        // set for id 55 would turn the following libv2.so into libY.so.
        MemoryConfigStore store;
        if (c.key)
            store.set("Pellam", c.key, c.value);
        CaptureLog log;
        std::string file;
        CRoError error;
        ASSERT_TRUE(KXSnapEngine::getLibraryFileName(1, engineRecord(c.id, c.dll), kEvent, file, error)) << c.id;
        EXPECT_EQ(file, c.file) << c.id << " " << c.dll;
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line)) << c.line;
        }
    }
}

TEST(EngineLibraryName, ANameWithASlashFailsBeforeAnyLoadOrInstall)
{
    EngineHome home;
    home.store().set("Platform", "sInstalledPackages", "");  // would otherwise go to the installer
    home.store().set("Pellam", "sSnapEngNameNutanix", "../../tmp/evil");
    FakePullInstall installer;
    // The name can come from two places and both are covered: the first record carries the slash
    // itself, while the second has a plain name and gets the slash from the override setting for
    // id 55.
    for (SMSnapShotEngineInfo record : {engineRecord(freshEngineId(), "../lib/evil"), engineRecord(55, "X")}) {
        CRoError error;
        EnginePtr engine(KXSnapEngine::getInstance(1, record, kEvent, &error));
        EXPECT_EQ(engine, nullptr);
        EXPECT_EQ(FXErrorUtil::GetMM(error), 60422) << record.getSnapEngineDLL();
    }
    // The package list is empty, so a name check made any later would have shown up here as an
    // install request.
    EXPECT_TRUE(installer.calls.empty());
}

TEST(EngineLibraryPaths, The64BitFolderDropsTrailingSlashes)
{
    MemoryConfigStore store;
    store.set("Platform", "dBaseHomeDirectory", "/a/b//");
    std::string path64, plain;
    KXSnapEngine::getLibraryPaths("libX.so", path64, plain);
    // The slashes go before "64" is added, which makes /a/b64 a sibling of the base folder. Left
    // in place, they would give /a/b//64, a folder inside it. The plain path uses the setting as
    // written.
    EXPECT_EQ(path64, "/a/b64/libX.so");
    EXPECT_EQ(plain, "/a/b//libX.so");
}

class EngineLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Controls are looked up by library name and outlive a test, so a version set or calls
        // recorded by one test would spoil the exact call lists another expects.
        for (const char* variant : {"libKxTestEngine", "libKxTestEngine11", "libKxTestEngine2"})
            testEngineControl(variant).reset();
    }

    // Packs all three parts of the version into one number, 1.1.0 into 110 and 1.0.0 into 100. The
    // parts stay distinct only while minor and build are below 10.
    short majorOf(KXSnapEngine& a_engine)
    {
        short major = 0, minor = 0, build = 0;
        a_engine.version(&major, &minor, &build);
        return major * 100 + minor * 10 + build;
    }

    EngineHome m_home;
    CaptureLog m_log;
};

TEST_F(EngineLoaderTest, The64BitFolderIsTriedFirst)
{
    int id = freshEngineId();
    m_home.place("libKxTestEngine", "Both");
    // The two variants report different versions, which is how the test tells which copy was
    // loaded: 110 comes from the 64-bit folder, 100 from the plain one.
    m_home.place("libKxTestEngine11", "Both", true);
    CRoError error;
    EnginePtr engine(KXSnapEngine::getInstance(1, engineRecord(id, "Both"), kEvent, &error));
    ASSERT_NE(engine, nullptr) << error.AsString();
    EXPECT_EQ(majorOf(*engine), 110);

    // With no copy in the 64-bit folder, the plain one is used.
    m_home.place("libKxTestEngine", "Plain");
    EnginePtr plain(KXSnapEngine::getInstance(1, engineRecord(freshEngineId(), "Plain"), kEvent, &error));
    ASSERT_NE(plain, nullptr) << error.AsString();
    EXPECT_EQ(majorOf(*plain), 100);
}

TEST_F(EngineLoaderTest, OnlyMajorVersionOneLoads)
{
    struct Case {
        short major, minor, build;
        bool loads;
    };
    // Only the major number decides: 1.9.3 loads, while 0.9.9 is refused like 2.0.0.
    const Case cases[] = {{1, 0, 0, true}, {1, 9, 3, true}, {2, 0, 0, false}, {0, 9, 9, false}};
    TestEngineControl& control = testEngineControl("libKxTestEngine");
    m_home.place("libKxTestEngine", "Versioned");
    for (const Case& c : cases) {
        control.setVersion(c.major, c.minor, c.build);
        CRoError error;
        // The id must be new for each row. After a successful load, a repeated id would get the
        // library already checked, and the version set for this row would not be read.
        EnginePtr engine(KXSnapEngine::getInstance(1, engineRecord(freshEngineId(), "Versioned"), kEvent, &error));
        EXPECT_EQ(engine != nullptr, c.loads) << c.major << "." << c.minor;
        if (!c.loads) {
            std::string text = "Unsupported version of Engine DLL '" + m_home.plainPath("Versioned") +
                               "'. Expected version 1.x.x. DLL version " + std::to_string(c.major) + "." +
                               std::to_string(c.minor) + "." + std::to_string(c.build);
            EXPECT_EQ(FXErrorUtil::GetMM(error), 60423);
            EXPECT_EQ(error.AsString(eErrorOutputMessage), text);
            EXPECT_TRUE(m_log.contains(text));
        }
    }
}

TEST_F(EngineLoaderTest, AVersionTwoPluginIsRefusedAndTriedAgainOnTheNextCall)
{
    int id = freshEngineId();
    m_home.place("libKxTestEngine2", "Two");
    CRoError error;
    EXPECT_EQ(KXSnapEngine::getInstance(1, engineRecord(id, "Two"), kEvent, &error), nullptr);
    EXPECT_EQ(FXErrorUtil::GetMM(error), 60423);
    EXPECT_NE(error.AsString(eErrorOutputMessage).find("DLL version 2.0.0"), std::string::npos);
    EXPECT_EQ(KXSnapEngine::getInstance(1, engineRecord(id, "Two"), kEvent, &error), nullptr);
    // Two version calls show that the second request loaded and checked the plug-in again instead
    // of repeating a remembered refusal.
    EXPECT_EQ(testEngineControl("libKxTestEngine2").entries(), (std::vector<std::string>{"version", "version"}));


    // Nothing was kept: once the plug-in reports 1.x the same id loads.
    int other = freshEngineId();
    TestEngineControl& control = testEngineControl("libKxTestEngine");
    m_home.place("libKxTestEngine", "Fixed");
    // The file stays the same and only the reported version changes, so the later success can come
    // only from a new check for the same id.
    control.setVersion(2, 0, 0);
    EXPECT_EQ(KXSnapEngine::getInstance(1, engineRecord(other, "Fixed"), kEvent, &error), nullptr);
    control.setVersion(1, 0, 0);
    EnginePtr engine(KXSnapEngine::getInstance(1, engineRecord(other, "Fixed"), kEvent, &error));
    ASSERT_NE(engine, nullptr) << error.AsString();
    // The error object still held the refusal from the call before, so a successful load has to
    // clear it.
    EXPECT_FALSE(error.IsError());
}

TEST_F(EngineLoaderTest, APluginWithoutVersionEntryIsRefused)
{
    m_home.place("libKxTestEngineNoVersion", "NoVersion");
    CRoError error;
    EXPECT_EQ(KXSnapEngine::getInstance(1, engineRecord(freshEngineId(), "NoVersion"), kEvent, &error), nullptr);
    // Not 60423: a library whose version cannot be asked for is told apart from one that reports a
    // wrong version.
    EXPECT_EQ(FXErrorUtil::GetMM(error), 60424);
    EXPECT_EQ(error.AsString(eErrorOutputMessage),
              "Unable load engine library '" + m_home.plainPath("NoVersion") + "'");
    EXPECT_TRUE(m_log.contains("error="));
}

TEST_F(EngineLoaderTest, AFailedLoadTriesTheAlternatePathAndNamesTheFirst)
{
    std::filesystem::create_directories(m_home.home64());
    // The file exists, so the 64-bit path is chosen first, but its text content cannot be loaded.
    // The plain path is tried next and has no file at all; the caller's message still names the
    // first path, while the log has both.
    std::ofstream(m_home.home64() + "/libBroken.so") << "not a library";
    CRoError error;
    EXPECT_EQ(KXSnapEngine::getInstance(1, engineRecord(freshEngineId(), "Broken"), kEvent, &error), nullptr);
    std::string first = m_home.home64() + "/libBroken.so";
    EXPECT_EQ(FXErrorUtil::GetMM(error), 60422);
    EXPECT_EQ(error.AsString(eErrorOutputMessage), "Failed to load library " + first);
    EXPECT_TRUE(m_log.contains("failed to load library '" + first + "', error="));
    EXPECT_TRUE(m_log.contains("Loading from alternate path"));
    EXPECT_TRUE(m_log.contains("failed to load library '" + m_home.plainPath("Broken") + "', error="));

    // Cleared so that the missing "alternate path" line below is judged on this second request
    // alone.
    m_log.clear();
    EXPECT_EQ(KXSnapEngine::getInstance(1, engineRecord(freshEngineId(), "Absent"), kEvent, &error), nullptr);
    // Without a 64-bit file the plain path is itself the first choice, which leaves no other path
    // to try.
    EXPECT_EQ(error.AsString(eErrorOutputMessage), "Failed to load library " + m_home.plainPath("Absent"));
    EXPECT_FALSE(m_log.contains("Loading from alternate path"));
}

TEST_F(EngineLoaderTest, AMissingPackageGoesToTheInstaller)
{
    struct Case {
        bool callOk;
        int status;
        bool placeOnInstall;  // the installer makes the plug-in appear
        int code;             // 0: the engine loads
        const char* line;
        int level;
    };
    // A failed call and the statuses 4 and 5 end the request with 60435. Statuses 3 and 7 let it
    // go on to the load, whose outcome then depends on the file: status 3 succeeds if the plug-in
    // has appeared and gives 60422 if it has not.
    const Case cases[] = {
        {false, 0, false, 60435, " Failed to start auto install job for it.Please manually install Quillet on [pm1]", -1},
        {true, 4, false, 60435, " Please track the automatic install software job that was automatically started", -1},
        {true, 5, false, 60435, " It is required to reboot the machine [pm1] for auto install", -1},
        {true, 3, true, 0, "Quillet is already installed on [pm1], continuing with job.", 0},
        {true, 3, false, 60422, "Quillet is already installed on [pm1], continuing with job.", 0},
        {true, 7, true, 0, "Unexpected install status [7] for Quillet on [pm1]", -1},
    };
    // The list lacks package 1402, and that is what sends each request to the installer.
    m_home.store().set("Platform", "sInstalledPackages", "1,2");
    m_home.store().set("Platform", "sPhysicalMachineName", "pm1");
    for (const Case& c : cases) {
        // Each row needs its own library name. The plug-in placed by the fourth row would
        // otherwise still be there for the fifth, which expects the load to fail.
        std::string name = "Installed" + std::to_string(freshEngineId());
        FakePullInstall installer;
        installer.ok = c.callOk;
        installer.status = c.status;
        if (c.placeOnInstall)
            installer.onCall = [&] { m_home.place("libKxTestEngine", name); };
        m_log.clear();
        CRoError error;
        EnginePtr engine(KXSnapEngine::getInstance(1, engineRecord(freshEngineId(), name), kEvent, &error));
        EXPECT_EQ(engine != nullptr, c.code == 0) << c.status;
        EXPECT_EQ(FXErrorUtil::GetMM(error), c.code) << c.status;
        ASSERT_EQ(installer.calls.size(), 1u);
        EXPECT_EQ(installer.calls[0].machine, "pm1");
        EXPECT_EQ(installer.calls[0].packages, std::vector<int>{1402});
        EXPECT_EQ(installer.calls[0].statusIn, 1);
        EXPECT_TRUE(m_log.contains("Quillet package not found, Going to install it"));
        // Text and level must match on the same line, so a message written at the wrong level does
        // not count.
        bool found = false;
        for (const LogLine& line : m_log.lines())
            found = found || (line.text.find(c.line) != std::string::npos && line.level == c.level);
        EXPECT_TRUE(found) << c.line;
    }
}

TEST_F(EngineLoaderTest, CopiesShareOneLoadedLibraryAndOutliveEachOther)
{
    int id = freshEngineId();
    m_home.place("libKxTestEngine", "Shared");
    CRoError error;
    EnginePtr first(KXSnapEngine::getInstance(1, engineRecord(id, "Shared"), kEvent, &error));
    EnginePtr second(KXSnapEngine::getInstance(2, engineRecord(id, "Shared"), EvEvent(2), &error));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->getlibrary(), second->getlibrary());
    EXPECT_EQ(first->getSnapShotEngineId(), id);
    EXPECT_EQ(second->getSnapShotEngineId(), id);

    // Destroying one engine must not unload the library under the other, and the call below proves
    // it by running plug-in code. The result starts at -1, so the 0 has to come from that call.
    first.reset();
    int result = -1;
    EXPECT_FALSE(second->callSnapEntryPoint(KXSOEntry::MapSnaps, nullptr, 0, nullptr, result, "test").IsError());
    EXPECT_EQ(result, 0);
    // The library is still found for the id although the engine that first loaded it is gone.
    EnginePtr third(KXSnapEngine::getInstance(3, engineRecord(id, "Shared"), kEvent, &error));
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->getlibrary(), second->getlibrary());
    // Loaded and version-checked once.
    EXPECT_EQ(testEngineControl("libKxTestEngine").entries(), (std::vector<std::string>{"version", "mapSnaps"}));
}

TEST_F(EngineLoaderTest, ANullErrorPointerIsAllowed)
{
    m_home.place("libKxTestEngine", "NoError");
    EnginePtr engine(KXSnapEngine::getInstance(1, engineRecord(freshEngineId(), "NoError"), kEvent, nullptr));
    EXPECT_NE(engine, nullptr);
    // The failing path is tried as well, since that is where an error would be written through the
    // pointer.
    EXPECT_EQ(KXSnapEngine::getInstance(1, engineRecord(freshEngineId(), "Nowhere"), kEvent, nullptr), nullptr);
}

TEST(KXSnapEngine, SetLibraryKeepsTheOldOneForNull)
{
    MemoryConfigStore store;
    TempDir dir;
    // Must be set before the engine is built, because its constructor opens the host-wide engine
    // lock; the temporary folder keeps that lock away from the real one.
    store.set("Platform", "dLockDirectory", dir.path());
    KXSnapEngine engine{EvEvent()};
    CRoLibrary library;
    EXPECT_EQ(engine.getlibrary(), nullptr);
    EXPECT_TRUE(engine.setlibrary(&library));
    // A null is reported with false and changes nothing, so the library set before stays in use.
    EXPECT_FALSE(engine.setlibrary(nullptr));
    EXPECT_EQ(engine.getlibrary(), &library);
    EXPECT_EQ(engine.getSnapShotEngineId(), 0);
}

TEST(KXSnapEngine, VersionThrowsWhenThePluginHasNone)
{
    MemoryConfigStore store;
    TempDir dir;
    store.set("Platform", "dLockDirectory", dir.path());
    CRoLibrary library;
    ASSERT_FALSE(library.Load(testEngineFile("libKxTestEngineNoVersion").c_str()).IsError());
    KXSnapEngine engine{EvEvent()};
    engine.setlibrary(&library);
    short major, minor, build;
    try {
        engine.version(&major, &minor, &build);
        FAIL() << "no exception";
    } catch (const KxException& e) {
        EXPECT_EQ(e.getFunction(), "KXSnapEngine::version");
        // A match at position 0 means the message starts with this text; whatever follows it is
        // left open.
        EXPECT_EQ(e.getMessage().rfind("Unable link to function version. ", 0), 0u);
        EXPECT_EQ(e.getErrno(), -1);
    }
}

} // namespace

namespace {

// The planted library copied to a_path, with the owner and modes given.
void plant(const std::string& a_path, uid_t a_owner, mode_t a_mode)
{
    // An earlier copy has to go first, since copy_file fails on an existing target. Passing -1 as
    // the group leaves the group unchanged. A failed ASSERT returns from this function only, and
    // the calling test goes on.
    std::filesystem::remove(a_path);
    std::filesystem::copy_file(testEngineFile("libKxPlantedEngine"), a_path);
    ASSERT_EQ(::chown(a_path.c_str(), a_owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(a_path.c_str(), a_mode), 0);
}

} // namespace

TEST(EngineLoaderTrust, ALibraryAnotherUserCouldHavePlantedIsNotLoadedNorRun)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of another user";
    const uid_t other = 65534;  // nobody
    EngineHome home;
    CaptureLog log;
    TempDir markers;
    // The planted library gets this path through the environment and leaves a file there when its
    // code runs. That catches code run during loading, even when getInstance then returns null.
    const std::string marker = markers.path() + "/ran";
    ::setenv("KXSNAP_PLANTED_MARKER", marker.c_str(), 1);
    const std::string folder = home.home();
    const std::string folder64 = home.home64();

    struct Case {
        const char* name;
        uid_t folderOwner;
        mode_t folderMode;
        uid_t fileOwner;
        mode_t fileMode;
    };
    // The first row gives both folder and file to another user. The others spoil one thing each
    // and leave the rest owned by root with mode 0755: the folder's mode, the file's mode, or the
    // file's owner.
    const Case kCases[] = {
        {"folder and file of another user", other, 0755, other, 0755},
        {"a folder every user can write", 0, 0777, 0, 0755},
        {"a file every user can write", 0, 0755, 0, 0666},
        {"a file of another user", 0, 0755, other, 0755},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The 64-bit folder would be tried first; without it, the planted file in the plain folder
        // is the one that gets judged.
        std::filesystem::remove_all(folder64);
        ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        plant(home.plainPath("Planted"), c.fileOwner, c.fileMode);
        CRoError error;
        EnginePtr engine(KXSnapEngine::getInstance(1, engineRecord(freshEngineId(), "Planted"), kEvent, &error));
        EXPECT_EQ(engine, nullptr);
        EXPECT_EQ(FXErrorUtil::GetMM(error), 60422);
        EXPECT_FALSE(std::filesystem::exists(marker));
        EXPECT_TRUE(log.contains("Refusing to load library"));
    }

    // The same library in the product's own folder is loaded (and fails as
    // the engine it is not): the marker shows the refusals above were real.
    ASSERT_EQ(::chown(folder.c_str(), 0, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    plant(home.plainPath("Planted"), 0, 0755);
    CRoError error;
    EnginePtr engine(KXSnapEngine::getInstance(1, engineRecord(freshEngineId(), "Planted"), kEvent, &error));
    EXPECT_EQ(engine, nullptr);
    // 60424 instead of 60422: the library passed the owner and mode checks and was loaded, and
    // only then failed as an engine.
    EXPECT_EQ(FXErrorUtil::GetMM(error), 60424);
    EXPECT_TRUE(std::filesystem::exists(marker));
    ::unsetenv("KXSNAP_PLANTED_MARKER");
}

// A link in another user's folder is refused whatever it names when
// checked, so no load passes. In root's own folder the link is followed,
// and the file opened is the one checked: a link swapped between the check
// and the open brings in nothing.
TEST(EngineLoaderTrust, ALinkSwappedAfterTheCheckBringsInNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of another user";
    const uid_t other = 65534;  // nobody
    TempDir trusted, planted, markers;
    const std::string good = trusted.file("good.so");
    std::filesystem::copy_file(testEngineFile("libKxTestEngine"), good);
    const std::string bad = planted.file("bad.so");
    plant(bad, other, 0755);
    ASSERT_EQ(::chown(planted.path().c_str(), other, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(planted.path().c_str(), 0755), 0);
    // Every load asks for a name of its own (the loader opens a name it has
    // loaded before no more): each folder holds it, as a link to its file.
    constexpr int kLoads = 2000;
    auto name = [](int a_index) { return "/lib" + std::to_string(a_index) + ".so"; };
    // Hard links give 2000 names without copying, and each name has the owner and mode of the one
    // file behind it.
    for (int i = 0; i < kLoads; ++i) {
        ASSERT_EQ(::link(good.c_str(), (trusted.path() + name(i)).c_str()), 0);
        ASSERT_EQ(::link(bad.c_str(), (planted.path() + name(i)).c_str()), 0);
    }
    const std::string marker = markers.path() + "/ran";
    ::setenv("KXSNAP_PLANTED_MARKER", marker.c_str(), 1);

    struct Case {
        const char* what;
        uid_t linksOwner;  // of the folder holding the link and of the link
        bool loads;
    };
    const Case kCases[] = {
        {"another user's folder", other, false},
        {"root's folder", 0, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir links;
        ASSERT_EQ(::chown(links.path().c_str(), c.linksOwner, static_cast<gid_t>(-1)), 0);
        const std::string current = links.file("current");
        ASSERT_EQ(::symlink(trusted.path().c_str(), current.c_str()), 0);
        ASSERT_EQ(::lchown(current.c_str(), c.linksOwner, static_cast<gid_t>(-1)), 0);
        // Written by the test and read by the swapping thread, so it has to be atomic.
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            const std::string next = links.file("next");
            // Each round prepares the new link under another name and renames it over the old one.
            // A rename replaces its target in one step, so "current" exists at every moment and
            // names one of the two folders. The unlink clears what a failed round may have left.
            for (bool toPlanted = true; !stop; toPlanted = !toPlanted) {
                ::unlink(next.c_str());
                // lchown changes the owner of the link itself; chown would follow it and change
                // the folder it names.
                if (::symlink((toPlanted ? planted : trusted).path().c_str(), next.c_str()) == 0 &&
                    ::lchown(next.c_str(), c.linksOwner, static_cast<gid_t>(-1)) == 0)
                    ::rename(next.c_str(), current.c_str());
            }
        });
        CaptureLog quiet(-2);
        int loaded = 0;
        // Stops at the first sign that the planted library ran, as the outcome is then decided.
        for (int i = 0; i < kLoads && !std::filesystem::exists(marker); ++i) {
            CRoLibrary library;
            // Failed loads are expected whenever the link names the planted folder, so successes
            // are counted instead of being demanded of each load.
            if (!library.Load((current + name(i)).c_str()).IsError())
                ++loaded;
        }
        // Set before the join, or the thread would never end. No ASSERT may stand between the
        // thread's start and the join: its early return would destroy a running std::thread, which
        // terminates the program.
        stop = true;
        swapper.join();
        EXPECT_FALSE(std::filesystem::exists(marker)) << "the planted library ran";
        // At least one load must succeed in root's folder; otherwise the missing marker could
        // simply mean that nothing was ever loaded.
        if (c.loads) {
            EXPECT_GT(loaded, 0) << "the link never named the trusted folder when checked";
        } else {
            EXPECT_EQ(loaded, 0);
        }
    }
    ::unsetenv("KXSNAP_PLANTED_MARKER");
}

TEST(EngineLoaderTrust, ABaseHomeThatIsNotAnAbsoluteFolderIsRefused)
{
    // Relative paths are refused, and so are "/" and "///", which are absolute but name the root
    // itself.
    for (const char* base : {"Base", "./Base", "/", "///", "relative/"}) {
        MemoryConfigStore store;
        store.set("Platform", "dBaseHomeDirectory", base);
        // Lists package 1402, so the request does not turn to the installer and the refusal comes
        // from the base folder.
        store.set("Platform", "sInstalledPackages", "1,1402");
        CaptureLog log;
        CRoError error;
        EnginePtr engine(
            KXSnapEngine::getInstance(1, engineRecord(freshEngineId(), "KxTestEngine"), kEvent, &error));
        EXPECT_EQ(engine, nullptr) << base;
        EXPECT_EQ(FXErrorUtil::GetMM(error), 60422) << base;
        EXPECT_TRUE(log.contains("is not an absolute folder below the root")) << base;
    }
}

TEST(LibraryLoader, ABareNameComesFromTheBaseFoldersNeverTheSearchPath)
{
    EngineHome home;
    // Found through the loader's search path only: not loaded.
    CRoLibrary bySearchPath;
    // The loader itself could find this name, so the error shows that a bare name is not handed to
    // it as it stands.
    EXPECT_TRUE(bySearchPath.Load("libc.so.6").IsError());
    // The 64-bit base folder first, then the base folder.
    home.place("libKxTestEngine", "Hestrova");
    CRoLibrary plain;
    ASSERT_FALSE(plain.Load("libHestrova.so").IsError());
    EXPECT_EQ(plain.GetPath(), home.plainPath("Hestrova"));
    // The same bare name now leads to the new copy although the plain one is still loaded, so the
    // folders are searched anew for each load.
    home.place("libKxTestEngine11", "Hestrova", true);
    CRoLibrary wide;
    ASSERT_FALSE(wide.Load("libHestrova.so").IsError());
    EXPECT_EQ(wide.GetPath(), home.home64() + "/libHestrova.so");
}
