#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "FailingFileReplaceIO.h"
#include "TempDir.h"
#include "platform/ReplaceFile.h"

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
    FILE* createTemp(const std::string& a_target, std::string& a_tempPath, bool a_ownerOnly) override
    {
        FILE* file = FileReplaceIO::createTemp(a_target, a_tempPath, a_ownerOnly);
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
