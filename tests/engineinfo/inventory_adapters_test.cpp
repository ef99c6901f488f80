/*
 * Exercises the adapters that give a plug-in access to single elements of an inventory request:
 * pools, arrays, volumes, LUNs and mount paths. An adapter is made from the request and a
 * position, reads into caller buffers and writes through setters that change the request directly.
 * Read calls return 0 on success, 1 for missing input and 2 for a buffer that is too small; on
 * failure the outputs stay untouched.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "InventoryJob.h"
#include "KXSOArrayInfo.h"
#include "KXSOArrayVolumeInfo.h"
#include "KXSOLunInfo.h"
#include "KXSOMagPathInfo.h"
#include "KXSOStoragePoolInfo.h"
#include "SMVolSnapInfo2.h"

using namespace InventoryJob;

TEST(InventoryAdapters, PoolNameFitsOnlyWithItsZero)
{
    SMVolSnapInfo2 request;
    int id = 0;
    // The add call reports the element's id through its last argument, and the adapter must later
    // return that same id.
    request.addStoragePool(pool(0, "pool01", 3), id);
    KXSOStoragePoolInfo adapter(request, 0);

    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    int gotId = -1;
    // "pool01" has six characters, so seven bytes are just enough and six, tried below, are not.
    EXPECT_EQ(adapter.getStoragePoolDetails(buffer, 7, &gotId), 0);
    EXPECT_STREQ(buffer, "pool01");
    EXPECT_EQ(gotId, id);

    CaptureLog log;
    std::memset(buffer, 'x', sizeof(buffer));
    gotId = -1;
    EXPECT_EQ(adapter.getStoragePoolDetails(buffer, 6, &gotId), 2);
    // Compares the whole buffer, zero or not, so even a partial copy would show.
    EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(8, 'x'));
    EXPECT_EQ(gotId, -1);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text, "Buffer too small !!!");
    EXPECT_EQ(log.lines()[0].level, -1);
    EXPECT_EQ(log.lines()[0].function, "KXSOStoragePoolInfo::getStoragePoolDetails");
}

TEST(InventoryAdapters, BuffersAreAllOrNothing)
{
    SMVolSnapInfo2 request;
    SMArrayInfo array;
    array.setArrayName("array1");
    array.setLoginName("admin");
    array.setLoginPassword("a-long-secret");
    array.setId(4);
    int arrayId = 0;
    request.addArrayElements("array1", "u", arrayId, "m", "p");
    // Replaces the element just added as a whole, so the id the adapter returns is 4 and not the
    // one given out by the add call.
    request.ArrayAt(0) = array;
    KXSOArrayInfo adapter(request, 0);

    struct Case {
        int nameLen, loginLen, passwordLen;
        int result;
    };
    // The exact needs, each with its closing zero, are 7 for "array1", 6 for "admin" and 14 for
    // the password.
    const Case kCases[] = {
        {7, 6, 14, 0},
        {7, 6, 13, 2},   // the password does not fit: neither name nor login is copied
        {-1, 6, 14, 2},  // a negative length never fits
        {0, 6, 14, 2},
    };
    for (const Case& c : kCases) {
        char name[16], login[16], password[16];
        std::memset(name, 'x', sizeof(name));
        std::memset(login, 'x', sizeof(login));
        std::memset(password, 'x', sizeof(password));
        int id = -1;
        EXPECT_EQ(adapter.getArrayDetails(name, c.nameLen, login, c.loginLen, password, c.passwordLen, &id), c.result);
        if (c.result == 0) {
            EXPECT_STREQ(name, "array1");
            EXPECT_STREQ(login, "admin");
            EXPECT_STREQ(password, "a-long-secret");
            EXPECT_EQ(id, 4);
        } else {
            EXPECT_EQ(name[0], 'x');
            EXPECT_EQ(login[0], 'x');
            EXPECT_EQ(password[0], 'x');
            EXPECT_EQ(id, -1);
        }
    }
    // The lengths would all fit, so the 1 comes from the null pointers and stays distinct from the
    // 2 for a small buffer.
    EXPECT_EQ(adapter.getArrayDetails(nullptr, 7, nullptr, 6, nullptr, 14, nullptr), 1);
}

TEST(InventoryAdapters, LunDetailsWriteNoIdAndArrayClientIdIsTheResult)
{
    SMVolSnapInfo2 request;
    int id = 0;
    request.addLUN(lun(9, "lun9", "/vol/a/lun9", 2), id);
    KXSOLunInfo lunAdapter(request, 0);
    char name[16], path[16];
    EXPECT_EQ(lunAdapter.getLunDetails(name, sizeof(name), path, sizeof(path)), 0);
    EXPECT_STREQ(name, "lun9");
    EXPECT_STREQ(path, "/vol/a/lun9");
    // A null buffer counts as bad input, result 1, even though its length of 0 is also too small.
    EXPECT_EQ(lunAdapter.getLunDetails(name, sizeof(name), nullptr, 0), 1);

    request.addArrayElements("a", "u", id, "m", "p");
    request.ArrayAt(0).setClientId(77);
    // Here the return value is the client id itself, not a status.
    EXPECT_EQ(KXSOArrayInfo(request, 0).getClientId(), 77);
}

// An adapter keeps its element while its list grows (and moves in memory).
TEST(InventoryAdapters, PositionStaysValidWhenTheListGrows)
{
    SMVolSnapInfo2 request;
    int id = 0;
    request.addLUN(lun(1, "first", "/p", 0), id);
    KXSOLunInfo adapter(request, 0);
    // A thousand more elements force a vector-like list to move its storage, so an adapter holding
    // a pointer to its element would write to freed memory; one that holds the position does not.
    for (int i = 0; i < 1000; ++i) {
        // Reset so that the id reported by one add is not passed into the next.
        id = 0;
        request.addLUN(lun(0, "more" + std::to_string(i), "/p", 0), id);
    }
    adapter.setArrayVolumeId(42);
    adapter.setName("renamed");
    EXPECT_EQ(request.LUNAt(0).getArrayVolumeId(), 42);
    EXPECT_EQ(request.LUNAt(0).getName(), "renamed");
    // The neighbour must be unchanged, which shows the setter hit position 0 only.
    EXPECT_EQ(request.LUNAt(1).getArrayVolumeId(), 0);
}

TEST(InventoryAdapters, SettersReachTheElement)
{
    SMVolSnapInfo2 request;
    int id = 0;
    request.addStoragePool(pool(0, "p", 1), id);
    request.addArrayVolume(volume(3, "v", "/v", 1), id);
    KXSOStoragePoolInfo poolAdapter(request, 0);
    // 2 to the power 40 does not fit in 32 bits, so a narrowing anywhere on the way would show.
    poolAdapter.setTotalSpaceMB(1LL << 40);
    poolAdapter.setVolumeCount(5);
    poolAdapter.setReservedFieldStr(nullptr);  // a null text is stored empty
    EXPECT_EQ(request.StoragePoolAt(0).getTotalSpaceMB(), 1LL << 40);
    EXPECT_EQ(request.StoragePoolAt(0).getVolumeCount(), 5);
    EXPECT_EQ(request.StoragePoolAt(0).getReservedFieldStr(), "");

    // Two adapters on one position share the element and keep no copy: what one sets, the other
    // reads.
    KXSOArrayVolumeInfo one(request, 0);
    KXSOArrayVolumeInfo two(request, 0);
    one.setPath("/new");
    char name[8], path[8];
    EXPECT_EQ(two.getVolumeDetails(name, sizeof(name), path, sizeof(path), &id), 0);
    EXPECT_STREQ(path, "/new");
    EXPECT_EQ(id, 3);
}

TEST(InventoryAdapters, DeviceListsFromTheReserveText)
{
    struct Case {
        const char* reserve;
        int result;
        std::vector<std::string> devices;
    };
    // Parsing starts after "[", and a name runs from "{" to the next "},". The comma therefore
    // closes an entry and is needed after the last one too: with "{/dev/sdb},{/dev/sdc}]" only the
    // first device is found.
    const Case kCases[] = {
        {"{Devices:[{/dev/sdb},{/dev/sdc},]}", 0, {"/dev/sdb", "/dev/sdc"}},
        {"{Devices:[]}", 0, {}},
        {"{Devices:[{/dev/sdb}]}", 0, {}},             // closed by "}" and "]": no "},"
        {"{Devices:[{/dev/sdb},{/dev/sdc}]}", 0, {"/dev/sdb"}},  // a "{" with no later "}," is dropped
        {"{Devices:{/dev/sdb},}", 0, {}},              // no "[" at all
        {"junk[{a{b},}],tail", 0, {"a{b"}},            // a name runs to the first "},"
        {"{Devices:[{},]}", 0, {""}},
    };
    for (const Case& c : kCases) {
        SMVolSnapInfo2 request;
        request.addMagPath(magPath("/mnt/a", c.reserve));
        KXSOMagPathInfo adapter(request, 0);
        char** list = nullptr;
        int count = -1;
        // A text without usable entries is still a success, with a count of 0.
        ASSERT_EQ(adapter.getDeviceList(&list, &count), c.result) << c.reserve;
        ASSERT_EQ(count, static_cast<int>(c.devices.size())) << c.reserve;
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(list[i], c.devices[static_cast<size_t>(i)]) << c.reserve;
        // The list belongs to the caller until it is given back here with its count. This succeeds
        // for empty lists too, while a null list is refused, so getDeviceList must hand out a
        // non-null array even for no devices.
        EXPECT_EQ(adapter.deleteDeviceList(list, count), 0);
    }
}

TEST(InventoryAdapters, DeviceListFailures)
{
    SMVolSnapInfo2 request;
    request.addMagPath(magPath("/mnt/a", ""));
    KXSOMagPathInfo adapter(request, 0);
    CaptureLog log;
    char** list = nullptr;
    int count = -1;
    // An empty reserve text is an error, unlike a text that merely lists no device, and the count
    // keeps its old value.
    EXPECT_EQ(adapter.getDeviceList(&list, &count), 1);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(adapter.getDeviceList(nullptr, &count), 1);
    EXPECT_EQ(adapter.deleteDeviceList(nullptr, 0), 1);
    // Each of the three failing calls logs exactly one line, so the indexes below follow the order
    // of the calls.
    ASSERT_EQ(log.lines().size(), 3u);
    EXPECT_EQ(log.lines()[0].text, "No devices present !!!");
    // Having no devices is logged at level 0, while the null list given to deleteDeviceList is
    // logged at -1.
    EXPECT_EQ(log.lines()[0].level, 0);
    EXPECT_EQ(log.lines()[1].text, "Invalid paramaters !!!");
    EXPECT_EQ(log.lines()[2].text, "Invalid parameters !!!");
    EXPECT_EQ(log.lines()[2].level, -1);
}

TEST(InventoryAdapters, MountPathAndFlags)
{
    SMVolSnapInfo2 request;
    request.addMagPath(magPath("/mnt/a", "", 1));
    KXSOMagPathInfo adapter(request, 0);
    char path[8];
    EXPECT_EQ(adapter.getMountPath(path, sizeof(path)), 0);
    EXPECT_STREQ(path, "/mnt/a");
    // "/mnt/a" needs seven bytes with its zero, so six are refused with 2 although the array
    // itself holds eight.
    EXPECT_EQ(adapter.getMountPath(path, 6), 2);
    int flags = 0;
    EXPECT_EQ(adapter.getFlags(&flags), 0);
    EXPECT_EQ(flags, 1);
    EXPECT_EQ(adapter.getFlags(nullptr), 1);
    adapter.setArrayVolumeId(5);
    adapter.setLunId(6);
    EXPECT_EQ(request.MagPathAt(0).getArrayVolumeId(), 5);
    EXPECT_EQ(request.MagPathAt(0).getLunId(), 6);
}
