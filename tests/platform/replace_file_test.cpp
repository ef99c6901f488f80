#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "FailingFileReplaceIO.h"
#include "ForkedChild.h"
#include "ModesWhileNamed.h"
#include "OtherUser.h"
#include "ScopedUmask.h"
#include "TempDir.h"
#include "platform/paths/ReplaceFile.h"

namespace {

bool save(const std::string& a_path, const std::string& a_text)
{
    KxReplaceFile file(a_path);
    return file.open() && std::fputs(a_text.c_str(), file.stream()) >= 0 && file.commit();
}

size_t entries(const std::string& a_dir)
{
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(a_dir), {}));
}

} // namespace

TEST(ReplaceFile, CommitReplacesTheFileAndKeepsItsMode)
{
    ScopedUmask mask(022);  // the old mode is kept within the umask
    TempDir dir;
    const std::string path = dir.file("data.txt");
    std::ofstream(path) << "old";
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(save(path, "new"));
    EXPECT_EQ(readFile(path), "new");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(ReplaceFile, ALinkStaysALink)
{
    TempDir dir;
    const std::string real = dir.file("real.txt");
    const std::string link = dir.file("link.txt");
    std::ofstream(real) << "old";
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    ASSERT_TRUE(save(link, "new"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readFile(real), "new");
}

TEST(ReplaceFile, AnUncommittedOrFailedFileLeavesTheOldOne)
{
    TempDir dir;
    const std::string path = dir.file("data.txt");
    std::ofstream(path) << "old";
    {
        KxReplaceFile file(path);
        ASSERT_TRUE(file.open());
        std::fputs("half", file.stream());
    }
    EXPECT_EQ(readFile(path), "old");
    FailingFileReplaceIO io;
    io.failReplace = true;
    EXPECT_FALSE(save(path, "new"));
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(entries(dir.path()), 1u);
}

namespace {

// Notes the mode of each temporary file as it comes into being, before the
// save writes anything: what another user could open it with.
class ModeAtCreation : public FileReplaceIO {
public:
    ModeAtCreation() : m_use(*this) {}
    FILE* createTemp(const ReplaceTarget& a_target, std::string& a_tempPath, bool a_ownerOnly,
                     int& a_lock) override
    {
        FILE* file = FileReplaceIO::createTemp(a_target, a_tempPath, a_ownerOnly, a_lock);
        struct stat st;
        if (file && ::stat(a_tempPath.c_str(), &st) == 0)
            mode = st.st_mode & 07777;
        return file;
    }
    mode_t mode = 07777;

private:
    ScopedFileReplaceIO m_use;
};

} // namespace

TEST(ReplaceFile, AFileForSecretsIsOwnerOnlyFromItsFirstMoment)
{
    TempDir dir;
    const std::string target = dir.file("secrets");
    std::ofstream(target) << "old";
    ::chmod(target.c_str(), 0644);
    for (bool exists : {true, false}) {
        if (!exists)
            std::filesystem::remove(target);
        ModeAtCreation io;
        KxReplaceFile file(target, true);
        ASSERT_TRUE(file.open());
        EXPECT_EQ(io.mode, 0600u) << exists;
        std::fputs("new", file.stream());
        ASSERT_TRUE(file.commit());
        struct stat st;
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << exists;
    }
}

// Another user who made the file beforehand, in a folder it may write, does
// not get a file for secrets back from the save: the new file is the
// process's own and that user cannot read it. Other files keep their owner.
TEST(ReplaceFile, AFileForSecretsIsNeverHandedToAnotherUser)
{
    OtherUser other;
    if (!other.skipReason().empty())
        GTEST_SKIP() << other.skipReason();
    struct Case {
        const char* what;
        bool ownerOnly;
        mode_t mode;  // asked for
        bool ours;
    };
    const Case kCases[] = {
        {"owner-only", true, 0, true}, {"within the umask", false, 0, false}, {"its mode asked for", false, 0644, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_TRUE(other.own(dir.path()));
        const std::string target = dir.file("arrays");
        ASSERT_TRUE(other.plantFile(target, 0666, "planted"));
        KxReplaceFile file(target, c.ownerOnly, false, c.mode);
        ASSERT_TRUE(file.open());
        std::fputs("hostPassword:secret", file.stream());
        ASSERT_TRUE(file.commit());
        struct stat st;
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.ours ? ::geteuid() : other.uid());
        if (c.ownerOnly) {
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_FALSE(other.run([&] { return ::open(target.c_str(), O_RDONLY | O_CLOEXEC) >= 0 ? 0 : 1; }));
        }
        if (c.mode != 0) {
            EXPECT_FALSE(other.run([&] { return ::open(target.c_str(), O_WRONLY | O_CLOEXEC) >= 0 ? 0 : 1; }));
        }
    }
}

// A caller that asks for the new file's mode gets it, within the umask, at
// every moment the file has a name, by either road and whatever mode the
// old file had: no one it leaves out may open it for writing in between
// (an open descriptor keeps its access after any chmod). Other callers
// still get the old file's mode within the umask, by either road.
TEST(ReplaceFile, AFileGivenItsModeHasItFromItsFirstName)
{
    struct Case {
        mode_t asked;  // 0: none
        mode_t umask;
        mode_t old;  // 0: no old file
        mode_t want;
    };
    const Case kCases[] = {
        {0644, 002, 0, 0644},    {0644, 002, 0664, 0644}, {0644, 000, 0666, 0644}, {0644, 022, 0600, 0644},
        {0644, 077, 0644, 0600}, {0600, 000, 0666, 0600}, {0, 002, 0664, 0664},    {0, 000, 0640, 0640},
        {0, 022, 0, 0644},
    };
    for (bool named : {false, true}) {
        for (const Case& c : kCases) {
            std::ostringstream what;
            what << (named ? "named first" : "unnamed first") << ", asked " << std::oct << c.asked << ", umask "
                 << c.umask << ", old " << c.old;
            SCOPED_TRACE(what.str());
            TempDir dir;
            const std::string target = dir.file("mark");
            if (c.old != 0) {
                std::ofstream(target) << "old";
                ASSERT_EQ(::chmod(target.c_str(), c.old), 0);
            }
            ScopedUmask mask(c.umask);
            ModesWhileNamed io(named);
            KxReplaceFile file(target, false, false, c.asked);
            ASSERT_TRUE(file.open()) << std::strerror(errno);
            std::fputs("new", file.stream());
            ASSERT_TRUE(file.commit()) << std::strerror(errno);
            EXPECT_EQ(readFile(target), "new");
            std::ostringstream want;
            want << std::oct << c.want << " " << c.want << " " << c.want;
            EXPECT_EQ(io.modesText(), want.str());
            EXPECT_EQ(io.owners, std::vector<uid_t>(3, ::geteuid()));
            EXPECT_EQ(entries(dir.path()), 1u);
        }
    }
}

namespace {

// A second saver of the same file runs its whole save, clean-up of leftover
// temporary files included, the moment the first save's temporary file
// exists, before the first save writes a byte.
class RivalSaveAtCreation : public FileReplaceIO {
public:
    RivalSaveAtCreation() : m_use(*this) {}
    FILE* createTemp(const ReplaceTarget& a_target, std::string& a_tempPath, bool a_ownerOnly,
                     int& a_lock) override
    {
        FILE* file = FileReplaceIO::createTemp(a_target, a_tempPath, a_ownerOnly, a_lock);
        if (file && !m_inRival) {
            m_inRival = true;
            rivalSaved = save(a_target.path, "rival");
            tempSurvived = ::access(a_tempPath.c_str(), F_OK) == 0;
            m_inRival = false;
        }
        return file;
    }
    bool rivalSaved = false;
    bool tempSurvived = false;

private:
    bool m_inRival = false;
    ScopedFileReplaceIO m_use;
};

} // namespace

TEST(ReplaceFile, ARivalSaveNeverTakesTheTemporaryFileOfALiveSave)
{
    for (bool ownerOnly : {false, true}) {
        SCOPED_TRACE(ownerOnly ? "owner-only" : "within the umask");
        TempDir dir;
        const std::string target = dir.file("data.txt");
        std::ofstream(target) << "old";
        RivalSaveAtCreation io;
        KxReplaceFile file(target, ownerOnly);
        ASSERT_TRUE(file.open()) << std::strerror(errno);
        EXPECT_TRUE(io.rivalSaved);
        EXPECT_TRUE(io.tempSurvived);
        EXPECT_EQ(readFile(target), "rival");
        std::fputs("mine", file.stream());
        EXPECT_TRUE(file.commit()) << std::strerror(errno);
        EXPECT_EQ(readFile(target), "mine");  // the last save wins
        EXPECT_EQ(entries(dir.path()), 1u);
    }
}

// Two processes save one file over and over, each its own text: no save
// fails, and the file always reads back as one whole text or the other.
TEST(ReplaceFile, TwoProcessesSavingOneFileNeverFailEachOther)
{
    constexpr int kSaves = 3000;
    TempDir dir;
    const std::string target = dir.file("data.txt");
    const std::string texts[2] = {std::string(4096, 'a') + "\n", std::string(8192, 'b') + "\n"};
    ASSERT_TRUE(save(target, texts[0]));
    struct Counts {
        int failed = -1;
        int torn = -1;
    };
    pid_t savers[2];
    int results[2];
    for (int i = 0; i < 2; ++i) {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        const pid_t parent = ::getpid();
        savers[i] = ::fork();
        ASSERT_GE(savers[i], 0);
        if (savers[i] == 0) {
            if (!diesWithParent(parent))
                ::_exit(1);
            Counts counts{0, 0};
            for (int n = 0; n < kSaves; ++n) {
                counts.failed += save(target, texts[i]) ? 0 : 1;
                const std::string text = readFile(target);
                counts.torn += text == texts[0] || text == texts[1] ? 0 : 1;
            }
            ::_exit(::write(ends[1], &counts, sizeof(counts)) == sizeof(counts) ? 0 : 1);
        }
        ::close(ends[1]);
        results[i] = ends[0];
    }
    for (int i = 0; i < 2; ++i) {
        Counts counts;
        EXPECT_EQ(::read(results[i], &counts, sizeof(counts)), static_cast<ssize_t>(sizeof(counts)));
        ::close(results[i]);
        int status = 0;
        ::waitpid(savers[i], &status, 0);
        EXPECT_EQ(counts.failed, 0) << "failed saves of process " << i;
        EXPECT_EQ(counts.torn, 0) << "reads of process " << i << " that found neither text";
    }
    const std::string last = readFile(target);
    EXPECT_TRUE(last == texts[0] || last == texts[1]);
    EXPECT_EQ(entries(dir.path()), 1u);
}

// Saved into a folder the caller holds open: the file goes into that folder
// whatever stands at its path by then, and a link at its name is replaced,
// never followed (refused where the file is a state file).
TEST(ReplaceFile, AFileOfAFolderHeldOpenIsSavedThereAndALinkAtItsNameIsNotFollowed)
{
    TempDir dir;
    const std::string held = dir.file("held"), moved = dir.file("moved");
    std::filesystem::create_directories(held);
    const int folder = ::open(held.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::rename(held.c_str(), moved.c_str()), 0);
    std::filesystem::create_directories(held);  // another folder at its path now
    std::ofstream(dir.file("target")) << "old";
    ASSERT_EQ(::symlink(dir.file("target").c_str(), (moved + "/link").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("target").c_str(), (moved + "/state").c_str()), 0);
    for (const char* name : {"file", "link"}) {
        KxReplaceFile file(folder, held, name);
        ASSERT_TRUE(file.open()) << name << ": " << std::strerror(errno);
        std::fputs("new", file.stream());
        ASSERT_TRUE(file.commit()) << name;
        EXPECT_EQ(readFile(moved + "/" + name), "new") << name;
        EXPECT_FALSE(std::filesystem::is_symlink(moved + "/" + name)) << name;
    }
    EXPECT_EQ(readFile(dir.file("target")), "old");
    EXPECT_EQ(entries(held), 0u);
    KxReplaceFile state(folder, held, "state", false, true);
    EXPECT_FALSE(state.open());
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(state.why(), "[" + held + "/state]: not a regular file");
    EXPECT_TRUE(std::filesystem::is_symlink(moved + "/state"));
    EXPECT_EQ(entries(moved), 3u);  // no temporary file left
    ::close(folder);
}
