/*
 * Computes virtual-table slots from member pointers and compares them with fixed numbers.
 * interfaceSlots() lists the operations of KXSO::SnapInfo, which must fill slots 2 to 125 without
 * a gap. The two classes derived from it then continue the numbering: KXSOSnapInfo with 126 and
 * 127, KXSOSnapInfov2 with 128 to 131. No object is created, since the member pointer alone
 * carries the slot. The tests do their work where the compiler follows the Itanium C++ ABI and
 * skip elsewhere.
 */
#include <gtest/gtest.h>

#include <bitset>
#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "KXSOSnapInfo.h"
#include "KXSOSnapInfov2.h"
#include "VtableSlot.h"

// Plug-ins shipped apart call KXSO::SnapInfo by virtual-table slot, so the
// slot of every operation is fixed. A plug-in built against these headers
// cannot notice a reordering; this test does, by reading each operation's
// slot from its member pointer, and checks each signature as it goes.
namespace {

using Map = std::map<std::string, std::string>;

// The cast names the complete type of the operation, which picks the right one among overloads
// such as the two logMessage forms and stops compilation if a return or parameter type has
// changed. params is passed with its own parentheses, so the commas inside it do not split the
// macro's arguments.
#define SLOT(Result, name, params) slotOf(static_cast<Result(KXSO::SnapInfo::*) params>(&KXSO::SnapInfo::name))

// In slot order; the virtual destructor takes the two slots before them.
std::vector<long> interfaceSlots()
{
    // The position in this list is the expected value: index i stands for slot i + 2, so
    // getSnapType, the seventh entry at index 6, must be in slot 8. Changing the order here to
    // make the test pass would defeat it, because plug-ins already built keep calling the old
    // numbers. Overloads take a slot each, which is why logMessage appears twice.
    return {
        SLOT(int, getSnapUUID, (char*, short&)),
        SLOT(int, setSnapUUID, (char*)),
        SLOT(int, getArrayInfo, (char*, short&)),
        SLOT(int, setArrayInfo, (const char*)),
        SLOT(int, setArrayInfoByCtrlHostName, (const char*)),
        SLOT(int, getHostIdentifier, (char*, short&)),
        SLOT(short, getSnapType, ()),
        SLOT(int, setSnapType, (short)),
        SLOT(bool, isFlagSet, (int)),
        SLOT(int, setFlag, (int)),
        SLOT(int, getFlag, ()),
        SLOT(int, clearFlag, (int)),
        SLOT(KXSO::SnapStatus, getStatus, ()),
        SLOT(int, setStatus, (KXSO::SnapStatus)),
        SLOT(int, getSourceDevice, (char*, short&)),
        SLOT(int, setSourceDevice, (const char*)),
        SLOT(int, getSnapDevice, (char*, short&)),
        SLOT(int, setSnapDevice, (const char*)),
        SLOT(int, getShadowCopyId, (char*, short&)),
        SLOT(int, setShadowCopyId, (const char*)),
        SLOT(int, getMetaData, (short, char*, short&)),
        SLOT(int, setMetaData, (short, char*)),
        SLOT(void, setError, (int, const char*)),
        SLOT(void, getError, (int&, char*, int)),
        SLOT(void, logMessage, (KXSO::LogLevel, const char*)),
        SLOT(void, logMessage, (int, const char*, const char*, ...)),
        SLOT(int, setGroupId, (int)),
        SLOT(int, getGroupId, ()),
        SLOT(int, getMountId, ()),
        SLOT(int, getArrayVolumeId, ()),
        SLOT(int, getMountHostName, (char*, short&)),
        SLOT(void, setSnapUsedSpaceBytes, (long)),
        SLOT(int, getLunId, ()),
        SLOT(int, setMetaDataEx, (short, short, int, char*)),
        SLOT(void, setEngineId, (short)),
        SLOT(short, getEngineId, ()),
        SLOT(int, setArrayInfoByArrayID, (const char*)),
        SLOT(int, getArrayConfigValueInt, (const char*, int&)),
        SLOT(int, getArrayConfigValueLong, (const char*, long&)),
        SLOT(int, getArrayConfigValueStr, (const char*, char*, int&)),
        SLOT(int, setTransMetaData, (short, const char*)),
        SLOT(int, getMetaDataEx, (short, short, int, char*, short&, short)),
        SLOT(int, addMetaData, (short, short, int, const char*)),
        SLOT(int, getValueInt, (short, int&)),
        SLOT(int, getValueString, (short, char*, short&)),
        SLOT(int, getMetaDataBuf32, (int, char*, unsigned int&)),
        SLOT(int, getMetaDataExBuf32, (int, int, int, char*, unsigned int&, int)),
        SLOT(int, getArrayNumber, ()),
        SLOT(int, getArrayInfoByArrayNumber, (int, char*, unsigned int&)),
        SLOT(long, getSnapReplicationStatus, ()),
        SLOT(int, getArrayInfoByArrayId, (const char*, char*, unsigned int&)),
        SLOT(void, setEngineAndControlHostId, (short, short)),
        SLOT(int, associateArrayAndGetConfigs, (const char*, char*, short&)),
        SLOT(int, getArrayConfigValueIntForArrayId, (const char*, const char*, int&)),
        SLOT(int, getArrayConfigValueLongForArrayId, (const char*, const char*, long&)),
        SLOT(int, getArrayConfigValueStrForArrayId, (const char*, const char*, char*, int&)),
        SLOT(int, getArrayConfigListCount, (const char*, int&)),
        SLOT(int, getArrayConfigListValueAt, (const char*, int, char*, int&)),
        SLOT(bool, isReplicationEnabled, ()),
        SLOT(int, getSnapNumber, ()),
        SLOT(bool, isReplicationAsync, ()),
        SLOT(bool, isFlagSetEx, (long)),
        SLOT(int, setFlagEx, (long)),
        SLOT(long, getFlagEx, ()),
        SLOT(int, clearFlagEx, (long)),
        SLOT(int, getConnectionType, ()),
        SLOT(int, setConnectionType, (int)),
        SLOT(bool, encrypt, (std::string, std::string&)),
        SLOT(bool, decrypt, (std::string, std::string&)),
        SLOT(int, getSnapNumberEx, ()),
        SLOT(int, setVirtualArrayInfo, (const char*, const char*, bool)),
        SLOT(bool, refreshSnap, ()),
        SLOT(bool, setBackendArrayDetails, (const char*)),
        SLOT(bool, getSnapUUIDv2, (std::string&)),
        SLOT(int, getSnapArrayInfov2, (KXSO::SnapArrayInfo*&)),
        SLOT(void, releaseSnapArrayInfov2, (KXSO::SnapArrayInfo*&)),
        SLOT(bool, getHostIdentifierv2, (std::string&)),
        SLOT(bool, getSourceDevicev2, (std::string&)),
        SLOT(bool, getSnapDevicev2, (std::string&)),
        SLOT(bool, getShadowCopyIdv2, (std::string&)),
        SLOT(bool, getMetaDatav2, (short, std::string&)),
        SLOT(bool, getMountHostNamev2, (std::string&)),
        SLOT(bool, getArrayConfigValueStrv2, (const std::string&, std::string&)),
        SLOT(bool, getValueStringv2, (short, std::string&)),
        SLOT(bool, getMetaDataBuf32v2, (int, std::string&)),
        SLOT(bool, getMetaDataExBuf32v2, (int, int, int, std::string&, int)),
        SLOT(int, setReplicaGroupId, (long)),
        SLOT(int, setSnapReplicationStatus, (long)),
        SLOT(int, getClientIQN, (char*, unsigned int&)),
        SLOT(unsigned char*, getSCSIResponse, (unsigned char)),
        SLOT(bool, setSCSIArray, (const std::string&)),
        SLOT(bool, setSCSILun, (const std::string&)),
        SLOT(bool, setSCSIVolume, (const std::string&)),
        SLOT(bool, setSCSIProduct, (const std::string&)),
        SLOT(bool, setSCSIVendor, (const std::string&)),
        SLOT(bool, setSCSIDevId, (const std::string&)),
        SLOT(bool, getSCSIArray, (std::string&)),
        SLOT(bool, getSCSILun, (std::string&)),
        SLOT(bool, getSCSIVolume, (std::string&)),
        SLOT(bool, getSCSIProduct, (std::string&)),
        SLOT(bool, getSCSIVendor, (std::string&)),
        SLOT(bool, getSCSIDevId, (std::string&)),
        SLOT(void, resetArrayDetails, ()),
        SLOT(short, getSnapOpType, ()),
        SLOT(bool, getDevInfoFromPRDMMetadata, (std::string&, std::string&)),
        SLOT(int, updateArrayConfigValueInt, (const char*, const int&, int)),
        SLOT(int, updateArrayConfigValueLong, (const char*, const long&, int)),
        SLOT(int, updateArrayConfigValueStr, (const char*, const std::string&, int)),
        SLOT(int, updateArrayConfigValueList, (const char*, const std::vector<std::string>&, int)),
        SLOT(int, getValueExInt, (short, long&)),
        SLOT(bool, getVolumeMetaData, (short, std::string&)),
        SLOT(bool, getPrimarySnapUUID, (std::string&)),
        SLOT(bool, getNativeOsUtilObject, (KXSO::KXOSUtil**)),
        SLOT(int, getMountCloneArrayInfo, ()),
        SLOT(void, setMountCloneArrayInfo, (const int&)),
        SLOT(void, setSnapDevStatus, (int)),
        SLOT(int, getSnapDevStatus, ()),
        SLOT(bool, getSnapUUIDv3, (const std::string&, const std::bitset<64>&, std::string&)),
        SLOT(bool, getCloudSnapMetadata, (Map&)),
        SLOT(bool, getSnapOpProperties, (Map&)),
        SLOT(bool, getCloudCloneOptions, (Map&)),
        SLOT(bool, encryptv2, (const std::string&, std::string&, const char*)),
        SLOT(bool, decryptv2, (const std::string&, std::string&, const char*)),
        SLOT(bool, setSnapOpProperties, (Map&)),
    };
}

#undef SLOT

} // namespace

// Swapping two operations in the interface makes those two comparisons fail, while inserting one
// in the middle moves every operation after it. A failure here means that a plug-in built earlier
// would call a different function from the one it meant.
TEST(SnapInfoSlots, EveryOperationKeepsItsSlot)
{
#if !defined(__GXX_ABI_VERSION)
    // GTEST_SKIP returns from the test, so nothing after it runs on such a compiler, though the
    // code below must still compile there.
    GTEST_SKIP() << "member pointers are read as the Itanium C++ ABI lays them out";
#endif
    // In this ABI a pointer to a virtual member function holds the function's offset in the
    // virtual table, which is what makes the slot readable without an object.
    const std::vector<long> slots = interfaceSlots();
    // The length is checked first, and fatally, so that an entry dropped from or added to the list
    // is reported as such. The numbers after the loop build on it: 124 operations and 2 destructor
    // slots make 126 the first free slot.
    ASSERT_EQ(slots.size(), 124u);
    // EXPECT lets the loop go on, so one run lists all the operations that moved. The message
    // counts from 1: operation 1 is getSnapUUID in slot 2, and operation 124 is
    // setSnapOpProperties in slot 125.
    for (size_t i = 0; i < slots.size(); ++i)
        EXPECT_EQ(slots[i], static_cast<long>(i) + 2) << "operation " << i + 1;

    // The object's own two operations follow the interface's.
    EXPECT_EQ(slotOf(static_cast<bool (KXSOSnapInfo::*)(short, int, Map&)>(&KXSOSnapInfo::getSnapOpProperties)), 126);
    // The cast selects the form with a reference type and id, as the interface has an operation of
    // the same name that takes just the map. These two slots depend on the interface's length: a
    // 125th operation added there would take 126 and push both back by one.
    EXPECT_EQ(slotOf(static_cast<bool (KXSOSnapInfo::*)(short, int, Map&)>(&KXSOSnapInfo::setSnapOpProperties)), 127);
}

// A derived class puts its new virtual functions after those it inherits, so these four start at
// 126 + 2 = 128. Another virtual function added to KXSOSnapInfo or to the interface would shift
// all four.
TEST(SnapInfoSlots, DefaultObjectAddsItsFourAfterThem)
{
#if !defined(__GXX_ABI_VERSION)
    GTEST_SKIP() << "member pointers are read as the Itanium C++ ABI lays them out";
#endif
    using V2 = KXSOSnapInfov2;
    // getArrayInfoByArrayNum has two overloads, so the cast is needed to name one. This form takes
    // just the output string, and the next one takes an array number as well.
    EXPECT_EQ(slotOf(static_cast<int (V2::*)(std::string&)>(&V2::getArrayInfoByArrayNum)), 128);
    EXPECT_EQ(slotOf(static_cast<int (V2::*)(int, std::string&)>(&V2::getArrayInfoByArrayNum)), 129);
    // The ABI gives out new slots in order of declaration, so the order of these four in the class
    // is fixed along with their signatures.
    EXPECT_EQ(slotOf(static_cast<int (V2::*)(const char*, std::string&)>(&V2::getArrayInfoByArrayID)), 130);
    EXPECT_EQ(slotOf(static_cast<int (V2::*)(const char*, std::string&)>(&V2::getArrayInfoByControlHostName)), 131);
    // Its overrides stay in the interface's slots.
    EXPECT_EQ(slotOf(&V2::getArrayInfo), slotOf(&KXSOSnapInfo::getArrayInfo));
    // An override shares the slot of the function it replaces, so the two sides are compared with
    // each other and no number is needed. If the parameters here drifted from those in the base
    // class, the function would no longer override, and calls through the interface would reach
    // the base version.
    EXPECT_EQ(slotOf(&V2::getSnapArrayInfov2), slotOf(&KXSOSnapInfo::getSnapArrayInfov2));
}
