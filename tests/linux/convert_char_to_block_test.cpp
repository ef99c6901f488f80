#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CaptureLog.h"
#include "FakeCommandRunner.h"
#include "FakeDeviceNodes.h"
#include "linux/KXSOUtilUnix.h"

namespace {

struct Result {
    bool converted;
    std::string out;
};

Result convert(const char* a_name)
{
    char out[4096];
    std::strcpy(out, "untouched");
    bool converted = ConvertCharToBlockDevice(a_name, out);
    return {converted, out};
}

} // namespace

TEST(ConvertCharToBlockDevice, AnswersByKindOfNode)
{
    FakeDeviceNodes dev;
    dev.addBlock("/dev/sdb", 8, 16);
    dev.addChar("/dev/raw/raw1", 162, 1);
    dev.addBlock("/dev/disk/by-id/wwn-1", 162, 1);
    dev.addChar("/dev/null", 1, 3);
    dev.addFile("/tmp/file");

    struct Case {
        const char* name;
        bool converted;
        const char* out;
    };
    const Case kCases[] = {
        {nullptr, false, "untouched"},
        {"", false, "untouched"},
        {"/dev/sdb", true, "/dev/sdb"},
        {"/dev/raw/raw1", true, "/dev/disk/by-id/wwn-1"},  // found by walking /dev
        {"/dev/null", false, "/dev/null"},                 // no block device with its number
        {"/tmp/file", false, "/tmp/file"},
        {"/dev/missing", false, "/dev/missing"},
    };
    for (const auto& c : kCases) {
        Result r = convert(c.name);
        EXPECT_EQ(r.converted, c.converted) << (c.name ? c.name : "null");
        EXPECT_EQ(r.out, c.out) << (c.name ? c.name : "null");
    }
}

TEST(ConvertCharToBlockDevice, LogsWhatItFoundAndWhatIsNoDevice)
{
    FakeDeviceNodes dev;
    dev.addChar("/dev/raw/raw1", 8, 16);
    dev.addBlock("/dev/sdb", 8, 16);
    dev.addFile("/tmp/file");
    FakeCommandRunner host;  // no raw driver: the /dev walk finds the twin
    CaptureLog log;

    convert("/dev/raw/raw1");
    convert("/tmp/file");

    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "'raw -q /dev/raw/raw1' failed. command not scripted");
    EXPECT_EQ(lines[0].function, "ConvertCharToBlockDeviceOSPath");
    EXPECT_EQ(lines[1].level, 2);
    EXPECT_EQ(lines[1].text.rfind("Block device '/dev/sdb' for char device '/dev/raw/raw1' (", 0), 0u)
        << lines[1].text;
    EXPECT_EQ(lines[2].text, "Not a char device /tmp/file");
    EXPECT_EQ(lines[2].function, "ConvertCharToBlockDevice");
}

TEST(ConvertCharToBlockDevice, HostCharacterDeviceWithoutBlockTwin)
{
    // /dev/null is a character device everywhere; no block device shares 1:3.
    Result r = convert("/dev/null");
    EXPECT_FALSE(r.converted);
    EXPECT_EQ(r.out, "/dev/null");
}
