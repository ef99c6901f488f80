/*
 * Reads, lists and updates an array's configuration values by key. Each typed reader hands two
 * small functions to a shared template, one for the local store and one for the job; the template
 * picks one by mode and returns 0, or 1 for a missing value. Text readers then copy the value out
 * and return 2 for a short buffer. The plain readers follow the snapshot's binding, those ending
 * in ForArrayId name the array. Lists and updates work on the job only and fail in local mode.
 */
#include "KXSOSnapInfo.h"

#include <cstring>

#include "ArrayData.h"
#include "EvDebug.h"
#include "engineinfo/ArraySupport.h"
#include "engineinfo/CallerBuffer.h"

// Array configuration values: from the job's array-configuration metadata
// through the record's accessors, or from the local store in local mode.

using namespace ArraySupport;

namespace {

// The text-read buffer rules: the buffer was zeroed before; a value of n
// characters needs a length above n. The count is a signed 16-bit one.
int copyConfigText(const std::string& a_value, char* a_pszValue, int& a_nLen, bool& a_bShort)
{
    // A value of 4 characters needs a length of 5: with 4 the call returns 2 and sets a_nLen to 5,
    // with 5 it copies 4 bytes and the zeroed fifth ends the text. For 40000 characters the cast
    // gives -25536, which the length test would let through, so the size is tested as well and
    // 40001 is reported.
    short n = static_cast<short>(a_value.size());
    a_bShort = !a_pszValue || a_nLen <= n || a_value.size() > 0x7fff;
    if (a_bShort) {
        a_nLen = n + 1;
        if (a_value.size() > 0x7fff)
            a_nLen = static_cast<int>(a_value.size()) + 1;
        return 2;
    }
    std::memcpy(a_pszValue, a_value.data(), a_value.size());
    return 0;
}

// The local store keeps 64-bit values as int64_t.
bool localLong(ArrayData& a_store, int a_nId, const std::string& a_key, long& a_value)
{
    // Read into an int64_t first, because long is a different type on some platforms and could not
    // be bound to the store's reference. a_value stays as it was when the key is missing.
    int64_t value = 0;
    if (!a_store.getArrayConfigValueLL(a_nId, a_key, value))
        return false;
    a_value = static_cast<long>(value);
    return true;
}

} // namespace

int KXSOSnapInfo::configTextResult(const char* a_pszFunction, const char* a_pszKey, const std::string& a_value,
                                   char* a_pszValue, int& a_nLen)
{
    bool tooShort = false;
    int result = copyConfigText(a_value, a_pszValue, a_nLen, tooShort);
    if (tooShort)
        logMessage(2, a_pszFunction, "Not sufficient buffer for Array Config [%s]", a_pszKey);
    return result;
}

// Common path of the readers that follow the snapshot's binding. The local store is asked by
// control host id, the job by snapshot id with a last argument of 0, where
// readArrayConfigForArrayId passes a host id. A missing snapshot and a missing key give the same
// log line and result.
template <typename T, typename Local, typename Job>
int KXSOSnapInfo::readArrayConfig(const char* a_pszFunction, const char* a_pszKey, T& a_value, Local a_local, Job a_job)
{
    std::string key = a_pszKey ? a_pszKey : "";
    SnapEntry snap = snapEntry();
    bool found = false;
    if (snap) {
        if (localMode())
            found = a_local(ArrayData::getInstance(), snap->getControlHostId(), key, a_value);
        else
            found = a_job(m_volSnapInfo, m_nSnapId, key, a_value, 0);
    }
    if (!found) {
        logMessage(-1, a_pszFunction, "Failed to get Array Config [%s]", key.c_str());
        return 1;
    }
    return 0;
}

int KXSOSnapInfo::getArrayConfigValueInt(const char* a_pszKey, int& a_nValue)
{
    return readArrayConfig(
        "KXSOSnapInfo::getArrayConfigValueInt", a_pszKey, a_nValue,
        [](ArrayData& d, int id, const std::string& k, int& v) { return d.getArrayConfigValueInt(id, k, v); },
        [](SMVolSnapInfo& j, int s, const std::string& k, int& v, int c) { return j.getArrayConfigValueInt(s, k, v, c); });
}

int KXSOSnapInfo::getArrayConfigValueLong(const char* a_pszKey, long& a_nValue)
{
    return readArrayConfig(
        "KXSOSnapInfo::getArrayConfigValueLong", a_pszKey, a_nValue,
        localLong,
        [](SMVolSnapInfo& j, int s, const std::string& k, long& v, int c) { return j.getArrayConfigValueLong(s, k, v, c); });
}

// The buffer is zeroed before the look-up for two reasons: a missing key leaves no old text
// behind, and the later copy writes no terminator of its own.
int KXSOSnapInfo::getArrayConfigValueStr(const char* a_pszKey, char* a_pszValue, int& a_nLen)
{
    const char* fn = "KXSOSnapInfo::getArrayConfigValueStr";
    CallerBuffer::zero(a_pszValue, a_nLen);
    std::string value;
    int result = readArrayConfig(
        fn, a_pszKey, value,
        [](ArrayData& d, int id, const std::string& k, std::string& v) { return d.getArrayConfigValueStr(id, k, v); },
        [](SMVolSnapInfo& j, int s, const std::string& k, std::string& v, int c) {
            return j.getArrayConfigValueStr(s, k, v, c);
        });
    if (result != 0)
        return result;
    return configTextResult(fn, a_pszKey, value, a_pszValue, a_nLen);
}

// Passes the snapshot's control host id to the job, where the buffer version passes 0. a_strValue
// is cleared first, so nothing from before stays in it on failure.
bool KXSOSnapInfo::getArrayConfigValueStrv2(const std::string& a_strKey, std::string& a_strValue)
{
    a_strValue.clear();
    SnapEntry snap = snapEntry();
    if (!snap)
        return false;
    bool found = localMode()
                     ? ArrayData::getInstance().getArrayConfigValueStr(snap->getControlHostId(), a_strKey, a_strValue)
                     : m_volSnapInfo.getArrayConfigValueStr(m_nSnapId, a_strKey, a_strValue, snap->getControlHostId());
    if (!found)
        logMessage(-1, "KXSOSnapInfo::getArrayConfigValueStrv2", "Failed to get Array Config [%s]", a_strKey.c_str());
    return found;
}

// The named array must already be in the job's list, in local mode too; nothing is fetched for it.
// The lock is held over the look-up and the read together. Number readers have no buffer and pass
// nullptr and 0.
template <typename T, typename Local, typename Job>
int KXSOSnapInfo::readArrayConfigForArrayId(const char* a_pszFunction, const char* a_pszArrayId, const char* a_pszKey,
                                            T& a_value, Local a_local, Job a_job, char* a_pszBuffer, int a_nLen)
{
    KxCriticalSectionLock lock(&snapCSLock);
    SMControlHostInfo* host = controlHostByArrayId(m_volSnapInfo, a_pszArrayId ? a_pszArrayId : "");
    int id = host ? host->getControlHostId() : 0;
    if (id == 0) {
        logMessage(0, a_pszFunction, "Control Host not found");
        return 1;
    }
    // Comes after the host check, so an unknown array leaves the caller's buffer untouched.
    CallerBuffer::zero(a_pszBuffer, a_nLen);
    std::string key = a_pszKey ? a_pszKey : "";
    bool found = localMode() ? a_local(ArrayData::getInstance(), id, key, a_value)
                             : a_job(m_volSnapInfo, m_nSnapId, key, a_value, id);
    if (!found) {
        logMessage(-1, a_pszFunction, "Failed to get Array Config [%s]", key.c_str());
        return 1;
    }
    return 0;
}

int KXSOSnapInfo::getArrayConfigValueIntForArrayId(const char* a_pszArrayId, const char* a_pszKey, int& a_nValue)
{
    return readArrayConfigForArrayId(
        "KXSOSnapInfo::getArrayConfigValueIntForArrayId", a_pszArrayId, a_pszKey, a_nValue,
        [](ArrayData& d, int id, const std::string& k, int& v) { return d.getArrayConfigValueInt(id, k, v); },
        [](SMVolSnapInfo& j, int s, const std::string& k, int& v, int c) { return j.getArrayConfigValueInt(s, k, v, c); },
        nullptr, 0);
}

int KXSOSnapInfo::getArrayConfigValueLongForArrayId(const char* a_pszArrayId, const char* a_pszKey, long& a_nValue)
{
    return readArrayConfigForArrayId(
        "KXSOSnapInfo::getArrayConfigValueLongForArrayId", a_pszArrayId, a_pszKey, a_nValue,
        localLong,
        [](SMVolSnapInfo& j, int s, const std::string& k, long& v, int c) { return j.getArrayConfigValueLong(s, k, v, c); },
        nullptr, 0);
}

int KXSOSnapInfo::getArrayConfigValueStrForArrayId(const char* a_pszArrayId, const char* a_pszKey, char* a_pszValue,
                                                   int& a_nLen)
{
    const char* fn = "KXSOSnapInfo::getArrayConfigValueStrForArrayId";
    std::string value;
    int result = readArrayConfigForArrayId(
        fn, a_pszArrayId, a_pszKey, value,
        [](ArrayData& d, int id, const std::string& k, std::string& v) { return d.getArrayConfigValueStr(id, k, v); },
        [](SMVolSnapInfo& j, int s, const std::string& k, std::string& v, int c) {
            return j.getArrayConfigValueStr(s, k, v, c);
        },
        a_pszValue, a_nLen);
    if (result != 0)
        return result;
    // The lock is released by now; value is this call's own copy, so copying it out needs none.
    return configTextResult(fn, a_pszKey, value, a_pszValue, a_nLen);
}

// Fills a_list with the values of a key, from the job only. a_pszMissingFormat must contain one
// %s, which takes the key.
bool KXSOSnapInfo::arrayConfigList(const char* a_pszFunction, const char* a_pszKey, std::vector<std::string>& a_list,
                                   const char* a_pszMissingFormat)
{
    const char* key = a_pszKey ? a_pszKey : "";
    if (localMode()) {
        logMessage(-1, a_pszFunction, "Failed as List is not supported for Local Mode for Array Config [%s]", key);
        return false;
    }
    SnapEntry snap = snapEntry();
    if (!snap || !m_volSnapInfo.getArrayConfigValueList(m_nSnapId, key, a_list, snap->getControlHostId())) {
        logMessage(-1, a_pszFunction, a_pszMissingFormat, key);
        return false;
    }
    return true;
}

// Reads the whole list just to count it, and leaves a_nCount unchanged on failure.
int KXSOSnapInfo::getArrayConfigListCount(const char* a_pszKey, int& a_nCount)
{
    std::vector<std::string> list;
    if (!arrayConfigList("KXSOSnapInfo::getArrayConfigListCount", a_pszKey, list,
                         "Failed to get List Count for Array Config [%s]"))
        return 1;
    a_nCount = static_cast<int>(list.size());
    return 0;
}

// The index starts at 0: a list of 3 takes 0 to 2, and 3 or -1 returns 1. The list is read afresh
// at each call, so an index holds only as long as the list does not change.
int KXSOSnapInfo::getArrayConfigListValueAt(const char* a_pszKey, int a_nIndex, char* a_pszValue, int& a_nLen)
{
    const char* fn = "KXSOSnapInfo::getArrayConfigListValueAt";
    const char* key = a_pszKey ? a_pszKey : "";
    CallerBuffer::zero(a_pszValue, a_nLen);
    // Tested before the cast below, which would turn a negative index into a huge one.
    if (a_nIndex < 0) {
        logMessage(-1, fn, "Index [%d] is less than zero for Array Config [%s]", a_nIndex, key);
        return 1;
    }
    std::vector<std::string> list;
    if (!arrayConfigList(fn, a_pszKey, list, "Failed to get Array Config [%s]"))
        return 1;
    if (static_cast<size_t>(a_nIndex) >= list.size()) {
        logMessage(-1, fn, "Index [%d] is greater than the number of elements for Array Config [%s]", a_nIndex, key);
        return 1;
    }
    return configTextResult(fn, a_pszKey, list[a_nIndex], a_pszValue, a_nLen);
}

// Common path of the updates. a_update gets the key and writes the value; it may be null only when
// a_bSupported is false.
int KXSOSnapInfo::updateArrayConfig(const char* a_pszFunction, const char* a_pszKey, bool a_bSupported,
                                    const std::function<bool(const std::string&)>& a_update)
{
    const char* key = a_pszKey ? a_pszKey : "";
    if (localMode()) {
        EvDebug(m_event).DebugJob(0, a_pszFunction, jobId(), "This method is not supported in LOCAL mode");
        return 1;
    }
    // The order matters: for an unsupported type a_update is empty, and calling an empty
    // std::function throws.
    if (!a_bSupported || !a_update(key)) {
        logMessage(-1, a_pszFunction, "Failed to update Array Config [%s]", key);
        return 1;
    }
    return 0;
}

int KXSOSnapInfo::updateArrayConfigValueInt(const char* a_pszKey, const int& a_nValue, int a_nFlags)
{
    return updateArrayConfig("KXSOSnapInfo::updateArrayConfigValueInt", a_pszKey, true, [&](const std::string& k) {
        return m_volSnapInfo.updateArrayConfigValueInt(m_nSnapId, k, a_nValue, a_nFlags, 0);
    });
}

// Long values cannot be updated, so this returns 1 in any mode and ignores the value and the
// flags.
int KXSOSnapInfo::updateArrayConfigValueLong(const char* a_pszKey, const long&, int)
{
    return updateArrayConfig("KXSOSnapInfo::updateArrayConfigValueLong", a_pszKey, false, nullptr);
}

int KXSOSnapInfo::updateArrayConfigValueStr(const char* a_pszKey, const std::string& a_strValue, int a_nFlags)
{
    return updateArrayConfig("KXSOSnapInfo::updateArrayConfigValueStr", a_pszKey, true, [&](const std::string& k) {
        return m_volSnapInfo.updateArrayConfigValueStr(m_nSnapId, k, a_strValue, a_nFlags, 0);
    });
}

// As with long values, the update is refused and the job is left unchanged.
int KXSOSnapInfo::updateArrayConfigValueList(const char* a_pszKey, const std::vector<std::string>&, int)
{
    return updateArrayConfig("KXSOSnapInfo::updateArrayConfigValueList", a_pszKey, false, nullptr);
}
