/*
 * Renders one LUN record as text, passing each listed member with its label to appendField in a
 * fixed order. Numbers are converted with std::to_string, and strings go in unchanged.
 */
#include "SMLUNInfoIn.h"

#include "RecordDump.h"

using kxrecords::appendField;

void SMLUNInfoIn::dump(std::string& a_text) const
{
    // The result replaces whatever the caller's string held, so joining several records into one
    // text needs a separate string for each dump.
    a_text.clear();
    appendField(a_text, "Id", std::to_string(m_id));
    appendField(a_text, "ArrayVolumeId", std::to_string(m_arrayVolumeId));
    appendField(a_text, "SoftState", std::to_string(m_softState));
    appendField(a_text, "IsEnabled", std::to_string(m_isEnabled));
    appendField(a_text, "IsActive", std::to_string(m_isActive));
    appendField(a_text, "BrokenCode", std::to_string(m_brokenCode));
    appendField(a_text, "ReasonCode", std::to_string(m_reasonCode));
    appendField(a_text, "Flags", std::to_string(m_flags));
    // The three space values are written under labels that say bytes, whereas the volume record's
    // labels say MB, so figures from the two dumps can't be compared without converting them.
    appendField(a_text, "TotalSpaceBytes", std::to_string(m_totalSpaceBytes));
    appendField(a_text, "UsedSpaceBytes", std::to_string(m_usedSpaceBytes));
    appendField(a_text, "FreeSpaceBytes", std::to_string(m_freeSpaceBytes));
    appendField(a_text, "Name", m_name);
    appendField(a_text, "Type", std::to_string(m_type));
    appendField(a_text, "Path", m_path);
    appendField(a_text, "Description", m_description);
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
