/*
 * Answers look-ups in the in-memory store of array records, which can be reached by host name, by
 * array id or by numeric host id. The methods that take m_lock hold it shared and leave the work
 * to helpers that take no lock: findById, arrayIdFromHostId, fillControlHost and arrayList. Those
 * helpers must be called with m_lock held. Answers for a caller's buffer end in handOut, while the
 * control-host look-ups build a transfer struct of malloc'ed texts that somebody has to free.
 * getInstance gives out the one store, whose constructor reads the files only when the local-mode
 * variable is set.
 */
#include "ArrayData.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "EvDebug.h"
#include "MMMsgSnapWrapper.h"
#include "SMControlHostInfo.h"
#include "localconfig/ArrayRecordText.h"
#include "localconfig/LocalConfigSupport.h"

namespace {

// Copies a_text into the caller's buffer, or says how long it must be.
// Texts whose length does not fit the 16-bit protocol are refused.
short handOut(const std::string& a_text, char* a_buf, short& a_len)
{
    // Counts the terminating NUL, which is copied along with the text.
    size_t needed = a_text.size() + 1;
    // SHRT_MAX is 32767, so the longest text handed out has 32766 characters; a longer one would
    // not survive the cast to short below.
    if (needed > static_cast<size_t>(SHRT_MAX)) {
        KxLogWrite(1, "ArrayData::handOut", __LINE__, 0,
                   "Text of [%zu] characters does not fit a buffer length. Refusing it.", a_text.size());
        return -1;
    }
    // The strict comparison leaves room for the NUL. A text of 10 characters fits an a_len of 11;
    // with an a_len of 10 nothing is copied, and a_len and the result both become 11.
    if (a_buf && a_len > 0 && a_text.size() < static_cast<size_t>(a_len)) {
        std::memcpy(a_buf, a_text.c_str(), needed);
        return 0;
    }
    // A positive result means "call again with this much room", which keeps it apart from 0 for
    // copied and -1 for refused.
    a_len = static_cast<short>(needed);
    return a_len;
}

// The transfer structs hold plain char pointers, so each text becomes a strdup copy owned by the
// struct.
char* copyText(const std::string& a_text) { return ::strdup(a_text.c_str()); }

} // namespace

ArrayData& ArrayData::getInstance()
{
    // Built on the first call; the language makes this initialisation safe when several threads
    // arrive together.
    static ArrayData s_store;
    return s_store;
}

ArrayData::ArrayData()
{
    // Publishes an empty list first, so code that follows engineList finds a list even when
    // nothing gets loaded.
    engineList = &m_engineLists.emplace_back();
    if (std::getenv(kLocalModeVariable))
        load();
    // Cleared only after the load. From then on AddToEngineDB copies the newest list for each
    // added engine instead of growing the published one.
    m_building = false;
}

ArrayData::~ArrayData()
{
    // The newest list holds every engine; the older ones share its texts.
    for (MM_SMSnapShotEngineInfo& engine : m_engineLists.back())
        MMMsgSnapWrapper::freeXDRStruct(engine);
}

bool ArrayData::findById(const std::string& a_id, std::string& a_data) const
{
    // The full id is tried first, then the part before the first '|': "A1|x" is looked up as
    // "A1|x" and after that as "A1".
    auto it = m_idIndex.find(a_id);
    if (it == m_idIndex.end()) {
        size_t bar = a_id.find('|');
        if (bar != std::string::npos)
            it = m_idIndex.find(a_id.substr(0, bar));
    }
    if (it == m_idIndex.end())
        return false;
    a_data = *it->second;
    return true;
}

short ArrayData::getArrayInfo(const char* a_name, char* a_buf, short& a_len)
{
    std::shared_lock<KxFairSharedMutex> lock(m_lock);
    // A null name is searched as the empty text, because building a std::string from null is
    // undefined.
    auto it = chToData.find(a_name ? a_name : "");
    if (it == chToData.end())
        return -1;
    return handOut(it->second, a_buf, a_len);
}

int ArrayData::getArrayInfo(const std::string& a_name, std::string& a_data)
{
    std::shared_lock<KxFairSharedMutex> lock(m_lock);
    auto it = chToData.find(a_name);
    if (it == chToData.end())
        return -1;
    a_data = it->second;
    return 0;
}

// Results are those of handOut, with -1 also standing for an unknown id.
short ArrayData::getArrayInfoById(const char* a_id, char* a_buf, short& a_len)
{
    std::shared_lock<KxFairSharedMutex> lock(m_lock);
    std::string data;
    if (!findById(a_id ? a_id : "", data))
        return -1;
    return handOut(data, a_buf, a_len);
}

int ArrayData::getArrayInfoById(const std::string& a_id, std::string& a_data)
{
    std::shared_lock<KxFairSharedMutex> lock(m_lock);
    return findById(a_id, a_data) ? 0 : -1;
}

short ArrayData::getArrayInfoByControlHostId(int a_hostId, char* a_buf, short& a_len)
{
    std::shared_lock<KxFairSharedMutex> lock(m_lock);
    auto it = m_hostIdToNames.find(a_hostId);
    if (it == m_hostIdToNames.end() || it->second.empty())
        return -1;
    // Several names can share a host id; the set is sorted, so with "b1" and "a7" the record of
    // "a7" answers. at() relies on the index naming only keys that chToData holds.
    return handOut(chToData.at(*it->second.begin()), a_buf, a_len);
}

bool ArrayData::arrayIdFromHostId(int a_hostId, std::string& a_arrayId) const
{
    auto it = m_hostIdToIds.find(a_hostId);
    if (it == m_hostIdToIds.end() || it->second.empty())
        return false;
    const std::string& data = *m_idIndex.at(*it->second.begin());
    if (KxLogEnabled(1))
        KxLogWrite(1, "ArrayData::getArrayIdFromHostId", __LINE__, 0, "hostid = [%d] data [%s].", a_hostId,
                   KxMaskRecord(data).c_str());
    // The id is read from the record's text and not from the index key, since AddToArrayDB files a
    // record without an array id under its host name.
    if (!GetJsonVal(data, "arrayId", a_arrayId)) {
        KxLogWrite(1, "ArrayData::getArrayIdFromHostId", __LINE__, 0, "Failed to find ArrayId for hostid = [%d].",
                   a_hostId);
        return false;
    }
    return true;
}

bool ArrayData::getArrayIdFromHostId(int a_hostId, std::string& a_arrayId)
{
    std::shared_lock<KxFairSharedMutex> lock(m_lock);
    return arrayIdFromHostId(a_hostId, a_arrayId);
}

// Prefers the host name and falls back to the array id, with a_isArrayId telling which one a_name
// holds. The pair can be passed on to FillMMCtrlHostInfo, which needs the same distinction.
bool ArrayData::getChNameFromHostId(int a_hostId, std::string& a_name, bool& a_isArrayId)
{
    std::shared_lock<KxFairSharedMutex> lock(m_lock);
    auto it = m_hostIdToNames.find(a_hostId);
    if (it == m_hostIdToNames.end() || it->second.empty())
        return false;
    const std::string& data = chToData.at(*it->second.begin());
    // Masking costs a pass over the record, so it is done only when the line will be logged.
    if (KxLogEnabled(1))
        KxLogWrite(1, "ArrayData::getChNameFromHostId", __LINE__, 0, "hostid = [%d] data [%s].", a_hostId,
                   KxMaskRecord(data).c_str());
    if (GetJsonVal(data, "hostName", a_name)) {
        a_isArrayId = false;
        return true;
    }
    if (GetJsonVal(data, "arrayId", a_name)) {
        a_isArrayId = true;
        return true;
    }
    KxLogWrite(1, "ArrayData::getChNameFromHostId", __LINE__, 0, "Failed to find hostname for hostid = [%d].",
               a_hostId);
    return false;
}

bool ArrayData::fillControlHost(const std::string& a_key, MM_SMControlHostInfo& a_info, bool a_isArrayId) const
{
    // Pointers already in a_info are overwritten, not freed, so it must own no texts on entry.
    // Both failure returns come before the first copyText, which leaves the caller nothing to free
    // after false.
    a_info = MM_SMControlHostInfo();
    std::string data;
    if (a_isArrayId) {
        if (!findById(a_key, data))
            return false;
    } else {
        auto it = chToData.find(a_key);
        if (it == chToData.end())
            return false;
        data = it->second;
    }
    std::string vendor = KxRecordValue(data, "vendorName");
    a_info.SMHostName = copyText(KxRecordValue(data, "hostName"));
    a_info.SnapVendorName = copyText(vendor);
    a_info.SMArrayId = copyText(KxRecordValue(data, "arrayId"));
    int hostId = 0;
    a_info.ControlHostId = KxRecordHostId(data, hostId) ? hostId : 0;
    a_info.SMHostUserName = copyText(KxRecordValue(data, "hostUserName"));
    a_info.SMHostPassword = copyText(KxRecordValue(data, "hostPassword"));
    a_info.DeviceGroupName = copyText(KxRecordValue(data, "deviceGroupName"));
    std::string groupOnly = "n";
    GetJsonVal(data, "deviceGroupOnly", groupOnly);
    // Only the first letter counts: "yes" and "Y" give 1, "no" and an empty value give 0.
    a_info.SMHostOption = (!groupOnly.empty() && (groupOnly[0] == 'y' || groupOnly[0] == 'Y')) ? 1 : 0;
    // The first engine of the record's vendor supplies id and name; without a match both stay as
    // the reset above left them.
    for (const MM_SMSnapShotEngineInfo& engine : *engineList.load()) {
        if (engine.SnapVendorName && vendor == engine.SnapVendorName) {
            a_info.SnapShotEngineId = engine.SnapShotEngineId;
            a_info.SnapShotEngineName = copyText(engine.SnapEngineName ? engine.SnapEngineName : "");
            break;
        }
    }
    return true;
}

// On success the caller owns the copied texts and has to release them, as the two methods below do
// with freeXDRStruct.
bool ArrayData::FillMMCtrlHostInfo(const std::string& a_key, MM_SMControlHostInfo& a_info, bool a_isArrayId)
{
    std::shared_lock<KxFairSharedMutex> lock(m_lock);
    return fillControlHost(a_key, a_info, a_isArrayId);
}

bool ArrayData::getControlHostInfoByNameLocal(const char* a_key, SMControlHostInfo& a_info, bool a_isArrayId)
{
    MM_SMControlHostInfo transfer;
    {
        std::shared_lock<KxFairSharedMutex> lock(m_lock);
        if (!fillControlHost(a_key ? a_key : "", transfer, a_isArrayId))
            return false;
    }
    // The conversion must come before the free, as it reads the texts of transfer. Both run after
    // the lock is gone, because transfer shares nothing with the store.
    a_info = transfer;
    MMMsgSnapWrapper::freeXDRStruct(transfer);
    return true;
}

bool ArrayData::getControlHostInfoById(int a_hostId, SMControlHostInfo& a_info)
{
    KxLogWrite(2, "ArrayData::getControlHostInfoById", __LINE__, 0, "hostId = [%d].", a_hostId);
    std::string arrayId;
    MM_SMControlHostInfo transfer;
    {
        // One lock spans both steps, so the record cannot be deleted between finding its array id
        // and reading it.
        std::shared_lock<KxFairSharedMutex> lock(m_lock);
        if (!arrayIdFromHostId(a_hostId, arrayId))
            return false;
        KxLogWrite(2, "ArrayData::getControlHostInfoById", __LINE__, 0, "hostId = [%d] arrayId = [%s].", a_hostId,
                   arrayId.c_str());
        if (!fillControlHost(arrayId, transfer, true))
            return false;
    }
    a_info = transfer;
    MMMsgSnapWrapper::freeXDRStruct(transfer);
    return true;
}

std::string ArrayData::arrayList(const char* a_vendor, char a_sep, bool a_arrayIds) const
{
    const auto& lists = a_arrayIds ? vendorToArrayId : vendorToCH;
    std::string text;
    auto append = [&](const NameList& a_names) {
        a_names.forEach([&](const std::string& a_name) {
            text += a_name;
            // The separator follows every name, the last one too: "a" and "b" with ',' give
            // "a,b,".
            text += a_sep;
        });
    };
    // A null or empty vendor asks for the names of all vendors; an unknown vendor gives an empty
    // text.
    if (!a_vendor || !*a_vendor) {
        for (const auto& entry : lists)
            append(entry.second);
    } else {
        auto it = lists.find(a_vendor);
        if (it != lists.end())
            append(it->second);
    }
    return text;
}

short ArrayData::getArrayList(const char* a_vendor, char a_sep, short a_len, char* a_buf, bool a_arrayIds)
{
    std::shared_lock<KxFairSharedMutex> lock(m_lock);
    // a_len is passed by value here, so a caller learns the needed length from the result alone.
    return handOut(arrayList(a_vendor, a_sep, a_arrayIds), a_buf, a_len);
}

int ArrayData::getArrayList(const std::string& a_vendor, char a_sep, bool a_arrayIds, std::string& a_list)
{
    std::shared_lock<KxFairSharedMutex> lock(m_lock);
    a_list = arrayList(a_vendor.c_str(), a_sep, a_arrayIds);
    return 0;
}
