/*
 * Checks that saving the store neither loses nor alters local data. LocalFiles lays down four
 * small files and localMode() points the environment at them; a case typically changes a file,
 * sets the environment and only then builds a TestStore, whose saves are compared with the
 * expected bytes, modes and log lines. saveArrayData(false) also writes the configuration file,
 * which several cases depend on. The remaining cases cover password masking, id assignment, the
 * fairness of the shared lock and the order of vendor lists.
 */
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <thread>

#include "CaptureLog.h"
#include "KxFairSharedMutex.h"
#include "LocalConfigTestSupport.h"
#include "TempDir.h"
#include "localconfig/ArrayRecordText.h"

namespace fs = std::filesystem;

namespace {

const std::string kArrayLine =
    "{hostid:3,hostName:ctl1,vendorName:NetApp,arrayId:A1,hostUserName:admin,hostPassword:s3cret}";
const std::string kEngineLine = "{11,NetApp,NetApp ONTAP,libnetapp.so,1.0,,0,0,0,0,0,0,0,0,0,,101}";
const std::string kMasterText = "<?xml version=\"1.0\"?>\n<SMMasterConfigs>\n</SMMasterConfigs>\n";
// AssocId 3 is the hostid in kArrayLine, so a case can look up key K for array 3 to tell that this
// row was loaded.
const std::string kConfigText = "<?xml version=\"1.0\"?>\n<SMConfigs>\n\t<row>\n\t\t<ConfigId>3</ConfigId>\n"
                                "\t\t<KeyName>K</KeyName>\n\t\t<AssocId>3</AssocId>\n\t</row>\n</SMConfigs>\n";

// The four local files in a folder of their own, and local mode naming them.
struct LocalFiles {
    LocalFiles()
    {
        writeText(arrays, "[[FILERS_START]]\n" + kArrayLine + "\n[[FILERS_END]]\n");
        writeText(engines, "[[ENGINES_START]]\n" + kEngineLine + "\n[[ENGINES_END]]\n");
        writeText(master, kMasterText);
        writeText(configs, kConfigText);
    }
    ScopedEnv localMode() const
    {
        return ScopedEnv{{"TRELVO_LOCAL_MODE", ""},
                         {"KXSNAP_ARRAY_DBFILE", arrays.c_str()},
                         {"KXSNAP_ENGINE_DBFILE", engines.c_str()},
                         {"KXSNAP_SM_MASTER_CONFIGS_FILE", master.c_str()},
                         {"KXSNAP_SM_CONFIGS_FILE", configs.c_str()}};
    }

    // Must stay ahead of the four paths: members are initialised in declaration order, and each
    // path is taken from dir before the constructor body writes the files.
    TempDir dir;
    std::string arrays = dir.file("arrays.txt");
    std::string engines = dir.file("engines.txt");
    std::string master = dir.file("master.xml");
    std::string configs = dir.file("configs.xml");
};

mode_t modeOf(const std::string& a_path)
{
    // A failed stat yields 07777, a mode none of the cases expects, so a missing file shows as a
    // mismatch.
    struct stat st;
    return ::stat(a_path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

} // namespace

// Each case leaves one file not loaded, in whole or in part; no save may
// then overwrite it, and the log says which file and why.
TEST(LocalFiles, NoSaveOverwritesAFileThatWasNotLoaded)
{
    // spoil damages one file, kept names the file that must stay as it was, and why is text the
    // log must contain. The damaged and the kept file can differ: a missing engine file blocks the
    // save of the configuration file.
    struct Case {
        const char* name;
        std::function<void(LocalFiles&)> spoil;
        std::string LocalFiles::*kept;
        const char* why;
    };
    const Case cases[] = {
        {"engine file missing", [](LocalFiles& t) { fs::remove(t.engines); }, &LocalFiles::configs,
         "the engine file"},
        {"master file malformed", [](LocalFiles& t) { writeText(t.master, "<SMMasterConfigs><row>"); },
         &LocalFiles::configs, "the master file"},
        {"configuration file malformed", [](LocalFiles& t) { writeText(t.configs, "<SMConfigs><row>"); },
         &LocalFiles::configs, "could not be parsed"},
        {"a bad array line",
         [](LocalFiles& t) {
             // One good line and one whose hostid is not a number: a partly loaded file may not be
             // saved, since that would drop the bad line.
             writeText(t.arrays, "[[FILERS_START]]\n" + kArrayLine + "\n{hostid:x,vendorName:V}\n[[FILERS_END]]\n");
         },
         &LocalFiles::arrays, "some of its lines could not be loaded"},
        {"a repeated ConfigId",
         [](LocalFiles& t) {
             // The reader keeps one row per ConfigId, so a save would lose the row with key L.
             writeText(t.configs, "<?xml version=\"1.0\"?>\n<SMConfigs>\n"
                                  "<row><ConfigId>3</ConfigId><KeyName>K</KeyName></row>\n"
                                  "<row><ConfigId>3</ConfigId><KeyName>L</KeyName></row>\n</SMConfigs>\n");
         },
         &LocalFiles::configs, "repeat"},
    };
    for (const Case& c : cases) {
        LocalFiles files;
        c.spoil(files);
        const std::string& kept = files.*c.kept;
        std::string before = readFile(kept);
        auto env = files.localMode();
        TestStore store;
        CaptureLog log;
        EXPECT_EQ(store.saveArrayData(false), -1) << c.name;
        // saveArrayData fails in all five cases, but SaveSMConfigs fails only where the
        // configuration file is the one kept; with the bad array line it returns 0.
        EXPECT_EQ(store.SaveSMConfigs(), kept == files.configs ? -1 : 0) << c.name;
        EXPECT_EQ(readFile(kept), before) << c.name;
        EXPECT_TRUE(log.contains("Not saving [" + kept + "]")) << c.name;
        EXPECT_TRUE(log.contains(c.why)) << c.name;
    }
}

TEST(LocalFiles, AStoreBuiltOutsideLocalModeSavesOnlyOverNothing)
{
    LocalFiles f;
    auto env = f.localMode();
    // Laid over env, this takes away local mode and leaves the file names set, so the store knows
    // where to save but has not loaded what is there.
    ScopedEnv off{{"TRELVO_LOCAL_MODE", nullptr}};
    TestStore store;
    store.GetDBFile();
    std::string before = readFile(f.configs);
    EXPECT_EQ(store.SaveSMConfigs(), -1);
    EXPECT_EQ(store.saveEngineData(), -1);
    EXPECT_EQ(readFile(f.configs), before);

    fs::remove(f.configs);  // nothing there to lose
    EXPECT_EQ(store.SaveSMConfigs(), 0);
    EXPECT_EQ(store.SaveSMConfigs(), 0);  // and now the store holds what is there
}

TEST(LocalFiles, AWholeLoadSavesAndAMissingMasterFileLoadsTheRest)
{
    LocalFiles f;
    // A missing master file is treated differently from a malformed one, which blocks saving in
    // the case table above.
    fs::remove(f.master);
    auto env = f.localMode();
    TestStore store;
    int value = -1;
    EXPECT_TRUE(store.getArrayConfigValueInt(3, "K", value));  // loading went on
    EXPECT_EQ(store.saveArrayData(false), 0);
    EXPECT_EQ(store.saveEngineData(), 0);
    EXPECT_FALSE(fs::exists(f.master));  // never written
}

// Every stored value reads back unchanged, or the row is refused when added.
TEST(LocalFiles, ConfigurationValuesReadBackUnchangedOrAreRefused)
{
    LocalFiles f;
    // XML readers turn a raw CR LF or lone CR into LF, so the first value comes back only if the
    // writer escapes CR. "]]>" may not stand unescaped in text.
    const std::string kept[] = {
        "cr\rlf\r\nlone\n", "tab\there", "<&>\"'", "]]>", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", std::string(5000, '&'),
    };
    // The length 5 is given because a plain literal would end at its zero byte. Bell and escape
    // are valid UTF-8 but still refused: below the blank, XML 1.0 allows only tab, LF and CR.
    const std::string refused[] = {
        std::string("nul\0x", 5), "bell\x07", "esc\x1b[0m", "\xff\xfe", "caf\xe9", "\xc0\xaf",  // overlong "/"
        "\xed\xa0\x80",  // a surrogate
        "\xef\xbf\xbe",  // U+FFFE
    };
    {
        auto env = f.localMode();
        TestStore store;
        int id = 100;
        for (const std::string& value : kept) {
            SMConfigs row;
            // The six kept values get ids 101 to 106, used as AssocId too, so they can share key K
            // and still be found one by one.
            row.ConfigId = ++id;
            row.AssocId = id;
            row.KeyName = "K";
            row.ValueStr = value;
            row.ReserveFieldStr = value;
            ASSERT_TRUE(store.AddSMConfig(row)) << value;
        }
        CaptureLog log;
        for (const std::string& value : refused) {
            SMConfigs row;
            row.ValueStr = value;
            EXPECT_FALSE(store.AddSMConfig(row));
            SMConfigs keyed;
            keyed.KeyName = value;
            EXPECT_FALSE(store.AddSMConfig(keyed));
        }
        EXPECT_TRUE(log.contains("ValueStr of the row for key [] holds bytes that are not UTF-8"));
        ASSERT_EQ(store.SaveSMConfigs(), 0);
    }
    auto env = f.localMode();
    TestStore again;
    int id = 100;
    for (const std::string& value : kept) {
        ++id;
        std::string read;
        ASSERT_TRUE(again.getArrayConfigValueStr(id, "K", read)) << value;
        EXPECT_EQ(read, value);
        std::map<int, SMConfigs> rows;
        // Array id 0 brings back rows of different arrays: the row looked up next has an AssocId
        // of 101 or higher.
        again.GetSMConfigsByArrayId(0, rows);
        EXPECT_EQ(rows.at(id).ReserveFieldStr, value);
    }
}

TEST(LocalFiles, FilesWithPasswordsAreOwnerOnlyAndOthersFollowTheUmask)
{
    LocalFiles f;
    struct Case {
        mode_t umask;
        mode_t oldMode;
        mode_t arrays, others;
    };
    // The mode for others is 0666 without the umask's bits: umask 027 gives 0640. The old mode
    // does not count: with umask 077 a file that was 0644 comes out as 0600. The array file holds
    // hostPassword and gets 0600 under all four masks.
    const Case cases[] = {{022, 0644, 0600, 0644}, {077, 0644, 0600, 0600}, {0, 0666, 0600, 0666}, {027, 0640, 0600, 0640}};
    for (const Case& c : cases) {
        ::chmod(f.arrays.c_str(), c.oldMode);
        ::chmod(f.configs.c_str(), c.oldMode);
        auto env = f.localMode();
        TestStore store;
        // The umask belongs to the whole process, and a failed ASSERT returns at once, so the old
        // one is put back before the results are checked.
        mode_t previous = ::umask(c.umask);
        int arraysSaved = store.saveArrayData(false);
        fs::remove(f.engines);
        int enginesSaved = store.saveEngineData();  // a new file
        ::umask(previous);
        ASSERT_EQ(arraysSaved, 0);
        ASSERT_EQ(enginesSaved, 0);
        EXPECT_EQ(modeOf(f.arrays), c.arrays) << std::oct << c.umask;
        EXPECT_EQ(modeOf(f.configs), c.others) << std::oct << c.umask;
        EXPECT_EQ(modeOf(f.engines), 0666 & ~c.umask) << std::oct << c.umask;
    }
}

TEST(LocalFiles, TemporaryFilesOfAKilledSaveGoWithTheNextSave)
{
    LocalFiles f;
    writeText(f.arrays + ".kxsave-AbC123", "left by a killed save");
    writeText(f.configs + ".kxsave-zzzzzz", "left by a killed save");
    writeText(f.arrays + ".kxsave-held00", "a save in progress");
    writeText(f.dir.file("arrays.txt.keep"), "not ours");
    int held = ::open((f.arrays + ".kxsave-held00").c_str(), O_RDONLY);
    // flock belongs to the open file description, so this lock also stops an attempt by the store
    // in the same process, as another writer's would.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    {
        auto env = f.localMode();
        TestStore store;
        ASSERT_EQ(store.saveArrayData(false), 0);
    }
    EXPECT_FALSE(fs::exists(f.arrays + ".kxsave-AbC123"));
    EXPECT_FALSE(fs::exists(f.configs + ".kxsave-zzzzzz"));
    EXPECT_TRUE(fs::exists(f.arrays + ".kxsave-held00"));  // its writer still holds it
    EXPECT_TRUE(fs::exists(f.dir.file("arrays.txt.keep")));
    ::close(held);
}

TEST(RecordMask, HidesEveryPasswordAndAllValuesOfWhatItCannotParse)
{
    struct Case {
        std::string line, shown;
    };
    // In a record that parses, what follows a password key is hidden and the rest is shown. One
    // that does not parse is cut after its first colon: "{hostid:1,hostPassword:secret" becomes
    // "{hostid:******". In these literals "\\," is one backslash, which keeps the comma in the
    // value; "\\\\," is an escaped backslash, so the comma ends it.
    const Case cases[] = {
        {"{hostid:1,hostPassword:a,hostName:n}", "{hostid:1,hostPassword:******,hostName:n}"},
        {"{hostPassword:a,x:1,HostPassword:b}", "{hostPassword:******,x:1,HostPassword:******}"},
        {"{hostid:1, hostPassword : a b }", "{hostid:1, hostPassword :******}"},
        {"{hostid:1,hostPassword:}", "{hostid:1,hostPassword:}"},
        {"{hostPassword:a,hostPassword:b}", "{hostPassword:******"},  // a key twice
        {"{hostid:1,hostPassword:secret", "{hostid:******"},          // no closing brace
        {"{\"hostPassword\":\"secret\"}", "{\"hostPassword\":******"}, // a quoted key
        {"{hostid:1}trailing:secret", "{hostid:******"},
        {"{hostid:{hostPassword:secret}}", "{hostid:******"},  // a reader finds the key after the inner brace
        {"[[ENGINES_START]]", "[[ENGINES_START]]"},
        // an escaped "," or "}" is the value's own, as the reader takes it
        {"{hostPassword:pw\\,secret\\}x:y,hostid:3}", "{hostPassword:******,hostid:3}"},
        {"{hostName:a\\,hostPassword:secret,hostid:3}", "{hostName:a\\,hostPassword:******,hostid:3}"},
        {"{hostPassword:pw\\\\,hostid:3}", "{hostPassword:******,hostid:3}"},
        {"{hostid:3,hostPassword:secret\\}", "{hostid:******"},  // the closing brace is escaped
    };
    for (const Case& c : cases) {
        std::string shown = KxMaskRecord(c.line);
        EXPECT_EQ(shown, c.shown) << c.line;
        EXPECT_EQ(shown.find("secret"), std::string::npos);
    }
}

TEST(ConfigIdCounter, NeverHandsOutANegativeId)
{
    auto env = noLocalFiles();
    TestStore store;
    SMConfigs negative;
    negative.ConfigId = -5;
    ASSERT_TRUE(store.AddSMConfig(negative));
    SMConfigs top;
    top.ConfigId = 2;
    ASSERT_TRUE(store.AddSMConfig(top));
    // Counting on from the largest id would now give -4, which the last check rules out.
    store.DeleteSMConfig(top);  // the largest left is -5
    SMConfigs next;
    ASSERT_TRUE(store.AddSMConfig(next));
    EXPECT_GT(next.ConfigId, 0);
}

// Readers that overlap one another for ever must still let a writer in:
// once the writer waits, a new reader queues behind it.
TEST(FairSharedMutex, AWaitingWriterStopsNewReaders)
{
    KxFairSharedMutex lock;
    // This shared hold keeps the writer waiting through the loop, so wrote must still be false
    // after it.
    lock.lock_shared();
    std::atomic<bool> wrote{false};
    std::thread writer([&] {
        lock.lock();
        wrote = true;
        lock.unlock();
    });
    bool blocked = false;
    // The bound ends the loop even if the lock never turns a reader away. The probe only tries: a
    // plain lock_shared could wait behind the writer, which itself waits for this thread.
    for (long i = 0; i < 100000000 && !blocked; ++i) {
        if (lock.try_lock_shared())
            lock.unlock_shared();  // the writer has not come yet
        else
            blocked = true;
        std::this_thread::yield();
    }
    EXPECT_TRUE(blocked);
    EXPECT_FALSE(wrote);
    // Must come before the join, as the writer can finish only once this hold is gone.
    lock.unlock_shared();
    writer.join();
    EXPECT_TRUE(wrote);
}

// Deletes take names out of the vendor lists without walking them; the
// lists keep the order in which the arrays came.
TEST(VendorLists, KeepTheirOrderThroughDeletes)
{
    auto env = noLocalFiles();
    TestStore store;
    auto add = [&](int a_id) {
        const std::string n = std::to_string(a_id);
        store.AddToArrayDB("{hostid:" + n + ",hostName:c" + n + ",vendorName:V,arrayId:A" + n + "}", false);
    };
    for (int i = 1; i <= 10; ++i)
        add(i);
    for (int i : {2, 4, 5, 6, 7, 9})  // past half: the list is compacted on the way
        ASSERT_TRUE(store.DeleteArrayFromDB("A" + std::to_string(i)));
    // Arrays 1, 3, 8 and 10 are left; 4 comes back at the end, not in its old place after 3.
    add(4);
    std::string list;
    // true lists array ids and false host names; the separator follows the last entry too.
    store.getArrayList("V", ',', true, list);
    EXPECT_EQ(list, "A1,A3,A8,A10,A4,");
    store.getArrayList("V", ',', false, list);
    EXPECT_EQ(list, "c1,c3,c8,c10,c4,");
    EXPECT_FALSE(store.DeleteArrayFromDB("A9"));
}
