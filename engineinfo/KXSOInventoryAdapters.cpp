/*
 * Presents single entries of an SMVolSnapInfo2 request as arrays, storage pools, volumes, LUNs and
 * mount paths. Each adapter keeps a pointer to the request and a position, and reaches its entry
 * through element() on every call; it does not own the request, which must outlive it. Methods
 * that fill caller buffers go through copyAll and write an id only after the copy has succeeded.
 * Pool, volume and LUN adapters also share an InventoryIndex, which keysChanged() notifies. The
 * mount path adapter can write to its entry and turns its reserve text into a device list that the
 * caller must release.
 */
#include "KXSOArrayInfo.h"
#include "KXSOArrayVolumeInfo.h"
#include "KXSOLunInfo.h"
#include "KXSOMagPathInfo.h"
#include "KXSOStoragePoolInfo.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "EvDebug.h"
#include "SMVolSnapInfo2.h"
#include "engineinfo/InventoryBuffers.h"
#include "engineinfo/InventoryIndex.h"
#include "engineinfo/SecretWipe.h"

using InventoryBuffers::copyAll;

// ---- KXSOArrayInfo

KXSOArrayInfo::KXSOArrayInfo(SMVolSnapInfo2& a_request, int a_nPosition)
    : m_pRequest(&a_request), m_nPosition(a_nPosition)
{
}

// The entry is fetched anew each time instead of being held as a reference, so the adapter depends
// only on the position still denoting the same entry in the request.
SMArrayInfo& KXSOArrayInfo::element() { return m_pRequest->ArrayAt(m_nPosition); }

int KXSOArrayInfo::getId() { return element().getId(); }
std::string KXSOArrayInfo::getArrayName() { return element().getArrayName(); }
std::string KXSOArrayInfo::getLoginName() { return element().getLoginName(); }
std::string KXSOArrayInfo::getLoginPassword() { return element().getLoginPassword(); }

// Unlike the 0 or 1 of the DFM calls, the result of copyAll is returned unchanged, so compare it
// with InventoryBuffers::kCopied.
int KXSOArrayInfo::getArrayDetails(char* a_pszName, int a_nNameLen, char* a_pszLogin, int a_nLoginLen,
                                   char* a_pszPassword, int a_nPasswordLen, int* a_pnId)
{
    std::string name = getArrayName();
    std::string login = getLoginName();
    std::string password = getLoginPassword();
    int result = copyAll("KXSOArrayInfo::getArrayDetails", {{a_pszName, a_nNameLen, name},
                                                            {a_pszLogin, a_nLoginLen, login},
                                                            {a_pszPassword, a_nPasswordLen, password}});
    // The local password is cleared before the result is examined, so a failed copy does not skip
    // it.
    wipeSecret(password);
    // a_pnId is optional, and after a failed copy the caller's value is left as it was.
    if (result == InventoryBuffers::kCopied && a_pnId)
        *a_pnId = getId();
    return result;
}

int KXSOArrayInfo::getClientId() { return element().getClientId(); }

int KXSOArrayInfo::getArrayNameAndId(char* a_pszName, int a_nNameLen, int* a_pnId)
{
    // The temporary string from getArrayName() lives until the end of this full statement, so it
    // is still valid while copyAll runs.
    int result = copyAll("KXSOArrayInfo::getArrayNameAndId", {{a_pszName, a_nNameLen, getArrayName()}});
    if (result == InventoryBuffers::kCopied && a_pnId)
        *a_pnId = getId();
    return result;
}

// ---- KXSOStoragePoolInfo

KXSOStoragePoolInfo::KXSOStoragePoolInfo(SMVolSnapInfo2& a_request, int a_nPosition,
                                         std::shared_ptr<InventoryIndex> a_pIndex)
    : m_pRequest(&a_request), m_nPosition(a_nPosition), m_pIndex(std::move(a_pIndex))
{
}

KXSOStoragePoolInfo::~KXSOStoragePoolInfo() = default;

SMStoragePoolInfo& KXSOStoragePoolInfo::element() { return m_pRequest->StoragePoolAt(m_nPosition); }

// An adapter may be built without an index, and then there is nothing to notify. When there is
// one, the shared pointer keeps it alive for as long as the adapter exists.
void KXSOStoragePoolInfo::keysChanged()
{
    if (m_pIndex)
        m_pIndex->storagePoolKeysChanged();
}

int KXSOStoragePoolInfo::getId() { return element().getId(); }
std::string KXSOStoragePoolInfo::getName() { return element().getName(); }

int KXSOStoragePoolInfo::getStoragePoolDetails(char* a_pszName, int a_nNameLen, int* a_pnId)
{
    int result = copyAll("KXSOStoragePoolInfo::getStoragePoolDetails", {{a_pszName, a_nNameLen, getName()}});
    if (result == InventoryBuffers::kCopied && a_pnId)
        *a_pnId = getId();
    return result;
}

// ---- KXSOArrayVolumeInfo

KXSOArrayVolumeInfo::KXSOArrayVolumeInfo(SMVolSnapInfo2& a_request, int a_nPosition,
                                         std::shared_ptr<InventoryIndex> a_pIndex)
    : m_pRequest(&a_request), m_nPosition(a_nPosition), m_pIndex(std::move(a_pIndex))
{
}

KXSOArrayVolumeInfo::~KXSOArrayVolumeInfo() = default;

SMArrayVolumeInfo& KXSOArrayVolumeInfo::element() { return m_pRequest->ArrayVolumeAt(m_nPosition); }

void KXSOArrayVolumeInfo::keysChanged()
{
    if (m_pIndex)
        m_pIndex->arrayVolumeKeysChanged();
}

int KXSOArrayVolumeInfo::getId() { return element().getId(); }
std::string KXSOArrayVolumeInfo::getName() { return element().getName(); }
std::string KXSOArrayVolumeInfo::getPath() { return element().getPath(); }

int KXSOArrayVolumeInfo::getVolumeDetails(char* a_pszName, int a_nNameLen, char* a_pszPath, int a_nPathLen,
                                          int* a_pnId)
{
    // Name and path go into one copyAll call, so a single result covers both and decides whether
    // the id is written.
    int result = copyAll("KXSOArrayVolumeInfo::getVolumeDetails",
                         {{a_pszName, a_nNameLen, getName()}, {a_pszPath, a_nPathLen, getPath()}});
    if (result == InventoryBuffers::kCopied && a_pnId)
        *a_pnId = getId();
    return result;
}

// ---- KXSOLunInfo

KXSOLunInfo::KXSOLunInfo(SMVolSnapInfo2& a_request, int a_nPosition, std::shared_ptr<InventoryIndex> a_pIndex)
    : m_pRequest(&a_request), m_nPosition(a_nPosition), m_pIndex(std::move(a_pIndex))
{
}

KXSOLunInfo::~KXSOLunInfo() = default;

SMLUNInfo& KXSOLunInfo::element() { return m_pRequest->LUNAt(m_nPosition); }

void KXSOLunInfo::keysChanged()
{
    if (m_pIndex)
        m_pIndex->lunKeysChanged();
}

std::string KXSOLunInfo::getName() { return element().getName(); }
std::string KXSOLunInfo::getPath() { return element().getPath(); }

int KXSOLunInfo::getLunDetails(char* a_pszName, int a_nNameLen, char* a_pszPath, int a_nPathLen)
{
    return copyAll("KXSOLunInfo::getLunDetails",
                   {{a_pszName, a_nNameLen, getName()}, {a_pszPath, a_nPathLen, getPath()}});
}

// ---- KXSOMagPathInfo

KXSOMagPathInfo::KXSOMagPathInfo(SMVolSnapInfo2& a_request, int a_nPosition)
    : m_pRequest(&a_request), m_nPosition(a_nPosition)
{
}

SMArrayMountPathMapInfo& KXSOMagPathInfo::element() { return m_pRequest->MagPathAt(m_nPosition); }

std::string KXSOMagPathInfo::getMountPath() { return element().getMountPath(); }
int KXSOMagPathInfo::getFlags() { return element().getFlags(); }

int KXSOMagPathInfo::getMountPath(char* a_pszPath, int a_nPathLen)
{
    return copyAll("KXSOMagPathInfo::getMountPath", {{a_pszPath, a_nPathLen, getMountPath()}});
}

// A null pointer gives 1 without a log entry. The call without arguments below picks the overload
// that returns the flags.
int KXSOMagPathInfo::getFlags(int* a_pnFlags)
{
    if (!a_pnFlags)
        return 1;
    *a_pnFlags = getFlags();
    return 0;
}

// These setters write straight into the request's entry, so another adapter at the same position
// sees the change. This class holds no index to notify.
void KXSOMagPathInfo::setArrayVolumeId(int a_nValue) { element().setArrayVolumeId(a_nValue); }
void KXSOMagPathInfo::setLunId(int a_nValue) { element().setLunId(a_nValue); }

// On success the caller owns the array and each string in it, and releases them with
// deleteDeviceList and the returned count.
int KXSOMagPathInfo::getDeviceList(char*** a_pppszDevices, int* a_pnCount)
{
    const char* function = "KXSOMagPathInfo::getDeviceList";
    std::string text = element().getReserveFieldStr();
    if (!a_pppszDevices || !a_pnCount) {
        EvDebug().DebugLvl(function, 0, "Invalid paramaters !!!");
        return 1;
    }
    if (text.empty()) {
        EvDebug().DebugLvl(function, 0, "No devices present !!!");
        return 1;
    }

    // "{Devices:[{name},{name},]}": each name runs from a "{" to the next "},".
    std::vector<std::string> names;
    // Starting at "[" skips the outer "{". In "{Devices:[{a},{b},]}" the bracket is at 9; the
    // first name opens at 10 and closes at 12, giving "a", the second opens at 14 and closes at
    // 16, giving "b", and no further "{" ends the loop. Text without "[" yields no names.
    size_t at = text.find('[');
    while (at != std::string::npos) {
        size_t open = text.find('{', at);
        if (open == std::string::npos)
            break;
        size_t close = text.find("},", open);
        if (close == std::string::npos)
            break;
        names.push_back(text.substr(open + 1, close - open - 1));
        EvDebug().DebugLvl(function, 0, " Device = %s", names.back().c_str());
        // Resuming at the closing brace guarantees progress, since the next search for "{" can
        // only find a later one.
        at = close;
    }

    *a_pnCount = static_cast<int>(names.size());
    // With no names this is a zero-length array, which is non-null and still has to be released.
    // The call then returns 0 with a count of 0, whereas empty text returns 1.
    char** list = new (std::nothrow) char*[names.size()];
    if (!list) {
        EvDebug().DebugLvl(function, 0, "Failed to allocate memory !!!");
        return 1;
    }
    *a_pppszDevices = list;
    for (size_t i = 0; i < names.size(); ++i) {
        list[i] = new (std::nothrow) char[names[i].size() + 1];
        if (!list[i]) {
            EvDebug().DebugLvl(function, 0, "Failed to allocate memory !!!");
            // The slot stays null and the remaining names are still copied, so callers must expect
            // null entries even when the result is 0.
            continue;
        }
        std::memcpy(list[i], names[i].c_str(), names[i].size() + 1);
    }
    return 0;
}

// Accepts null entries, as delete[] on null does nothing. The count must be the one getDeviceList
// returned, because the array does not record its own length.
int KXSOMagPathInfo::deleteDeviceList(char** a_ppszDevices, int a_nCount)
{
    if (!a_ppszDevices) {
        EvDebug().DebugLvl("KXSOMagPathInfo::deleteDeviceList", -1, "Invalid parameters !!!");
        return 1;
    }
    for (int i = 0; i < a_nCount; ++i)
        delete[] a_ppszDevices[i];
    delete[] a_ppszDevices;
    return 0;
}
