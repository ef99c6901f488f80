/*
 * Builds a small sysfs tree and checks which FC ports UXScsi reads from it, in what order, and
 * when it throws instead.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <string>

#include "CaptureLog.h"
#include "KxException.h"
#include "SysFixture.h"
#include "UXScsi.h"

namespace {

void writeFile(const std::string& a_path, const std::string& a_text)
{
    // An ofstream creates no folders and fails silently, so the parents must exist first.
    std::filesystem::create_directories(std::filesystem::path(a_path).parent_path());
    std::ofstream(a_path) << a_text;
}

TEST(UXScsiFCInitiators, PortsFromSysfsInAdapterOrder)
{
    SysFixture sys;
    // The stale entry proves that the call empties the caller's list even when it finds nothing.
    std::list<UXScsiFCInitiator> ports{UXScsiFCInitiator("stale", "", "")};
    UXScsi::getFCInitiators(ports);
    EXPECT_TRUE(ports.empty());  // no FC transport at all

    // As text host10 sorts before host2, so expecting host2 in front demands order by number.
    writeFile(sys.sys("class/fc_host/host10/port_name"), "0x21000024ff3dcb4b\n");
    writeFile(sys.sys("class/fc_host/host10/node_name"), "0x20000024ff3dcb4b\n");
    writeFile(sys.sys("class/fc_host/host2/port_name"), "0x21000024ff3dcb4a\n");
    writeFile(sys.sys("class/fc_host/host2/node_name"), "0x20000024ff3dcb4a\n");
    std::filesystem::create_directories(sys.sys("class/fc_host/host7"));  // no port name: skipped
    CaptureLog log;
    UXScsi::getFCInitiators(ports);
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports.front().getAdapter(), "host2");
    // The 0x prefix and the newline are gone from the value.
    EXPECT_EQ(ports.front().getWWPN(), "21000024ff3dcb4a");
    EXPECT_EQ(ports.front().getWWN(), "20000024ff3dcb4a");
    EXPECT_EQ(ports.back().getAdapter(), "host10");
    EXPECT_TRUE(log.contains("FC host host7 has no readable port name; skipped"));

    // The device tree keeps no list: the refresh only says so.
    UXScsi::refreshDeviceList(0, true);
    EXPECT_TRUE(log.contains("the device tree keeps no list of its own; nothing to refresh"));
}

TEST(UXScsiFCInitiators, AnUnreadableFolderThrows)
{
    SysFixture sys;
    // A missing folder gives an empty list, but a plain file in its place must throw.
    writeFile(sys.sys("class/fc_host"), "not a folder");
    std::list<UXScsiFCInitiator> ports;
    EXPECT_THROW(UXScsi::getFCInitiators(ports), KxException);
}

} // namespace
