/*
 * Renders one map record as text by emptying the caller's string, then appending a label and value
 * for each listed member in fixed order.
 */
#include "SMArrayMountPathMapInfoInt.h"

#include "RecordDump.h"

using kxrecords::appendField;

void SMArrayMountPathMapInfoInt::dump(std::string& a_text) const
{
    a_text.clear();
    appendField(a_text, "ArrayVolumeId", std::to_string(m_arrayVolumeId));
    appendField(a_text, "LunId", std::to_string(m_lunId));
    appendField(a_text, "MountPath", m_mountPath);
    appendField(a_text, "Flags", std::to_string(m_flags));
    appendField(a_text, "ReserveFieldStr", m_reserveFieldStr);
}
