/*
 * Checks how a character device name is turned into the block device with the same major and minor
 * numbers, and how the answer of the raw tool is parsed into those numbers. The conversion tests
 * go through convert(), which captures the returned flag together with the output buffer.
 * FakeDeviceNodes supplies the nodes except in the test of the host's own /dev/null, and
 * FakeCommandRunner scripts the raw tool where its answer matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CaptureLog.h"
#include "FakeCommandRunner.h"
#include "FakeDeviceNodes.h"
#include "linux/KXSOUtilUnix.h"
#include "linux/LinuxDevices.h"

namespace {

struct Result {
    bool converted;
    std::string out;
};

Result convert(const char* a_name)
{
    char out[4096];
    // A known text in the buffer shows whether the call wrote to it: null and empty names must
    // leave it alone, while other failures copy the name.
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
    // Shares 162:1 with the raw device above, and that pair of numbers is the sole link between
    // the two names.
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
    // Stops before the indexes below if a line is missing or extra: two come from the raw device,
    // one from the plain file.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "'raw -q /dev/raw/raw1' failed. command not scripted");
    EXPECT_EQ(lines[0].function, "ConvertCharToBlockDeviceOSPath");
    EXPECT_EQ(lines[1].level, 2);
    // rfind at position 0 compares the start alone, so whatever follows the bracket is left open.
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

TEST(RawDeviceNumbers, ReadsWholeNumbersOnly)
{
    struct Case {
        const char* answer;
        bool bound;
        unsigned major, minor;
    };
    // The accepted answers differ after the colon, one with a tab and one with two spaces.
    // 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits, so it has to be refused.
    const Case kCases[] = {
        {"/dev/raw/raw1:\tbound to major 8, minor 17\n", true, 8, 17},  // fields 4 and 6, as cut reads them
        {"/dev/raw/raw1:  bound to major 65, minor 16\n", true, 65, 16},
        // A number that no unsigned holds, or a sign, is no device number.
        {"36, minde major 444115618186, minor 1>\n", false, 0, 0},
        {"/dev/raw/raw1:  bound to major -1, minor 16\n", false, 0, 0},
        {"/dev/raw/raw1:  bound to major 8, minor 4294967297\n", false, 0, 0},
        {"/dev/raw/raw1:  bound to major 8 minor 16\n", false, 0, 0},
    };
    for (const Case& c : kCases) {
        FakeCommandRunner host;
        host.answer({"raw", "-q", "/dev/raw/raw1"}, {0, c.answer, ""});
        // A refused answer must leave both at zero, even when the first number was good: "major 8,
        // minor 4294967297" may not leave 8 behind.
        unsigned major = 0, minor = 0;
        EXPECT_EQ(rawDeviceNumbers("/dev/raw/raw1", major, minor, "test"), c.bound) << c.answer;
        EXPECT_EQ(major, c.major) << c.answer;
        EXPECT_EQ(minor, c.minor) << c.answer;
    }
}
