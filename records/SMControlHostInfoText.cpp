/*
 * Gives control host records their text forms from one field table. The table is wrapped in a
 * RecordText object, which the stream operators and dump fetch through recordText and pass on to
 * the shared write, read and dump routines, so the three forms work from the same list of fields.
 */
#include "SMControlHostInfo.h"

#include "RecordTables.h"

namespace {

// m_clientId and m_pseudoClientName have no row here, so these text forms leave them out. The
// password has a macro of its own; moving it to KX_TEXT_FIELD would treat it like an ordinary
// string.
const kxrecords::FieldDef<SMControlHostInfo> kFields[] = {
    KX_INT_FIELD(SMControlHostInfo, ControlHostId),
    KX_INT_FIELD(SMControlHostInfo, SnapShotEngineId),
    KX_INT_FIELD(SMControlHostInfo, SMHostPortNumber),
    KX_INT_FIELD(SMControlHostInfo, SMHostFlags),
    KX_INT_FIELD(SMControlHostInfo, SMHostStatus),
    KX_INT_FIELD(SMControlHostInfo, SMHostOption),
    KX_INT_FIELD(SMControlHostInfo, SourceId),
    KX_TEXT_FIELD(SMControlHostInfo, SnapVendorName),
    KX_TEXT_FIELD(SMControlHostInfo, SMArrayId),
    KX_TEXT_FIELD(SMControlHostInfo, SMHostIP),
    KX_TEXT_FIELD(SMControlHostInfo, SMHostName),
    KX_TEXT_FIELD(SMControlHostInfo, SMHostUserName),
    KX_SECRET_FIELD(SMControlHostInfo, SMHostPassword),
    KX_TEXT_FIELD(SMControlHostInfo, SMHostDescription),
    KX_TEXT_FIELD(SMControlHostInfo, SnapShotEngineName),
    KX_TEXT_FIELD(SMControlHostInfo, DeviceGroupName),
    KX_INT_FIELD(SMControlHostInfo, ReserveField1),
    KX_INT_FIELD(SMControlHostInfo, ReserveField2),
    KX_INT_FIELD(SMControlHostInfo, ReserveField3),
    KX_INT_FIELD(SMControlHostInfo, ReserveField4),
    KX_TEXT_FIELD(SMControlHostInfo, ReserveFieldStr),
};

}  // namespace

namespace kxrecords {

template <>
const RecordText<SMControlHostInfo>& recordText<SMControlHostInfo>()
{
    // Built on the first call and shared by later ones; C++ guarantees a single construction even
    // when several threads arrive together.
    static const RecordText<SMControlHostInfo> kText("SMControlHostInfo", kFields);
    return kText;
}

}  // namespace kxrecords

std::ostream& operator<<(std::ostream& a_out, SMControlHostInfo& a_record)
{
    return kxrecords::writeRecord(a_out, a_record, kxrecords::recordText<SMControlHostInfo>());
}

std::istream& operator>>(std::istream& a_in, SMControlHostInfo& a_record)
{
    return kxrecords::readRecord(a_in, a_record, kxrecords::recordText<SMControlHostInfo>());
}

void SMControlHostInfo::dump(std::string& a_text) const
{
    a_text.clear();
    kxrecords::dumpFields(a_text, *this, kxrecords::recordText<SMControlHostInfo>(), std::string());
}
