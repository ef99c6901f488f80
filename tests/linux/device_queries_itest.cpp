#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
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
    std::vector<std::string> want;
    for (const fs::directory_entry& entry : fs::directory_iterator("/sys/class/block")) {
        const std::string name = entry.path().filename().string();
        const std::string folder = "/sys/class/block/" + name;
        if (firstLine(folder + "/dm/uuid").rfind("mpath-", 0) == 0)
            GTEST_SKIP() << "this host has multipath devices; their paths would not be listed";
        if (!exists(folder + "/partition") && exists(folder + "/device/scsi_device"))
            want.push_back("/dev/" + name);
    }
    std::sort(want.begin(), want.end());

    NoSettings settings;
    KXSnapOSUtilUNIX util;
    std::vector<std::string> names;
    ASSERT_TRUE(util.getDeviceListv2("", "", names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, want);

    int needed = util.getDeviceList("", "", ',', 0, nullptr);
    // The needed length holds the text with its terminator; an empty text still needs one byte.
    const int length = std::max(needed, 1);
    std::vector<char> buffer(static_cast<size_t>(length), 'x');
    EXPECT_EQ(util.getDeviceList("", "", ',', length, buffer.data()), 0);
    EXPECT_EQ(std::count(buffer.data(), buffer.data() + std::strlen(buffer.data()), ','),
              want.empty() ? 0 : static_cast<long>(want.size()) - 1);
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
