/*
 * Gives snapshot engine records their text forms from one field table, which recordText wraps and
 * the stream operators and dump share. The work of writing, reading and dumping is done by common
 * routines that take the record and the wrapped table.
 */
#include "SMSnapShotEngineInfo.h"

#include "RecordTables.h"

namespace {

// The rows match the members that the XDR constructor fills, in the same order; a new wire field
// needs both an initializer there and a row here. Capabilities uses the long macro because its
// member is wider than the 32-bit wire value on platforms with a 64-bit long.
const kxrecords::FieldDef<SMSnapShotEngineInfo> kFields[] = {
    KX_INT_FIELD(SMSnapShotEngineInfo, SnapShotEngineId),
    KX_TEXT_FIELD(SMSnapShotEngineInfo, SnapVendorName),
    KX_TEXT_FIELD(SMSnapShotEngineInfo, SnapEngineName),
    KX_TEXT_FIELD(SMSnapShotEngineInfo, SnapEngineDLL),
    KX_TEXT_FIELD(SMSnapShotEngineInfo, Version),
    KX_TEXT_FIELD(SMSnapShotEngineInfo, SnapEngineExePath),
    KX_LONG_FIELD(SMSnapShotEngineInfo, Capabilities),
    KX_INT_FIELD(SMSnapShotEngineInfo, SnapShotEngineFlags),
    KX_INT_FIELD(SMSnapShotEngineInfo, SnapEngineType),
    KX_INT_FIELD(SMSnapShotEngineInfo, MountCacheExpiryInterval),
    KX_INT_FIELD(SMSnapShotEngineInfo, MountStatusUpdateExpiryInterval),
    KX_INT_FIELD(SMSnapShotEngineInfo, ReserveField1),
    KX_INT_FIELD(SMSnapShotEngineInfo, ReserveField2),
    KX_INT_FIELD(SMSnapShotEngineInfo, ReserveField3),
    KX_INT_FIELD(SMSnapShotEngineInfo, ReserveField4),
    KX_TEXT_FIELD(SMSnapShotEngineInfo, ReserveFieldStr),
};

}  // namespace

namespace kxrecords {

template <>
const RecordText<SMSnapShotEngineInfo>& recordText<SMSnapShotEngineInfo>()
{
    // Created once on the first call; later calls return the same object.
    static const RecordText<SMSnapShotEngineInfo> kText("SMSnapShotEngineInfo", kFields);
    return kText;
}

}  // namespace kxrecords

std::ostream& operator<<(std::ostream& a_out, SMSnapShotEngineInfo& a_record)
{
    return kxrecords::writeRecord(a_out, a_record, kxrecords::recordText<SMSnapShotEngineInfo>());
}

std::istream& operator>>(std::istream& a_in, SMSnapShotEngineInfo& a_record)
{
    return kxrecords::readRecord(a_in, a_record, kxrecords::recordText<SMSnapShotEngineInfo>());
}

void SMSnapShotEngineInfo::dump(std::string& a_text) const
{
    a_text.clear();
    kxrecords::dumpFields(a_text, *this, kxrecords::recordText<SMSnapShotEngineInfo>(), std::string());
}
