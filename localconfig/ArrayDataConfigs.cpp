/*
 * Keeps the configuration rows and array configurations by id, answers look-ups on them and writes
 * the configuration rows out as XML. smConfigs owns the rows; m_configIndex points into it by
 * AssocId and KeyName, and m_arrayIdIndex lists ConfigIds by ArrayID. A row is therefore indexed
 * after it is stored and unindexed before it is erased, under the exclusive m_lock. Look-ups and
 * saving take the lock shared.
 */
#include <cerrno>
#include <algorithm>
#include <climits>
#include <mutex>

#include "ArrayData.h"
#include "EvDebug.h"
#include "localconfig/XercesSupport.h"
#include "platform/paths/ReplaceFile.h"

namespace {

// Hands out the next id after a_max, or 0 when none is left. Ids are
// positive: rows with ids of 0 or below never move the counter below 0.
int nextId(int& a_max)
{
    if (a_max < 0)
        a_max = 0;
    // Incrementing INT_MAX would be signed overflow, which is undefined, so the counter stops
    // there.
    if (a_max == INT_MAX)
        return 0;
    return ++a_max;
}

// Adds a_row under its key, handing out an id when it has none. An explicit
// id above the largest raises it, so later automatic ids never collide.
template <class Row, class Key>
bool addRow(std::map<int, Row>& a_rows, int& a_max, int (*a_largest)(const std::map<int, Row>&), Row& a_row, Key a_key)
{
    // 0 means the largest id is not known yet or the map was emptied, so the rows are counted
    // again. With rows 3 and 7 the counter becomes 7 and the next automatic id 8.
    if (a_max == 0)
        a_max = a_largest(a_rows);
    // A reference into a_row, so an id handed out below shows up in the caller's row as well.
    int& id = a_key(a_row);
    // Only 0 asks for an id. A negative one counts as explicit: with the counter at 5, a row with
    // -3 keeps it and the counter stays 5.
    if (id == 0) {
        int next = nextId(a_max);
        if (next == 0)
            return false;
        id = next;
    } else if (id > a_max) {
        a_max = id;
    }
    // emplace does not replace, so a repeated id gives false and the stored row stays as it was.
    return a_rows.emplace(id, a_row).second;
}

template <class Row>
void deleteRow(std::map<int, Row>& a_rows, int& a_max, int a_id)
{
    a_rows.erase(a_id);
    // Only deleting the largest id moves the counter: from rows 2, 5 and 9, deleting 9 brings it
    // back to 5 and the next automatic id is 6. The last key is the largest because std::map is
    // ordered.
    if (a_max == a_id)
        a_max = a_rows.empty() ? 0 : std::max(0, a_rows.rbegin()->first);
}

// The first row in ConfigId order, straight from the index.
template <class Index, class Value, class Pick>
bool lookUp(const Index& a_index, int a_hostId, const std::string& a_keyName, Value& a_value, Pick a_pick)
{
    // a_hostId is compared with the rows' AssocId. When nothing matches, a_value keeps what the
    // caller put there.
    auto it = a_index.find({a_hostId, a_keyName});
    if (it == a_index.end() || it->second.empty())
        return false;
    a_value = a_pick(*it->second.begin()->second);
    return true;
}

std::string escaped(const std::string& a_text)
{
    std::string out;
    out.reserve(a_text.size());
    // Each character is looked at once, so the '&' of an inserted entity is not escaped again:
    // "a<b&c" becomes "a&lt;b&amp;c".
    for (char c : a_text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // A bare CR would come back as a line feed.
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
    return out;
}

template <class Value>
void field(std::string& a_out, const char* a_name, const Value& a_value)
{
    a_out += std::string("\t\t<") + a_name + ">" + std::to_string(a_value) + "</" + a_name + ">\n";
}

// For a std::string this non-template overload wins over the template above, so texts are escaped
// and numbers go through to_string.
void field(std::string& a_out, const char* a_name, const std::string& a_value)
{
    a_out += std::string("\t\t<") + a_name + ">" + escaped(a_value) + "</" + a_name + ">\n";
}

// Writes one row as a tab-indented block. A field of SMConfigs that is not listed here would be
// gone from the file after the next save.
std::string rowText(const SMConfigs& a_row)
{
    std::string out = "\t<row>\n";
    field(out, "ConfigId", a_row.ConfigId);
    field(out, "MasterConfigId", a_row.MasterConfigId);
    field(out, "KeyName", a_row.KeyName);
    field(out, "ArrayID", a_row.ArrayID);
    field(out, "AssocId", a_row.AssocId);
    field(out, "AssocType", a_row.AssocType);
    field(out, "ShowInGUI", a_row.ShowInGUI);
    field(out, "IsValid", a_row.IsValid);
    field(out, "EngineId", a_row.EngineId);
    field(out, "ValueInt", a_row.ValueInt);
    field(out, "ValueLL", a_row.ValueLL);
    field(out, "ValueStr", a_row.ValueStr);
    field(out, "Created", a_row.Created);
    field(out, "Modified", a_row.Modified);
    field(out, "OrigTLId", a_row.OrigTLId);
    field(out, "ReserveFieldInt1", a_row.ReserveFieldInt1);
    field(out, "ReserveFieldInt2", a_row.ReserveFieldInt2);
    field(out, "ReserveFieldInt3", a_row.ReserveFieldInt3);
    field(out, "ReserveFieldInt4", a_row.ReserveFieldInt4);
    field(out, "ReserveFieldStr", a_row.ReserveFieldStr);
    out += "\t</row>\n";
    return out;
}

} // namespace

void ArrayData::indexConfig(const SMConfigs& a_row)
{
    // The index keeps the row's address, so a_row must be the element inside smConfigs, never a
    // local copy. std::map leaves that address valid while other rows come and go.
    m_configIndex[{a_row.AssocId, a_row.KeyName}][a_row.ConfigId] = &a_row;
    m_arrayIdIndex[a_row.ArrayID].insert(a_row.ConfigId);
}

namespace {

template <class Index, class Key>
void unindex(Index& a_index, const Key& a_key, int a_configId)
{
    auto it = a_index.find(a_key);
    if (it == a_index.end())
        return;
    it->second.erase(a_configId);
    // Drops an emptied entry, so a key found in the index has at least one row behind it.
    if (it->second.empty())
        a_index.erase(it);
}

} // namespace

// Has to run while the row is still stored and its AssocId, KeyName and ArrayID are those it was
// indexed under.
void ArrayData::unindexConfig(const SMConfigs& a_row)
{
    unindex(m_configIndex, std::make_pair(a_row.AssocId, a_row.KeyName), a_row.ConfigId);
    unindex(m_arrayIdIndex, a_row.ArrayID, a_row.ConfigId);
}

// Needed after smConfigs is filled as a whole, as load does, because the old pointers and ids no
// longer describe its rows.
void ArrayData::rebuildConfigIndex()
{
    m_configIndex.clear();
    m_arrayIdIndex.clear();
    for (const auto& entry : smConfigs)
        indexConfig(entry.second);
}

bool ArrayData::getArrayConfigValueInt(int a_hostId, const std::string& a_keyName, int& a_value)
{
    std::shared_lock<KxFairSharedMutex> lock(m_lock);
    // The three value look-ups differ only in the column they pick; nothing checks which column
    // the row was meant to use.
    return lookUp(m_configIndex, a_hostId, a_keyName, a_value, [](const SMConfigs& r) { return r.ValueInt; });
}

bool ArrayData::getArrayConfigValueLL(int a_hostId, const std::string& a_keyName, int64_t& a_value)
{
    std::shared_lock<KxFairSharedMutex> lock(m_lock);
    return lookUp(m_configIndex, a_hostId, a_keyName, a_value, [](const SMConfigs& r) { return r.ValueLL; });
}

bool ArrayData::getArrayConfigValueStr(int a_hostId, const std::string& a_keyName, std::string& a_value)
{
    std::shared_lock<KxFairSharedMutex> lock(m_lock);
    return lookUp(m_configIndex, a_hostId, a_keyName, a_value, [](const SMConfigs& r) { return r.ValueStr; });
}

// Adds to a_rows without clearing it, and an id already in there keeps its old row.
void ArrayData::GetSMMasterConfigsByVendorId(int a_vendorId, std::map<int, SMMasterConfigs>& a_rows)
{
    std::shared_lock<KxFairSharedMutex> lock(m_lock);
    for (const auto& entry : smMasterConfigs)
        if (entry.second.VendorId == a_vendorId)
            a_rows.insert(entry);
}

bool ArrayData::GetSMMasterConfigsByConfigId(int a_id, SMMasterConfigs& a_row)
{
    std::shared_lock<KxFairSharedMutex> lock(m_lock);
    auto it = smMasterConfigs.find(a_id);
    if (it == smMasterConfigs.end())
        return false;
    a_row = it->second;
    return true;
}

void ArrayData::GetSMConfigsByArrayId(int a_arrayId, std::map<int, SMConfigs>& a_rows)
{
    std::shared_lock<KxFairSharedMutex> lock(m_lock);
    auto ids = m_arrayIdIndex.find(a_arrayId);
    if (ids == m_arrayIdIndex.end())
        return;
    // The result of find is used unchecked, which holds only while the index lists no id that
    // smConfigs lacks.
    for (int id : ids->second)
        a_rows.insert(*smConfigs.find(id));
}

// Vendors are known from engine lines, through AddToEngineDB; one that occurs only in array
// records gives -1.
int ArrayData::GetVendorIdFromVendorName(const std::string& a_vendorName)
{
    std::shared_lock<KxFairSharedMutex> lock(m_lock);
    auto it = vendorToInfo.find(a_vendorName);
    return it == vendorToInfo.end() ? -1 : it->second.VendorId;
}

int ArrayData::GetMaxConfigId(const std::map<int, SMConfigs>& a_rows)
{
    // Starting from 0 makes the result 0 for an empty map and for rows whose ids are all negative.
    int largest = 0;
    for (const auto& entry : a_rows)
        if (entry.second.ConfigId > largest)
            largest = entry.second.ConfigId;
    return largest;
}

int ArrayData::GetMaxHostId(const std::map<int, ArrayConfig>& a_rows)
{
    int largest = 0;
    for (const auto& entry : a_rows)
        if (entry.second.hostid > largest)
            largest = entry.second.hostid;
    return largest;
}

bool ArrayData::AddSMConfig(SMConfigs& a_row)
{
    // One value the file cannot carry would make the whole file unreadable.
    const std::pair<const char*, const std::string*> texts[] = {
        {"KeyName", &a_row.KeyName}, {"ValueStr", &a_row.ValueStr}, {"ReserveFieldStr", &a_row.ReserveFieldStr}};
    for (const auto& text : texts) {
        if (!KxXMLCarries(*text.second)) {
            // The key may itself be the text that cannot be carried, in which case the log shows
            // "?" for it.
            KxLogWrite(1, "ArrayData::AddSMConfig", __LINE__, 0,
                       "%s of the row for key [%s] holds bytes that are not UTF-8 or characters the configuration "
                       "file cannot carry; refusing the row.",
                       text.first, KxXMLCarries(a_row.KeyName) ? a_row.KeyName.c_str() : "?");
            return false;
        }
    }
    std::unique_lock<KxFairSharedMutex> lock(m_lock);
    // Works on a copy, so a refused row leaves the caller's a_row unchanged.
    SMConfigs row = a_row;
    if (!addRow(smConfigs, maxConfigId, &ArrayData::GetMaxConfigId, row, [](SMConfigs& r) -> int& { return r.ConfigId; }))
        return false;
    // Indexes the stored element and not the local row, whose address ends with this call.
    indexConfig(smConfigs.at(row.ConfigId));
    a_row.ConfigId = row.ConfigId;
    return true;
}

void ArrayData::DeleteSMConfig(const SMConfigs& a_row)
{
    std::unique_lock<KxFairSharedMutex> lock(m_lock);
    auto it = smConfigs.find(a_row.ConfigId);
    // Only the ConfigId of a_row counts. The stored row supplies the index keys, as the caller's
    // copy may carry others.
    if (it != smConfigs.end())
        unindexConfig(it->second);
    deleteRow(smConfigs, maxConfigId, a_row.ConfigId);
}

void ArrayData::DeleteSMConfigByArrayId(int a_arrayId)
{
    std::unique_lock<KxFairSharedMutex> lock(m_lock);
    auto ids = m_arrayIdIndex.find(a_arrayId);
    if (ids == m_arrayIdIndex.end())
        return;
    // A copy, because unindexConfig shrinks the indexed set during the loop and removes it with
    // its last id.
    const std::set<int> doomed = ids->second;
    for (int id : doomed) {
        auto it = smConfigs.find(id);
        unindexConfig(it->second);
        smConfigs.erase(it);
    }
}

bool ArrayData::AddArrayConfig(ArrayConfig& a_row)
{
    std::unique_lock<KxFairSharedMutex> lock(m_lock);
    // Takes the caller's row directly, so a hostid handed out is written into a_row. These rows
    // have no index to keep in step.
    return addRow(arrayConfigs, maxHostId, &ArrayData::GetMaxHostId, a_row, [](ArrayConfig& r) -> int& { return r.hostid; });
}

void ArrayData::DeleteArrayConfig(const ArrayConfig& a_row)
{
    std::unique_lock<KxFairSharedMutex> lock(m_lock);
    deleteRow(arrayConfigs, maxHostId, a_row.hostid);
}

int ArrayData::SaveSMConfigs()
{
    std::shared_lock<KxFairSharedMutex> lock(m_lock);
    return saveSMConfigs();
}

// Expects m_lock to be held: SaveSMConfigs takes it, and saveArrayData calls this with its own
// shared lock still in place.
int ArrayData::saveSMConfigs()
{
    const char* kFunction = "ArrayData::SaveSMConfigs";
    KxReplaceFile file(smConfigsFile, false, true);
    // Gives the failure log below a fitting errno when no file name is set.
    if (smConfigsFile.empty())
        errno = ENOENT;
    if (!smConfigsFile.empty() && !mayOverwrite(smConfigsFile, kFunction))
        return -1;
    if (smConfigsFile.empty() || !file.open()) {
        if (!file.why().empty()) {
            // Logging may change errno, which the next log line prints and the caller may read.
            const int error = errno;
            KxLogWrite(1, kFunction, __LINE__, 0, "Not saving %s", file.why().c_str());
            errno = error;
        }
        KxLogWrite(1, kFunction, __LINE__, 0, "Failed to write to [%s] errno {%d].", smConfigsFile.c_str(), errno);
        return -1;
    }
    bool ok = WriteLine(file.stream(), "<SMConfigs>", smConfigsFile);
    // ok in the loop condition ends the writing at the first line that fails.
    for (auto it = smConfigs.begin(); ok && it != smConfigs.end(); ++it) {
        std::string text = rowText(it->second);
        text.pop_back();  // WriteLine ends the last line
        ok = WriteLine(file.stream(), text, smConfigsFile);
    }
    ok = ok && WriteLine(file.stream(), "</SMConfigs>", smConfigsFile);
    if (!ok)
        return -1;
    if (!file.commit()) {
        KxLogWrite(1, kFunction, __LINE__, 0, "Failed to write to [%s] errno {%d].", smConfigsFile.c_str(), errno);
        return -1;
    }
    // The file now holds what the store holds, so later saves may overwrite it even if it had not
    // been loaded.
    noteFile(smConfigsFile, "");
    return 0;
}
