#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CaptureLog.h"
#include "KXSnapOSUtilUNIX.h"
#include "MemoryConfigStore.h"
#include "TempDir.h"
#include "linux/KXSOUtilLinux.h"

namespace {

namespace fs = std::filesystem;

bool exists(const std::string& a_path)
{
    std::error_code ignored;
    return fs::exists(a_path, ignored);
}

std::string firstLine(const std::string& a_path)
{
    std::ifstream file(a_path);
    std::string line;
    std::getline(file, line);
    return line;
}

// The whole SCSI disks sysfs shows, sorted; a_multipath set where a
// multipath device is among the host's block devices.
std::vector<std::string> scsiDisks(bool& a_multipath)
{
    std::vector<std::string> disks;
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator("/sys/class/block", ignored)) {
        const std::string name = entry.path().filename().string();
        const std::string folder = "/sys/class/block/" + name;
        if (firstLine(folder + "/dm/uuid").rfind("mpath-", 0) == 0)
            a_multipath = true;
        if (!exists(folder + "/partition") && exists(folder + "/device/scsi_device"))
            disks.push_back("/dev/" + name);
    }
    std::sort(disks.begin(), disks.end());
    return disks;
}

// No settings and a home folder without scripts: the lists come from the host.
struct NoSettings {
    MemoryConfigStore config;
    TempDir home;
    NoSettings() { config.set("Platform", "dHomeDirectory", home.path()); }
};

} // namespace

TEST(DeviceQueriesOnHost, TheDeviceListHoldsExactlyTheScsiDisks)
{
    if (!exists("/sys/class/block"))
        GTEST_SKIP() << "this host has no /sys/class/block";
    NoSettings settings;
    KXSnapOSUtilUNIX util;
    // Other processes add and remove disks while the lists are made (another
    // test's SCSI disks, a host's hot plug): the lists are judged against
    // the disks sysfs showed before and after them, the same both times,
    // looked at again while they were not, up to 10 s.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::string> before, after, names;
    std::string listed;
    int looks = 0, status = -1;
    for (;;) {
        ++looks;
        bool multipath = false;
        before = scsiDisks(multipath);
        if (multipath)
            GTEST_SKIP() << "this host has multipath devices; their paths would not be listed";
        names.clear();
        ASSERT_TRUE(util.getDeviceListv2("", "", names));
        std::sort(names.begin(), names.end());
        const int needed = util.getDeviceList("", "", ',', 0, nullptr);
        // The needed length holds the text with its terminator; an empty text still needs one byte.
        const int length = std::max(needed, 1);
        std::vector<char> buffer(static_cast<size_t>(length), 'x');
        status = util.getDeviceList("", "", ',', length, buffer.data());
        listed = status == 0 ? std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size())) : "";
        after = scsiDisks(multipath);
        if (before == after || std::chrono::steady_clock::now() >= until)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (before != after)
        GTEST_SKIP() << "the host's SCSI disks changed during each of " << looks
                     << " looks in 10 s: another process adds and removes them";
    EXPECT_EQ(names, before);
    EXPECT_EQ(status, 0);
    // The text form holds the same disks, a comma between each two.
    std::vector<std::string> inText;
    for (size_t at = 0; !listed.empty() && at <= listed.size();) {
        const size_t comma = std::min(listed.find(',', at), listed.size());
        inText.push_back(listed.substr(at, comma - at));
        at = comma + 1;
    }
    std::sort(inText.begin(), inText.end());
    EXPECT_EQ(inText, before) << listed;
}

TEST(DeviceQueriesOnHost, AHostWithoutInitiatorsHasNoneToOffer)
{
    if (exists("/etc/iscsi/initiatorname.iscsi") || exists("/etc/initiatorname.iscsi"))
        GTEST_SKIP() << "this host has an iSCSI initiator name";
    if (exists("/sys/class/fc_host") && !fs::is_empty("/sys/class/fc_host"))
        GTEST_SKIP() << "this host has FC ports";
    NoSettings settings;
    CaptureLog log;
    KXSnapOSUtilUNIX util;
    char buffer[256] = {};
    short size = sizeof buffer;
    bool iscsi = true;
    EXPECT_FALSE(util.detectHBA("host", "itest-array", buffer, size, iscsi));
    EXPECT_TRUE(log.contains("No HBA adapters found on this machine."));
    EXPECT_TRUE(log.contains("No ISCSI protocol device found on this machine."));
    EXPECT_STREQ(buffer, "");
}
