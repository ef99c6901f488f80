/*
 * Gives SMVolSnapMapInfo its text forms through one field table. Writing, reading and dumping all
 * take that table from recordText, so a change to it reaches all three.
 */
#include "SMVolSnapMapInfo.h"

#include "RecordTables.h"

namespace {

// Each row names the record type and a field, and the enum row also names its enum type. The
// stream operators and dump pass no other field list.
const kxrecords::FieldDef<SMVolSnapMapInfo> kFields[] = {
    KX_INT_FIELD(SMVolSnapMapInfo, SMVolSnapMapId),
    KX_INT_FIELD(SMVolSnapMapInfo, SMVolumeId),
    KX_INT_FIELD(SMVolSnapMapInfo, SMSnapId),
    KX_INT_FIELD(SMVolSnapMapInfo, MetaDataId),
    KX_INT_FIELD(SMVolSnapMapInfo, GroupId),
    KX_INT_FIELD(SMVolSnapMapInfo, PruneFlags),
    KX_ENUM_FIELD(SMVolSnapMapInfo, DbOpMode, MMSMDbOpMode),
    KX_INT_FIELD(SMVolSnapMapInfo, ReserveField1),
    KX_INT_FIELD(SMVolSnapMapInfo, ReserveField2),
    KX_INT_FIELD(SMVolSnapMapInfo, ReserveField3),
    KX_INT_FIELD(SMVolSnapMapInfo, ReserveField4),
    KX_TEXT_FIELD(SMVolSnapMapInfo, ReserveFieldStr),
};

}  // namespace

namespace kxrecords {

template <>
const RecordText<SMVolSnapMapInfo>& recordText<SMVolSnapMapInfo>()
{
    // Built on the first call and shared by later ones, so the returned reference stays valid
    // between calls.
    static const RecordText<SMVolSnapMapInfo> kText("SMVolSnapMapInfo", kFields);
    return kText;
}

}  // namespace kxrecords

std::ostream& operator<<(std::ostream& a_out, SMVolSnapMapInfo& a_record)
{
    return kxrecords::writeRecord(a_out, a_record, kxrecords::recordText<SMVolSnapMapInfo>());
}

std::istream& operator>>(std::istream& a_in, SMVolSnapMapInfo& a_record)
{
    return kxrecords::readRecord(a_in, a_record, kxrecords::recordText<SMVolSnapMapInfo>());
}

void SMVolSnapMapInfo::dump(std::string& a_text) const
{
    // Earlier content of a_text is dropped, so a caller joining several dumps needs a separate
    // string for each.
    a_text.clear();
    kxrecords::dumpFields(a_text, *this, kxrecords::recordText<SMVolSnapMapInfo>(), std::string());
}
