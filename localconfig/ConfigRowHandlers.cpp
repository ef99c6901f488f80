/*
 * Turns the rows of three kinds of configuration file into typed records kept in maps by an
 * integer key. A handler expects startRow, then a setField for each element, then endRow; between
 * these calls the row being built sits in m_currentRow. setField finds the element's name in a
 * table of setters, which convert the text and store it in that row. endRow moves the finished row
 * into m_rowMap, or counts it in m_repeatedRows when its key is already there. The three handlers
 * differ only in their table and key, so a new field needs just one more table entry.
 */
#include <iterator>
#include <string_view>
#include <utility>

#include "LocalArrayConfigHandler.h"
#include "SMConfigsHandler.h"
#include "SMMasterConfigsHandler.h"
#include "localconfig/XercesSupport.h"

namespace {

using Text = const std::string&;

// The two flag rules part ways on numbers other than 0 and 1: a text of "2" is false here but true
// in flagIfNot0.
bool flagIf1(Text a_text) { return KxDecimal(a_text) == 1; }
bool flagIfNot0(Text a_text) { return KxDecimal(a_text) != 0; }

template <class Row>
struct Field {
    std::string_view name;  // compared by length first
    // A plain function pointer, so a setter must be a lambda without captures; all it needs comes
    // in through the row and the text.
    void (*set)(Row&, Text);
};

// Looks a field element up in its file's table, in the table's order.
template <class Row, size_t N>
bool setFrom(const Field<Row> (&a_table)[N], Row& a_row, Text a_element, Text a_text)
{
    // Names must match whole and in the same case. The first match ends the search, so a second
    // entry with the same name would never be reached.
    for (const Field<Row>& field : a_table) {
        if (std::string_view(a_element) == field.name) {
            field.set(a_row, a_text);
            return true;
        }
    }
    // An unknown element leaves the row as it was; the result lets the caller tell.
    return false;
}

// Keeps the first row of a key; a later row with the same key is dropped.
template <class Row, class Key>
void fileRow(std::map<int, Row>& a_map, std::optional<Row>& a_row, Key a_key, size_t& a_repeated)
{
    // No row is open when endRow comes without a startRow, or twice in a row; nothing is filed or
    // counted then.
    if (!a_row)
        return;
    // The key is copied out before the row is moved from. With keys 1, 2, 5, 3, 5 the first three
    // are appended at the end, 3 takes the searching emplace, and the second 5 fails there and
    // raises the count to 1.
    const int key = a_key(*a_row);
    // Files keep their rows in key order: a row after the last goes in
    // without a search from the root.
    if (a_map.empty() || std::prev(a_map.end())->first < key)
        a_map.emplace_hint(a_map.end(), key, std::move(*a_row));
    else if (!a_map.emplace(key, std::move(*a_row)).second)
        ++a_repeated;
    // Closes the row even when it was dropped as a repeat, so later fields are refused until the
    // next startRow.
    a_row.reset();
}

// OverrideBitMap takes any nonzero number as set, while the other flags accept only 1. DefaultLL,
// Created and Modified go through the 64-bit conversion.
const Field<SMMasterConfigs> kMasterFields[] = {
    {"Id", [](SMMasterConfigs& r, Text t) { r.Id = KxDecimal(t); }},
    {"Name", [](SMMasterConfigs& r, Text t) { r.Name = t; }},
    {"Type", [](SMMasterConfigs& r, Text t) { r.Type = KxDecimal(t); }},
    {"Min", [](SMMasterConfigs& r, Text t) { r.Min = KxDecimal(t); }},
    {"Max", [](SMMasterConfigs& r, Text t) { r.Max = KxDecimal(t); }},
    {"CheckRange", [](SMMasterConfigs& r, Text t) { r.CheckRange = flagIf1(t); }},
    {"ShowInGUI", [](SMMasterConfigs& r, Text t) { r.ShowInGUI = flagIf1(t); }},
    {"IsValid", [](SMMasterConfigs& r, Text t) { r.IsValid = flagIf1(t); }},
    {"VendorId", [](SMMasterConfigs& r, Text t) { r.VendorId = KxDecimal(t); }},
    {"EngineId", [](SMMasterConfigs& r, Text t) { r.EngineId = KxDecimal(t); }},
    {"OverrideBitMap", [](SMMasterConfigs& r, Text t) { r.OverrideBitMap = flagIfNot0(t); }},
    {"DefaultInt", [](SMMasterConfigs& r, Text t) { r.DefaultInt = KxDecimal(t); }},
    {"DefaultLL", [](SMMasterConfigs& r, Text t) { r.DefaultLL = KxDecimal64(t); }},
    {"DefaultStr", [](SMMasterConfigs& r, Text t) { r.DefaultStr = t; }},
    {"Created", [](SMMasterConfigs& r, Text t) { r.Created = KxDecimal64(t); }},
    {"Modified", [](SMMasterConfigs& r, Text t) { r.Modified = KxDecimal64(t); }},
    {"OrigTLId", [](SMMasterConfigs& r, Text t) { r.OrigTLId = KxDecimal(t); }},
    {"ReserveFieldInt1", [](SMMasterConfigs& r, Text t) { r.ReserveFieldInt1 = KxDecimal(t); }},
    {"ReserveFieldInt2", [](SMMasterConfigs& r, Text t) { r.ReserveFieldInt2 = KxDecimal(t); }},
    {"ReserveFieldInt3", [](SMMasterConfigs& r, Text t) { r.ReserveFieldInt3 = KxDecimal(t); }},
    {"ReserveFieldInt4", [](SMMasterConfigs& r, Text t) { r.ReserveFieldInt4 = KxDecimal(t); }},
    {"ReserveFieldStr", [](SMMasterConfigs& r, Text t) { r.ReserveFieldStr = t; }},
    {"KeyName", [](SMMasterConfigs& r, Text t) { r.KeyName = t; }},
};

// ShowInGUI and IsValid are stored here as 1 or 0, not as the number read: a text of "2" is kept
// as 0.
const Field<SMConfigs> kConfigFields[] = {
    {"ConfigId", [](SMConfigs& r, Text t) { r.ConfigId = KxDecimal(t); }},
    {"MasterConfigId", [](SMConfigs& r, Text t) { r.MasterConfigId = KxDecimal(t); }},
    {"KeyName", [](SMConfigs& r, Text t) { r.KeyName = t; }},
    {"ArrayID", [](SMConfigs& r, Text t) { r.ArrayID = KxDecimal(t); }},
    {"AssocId", [](SMConfigs& r, Text t) { r.AssocId = KxDecimal(t); }},
    {"AssocType", [](SMConfigs& r, Text t) { r.AssocType = KxDecimal(t); }},
    {"ShowInGUI", [](SMConfigs& r, Text t) { r.ShowInGUI = flagIf1(t) ? 1 : 0; }},
    {"IsValid", [](SMConfigs& r, Text t) { r.IsValid = flagIf1(t) ? 1 : 0; }},
    {"EngineId", [](SMConfigs& r, Text t) { r.EngineId = KxDecimal(t); }},
    {"ValueInt", [](SMConfigs& r, Text t) { r.ValueInt = KxDecimal(t); }},
    {"ValueLL", [](SMConfigs& r, Text t) { r.ValueLL = KxDecimal64(t); }},
    {"ValueStr", [](SMConfigs& r, Text t) { r.ValueStr = t; }},
    {"Created", [](SMConfigs& r, Text t) { r.Created = KxDecimal64(t); }},
    {"Modified", [](SMConfigs& r, Text t) { r.Modified = KxDecimal64(t); }},
    {"OrigTLId", [](SMConfigs& r, Text t) { r.OrigTLId = KxDecimal(t); }},
    {"ReserveFieldInt1", [](SMConfigs& r, Text t) { r.ReserveFieldInt1 = KxDecimal(t); }},
    {"ReserveFieldInt2", [](SMConfigs& r, Text t) { r.ReserveFieldInt2 = KxDecimal(t); }},
    {"ReserveFieldInt3", [](SMConfigs& r, Text t) { r.ReserveFieldInt3 = KxDecimal(t); }},
    {"ReserveFieldInt4", [](SMConfigs& r, Text t) { r.ReserveFieldInt4 = KxDecimal(t); }},
    {"ReserveFieldStr", [](SMConfigs& r, Text t) { r.ReserveFieldStr = t; }},
};

// Only hostid is converted; the other fields, hostPassword among them, keep the text exactly as it
// was passed in.
const Field<ArrayConfig> kArrayFields[] = {
    {"arrayId", [](ArrayConfig& r, Text t) { r.arrayId = t; }},
    {"hostName", [](ArrayConfig& r, Text t) { r.hostName = t; }},
    {"hostid", [](ArrayConfig& r, Text t) { r.hostid = KxDecimal(t); }},
    {"vendorName", [](ArrayConfig& r, Text t) { r.vendorName = t; }},
    {"hostUserName", [](ArrayConfig& r, Text t) { r.hostUserName = t; }},
    {"hostPassword", [](ArrayConfig& r, Text t) { r.hostPassword = t; }},
};

} // namespace

SMMasterConfigsHandler::~SMMasterConfigsHandler() = default;
// Copies the rows, so the handler keeps its own and can be asked again.
void SMMasterConfigsHandler::GetSMMasterConfigsMap(std::map<int, SMMasterConfigs>& a_map) const { a_map = m_rowMap; }
// Hands the rows over without copying them and replaces whatever a_map held. The count of repeated
// rows stays as it is.
void SMMasterConfigsHandler::TakeSMMasterConfigsMap(std::map<int, SMMasterConfigs>& a_map)
{
    a_map = std::move(m_rowMap);
    // A moved-from map is valid but its content is unspecified; clearing it makes sure the handler
    // starts again from no rows.
    m_rowMap.clear();
}
// Also discards a row still open from an earlier startRow, which is then neither filed nor
// counted.
void SMMasterConfigsHandler::startRow() { m_currentRow.emplace(); }
bool SMMasterConfigsHandler::setField(const std::string& a_element, const std::string& a_text)
{
    // The check comes first because an empty optional must not be dereferenced. False therefore
    // means either no open row or an unknown element.
    return m_currentRow && setFrom(kMasterFields, *m_currentRow, a_element, a_text);
}
void SMMasterConfigsHandler::endRow()
{
    fileRow(m_rowMap, m_currentRow, [](const SMMasterConfigs& r) { return r.Id; }, m_repeatedRows);
}

SMConfigsHandler::~SMConfigsHandler() = default;
void SMConfigsHandler::GetSMConfigsMap(std::map<int, SMConfigs>& a_map) const { a_map = m_rowMap; }
void SMConfigsHandler::TakeSMConfigsMap(std::map<int, SMConfigs>& a_map)
{
    a_map = std::move(m_rowMap);
    m_rowMap.clear();
}
void SMConfigsHandler::startRow() { m_currentRow.emplace(); }
bool SMConfigsHandler::setField(const std::string& a_element, const std::string& a_text)
{
    return m_currentRow && setFrom(kConfigFields, *m_currentRow, a_element, a_text);
}
void SMConfigsHandler::endRow()
{
    // Rows are keyed by their own ConfigId, so several may share one MasterConfigId.
    fileRow(m_rowMap, m_currentRow, [](const SMConfigs& r) { return r.ConfigId; }, m_repeatedRows);
}

LocalArrayConfigHandler::~LocalArrayConfigHandler() = default;
void LocalArrayConfigHandler::GetArrayConfigMap(std::map<int, ArrayConfig>& a_map) const { a_map = m_rowMap; }
void LocalArrayConfigHandler::startRow() { m_currentRow.emplace(); }
bool LocalArrayConfigHandler::setField(const std::string& a_element, const std::string& a_text)
{
    return m_currentRow && setFrom(kArrayFields, *m_currentRow, a_element, a_text);
}
void LocalArrayConfigHandler::endRow()
{
    // Two rows with the same hostid count as repeats even if their arrayId differs: the first one
    // stays.
    fileRow(m_rowMap, m_currentRow, [](const ArrayConfig& r) { return r.hostid; }, m_repeatedRows);
}
