/*
 * Renders one volume record as text. Each listed member is passed to appendField with its label,
 * in the fixed order of the calls; numbers go through std::to_string first, while strings are
 * handed over as they are.
 */
#include "SMArrayVolumeInfoIn.h"

#include "RecordDump.h"

using kxrecords::appendField;

void SMArrayVolumeInfoIn::dump(std::string& a_text) const
{
    // Text left from an earlier dump is dropped here, so a caller can reuse one string for many
    // records but must copy out whatever it still needs.
    a_text.clear();
    appendField(a_text, "Id", std::to_string(m_id));
    appendField(a_text, "ClientId", std::to_string(m_clientId));
    appendField(a_text, "StoragePoolId", std::to_string(m_storagePoolId));
    appendField(a_text, "SoftState", std::to_string(m_softState));
    // std::to_string yields digits, so an enabled volume shows up as a number such as 1 and not as
    // a word.
    appendField(a_text, "IsEnabled", std::to_string(m_isEnabled));
    appendField(a_text, "IsActive", std::to_string(m_isActive));
    appendField(a_text, "BrokenCode", std::to_string(m_brokenCode));
    appendField(a_text, "ReasonCode", std::to_string(m_reasonCode));
    appendField(a_text, "Flags", std::to_string(m_flags));
    appendField(a_text, "TotalSpaceMB", std::to_string(m_totalSpaceMB));
    appendField(a_text, "UsedSpaceMB", std::to_string(m_usedSpaceMB));
    appendField(a_text, "FreeSpaceMB", std::to_string(m_freeSpaceMB));
    appendField(a_text, "Name", m_name);
    appendField(a_text, "Path", m_path);
    appendField(a_text, "UniqueId", m_uniqueId);
    appendField(a_text, "Properties", m_properties);
    appendField(a_text, "OrigTLId", std::to_string(m_origTLId));
    appendField(a_text, "GUID", m_guid);
    appendField(a_text, "ReservedField1", std::to_string(m_reservedField1));
    appendField(a_text, "ReservedField2", std::to_string(m_reservedField2));
    appendField(a_text, "ReservedField3", std::to_string(m_reservedField3));
    appendField(a_text, "ReservedField4", std::to_string(m_reservedField4));
    appendField(a_text, "ReservedFieldStr", m_reservedFieldStr);
}
