/*
 * Checks how the array store reads its record, engine and configuration files, keeps its lookups
 * in step as records come and go, and writes the files back. The file names come from environment
 * variables: in local mode a store loads as it is built, otherwise the test calls GetDBFile and
 * adds records by hand. The environment guard must therefore stand before the store in each test.
 * The save tests check that a failed save leaves the old content in place and that file names do
 * not change while a save is running.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "CaptureLog.h"
#include "FailingFileReplaceIO.h"
#include "LocalConfigTestSupport.h"
#include "OtherUser.h"
#include "TempDir.h"
#include "Watchdog.h"

namespace {

// Runs GetLine over a temporary file holding the text and collects what it returns for one
// section.
std::vector<std::string> readAll(ArrayData& a_store, const std::string& a_text, const char* a_section)
{
    TempDir dir;
    writeText(dir.file("f.txt"), a_text);
    FILE* file = std::fopen(dir.file("f.txt").c_str(), "r");
    std::vector<std::string> lines;
    std::string line;
    // A result other than 0 or an empty line ends the reading. Blank lines in the text are skipped
    // by GetLine, so an empty one here is no record.
    while (a_store.GetLine(file, a_section, line) == 0 && !line.empty())
        lines.push_back(line);
    std::fclose(file);
    return lines;
}

// The four names a test puts into the environment. Null leaves a variable unset, which is not the
// same as an empty name. Only pointers are held, so the strings must live at least as long.
struct LocalFiles {
    const char* arrays;
    const char* engines;
    const char* master;
    const char* configs;
};

// Setting the mode variable is enough to turn local mode on, even with an empty value. The
// returned guard has to be kept in a variable, since the settings last only as long as it does.
ScopedEnv localMode(const LocalFiles& a_files)
{
    return ScopedEnv{{"TRELVO_LOCAL_MODE", ""},
                     {"KXSNAP_ARRAY_DBFILE", a_files.arrays},
                     {"KXSNAP_ENGINE_DBFILE", a_files.engines},
                     {"KXSNAP_SM_MASTER_CONFIGS_FILE", a_files.master},
                     {"KXSNAP_SM_CONFIGS_FILE", a_files.configs}};
}

// These strings live for the whole run, so their c_str() pointers stay valid in the tables of
// LocalFiles below.
const std::string kArrays = fixturePath("arrays.txt");
const std::string kEngines = fixturePath("engines.txt");
const std::string kMaster = fixturePath("master_configs.xml");
const std::string kConfigs = fixturePath("configs.xml");

// How much of each kind a store holds, compared with the expected counts of the fixture files.
struct Loaded {
    size_t arrays;
    size_t engines;
    size_t configs;
};

// Reduces a store to three counts. The empty vendor name selects the arrays of all vendors.
Loaded countsOf(ArrayData& a_store)
{
    std::string ids;
    a_store.getArrayList(std::string(), ',', true, ids);
    std::map<int, SMConfigs> rows;
    // Only rows for ids 11 and 12 are counted. They go into one map, so a key that turns up twice
    // counts once.
    for (int arrayId : {11, 12})
        a_store.GetSMConfigsByArrayId(arrayId, rows);
    // The list puts a comma after each entry, the last one too, so "A1,A2," has two commas and
    // counts as 2.
    return {static_cast<size_t>(std::count(ids.begin(), ids.end(), ',')), a_store.getEngineList().size(), rows.size()};
}

} // namespace

TEST(ArrayFiles, LinesSkipCommentsBlanksAndMarkers)
{
    auto env = noLocalFiles();
    TestStore store;
    // Far longer than a usual line buffer, so a reader that cuts lines into pieces would return
    // several records.
    const std::string longRecord = "{pad:" + std::string(50000, 'x') + "}";
    struct Case {
        std::string text;
        std::vector<std::string> want;
    };
    // Only the markers of the requested section are dropped, so an ENGINES marker comes back as a
    // line. With CRLF endings the carriage return stays, and the FILERS marker is then no longer
    // recognised. A last line without a newline still counts.
    const Case kCases[] = {
        {"# c\n\n[[FILERS_START]]\n{a:1}\n{b:2}\n[[FILERS_END]]\n", {"{a:1}", "{b:2}"}},
        {"{a:1}\n{b:2}\n", {"{a:1}", "{b:2}"}},
        {"{a:1}\n{b:2}", {"{a:1}", "{b:2}"}},
        {"{a:1}\n[[FILERS_END]]", {"{a:1}"}},
        {"[[ENGINES_START]]\n{a:1}\n", {"[[ENGINES_START]]", "{a:1}"}},
        {"[[FILERS_START]]\r\n{a:1}\r\n", {"[[FILERS_START]]\r", "{a:1}\r"}},
        {longRecord + "\n{b:2}\n", {longRecord, "{b:2}"}},
        {"", {}},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(readAll(store, c.text, "FILERS"), c.want) << c.text.substr(0, 40);
}

TEST(ArrayFiles, LoadsTheFilesTheEnvironmentNames)
{
    CaptureLog log;
    auto env = localMode({kArrays.c_str(), kEngines.c_str(), kMaster.c_str(), kConfigs.c_str()});
    TestStore store;

    std::string list;
    store.getArrayList("NetApp", ',', false, list);
    // With false the list gives control host names, with true array ids. A2 has no host name, so
    // its id stands in for the name.
    EXPECT_EQ(list, "ctl1,A2,");  // "bad" has a host id that is no number
    store.getArrayList("NetApp", ',', true, list);
    EXPECT_EQ(list, "A1,A2,");
    EXPECT_TRUE(log.contains("hostid [abc] is not a number"));
    EXPECT_TRUE(log.contains("Cant find host id or vendor name or controlhost name & array ID in [[[ENGINES_START]]]."));
    EXPECT_FALSE(log.contains("9c1f00aa"));  // the password never reaches the log

    std::string data;
    EXPECT_EQ(store.getArrayInfo("A2", data), 0);  // filed under its id as name too
    // Stops the test on a wrong size, because the next line takes a reference to the first
    // element.
    ASSERT_EQ(store.getEngineList().size(), 3u);
    const MM_SMSnapShotEngineInfo& first = store.getEngineList()[0];
    EXPECT_EQ(first.SnapShotEngineId, 11);
    EXPECT_STREQ(first.SnapEngineDLL, "libnetapp.so");
    EXPECT_EQ(first.MountStatusUpdateExpiryInterval, 60);
    EXPECT_STREQ(first.ReserveFieldStr, "spare");
    EXPECT_EQ(store.GetVendorIdFromVendorName("NetApp"), 102);  // the later line wins
    EXPECT_EQ(store.GetVendorIdFromVendorName("Unity"), 201);

    int value = 0;
    EXPECT_TRUE(store.getArrayConfigValueInt(3, "SMCONFIG_NAME_USE_TUNNELING", value));
    EXPECT_EQ(value, 1);
    SMMasterConfigs master;
    EXPECT_TRUE(store.GetSMMasterConfigsByConfigId(12, master));
    EXPECT_TRUE(log.contains("ArrayData::ArrayData(): Found [3] elements in SMConfigs."));
}

TEST(ArrayFiles, WhatLoadsDependsOnWhichFilesAreThere)
{
    TempDir dir;
    const std::string missing = dir.file("missing");
    const std::string malformed = fixturePath("malformed.xml");
    struct Case {
        LocalFiles files;
        Loaded want;
    };
    // An unset or empty array name stops the whole load, while a name whose file is missing costs
    // only the arrays. Without the engine file no configurations are loaded either. A missing
    // master file does no such harm, but a malformed one keeps the configurations out.
    const Case kCases[] = {
        {{kArrays.c_str(), kEngines.c_str(), kMaster.c_str(), kConfigs.c_str()}, {3, 3, 3}},
        {{nullptr, kEngines.c_str(), kMaster.c_str(), kConfigs.c_str()}, {0, 0, 0}},
        {{"", kEngines.c_str(), kMaster.c_str(), kConfigs.c_str()}, {0, 0, 0}},
        {{missing.c_str(), kEngines.c_str(), kMaster.c_str(), kConfigs.c_str()}, {0, 3, 3}},
        {{kArrays.c_str(), missing.c_str(), kMaster.c_str(), kConfigs.c_str()}, {3, 0, 0}},
        {{kArrays.c_str(), kEngines.c_str(), missing.c_str(), kConfigs.c_str()}, {3, 3, 3}},  // no master rows
        {{kArrays.c_str(), kEngines.c_str(), malformed.c_str(), kConfigs.c_str()}, {3, 3, 0}},
        {{kArrays.c_str(), kEngines.c_str(), kMaster.c_str(), nullptr}, {3, 3, 0}},
    };
    for (const Case& c : kCases) {
        // The store reads its files while it is built, so each row needs its own environment and
        // its own store.
        auto env = localMode(c.files);
        TestStore store;
        Loaded got = countsOf(store);
        EXPECT_EQ(got.arrays, c.want.arrays) << (c.files.arrays ? c.files.arrays : "(unset)");
        EXPECT_EQ(got.engines, c.want.engines);
        EXPECT_EQ(got.configs, c.want.configs);
    }
}

// GetDBFile goes through the variables in the order arrays, engines, master, configurations and
// stops at the first one that is unset.
TEST(ArrayFiles, FileNamesComeFromTheEnvironmentInTurn)
{
    struct Case {
        LocalFiles files;
        std::vector<std::string> want;  // level 1 lines of GetDBFile, in order
    };
    const std::string set = "ArrayData::GetDBFile(): Environment variable ";
    // In the first row the configuration name is set but not mentioned, because the unset master
    // name ends the search. The two spaces after KXSNAP_SM_CONFIGS_FILE are part of the expected
    // log text.
    const Case kCases[] = {
        {{"a", "e", nullptr, "c"},
         {set + "KXSNAP_ARRAY_DBFILE is set to [a]", set + "KXSNAP_ENGINE_DBFILE is set to [e]",
          set + "KXSNAP_SM_MASTER_CONFIGS_FILE is not set. ["}},
        {{"a", "e", "m", "c"},
         {set + "KXSNAP_ARRAY_DBFILE is set to [a]", set + "KXSNAP_ENGINE_DBFILE is set to [e]",
          set + "KXSNAP_SM_MASTER_CONFIGS_FILE is set to [m]", set + "KXSNAP_SM_CONFIGS_FILE  is set to [c]"}},
        {{nullptr, "e", "m", "c"}, {set + "KXSNAP_ARRAY_DBFILE is not set. ["}},
    };
    for (const Case& c : kCases) {
        auto env = localMode(c.files);
        // Takes local mode away again while the file names stay, so building the store does not
        // load and GetDBFile can be called by itself.
        ScopedEnv off{{"TRELVO_LOCAL_MODE", nullptr}};
        TestStore store;
        // Capturing starts after the store is built, so the line count covers GetDBFile alone.
        CaptureLog log;
        store.GetDBFile();
        std::vector<LogLine> lines = log.lines();
        // The loop indexes both lists together, so a different length has to stop the test here.
        ASSERT_EQ(lines.size(), c.want.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].text.rfind(c.want[i], 0), 0u) << lines[i].text;
            EXPECT_EQ(lines[i].level, 1) << lines[i].text;
        }
    }
}

TEST(ArrayFiles, LoadingLogsItsStepsAtTheirLevels)
{
    CaptureLog log;
    auto env = localMode({kArrays.c_str(), kEngines.c_str(), kMaster.c_str(), kConfigs.c_str()});
    TestStore store;
    // The two announcements belong to level 1 and the element counts to level 2.
    const std::pair<const char*, int> kWant[] = {
        {"ArrayData::ArrayData(): Now loading Filer/Array configuration.", 1},
        {"ArrayData::ArrayData(): Now loading SnapEngines' configuration.", 1},
        {"ArrayData::ArrayData(): Found [2] elements in SMMasterConfigs.", 2},
        {"ArrayData::ArrayData(): Found [3] elements in SMConfigs.", 2},
    };
    std::vector<LogLine> lines = log.lines();
    for (const auto& want : kWant) {
        auto it = std::find_if(lines.begin(), lines.end(), [&](const LogLine& l) { return l.text == want.first; });
        // The iterator is dereferenced next, so a missing line must end the test.
        ASSERT_NE(it, lines.end()) << want.first;
        EXPECT_EQ(it->level, want.second) << want.first;
    }
}

// Only a regular file is read: a folder where a file belongs is refused
// with its reason before anything is read.
TEST(ArrayFiles, AFolderWhereAFileBelongsIsRefusedUnread)
{
    TempDir dir;
    CaptureLog log;
    // The same folder stands for the array file and the engine file, so both messages must name
    // it.
    auto env = localMode({dir.path().c_str(), dir.path().c_str(), kMaster.c_str(), kConfigs.c_str()});
    TestStore store;
    EXPECT_TRUE(log.contains("Not reading [" + dir.path() + "]: not a regular file"));
    EXPECT_TRUE(log.contains("ArrayData::ArrayData(): Failed to open array data file [" + dir.path() + "]. Error ["));
    EXPECT_TRUE(
        log.contains("ArrayData::ArrayData(): Failed to open engine information file [" + dir.path() + "]. Error ["));
}

// A FIFO, or a link to a device, at the array file in a folder another
// user owns or can write is refused at once: the load never waits on it
// nor reads without end. The loads run under a watchdog.
TEST(ArrayFiles, AFifoOrALinkToADeviceAtTheArrayFileIsRefusedAtOnce)
{
    OtherUser other;
    // Acting as another user may not be possible here; skipReason then says why and is empty
    // otherwise.
    const bool asOther = other.skipReason().empty();
    struct Case {
        const char* name;
        bool theirFolder;  // else a folder of ours every user may write
        bool fifo;         // else a link to /dev/zero
    };
    const Case kCases[] = {
        {"a FIFO in a folder of another user", true, true},
        {"a link to /dev/zero in a folder of another user", true, false},
        {"a FIFO in a folder every user may write", false, true},
        {"a link to /dev/zero in a folder every user may write", false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.theirFolder && !asOther) {
            // Skips only this row and not the test, since the rows with a folder of our own can
            // still run.
            std::printf("row skipped: %s\n", other.skipReason().c_str());
            continue;
        }
        TempDir dir;
        // The other user has to pass through this folder to reach the one inside it.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        const std::string folder = dir.file("local");
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        if (c.theirFolder)
            ASSERT_TRUE(other.own(folder));
        else
            ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
        const std::string arrays = folder + "/arrays.txt";
        // Makes the trap at the array file's path. Opening a FIFO for reading normally waits for a
        // writer, and /dev/zero never reaches an end, so a load that did not refuse them would not
        // return.
        auto plant = [&] {
            return c.fifo ? ::mkfifo(arrays.c_str(), 0666) : ::symlink("/dev/zero", arrays.c_str());
        };
        // Where possible the other user makes the entry, also in our world-writable folder, so
        // that it does not belong to us.
        if (asOther)
            ASSERT_TRUE(other.run(plant));
        else
            ASSERT_EQ(plant(), 0);
        auto env = localMode({arrays.c_str(), kEngines.c_str(), kMaster.c_str(), kConfigs.c_str()});
        // The store is built inside the limited call because its constructor does the loading.
        // Three engines must still be counted: refusing the array file does not stop the rest of
        // the load.
        const int answer = runWithin(10, [] {
            CaptureLog log;
            TestStore store;
            Loaded got = countsOf(store);
            return got.arrays == 0 && got.engines == 3 && log.contains("Not reading [") ? 0 : 1;
        });
        // A hang is checked separately, so the failure message tells it from a wrong result.
        EXPECT_NE(answer, kHung) << "the load waited on the array file";
        EXPECT_EQ(answer, 0);
    }
}

// The saves make their files only where state files may live: none goes
// to a folder of another user.
TEST(ArrayFiles, NoSaveMakesAFileInAFolderOfAnotherUser)
{
    OtherUser other;
    if (!other.skipReason().empty())
        GTEST_SKIP() << other.skipReason();
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir.file("theirs");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_TRUE(other.own(folder));
    const std::string arrays = folder + "/arrays.txt", engines = folder + "/engines.txt",
                      configs = folder + "/configs.xml";
    // The three files that can be saved all lie in the other user's folder; the master file is
    // only a fixture that is read.
    auto env = localMode({arrays.c_str(), engines.c_str(), kMaster.c_str(), configs.c_str()});
    // Without local mode the store starts empty, and the names reach it through GetDBFile below.
    ScopedEnv off{{"TRELVO_LOCAL_MODE", nullptr}};
    CaptureLog log;
    TestStore store;
    store.GetDBFile();
    // Gives the array save something to write.
    store.AddToArrayDB("{hostid:30,hostName:new,vendorName:V,hostPassword:s3cret}", false);
    EXPECT_EQ(store.saveArrayData(false), -1);
    EXPECT_EQ(store.saveEngineData(), -1);
    EXPECT_EQ(store.SaveSMConfigs(), -1);
    // Counting directory entries also catches a temporary file left by a save that gave up late.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 0);
    EXPECT_TRUE(log.contains("Not saving [" + arrays + "]: in a folder owned by another user"));
}

TEST(ArrayFiles, MalformedConfigFileFailsTheLoadWithItsLine)
{
    CaptureLog log;
    const std::string malformed = fixturePath("malformed.xml");
    auto env = localMode({kArrays.c_str(), kEngines.c_str(), kMaster.c_str(), malformed.c_str()});
    TestStore store;
    int value = 0;
    // The load failed as a whole, so the rows ahead of the bad line are not there either.
    EXPECT_FALSE(store.getArrayConfigValueInt(0, "", value));
    std::map<int, SMConfigs> rows;
    store.GetSMConfigsByArrayId(0, rows);
    EXPECT_TRUE(rows.empty());
    bool found = false;
    // The file name and the position must stand in the same log line, so both are searched for
    // together.
    for (const LogLine& line : log.lines())
        if (line.text.find("Failed to load config file [" + malformed + "]") != std::string::npos &&
            line.text.find("at line:  8") != std::string::npos)
            found = true;
    EXPECT_TRUE(found);
}

TEST(ArrayFiles, AddingRecordLines)
{
    auto env = noLocalFiles();
    CaptureLog log;
    TestStore store;
    struct Case {
        const char* line;
        int result;
    };
    // A record needs a vendor, a host id that is a whole number of 0 or more, and a control host
    // name or an array id. Blanks around the number are accepted, but "12x" is not. A line with
    // ESXHost is accepted without becoming an array, so it is absent from the list below.
    const Case kCases[] = {
        {"{hostid:1,vendorName:V}", -1},                       // neither name nor id
        {"{hostid:1,hostName:h}", -1},                         // no vendor
        {"{hostName:h,vendorName:V}", -1},                     // no host id
        {"{hostid:-1,hostName:h,vendorName:V}", -1},
        {"{hostid:,hostName:h,vendorName:V}", -1},
        {"{hostid:12x,hostName:h,vendorName:V}", -1},
        {"{hostid:0,hostName:zero,vendorName:V}", 0},
        {"{hostid: 4 ,hostName:four,vendorName:V}", 0},
        {"{ESXHost:esx9,hostid:1,hostName:h,vendorName:V}", 0},  // an ESX line only
    };
    for (const Case& c : kCases)
        EXPECT_EQ(store.AddToArrayDB(c.line, false), c.result) << c.line;
    std::string list;
    store.getArrayList(std::string(), ',', false, list);
    EXPECT_EQ(list, "zero,four,");
    EXPECT_TRUE(log.contains("cntlHostName = [] arrayId = [] vendorName = [V] hostid = [1]\n"));
}

// The second record takes over the id lookup, but the first is not removed, so the list shows the
// id twice.
TEST(ArrayFiles, SameArrayIdTwice)
{
    auto env = noLocalFiles();
    TestStore store;
    store.AddToArrayDB("{hostid:1,hostName:n1,vendorName:V,arrayId:A}", false);
    store.AddToArrayDB("{hostid:2,hostName:n2,vendorName:V,arrayId:A}", false);
    std::string data;
    ASSERT_EQ(store.getArrayInfoById("A", data), 0);
    EXPECT_NE(data.find("n2"), std::string::npos);
    std::string list;
    store.getArrayList("V", ',', true, list);
    EXPECT_EQ(list, "A,A,");
    std::string id;
    // Host 1 still has a record, but the id stored there now leads to host 2, so returning it
    // would give the wrong array.
    EXPECT_FALSE(store.getArrayIdFromHostId(1, id));  // its id now names the second record
    EXPECT_TRUE(store.getArrayIdFromHostId(2, id));
}

// A record can be found by name, array id and host id, and all of these must forget it together.
// A2 has no host name and is filed under its id; A1 is filed under ctl1 but is still deleted by
// its id.
TEST(ArrayFiles, DeletingARecordRemovesItEverywhere)
{
    auto env = noLocalFiles();
    CaptureLog log;
    TestStore store;
    store.AddToArrayDB("{hostid:3,hostName:ctl1,vendorName:NetApp,arrayId:A1}", false);
    store.AddToArrayDB("{hostid:7,vendorName:NetApp,arrayId:A2}", false);

    EXPECT_TRUE(store.DeleteArrayFromDB("A2"));
    EXPECT_FALSE(store.DeleteArrayFromDB("A2"));
    EXPECT_TRUE(log.contains("No such [A2] array in database\n"));
    std::string data;
    EXPECT_EQ(store.getArrayInfo("A2", data), -1);
    EXPECT_EQ(store.getArrayInfoById("A2", data), -1);
    char buffer[64];
    // A buffer length in and out as a short; 64 fits easily.
    short len = sizeof(buffer);
    EXPECT_EQ(store.getArrayInfoByControlHostId(7, buffer, len), -1);
    std::string name;
    bool isArrayId = false;
    EXPECT_FALSE(store.getChNameFromHostId(7, name, isArrayId));
    std::string list;
    store.getArrayList("NetApp", ',', false, list);
    EXPECT_EQ(list, "ctl1,");
    store.getArrayList("NetApp", ',', true, list);
    EXPECT_EQ(list, "A1,");

    EXPECT_TRUE(store.DeleteArrayFromDB("A1"));
    store.getArrayList(std::string(), ',', false, list);
    EXPECT_EQ(list, "");
    EXPECT_TRUE(log.contains("Array [A1] is deleted from chToData. ControlHost [ctl1]"));
}

TEST(ArrayFiles, SavedArrayFileReadsBackTheSame)
{
    TempDir dir;
    const std::string arrays = dir.file("arrays.txt");
    const std::string configs = dir.file("configs.xml");
    auto env = localMode({arrays.c_str(), kEngines.c_str(), kMaster.c_str(), configs.c_str()});
    // The fixture without the lines that do not load: a file with those is never overwritten.
    std::string fixture = readFile(kArrays);
    // erase throws when find reports no match, so the test stops here if either line disappears
    // from the fixture.
    for (std::string bad : {"{hostid:abc,hostName:bad,vendorName:NetApp,arrayId:B1}\n", "[[ENGINES_START]]\n"})
        fixture.erase(fixture.find(bad), bad.size());
    writeText(arrays, fixture);
    writeText(configs, readFile(kConfigs));
    std::string before;
    {
        TestStore store;
        // The save runs on a store that was just loaded, so differences in the file come from
        // reading and writing alone.
        EXPECT_EQ(store.saveArrayData(false), 0);
        store.getArrayList(std::string(), ',', true, before);
    }
    // Comments of the old file are not kept. Fields a record lacks are left out, such as the host
    // name of A2, and the ESX line follows the arrays.
    EXPECT_EQ(readFile(arrays),
              "[[FILERS_START]]\n"
              "{hostid:3,hostName:ctl1,vendorName:NetApp,arrayId:A1,hostUserName:admin,hostPassword:9c1f00aa,"
              "deviceGroupName:dg1,deviceGroupOnly:yes}\n"
              "{hostid:7,vendorName:NetApp,arrayId:A2}\n"
              "{hostid:5,hostName:ctl3,vendorName:Unity,arrayId:U1,deviceGroupOnly:no}\n"
              "{ESXHost:esx1,hostName:esx1.lab}\n"
              "[[FILERS_END]]\n");
    TestStore again;
    std::string after;
    again.getArrayList(std::string(), ',', true, after);
    EXPECT_EQ(after, before);
    // The configurations must still load next to the rewritten array file.
    int value = 0;
    EXPECT_TRUE(again.getArrayConfigValueInt(9, "SMCONFIG_NAME_RETRIES", value));
    EXPECT_EQ(value, 5);
}

TEST(ArrayFiles, FailedSaveLeavesTheOldFiles)
{
    TempDir dir;
    const std::string arrays = dir.file("arrays.txt");
    const std::string configs = dir.file("configs.xml");
    const std::string engines = dir.file("engines.txt");
    auto env = localMode({arrays.c_str(), engines.c_str(), kMaster.c_str(), configs.c_str()});
    writeText(arrays, readFile(kArrays));
    writeText(configs, readFile(kConfigs));
    writeText(engines, readFile(kEngines));
    TestStore store;
    // Changes the store so that a save which got through would show in the files.
    store.AddToArrayDB("{hostid:30,hostName:new,vendorName:V}", false);
    SMConfigs row;
    row.KeyName = "NEW";
    store.AddSMConfig(row);

    struct Case {
        long budget;
        bool failFinish;
        bool failReplace;
    };
    // The rows break the replacement at different stages: at the first byte, after 40 bytes, while
    // finishing the temporary file, and while putting it in place. A budget of -1 sets no limit,
    // so the later stage is reached.
    const Case kCases[] = {{0, false, false}, {40, false, false}, {-1, true, false}, {-1, false, true}};
    for (const Case& c : kCases) {
        CaptureLog log;
        // The failing layer is in use only during its row.
        FailingFileReplaceIO io;
        io.writeBudget = c.budget;
        io.failFinish = c.failFinish;
        io.failReplace = c.failReplace;
        EXPECT_EQ(store.saveArrayData(false), -1) << c.budget;
        EXPECT_EQ(store.saveEngineData(), -1) << c.budget;
        EXPECT_EQ(store.SaveSMConfigs(), -1) << c.budget;
        EXPECT_EQ(readFile(arrays), readFile(kArrays));
        EXPECT_EQ(readFile(engines), readFile(kEngines));
        EXPECT_EQ(readFile(configs), readFile(kConfigs));
        // Just the three files written above may remain.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3) << "temporary files left";
        EXPECT_TRUE(log.contains("Failed to write to [")) << c.budget;
    }
}

TEST(ArrayFiles, SaveToAMissingFolderFails)
{
    TempDir dir;
    // The folders in this path do not exist, and the saves report that instead of creating them.
    // The errno value 2 expected below is ENOENT.
    const std::string nowhere = dir.file("no/such/file");
    auto env = localMode({nowhere.c_str(), nowhere.c_str(), nowhere.c_str(), nowhere.c_str()});
    CaptureLog log;
    TestStore store;
    EXPECT_EQ(store.saveArrayData(false), -1);
    EXPECT_EQ(store.saveEngineData(), -1);
    EXPECT_EQ(store.SaveSMConfigs(), -1);
    EXPECT_TRUE(log.contains("Failed to write to [" + nowhere + "] errno {2]."));
    EXPECT_TRUE(log.contains("ArrayData::saveData(): Failed to open array data file [" + nowhere + "]"));
}

// Calls GetDBFile on another thread while a save holds the store, and
// notes whether it finished before the save went on.
class RenamingDuringSave : public FileReplaceIO {
public:
    // The m_use member puts this object in the place of the usual file layer for as long as it
    // lives, so the save reaches createTemp without being told about it.
    explicit RenamingDuringSave(ArrayData& a_store) : m_store(a_store), m_use(*this) {}
    // The second thread can finish only after the save has released the store, so joining inside
    // createTemp would block for good. It is joined here instead, and the object must outlive the
    // save. Destroying a thread that was not joined would end the program.
    ~RenamingDuringSave() override
    {
        if (m_renamer.joinable())
            m_renamer.join();
    }
    // Runs in the middle of a save. It starts GetDBFile on another thread, gives it 200 ms to
    // finish, and then lets the real work go on. One object serves one save, since assigning to a
    // thread that is still joinable ends the program.
    FILE* createTemp(const ReplaceTarget& a_target, std::string& a_tempPath, bool a_ownerOnly,
                     int& a_lock) override
    {
        m_renamer = std::thread([this] {
            m_store.GetDBFile();
            // The flag is set only after GetDBFile has returned, and under the mutex, so the
            // waiting side cannot miss it.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_renamed = true;
            m_done.notify_all();
        });
        std::unique_lock<std::mutex> lock(m_mutex);
        // The wait gives up the mutex so that the other thread can set the flag. The predicate
        // also covers a notification that came before the wait and wakeups without one. A timeout
        // returns false, which is the result the test wants.
        renamedDuringSave = m_done.wait_for(lock, std::chrono::milliseconds(200), [this] { return m_renamed; });
        return FileReplaceIO::createTemp(a_target, a_tempPath, a_ownerOnly, a_lock);
    }
    // Set by the thread that saves and read by the test after the save has returned.
    bool renamedDuringSave = false;

private:
    ArrayData& m_store;
    ScopedFileReplaceIO m_use;
    // Members are destroyed in reverse order, so the mutex, condition and flag below go before
    // this thread object; the join in the destructor has to come first.
    std::thread m_renamer;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_renamed = false;
};

TEST(ArrayFiles, FileNamesDoNotChangeUnderASave)
{
    TempDir dir;
    const std::string first = dir.file("engines.txt");
    const std::string second = dir.file("engines-renamed.txt");
    // Only the engine file matters here. The other names just have to be set, because GetDBFile
    // stops at an unset one.
    auto env = localMode({"a", first.c_str(), "m", "c"});
    ScopedEnv off{{"TRELVO_LOCAL_MODE", nullptr}};
    TestStore store;
    store.GetDBFile();
    // The store still holds the first name; it learns of this one only when GetDBFile runs again,
    // inside the save.
    ScopedEnv renamed{{"KXSNAP_ENGINE_DBFILE", second.c_str()}};
    {
        // Leaving this block joins the second thread, so the new name is in force before the next
        // save.
        RenamingDuringSave io(store);
        EXPECT_EQ(store.saveEngineData(), 0);
        EXPECT_FALSE(io.renamedDuringSave);
    }
    // The save that was under way kept its old name. No engines were added, so only the two
    // markers are written.
    EXPECT_EQ(readFile(first), "[[ENGINES_START]]\n[[ENGINES_END]]\n");
    EXPECT_EQ(store.saveEngineData(), 0);
    EXPECT_EQ(readFile(second), readFile(first));
}

TEST(ArrayFiles, SavedEngineFileReadsBackTheSame)
{
    TempDir dir;
    const std::string engines = dir.file("engines.txt");
    const std::string arrays = dir.file("arrays.txt");
    // The array name must be set and its file present, though empty, for the later load to reach
    // the engines.
    writeText(arrays, "");
    auto env = localMode({arrays.c_str(), engines.c_str(), nullptr, nullptr});
    {
        // Keeps the first store from loading, so it holds only the engines added below. The guard
        // ends with the block, and the second store loads in local mode again.
        ScopedEnv none{{"TRELVO_LOCAL_MODE", nullptr}};
        TestStore store;
        // The unset master name ends this call, but by then the engine name has been read.
        store.GetDBFile();
        // The last field is the vendor id. This line gives 101 for NetApp and the next one 102.
        store.AddToEngineDB("{11,NetApp,NetApp ONTAP,libnetapp.so,1.0,/opt/bin,64,2,1,30,60,1,2,3,4,spare,101}");
        store.AddToEngineDB("{12,NetApp,NetApp Second,libnetapp2.so,2.0,,0,0,0,0,0,0,0,0,0,,102}");
        store.AddToEngineDB("{21,Unity}");  // short: the rest reads empty
        ASSERT_EQ(store.saveEngineData(), 0);
    }
    // The vendor id is written from the vendor's entry, where the later 102 replaced 101, so both
    // NetApp lines carry 102. The short Unity record is filled up with empty texts and zeros to
    // the full number of fields.
    EXPECT_EQ(readFile(engines), "[[ENGINES_START]]\n"
                                 "{11,NetApp,NetApp ONTAP,libnetapp.so,1.0,/opt/bin,64,2,1,30,60,1,2,3,4,spare,102}\n"
                                 "{12,NetApp,NetApp Second,libnetapp2.so,2.0,,0,0,0,0,0,0,0,0,0,,102}\n"
                                 "{21,Unity,,,,,0,0,0,0,0,0,0,0,0,,0}\n"
                                 "[[ENGINES_END]]\n");
    TestStore again;
    // The lines below index the list, so a wrong size must stop the test.
    ASSERT_EQ(again.getEngineList().size(), 3u);
    EXPECT_STREQ(again.getEngineList()[0].SnapEngineExePath, "/opt/bin");
    EXPECT_EQ(again.getEngineList()[0].ReserveField4, 4);
    EXPECT_STREQ(again.getEngineList()[2].SnapEngineName, "");
}
