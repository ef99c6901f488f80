/*
 * Exercises the inventory records and the request that holds lists of them. The records are first
 * checked alone for exact storage and independent copies, then through the request, whose adders
 * hand back ids by reference and whose elements are reached by iterator or index. The request also
 * serves as a job record, so its job fields and its dump are checked through the base class too.
 * The dump tests cover both forms: text returned to the caller and a log entry that depends on the
 * log level.
 */
#include <gtest/gtest.h>

#include <climits>

#include "CaptureLog.h"
#include "SMVolSnapInfo2.h"

// Values are chosen to break lossy storage: a negative id, an empty text replaced by a longer one,
// control and non-ASCII bytes, and sizes such as 5000000000 that do not fit 32 bits.
TEST(InventoryRecords, GettersReturnWhatWasLastSet)
{
    SMArrayInfo array;
    array.setId(-3);
    array.setClientId(0);
    array.setArrayName("");
    array.setArrayName("array\n\t\xc3\xa9");
    array.setLoginName("admin");
    array.setLoginPassword("p\x01\xff");
    array.setTotalSpaceMB(5000000000LL);
    EXPECT_EQ(array.getId(), -3);
    EXPECT_EQ(array.getArrayName(), "array\n\t\xc3\xa9");
    EXPECT_EQ(array.getLoginPassword(), "p\x01\xff");
    EXPECT_EQ(array.getTotalSpaceMB(), 5000000000LL);

    SMStoragePoolInfo pool;
    pool.setVolumeCount(-1);   // widened with its sign
    EXPECT_EQ(pool.getVolumeCount(), -1);
    pool.setVolumeCount(INT_MAX);
    EXPECT_EQ(pool.getVolumeCount(), INT_MAX);
    pool.setTotalSpaceMB(20);
    pool.setUsedSpaceMB(30);
    pool.setFreeSpaceMB(7);   // stored, not computed
    EXPECT_EQ(pool.getFreeSpaceMB(), 7);

    SMLUNInfo lun;
    lun.setTotalSpaceBytes(1LL << 40);
    lun.setReservedFieldStr("dev1|dev2");
    EXPECT_EQ(lun.getTotalSpaceBytes(), 1LL << 40);
    EXPECT_EQ(lun.getReservedFieldStr(), "dev1|dev2");
}

// Changes go both ways: the copied pool is renamed while the original lives and read after the
// original is deleted, and the assigned volume keeps "/a" when its source moves to "/b".
TEST(InventoryRecords, CopiesAreIndependent)
{
    std::string name = "pool";
    SMStoragePoolInfo* original = new SMStoragePoolInfo();
    original->setName(name);
    std::string got = original->getName();
    got += "x";
    EXPECT_EQ(original->getName(), "pool");
    EXPECT_EQ(name, "pool");

    SMStoragePoolInfo copy(*original);
    copy.setName("other");
    EXPECT_EQ(original->getName(), "pool");
    delete original;
    EXPECT_EQ(copy.getName(), "other");

    SMArrayVolumeInfo a, b;
    a.setPath("/a");
    b = a;
    a.setPath("/b");
    EXPECT_EQ(b.getPath(), "/a");
}

TEST(InventoryRequest, ListsAgreeAtEveryLayer)
{
    SMVolSnapInfo2 request;
    EXPECT_EQ(request.getLunCount(), 0);
    EXPECT_TRUE(request.LUNListBegin() == request.LUNListEnd());

    for (int i = 0; i < 3; ++i) {
        SMLUNInfo lun;
        lun.setName("lun" + std::to_string(i));
        int id = 0;
        // The return value is 1 for each of the three adds, so it is not a running count; the new
        // id comes back through the second argument, which must be a variable.
        EXPECT_EQ(request.addLUN(lun, id), 1);
    }
    SMArrayMountPathMapInfo path;
    path.setMountPath("C:\\mnt");
    request.addMagPath(path);

    EXPECT_EQ(request.getLunCount(), 3);
    EXPECT_EQ(request.LUNListEnd() - request.LUNListBegin(), 3);

    // A change through a position is seen by every later walk.
    for (auto it = request.MagPathListBegin(); it != request.MagPathListEnd(); ++it) {
        it->setMountPath("C:/mnt");
        it->setFlags(it->getFlags() | 1);
        it->setReserveFieldStr("/dev/sdc");
    }
    EXPECT_EQ(request.MagPathAt(0).getMountPath(), "C:/mnt");
    EXPECT_EQ(request.MagPathListBegin()->getFlags(), 1);
    EXPECT_EQ(request.MagPathListBegin()->getReserveFieldStr(), "/dev/sdc");

    // The request serves as a job record.
    request.setJobId(55);
    request.setRequestId(8);
    // A reference to the base, not a copy, so both getters read the fields set on the request just
    // above.
    SMVolSnapInfo& job = request;
    EXPECT_EQ(job.getJobId(), 55);
    EXPECT_EQ(job.getRequestId(), 8);
}

TEST(InventoryRequest, AdderIdsAndIndexesStayValidAsListsGrow)
{
    SMVolSnapInfo2 request;
    SMStoragePoolInfo pool;
    int poolId = 12345;   // output only for pools
    request.addStoragePool(pool, poolId);
    EXPECT_EQ(poolId, 1);

    SMArrayVolumeInfo volume;
    int volumeId = 40;   // the caller's id goes in
    request.addArrayVolume(volume, volumeId);
    EXPECT_EQ(volumeId, 40);
    volumeId = 0;
    request.addArrayVolume(volume, volumeId);
    // An incoming 0 asks for a new id, and the one given lies above the id 40 that the caller
    // chose earlier, not at the element count of 2.
    EXPECT_EQ(volumeId, 41);

    int arrayId = 0;
    EXPECT_EQ(request.addArrayElements("a1", "u1", arrayId, "model", "props"), 1);
    EXPECT_EQ(request.ArrayAt(0).getArrayName(), "a1");
    EXPECT_EQ(request.ArrayAt(0).getId(), arrayId);

    // An index held across growth still reaches the same element.
    const int held = 0;
    request.StoragePoolAt(held).setName("first");
    for (int i = 0; i < 100; ++i) {
        int id = 0;
        request.addStoragePool(SMStoragePoolInfo(), id);
    }
    EXPECT_EQ(request.StoragePoolAt(held).getName(), "first");
    // The first pool plus the 100 added in the loop.
    EXPECT_EQ(request.getStoragePoolCount(), 101);
}

// The copy's change must not reach the request, and assigning afterwards must replace the changed
// element, so the name goes from "changed" back to empty.
TEST(InventoryRequest, CopyOwnsItsOwnInventory)
{
    SMVolSnapInfo2 request;
    int id = 0;
    request.addLUN(SMLUNInfo(), id);
    SMVolSnapInfo2 copy(request);
    copy.LUNAt(0).setName("changed");
    EXPECT_EQ(request.LUNAt(0).getName(), "");
    copy = request;
    EXPECT_EQ(copy.LUNAt(0).getName(), "");
}

// Id numbering has to survive both copy construction and assignment. The source holds two pools
// and one each of the other kinds, so the next ids are 3 for a pool and 2 for the rest. Both
// targets expect the same numbers, because adding to one must not advance the other.
TEST(InventoryRequest, CopyGoesOnGivingFreshIds)
{
    SMVolSnapInfo2 request;
    int id = 0;
    request.addStoragePool(SMStoragePoolInfo(), id);
    request.addStoragePool(SMStoragePoolInfo(), id);
    // The assignment runs before the call and yields id itself, so the adder sees 0, meaning a new
    // id is wanted, and writes its answer into the same variable.
    request.addLUN(SMLUNInfo(), id = 0);
    request.addArrayElements("a", "u", id, "m", "p");
    request.addArrayVolume(SMArrayVolumeInfo(), id = 0);

    SMVolSnapInfo2 copy(request);
    SMVolSnapInfo2 assigned;
    assigned = request;
    for (SMVolSnapInfo2* r : {&copy, &assigned}) {
        r->addStoragePool(SMStoragePoolInfo(), id);
        EXPECT_EQ(id, 3);
        r->addLUN(SMLUNInfo(), id = 0);
        EXPECT_EQ(id, 2);
        r->addArrayElements("b", "v", id, "m", "p");
        EXPECT_EQ(id, 2);
        r->addArrayVolume(SMArrayVolumeInfo(), id = 0);
        EXPECT_EQ(id, 2);
    }
}

// A password is dumped as eight asterisks whatever its length: the two used here have 13 and 12
// characters. Searching for the plain values as well catches a leak through any other field of the
// text.
TEST(RecordDump, PasswordsAreMasked)
{
    SMVolSnapInfo2 request;
    request.setJobId(77);
    SMControlHostInfo host;
    host.setSMHostName("filer1");
    host.setSMHostPassword("stored-cipher");
    request.addControlHost(host);
    int id = 0;
    request.addArrayElements("array01", "u", id, "m", "p");
    request.ArrayAt(0).setLoginName("admin");
    request.ArrayAt(0).setLoginPassword("clear-secret");

    std::string text;
    request.dump(text);
    EXPECT_NE(text.find("JobId=[77]"), std::string::npos);
    EXPECT_NE(text.find("SMHostName=[filer1]"), std::string::npos);
    EXPECT_NE(text.find("LoginName=[admin]"), std::string::npos);
    EXPECT_NE(text.find("SMHostPassword=[********]"), std::string::npos);
    EXPECT_NE(text.find("LoginPassword=[********]"), std::string::npos);
    EXPECT_EQ(text.find("stored-cipher"), std::string::npos);
    EXPECT_EQ(text.find("clear-secret"), std::string::npos);

    // Through the job record, the request still shows its inventory.
    std::string viaBase;
    static_cast<SMVolSnapInfo&>(request).dump(viaBase);
    // Equal text means the call through a base reference reaches the request's own dump, so the
    // masking checked above holds on this path too.
    EXPECT_EQ(viaBase, text);
}

TEST(RecordDump, LogsAtLevelThreeOnlyWhenEnabled)
{
    SMVolSnapInfo job;
    job.setJobId(5);
    SMControlHostInfo host;
    host.setSMHostPassword("cipher");
    job.addControlHost(host);
    {
        CaptureLog log(2);
        job.dump("after prepareDevices");
        EXPECT_TRUE(log.lines().empty());
    }
    CaptureLog log(3);
    job.dump("after prepareDevices");
    // The whole dump is one log entry, although its text contains line breaks; the entry carries
    // the job id taken from the record.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, 3);
    EXPECT_EQ(log.lines()[0].jobId, 5);
    // Searching backwards from position 0 can only match at the very start, so this checks that
    // the label heads the text on a line of its own.
    EXPECT_EQ(log.lines()[0].text.rfind("after prepareDevices\n", 0), 0u);
    EXPECT_FALSE(log.contains("cipher"));
}
