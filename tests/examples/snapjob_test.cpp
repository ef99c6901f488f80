/*
 * Runs the snap job example as a command and judges it by its exit status, its output and what it
 * leaves in its temporary folder. The fixture gives a test its own folders and environment, run()
 * starts the command and leftBehind() lists what stayed. One test follows a whole successful job
 * and reads its printed record back through the library; others cover refused arguments and a job
 * that fails in its first phase. The last takes the files a failed job kept and has the store save
 * them from within the test process.
 */
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ArrayData.h"
#include "KXSnapClientAPIConverters.h"
#include "ScopedEnv.h"
#include "SMVolSnapInfo.h"
#include "TempDir.h"
#include "platform/process/CommandRunner.h"

namespace {

// Each phase and the mount status its volumes end in: discovered, created,
// mounted, unmounted, deleted.
struct Phase {
    const char* name;
    int volumeStatus;
};
// The final 99 is also the status the volumes of the dumped record must hold, so the two checks
// change together.
const Phase kPhases[] = {{"prepare", 11}, {"create", 39}, {"mount", 59}, {"unmount", 79}, {"delete", 99}};

// The phase's name as the example prints it, in a column of its own.
std::string column(const char* a_phase) { return a_phase + std::string(8 - std::strlen(a_phase), ' '); }

// The example program, run as its users run it, with its temporary folder
// under a folder of the test's own.
class SnapJobExample : public ::testing::Test {
protected:
    // The arguments are taken by value because the program's path is put in front of them; callers
    // pass only what follows it.
    CommandResult run(std::vector<std::string> a_args)
    {
        a_args.insert(a_args.begin(), KXSNAP_SNAPJOB);
        return commandRunner().run(a_args);
    }
    std::vector<std::string> leftBehind() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_tmp.path()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // Declared before m_env, whose initializer reads m_tmp.path(): members are built in
    // declaration order. The volumes have a folder of their own so that they don't show up in
    // leftBehind().
    TempDir m_tmp;
    TempDir m_volumes;
    ScopedEnv m_env{{"TMPDIR", m_tmp.path().c_str()}, {"KXSNAP_CONFIG_FILE", nullptr}};
};

// The text between two markers of the output.
std::string between(const std::string& a_text, const std::string& a_begin, const std::string& a_end)
{
    auto begin = a_text.find(a_begin);
    if (begin == std::string::npos)
        return "";
    // Skips the marker itself. Without a_begin the result is empty, which callers assert against;
    // without a_end it is all the remaining text.
    begin += a_begin.size();
    auto end = a_text.find(a_end, begin);
    return a_text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

} // namespace

TEST_F(SnapJobExample, EveryPhaseOfAJobSucceedsAndTheRecordReadsBack)
{
    const std::string first = m_volumes.file("data1"), second = m_volumes.file("data2");
    std::filesystem::create_directory(first);
    std::filesystem::create_directory(second);
    CommandResult result = run({"--dump", first, second});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    for (const Phase& phase : kPhases) {
        // column() pads to eight characters, so "mount" gets three spaces before the one that
        // starts " started". A name longer than eight would wrap the unsigned subtraction and make
        // the string constructor throw.
        const std::string started = column(phase.name) + " started\n";
        EXPECT_NE(result.out.find(started), std::string::npos) << phase.name;
        // For the create phase this looks for "create   Succeeded  status [0]  error [0:]  volumes
        // [2 at 39]  ". What follows on the line is not compared.
        const std::string ended = column(phase.name) + " Succeeded  status [0]  error [0:]  volumes [2 at " +
                                  std::to_string(phase.volumeStatus) + "]  ";
        EXPECT_NE(result.out.find(ended), std::string::npos) << ended << "\n" << result.out;
    }
    EXPECT_TRUE(leftBehind().empty()) << "the working folder goes when the job succeeded";

    const std::string dumped = between(result.out, "Job record:\n", "Every phase succeeded");
    ASSERT_FALSE(dumped.empty()) << result.out;
    // The record is parsed and written again. Equal text shows that the round trip keeps what was
    // printed, and the checks after it look at the values themselves.
    SMVolSnapInfo job;
    KXSnapClientAPI_VolSnapInfoXMLStrToObject(dumped, job);
    std::string again;
    KXSnapClientAPI_VolSnapInfoObjectToXMLStr(job, again);
    EXPECT_EQ(again, dumped);
    ASSERT_EQ(job.numOfVolume(), 2);
    std::vector<std::string> paths;
    for (auto it = job.volumeListBegin(); it != job.volumeListEnd(); ++it) {
        paths.push_back(it->getSourcePath());
        EXPECT_EQ(it->getMountStatus(), 99) << "deleted";
    }
    // Vector equality also checks the order: the record lists the volumes as they stood on the
    // command line.
    EXPECT_EQ(paths, (std::vector<std::string>{first, second}));
    EXPECT_EQ(job.getStatus(), 0);
    EXPECT_EQ(job.getErrorCode(), 0);
}

TEST_F(SnapJobExample, ABadArgumentIsOneLineAndExitCode2AndLeavesNothing)
{
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // The third case puts a real folder before the bad option, so a good argument ahead of it must
    // not let the job start.
    const Case kCases[] = {
        {{"--bogus"}, "kxsnap-snapjob: unknown option --bogus (see --help)\n"},
        {{m_volumes.file("missing")}, "kxsnap-snapjob: " + m_volumes.file("missing") + " is not a folder\n"},
        {{"--dump", m_volumes.path(), "-x"}, "kxsnap-snapjob: unknown option -x (see --help)\n"},
        {{"--loop-devices", m_volumes.path()}, "kxsnap-snapjob: --loop-devices makes its own volume: give none\n"},
    };
    // The cases share one temporary folder, so it is checked after each run to tie a leftover to
    // the arguments that caused it.
    for (const Case& c : kCases) {
        CommandResult result = run(c.args);
        EXPECT_EQ(result.status, 2) << c.error;
        EXPECT_EQ(result.err, c.error);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(leftBehind().empty()) << c.error;
    }
    CommandResult help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match only at the start, so the help must open with this line.
    EXPECT_EQ(help.out.rfind("usage: kxsnap-snapjob [--dump] [--no-local-service] [--loop-devices | VOLUME...]\n", 0), 0u)
        << help.out;
    EXPECT_TRUE(leftBehind().empty());
}

TEST_F(SnapJobExample, WithoutTheLocalServiceTheFirstPhaseFailsNotConfigured)
{
    CommandResult result = run({"--no-local-service"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("prepare  Failed"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("error [62999:The service is not configured on this host.]"), std::string::npos)
        << result.out;
    // This searches all of the standard output, the working folder's path included, not just the
    // phase lines.
    EXPECT_EQ(result.out.find("create"), std::string::npos) << "nothing runs after the failed phase";
    EXPECT_NE(result.err.find("the prepare phase failed"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("set bLocalSnapService=1 in section [Platform]"), std::string::npos) << result.err;
    EXPECT_EQ(leftBehind().size(), 1u) << "the working folder is kept for a look at the log";
    // The log it names is the one kept in that folder.
    const std::string work = between(result.out, "Working folder: ", "\n");
    // An empty path would turn the checks below into ones on "/kxsnap.log" at the root.
    ASSERT_FALSE(work.empty()) << result.out;
    const std::string named = "kxsnap-snapjob: why it failed is in the library's log: " + work + "/kxsnap.log\n";
    EXPECT_NE(result.err.find(named), std::string::npos) << result.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(work + "/kxsnap.log")) << work;
}

// The example names all four files of the local array store, so the store
// reads its configuration files and can save them again.
TEST_F(SnapJobExample, ItsLocalStoreFilesAreAllNamedAndCanBeSaved)
{
    // A failing run is used on purpose: it keeps its working folder, while a successful one
    // removes it.
    CommandResult result = run({"--no-local-service"});
    ASSERT_EQ(result.status, 1) << result.out << result.err;
    const std::vector<std::string> kept = leftBehind();
    // Must stop the test when it fails, since kept[0] is read next.
    ASSERT_EQ(kept.size(), 1u);
    const std::string work = m_tmp.path() + "/" + kept[0];
    for (const char* name : {"arrays.txt", "engines.txt", "masterconfigs.xml", "configs.xml"})
        EXPECT_TRUE(std::filesystem::is_regular_file(work + "/" + name)) << name;

    // Set before getInstance() below, so that a store built by that call finds these paths. The
    // joined path strings live only until the end of this declaration.
    ScopedEnv store{{"TRELVO_LOCAL_MODE", "1"},
                    {"KXSNAP_ARRAY_DBFILE", (work + "/arrays.txt").c_str()},
                    {"KXSNAP_ENGINE_DBFILE", (work + "/engines.txt").c_str()},
                    {"KXSNAP_SM_MASTER_CONFIGS_FILE", (work + "/masterconfigs.xml").c_str()},
                    {"KXSNAP_SM_CONFIGS_FILE", (work + "/configs.xml").c_str()}};
    ArrayData& data = ArrayData::getInstance();
    EXPECT_EQ(data.saveArrayData(), 0);
    EXPECT_EQ(data.SaveSMConfigs(), 0);
}
