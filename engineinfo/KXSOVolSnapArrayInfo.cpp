/*
 * Presents the inventory of a request (arrays, storage pools, array volumes, LUNs, MagPath entries
 * and snapshots) as lists of heap-allocated objects, and adds elements to it or finds single ones.
 * The caller owns a list and gives it back, with its count, to the matching delete method. Pool,
 * volume and LUN look-ups go through a shared index, so their adders notify that index once the
 * request has taken the new element. The credential and alias look-ups leave the request alone and
 * ask the media-management client or, in local mode, ArrayData. Methods returning int give 0 for
 * success and 1 for failure.
 */
#include "KXSOVolSnapArrayInfo.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "ArrayData.h"
#include "EvDebug.h"
#include "KXSOArrayInfo.h"
#include "KXSOArrayVolumeInfo.h"
#include "KXSOLunInfo.h"
#include "KXSOMagPathInfo.h"
#include "KXSOSnapInfo.h"
#include "KXSOStoragePoolInfo.h"
#include "SMControlHostInfo.h"
#include "SMVolSnapInfo2.h"
#include "engineinfo/InventoryBuffers.h"
#include "engineinfo/InventoryIndex.h"
#include "platform/services/MMSnapClient.h"
#include "engineinfo/SecretWipe.h"

namespace {

constexpr const char* kInvalid = "Invalid parameters !!!";

// Steps shared by the list makers: check the pointers, allocate room for
// every element of the list, fill it with an object per selected element.
template <class Interface, class Make>
int makeList(const char* a_function, Interface*** a_pppList, int* a_pnCount, int a_nSize, Make a_make)
{
    // Both out pointers are checked before anything is written, so a refused call leaves the
    // caller's variables as they were.
    if (!a_pppList || !a_pnCount) {
        EvDebug().DebugLvl(a_function, -1, "%s", kInvalid);
        return 1;
    }
    // There is a slot for every position, so the array cannot overflow however many elements
    // a_make accepts. A negative size becomes 0, and a zero-length new still yields a non-null
    // pointer: an empty inventory is a success with count 0 and a list that must still be freed.
    Interface** list = new (std::nothrow) Interface*[a_nSize > 0 ? a_nSize : 0];
    if (!list) {
        EvDebug().DebugLvl(a_function, -1, "Failed to allocate memory !!!");
        return 1;
    }
    *a_pppList = list;
    // count trails position: a null from a_make is skipped, so accepted objects sit together at
    // the front in request order. With three elements of which the second is rejected, slots 0 and
    // 1 come from positions 0 and 2 and *a_pnCount becomes 2. The third slot stays unset, so
    // readers must stop at the count.
    int count = 0;
    for (int position = 0; position < a_nSize; ++position)
        if (Interface* object = a_make(position))
            list[count++] = object;
    *a_pnCount = count;
    return 0;
}

// The list freers: adapters are final classes, deleted as what they are.
template <class Concrete, class Interface>
int freeList(const char* a_function, Interface** a_ppList, int a_nCount)
{
    // A null list is an error here, not an empty list; makeList hands out a non-null array even
    // when nothing was selected.
    if (!a_ppList) {
        EvDebug().DebugLvl(a_function, -1, "%s", kInvalid);
        return 1;
    }
    // a_nCount must be the count makeList reported, since slots beyond it were never set. The cast
    // is unchecked, so Concrete has to be the class the matching list maker created, or a base of
    // it with a virtual destructor.
    for (int i = 0; i < a_nCount; ++i)
        delete static_cast<Concrete*>(a_ppList[i]);
    delete[] a_ppList;
    return 0;
}

} // namespace

// The index is built from the same request and held by shared_ptr, because the pool, volume and
// LUN adapters created below are handed it too.
KXSOVolSnapArrayInfo::KXSOVolSnapArrayInfo(SMVolSnapInfo2& a_request)
    : m_request(a_request), m_pIndex(std::make_shared<InventoryIndex>(a_request))
{
}

// Lists handed out by makeList are not recorded in this object, so destroying it does not free
// them; that stays with the caller.
KXSOVolSnapArrayInfo::~KXSOVolSnapArrayInfo() = default;

int KXSOVolSnapArrayInfo::getArrayList(KXSO::ArrayInfo*** a_pppList, int* a_pnCount)
{
    // No filter applies, so every array gets an adapter. It is given the request and a position
    // instead of the element itself.
    return makeList("KXSOVolSnapArrayInfo::getArrayList", a_pppList, a_pnCount, m_request.getArrayCount(),
                    [this](int a_position) -> KXSO::ArrayInfo* { return new KXSOArrayInfo(m_request, a_position); });
}

int KXSOVolSnapArrayInfo::getStoragePoolList(KXSO::StoragePoolInfo*** a_pppList, int* a_pnCount, int a_nClientId)
{
    return makeList("KXSOVolSnapArrayInfo::getStoragePoolList", a_pppList, a_pnCount,
                    m_request.getStoragePoolCount(), [&](int a_position) -> KXSO::StoragePoolInfo* {
                        // Client id 0 means no filter. With pools of clients 5, 7 and 5, asking
                        // for 5 returns two adapters, for positions 0 and 2, while asking for 0
                        // returns three. The adapter keeps the position in the whole request, not
                        // the one in the filtered list.
                        if (a_nClientId != 0 && m_request.StoragePoolAt(a_position).getClientId() != a_nClientId)
                            return nullptr;
                        return new KXSOStoragePoolInfo(m_request, a_position, m_pIndex);
                    });
}

int KXSOVolSnapArrayInfo::getArrayVolumeList(KXSO::ArrayVolumeInfo*** a_pppList, int* a_pnCount, int a_nClientId)
{
    return makeList("KXSOVolSnapArrayInfo::getArrayVolumeList", a_pppList, a_pnCount,
                    m_request.getArrayVolumeCount(), [&](int a_position) -> KXSO::ArrayVolumeInfo* {
                        // The same rule as for pools: 0 takes the volumes of every client, and a
                        // null return makes makeList skip the volume.
                        if (a_nClientId != 0 && m_request.ArrayVolumeAt(a_position).getClientId() != a_nClientId)
                            return nullptr;
                        return new KXSOArrayVolumeInfo(m_request, a_position, m_pIndex);
                    });
}

int KXSOVolSnapArrayInfo::getLunList(KXSO::LunInfo*** a_pppList, int* a_pnCount, int a_nArrayVolumeId)
{
    return makeList("KXSOVolSnapArrayInfo::getLunList", a_pppList, a_pnCount, m_request.getLunCount(),
                    [&](int a_position) -> KXSO::LunInfo* {
                        // LUNs are narrowed by the array volume they belong to, not by client. A
                        // LUN of array volume 12 is listed when 12 or 0 is asked for and skipped
                        // for 13.
                        if (a_nArrayVolumeId != 0 && m_request.LUNAt(a_position).getArrayVolumeId() != a_nArrayVolumeId)
                            return nullptr;
                        return new KXSOLunInfo(m_request, a_position, m_pIndex);
                    });
}

int KXSOVolSnapArrayInfo::getMagPathList(KXSO::MagPathInfo*** a_pppList, int* a_pnCount)
{
    return makeList("KXSOVolSnapArrayInfo::getMagPathList", a_pppList, a_pnCount, m_request.getMagPathCount(),
                    [this](int a_position) -> KXSO::MagPathInfo* { return new KXSOMagPathInfo(m_request, a_position); });
}

int KXSOVolSnapArrayInfo::getSnapshotList(KXSO::SnapInfo*** a_pppList, int* a_pnCount, int a_nArrayVolumeId)
{
    // Taken once, so each position is an offset from the same start. The lambda runs only for
    // positions 0 to numOfSnap() - 1, so an empty snapshot list is never dereferenced.
    auto first = m_request.snapListBegin();
    return makeList("KXSOVolSnapArrayInfo::getSnapshotList", a_pppList, a_pnCount, m_request.numOfSnap(),
                    [&](int a_position) -> KXSO::SnapInfo* {
                        const SMSnapInfo& snap = *(first + a_position);
                        if (a_nArrayVolumeId != 0 && snap.getArrayVolumeId() != a_nArrayVolumeId)
                            return nullptr;
                        // A snapshot object is built from the snapshot's id, where the other lists
                        // pass a position, and it gets a default-constructed event.
                        return new KXSOSnapInfo(m_request, snap.getSMSnapId(), EvEvent());
                    });
}

int KXSOVolSnapArrayInfo::deleteArrayList(KXSO::ArrayInfo** a_ppList, int a_nCount)
{
    // The template argument must stay in step with the class getArrayList creates; the same
    // pairing holds for the pool, volume, LUN and MagPath freers below.
    return freeList<KXSOArrayInfo>("KXSOVolSnapArrayInfo::deleteArrayList", a_ppList, a_nCount);
}

int KXSOVolSnapArrayInfo::deleteStoragePoolList(KXSO::StoragePoolInfo** a_ppList, int a_nCount)
{
    return freeList<KXSOStoragePoolInfo>("KXSOVolSnapArrayInfo::deleteStoragePoolList", a_ppList, a_nCount);
}

int KXSOVolSnapArrayInfo::deleteArrayVolumeList(KXSO::ArrayVolumeInfo** a_ppList, int a_nCount)
{
    return freeList<KXSOArrayVolumeInfo>("KXSOVolSnapArrayInfo::deleteArrayVolumeList", a_ppList, a_nCount);
}

int KXSOVolSnapArrayInfo::deleteLunList(KXSO::LunInfo** a_ppList, int a_nCount)
{
    return freeList<KXSOLunInfo>("KXSOVolSnapArrayInfo::deleteLunList", a_ppList, a_nCount);
}

int KXSOVolSnapArrayInfo::deleteMagPathList(KXSO::MagPathInfo** a_ppList, int a_nCount)
{
    return freeList<KXSOMagPathInfo>("KXSOVolSnapArrayInfo::deleteMagPathList", a_ppList, a_nCount);
}

int KXSOVolSnapArrayInfo::deleteSnapshotList(KXSO::SnapInfo** a_ppList, int a_nCount)
{
    // Snapshot objects have a virtual destructor of their own.
    return freeList<KXSO::SnapInfo>("KXSOVolSnapArrayInfo::deleteSnapshotList", a_ppList, a_nCount);
}

int KXSOVolSnapArrayInfo::addArrayElements(const char* a_pszText1, const char* a_pszText2, int* a_pnId,
                                           const char* a_pszText3, const char* a_pszText4)
{
    // All five pointers are required. a_pnId is among them because it is dereferenced for the call
    // below.
    if (!a_pszText1 || !a_pszText2 || !a_pnId || !a_pszText3 || !a_pszText4) {
        EvDebug().DebugLvl("KXSOVolSnapArrayInfo::addArrayElements", -1, "%s", kInvalid);
        return 1;
    }
    // The request answers true for success, which becomes 0 here. No index notification follows;
    // the index look-ups in this class are for pools, volumes and LUNs.
    return m_request.addArrayElements(a_pszText1, a_pszText2, *a_pnId, a_pszText3, a_pszText4) ? 0 : 1;
}

int KXSOVolSnapArrayInfo::addStoragePool(int /*a_nUnused*/, int a_nClientId, const char* a_pszName, int* a_pnId)
{
    if (!a_pszName || !a_pnId) {
        EvDebug().DebugLvl("KXSOVolSnapArrayInfo::addStoragePool", -1, "%s", kInvalid);
        return 1;
    }
    SMStoragePoolInfo pool;
    pool.setSoftState(1);
    pool.setName(a_pszName);
    pool.setClientId(a_nClientId);
    if (!m_request.addStoragePool(pool, *a_pnId))
        return 1;
    // Reached only after the request accepted the pool, so a refused pool leaves the index
    // untouched. Without this call, later findStoragePool look-ups would use an index that was
    // never told of the new pool.
    m_pIndex->storagePoolAdded();
    return 0;
}

// Follows the same path as addStoragePool but also records space, unique id, flags and volume
// count. Both unnamed parameters are ignored.
int KXSOVolSnapArrayInfo::addStoragePoolInfo(int /*a_nUnused*/, int a_nClientId, const char* a_pszName,
                                             long a_nTotalMB, long a_nUsedMB, std::string a_strUniqueId, int a_nFlags,
                                             std::string /*a_strUnused*/, int* a_pnId, int a_nVolumeCount)
{
    if (!a_pszName || !a_pnId) {
        EvDebug().DebugLvl("KXSOVolSnapArrayInfo::addStoragePoolInfo", -1, "%s", kInvalid);
        return 1;
    }
    SMStoragePoolInfo pool;
    pool.setSoftState(1);
    pool.setName(a_pszName);
    pool.setClientId(a_nClientId);
    pool.setTotalSpaceMB(a_nTotalMB);
    pool.setUsedSpaceMB(a_nUsedMB);
    // Free space is derived, not passed in: a total of 1000 MB with 300 MB used is stored as 700
    // MB free.
    pool.setFreeSpaceMB(a_nTotalMB - a_nUsedMB);
    pool.setUniqueId(std::move(a_strUniqueId));
    pool.setFlags(a_nFlags);
    pool.setVolumeCount(a_nVolumeCount);
    if (!m_request.addStoragePool(pool, *a_pnId))
        return 1;
    m_pIndex->storagePoolAdded();
    return 0;
}

// The caller does not get an id back, as a_nVolumeId is passed by value. getArrayVolumeInfo can
// supply it afterwards from the name, path and client.
int KXSOVolSnapArrayInfo::addArrayVolume(int a_nVolumeId, int a_nClientId, std::string a_strName,
                                         std::string a_strPath, long a_nTotalMB, long a_nUsedMB,
                                         std::string a_strUniqueId, int a_nFlags, int a_nStoragePoolId,
                                         std::string a_strProperties)
{
    SMArrayVolumeInfo volume;
    volume.setName(std::move(a_strName));
    volume.setPath(std::move(a_strPath));
    volume.setBrokenCode(0);
    volume.setSoftState(1);
    volume.setUniqueId(std::move(a_strUniqueId));
    volume.setStoragePoolId(a_nStoragePoolId);
    volume.setFreeSpaceMB(a_nTotalMB - a_nUsedMB);
    volume.setTotalSpaceMB(a_nTotalMB);
    volume.setUsedSpaceMB(a_nUsedMB);
    volume.setProperties(std::move(a_strProperties));
    volume.setFlags(a_nFlags);
    volume.setClientId(a_nClientId);
    int id = a_nVolumeId;  // what the adder writes back stays here
    if (!m_request.addArrayVolume(volume, id))
        return 1;
    // As with pools, the index hears of the volume only once the request has it.
    m_pIndex->arrayVolumeAdded();
    return 0;
}

int KXSOVolSnapArrayInfo::addLun(int a_nLunId, int a_nArrayVolumeId, std::string a_strName, std::string a_strPath,
                                 long a_nTotalBytes, long a_nUsedBytes, std::string a_strUniqueId, int a_nFlags,
                                 std::string a_strReserved)
{
    SMLUNInfo lun;
    lun.setName(std::move(a_strName));
    lun.setPath(std::move(a_strPath));
    lun.setBrokenCode(0);
    lun.setSoftState(1);
    lun.setUniqueId(std::move(a_strUniqueId));
    lun.setArrayVolumeId(a_nArrayVolumeId);
    // LUN space is counted in bytes, where pools and volumes use megabytes: 4096 total and 1024
    // used are stored as 3072 free.
    lun.setFreeSpaceBytes(a_nTotalBytes - a_nUsedBytes);
    lun.setTotalSpaceBytes(a_nTotalBytes);
    lun.setUsedSpaceBytes(a_nUsedBytes);
    lun.setReservedFieldStr(std::move(a_strReserved));
    lun.setFlags(a_nFlags);
    int id = a_nLunId;  // what the adder writes back stays here
    if (!m_request.addLUN(lun, id))
        return 1;
    m_pIndex->lunAdded();
    return 0;
}

int KXSOVolSnapArrayInfo::getArrayVolumeInfo(KXSO::ArrayVolumeInfo** a_ppInfo, int& a_nVolumeId,
                                             const std::string& a_strName, const std::string& a_strPath,
                                             int a_nClientId)
{
    // Name and path are both mandatory for a volume, while the LUN look-up below insists on the
    // name only.
    if (!a_ppInfo || a_strName.empty() || a_strPath.empty()) {
        EvDebug().DebugLvl("KXSOVolSnapArrayInfo::getArrayVolumeInfo", -1, "%s", kInvalid);
        return 1;
    }
    // A negative position means no match. That case returns 1 without a log line and leaves
    // *a_ppInfo and a_nVolumeId unchanged, so callers must test the result before using either.
    long position = m_pIndex->findArrayVolume(a_strName, a_strPath, a_nClientId);
    if (position < 0)
        return 1;
    *a_ppInfo = new KXSOArrayVolumeInfo(m_request, static_cast<int>(position), m_pIndex);
    // The id is read from the request at the position found, so it belongs to the same volume as
    // the adapter, which the caller now owns.
    a_nVolumeId = m_request.ArrayVolumeAt(static_cast<int>(position)).getId();
    return 0;
}

int KXSOVolSnapArrayInfo::getLunInfo(KXSO::LunInfo** a_ppInfo, const std::string& a_strName,
                                     const std::string& a_strPath, int a_nArrayVolumeId)
{
    if (!a_ppInfo || a_strName.empty()) {
        EvDebug().DebugLvl("KXSOVolSnapArrayInfo::getLunInfo", -1, "%s", kInvalid);
        return 1;
    }
    // An empty path is passed on as it is; only an empty name was refused above.
    long position = m_pIndex->findLun(a_strName, a_strPath, a_nArrayVolumeId);
    if (position < 0)
        return 1;
    *a_ppInfo = new KXSOLunInfo(m_request, static_cast<int>(position), m_pIndex);
    return 0;
}

int KXSOVolSnapArrayInfo::getStoragePoolInfo(KXSO::StoragePoolInfo** a_ppInfo, int& a_nPoolId,
                                             const std::string& a_strName, const int& a_nClientId)
{
    if (!a_ppInfo || a_strName.empty()) {
        EvDebug().DebugLvl("KXSOVolSnapArrayInfo::getStoragePoolInfo", -1, "%s", kInvalid);
        return 1;
    }
    // Pools are found by name and client alone, as they have no path. A miss again leaves both
    // outputs unchanged.
    long position = m_pIndex->findStoragePool(a_strName, a_nClientId);
    if (position < 0)
        return 1;
    *a_ppInfo = new KXSOStoragePoolInfo(m_request, static_cast<int>(position), m_pIndex);
    a_nPoolId = m_request.StoragePoolAt(static_cast<int>(position)).getId();
    return 0;
}

// Looks the array up by id, then, if tunneling is set for its control host, looks up that host
// again to replace the login and password and to fill the cluster id. Results are gathered in outs
// first and reach the caller's buffers only when all of them fit. On failure after the argument
// checks, every buffer with a positive length holds an empty string.
int KXSOVolSnapArrayInfo::getArrayCredentialsFromName(const char* a_pszArrayId, char* a_pszArrayIdOut,
                                                      int a_nArrayIdLen, char* a_pszClusterId, int a_nClusterIdLen,
                                                      char* a_pszAddress, int a_nAddressLen, char* a_pszLogin,
                                                      int a_nLoginLen, char* a_pszPassword, int a_nPasswordLen,
                                                      char* a_pszHostName, int a_nHostNameLen)
{
    const char* function = "KXSOVolSnapArrayInfo::getArrayCredentialsFromName";
    struct Out {
        char* buffer;
        int length;
        std::string value;
    } outs[6] = {{a_pszArrayIdOut, a_nArrayIdLen, {}}, {a_pszClusterId, a_nClusterIdLen, {}},
                 {a_pszAddress, a_nAddressLen, {}},    {a_pszLogin, a_nLoginLen, {}},
                 {a_pszPassword, a_nPasswordLen, {}},  {a_pszHostName, a_nHostNameLen, {}}};
    // These indexes must follow the order of the initialisers of outs; swapping one without the
    // other would put a value into the wrong buffer.
    enum { kArrayId, kClusterId, kAddress, kLogin, kPassword, kHostName };

    if (!a_pszArrayId || !*a_pszArrayId) {
        EvDebug().DebugLvl(function, -1, "%s", kInvalid);
        return 1;
    }
    for (const Out& out : outs)
        if (!out.buffer) {
            EvDebug().DebugLvl(function, -1, "%s", kInvalid);
            return 1;
        }
    // Emptied up front because empty values are skipped by the final copy. Without tunneling the
    // cluster id is never filled, so this zero is what its buffer returns. Buffers with a length
    // of 0 or less are not touched.
    for (const Out& out : outs)
        if (out.length > 0)
            out.buffer[0] = '\0';

    std::unique_ptr<KXMMSnapAPI> client = newMMSnapClient();
    SMControlHostInfo host;
    host.reset();
    if (!client->getControlHostInfoByArrayId(a_pszArrayId, host) || host.getControlHostId() == 0) {
        EvDebug().DebugLvl(function, -1, "Unable to get array info for array with ID:[%s]", a_pszArrayId);
        return 1;
    }
    outs[kArrayId].value = host.getSMArrayId();
    outs[kLogin].value = host.getSMHostUserName();
    outs[kPassword].value = host.getSMHostPassword();
    // Kept in a local because host is reset before the second look-up, which needs this id.
    int controlHostId = host.getControlHostId();
    outs[kAddress].value = host.getSMHostIP();
    outs[kHostName].value = host.getSMHostName();

    // If the setting cannot be read, useTunneling stays false and the first look-up's credentials
    // are used. A value of 1 turns tunneling on; 0 or a negative value does not.
    int tunneling = 0;
    bool useTunneling = false;
    if (client->getArrayConfigValueInt(controlHostId, "SMCONFIG_NAME_USE_TUNNELING", tunneling)) {
        useTunneling = tunneling > 0;
        EvDebug().DebugLvl(function, 0, "Tunneling option for array:[%s], control host id[%d] is [%s]",
                           outs[kArrayId].value.c_str(), controlHostId, useTunneling ? "SET" : "NOT SET");
    }

    // Captures outs by reference, so it wipes whatever password is held when it is called. Each
    // exit from here on must call it.
    auto wipeAll = [&] { wipeSecret(outs[kPassword].value); };

    if (!useTunneling) {
        EvDebug().Debug("Filer Name [%s]. Login[%s]", a_pszArrayId, outs[kLogin].value.c_str());
    } else {
        EvDebug().DebugLvl(function, 0, "Getting cluster credentials for vserver[%s]", outs[kAddress].value.c_str());
        // The login and password of the first look-up are dropped before the second, while array
        // id, address and host name stay as they are.
        outs[kLogin].value.clear();
        wipeAll();
        host.reset();
        host.setControlHostId(controlHostId);
        if (!client->getControlHostInfo(65536, host) || host.getControlHostId() == 0) {
            std::string text;
            int code = client->getErrCodeAndString(text);
            EvDebug().Debug("Unable to get NAS client host info (login, password). MediaManager returned error [%d:%s].",
                            code, text.c_str());
            wipeAll();
            return 1;
        }
        // The second record's array id goes out as the cluster id; kArrayId keeps the one from the
        // first look-up.
        outs[kClusterId].value = host.getSMArrayId();
        outs[kLogin].value = host.getSMHostUserName();
        outs[kPassword].value = host.getSMHostPassword();
        EvDebug().DebugLvl(function, 0, "vserver name[%s], cluster interface[%s], vserver interface[%s], Login[%s].",
                           outs[kAddress].value.c_str(), outs[kClusterId].value.c_str(), a_pszArrayId,
                           outs[kLogin].value.c_str());
    }

    // Every value must fit its buffer with its zero; otherwise none is copied.
    for (const Out& out : outs)
        if (!out.value.empty() && !InventoryBuffers::fits(out.length, out.value)) {
            EvDebug().DebugLvl(function, -1, "Buffer too small !!!");
            wipeAll();
            return 1;
        }
    // Copies size() + 1 bytes to include the terminating zero, so a login of 5 characters takes 6
    // bytes. The loop above has already checked every length, which is why this one tests none.
    for (const Out& out : outs)
        if (!out.value.empty())
            std::memcpy(out.buffer, out.value.c_str(), out.value.size() + 1);
    // Must come after the copy, since wiping also clears the string.
    wipeAll();
    return 0;
}

int KXSOVolSnapArrayInfo::setArrayAliases(const char* a_pszArrayId)
{
    const char* function = "KXSOVolSnapArrayInfo::setArrayAliases";
    // A null id becomes an empty string, so the look-ups and the log line below get a valid
    // pointer.
    const char* id = a_pszArrayId ? a_pszArrayId : "";
    SMControlHostInfo host;
    // Only the presence of the variable counts, so even an empty value selects local mode. A
    // failed local look-up goes straight to the error below and does not fall back to the client.
    // Either way the record in host is discarded and only success or failure is reported.
    if (std::getenv("TRELVO_LOCAL_MODE")) {
        if (ArrayData::getInstance().getControlHostInfoByNameLocal(id, host, true))
            return 0;
    } else if (newMMSnapClient()->getControlHostInfoByArrayId(id, host)) {
        return 0;
    }
    EvDebug().DebugLvl(function, -1, "Unable to get array info for array with ID:[%s]", id);
    return 1;
}
