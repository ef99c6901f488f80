/*
 * Gives snap records their text forms from one field table. The recordText specialization wraps
 * the table once, and the stream operators and dump pass that wrapper, together with the record,
 * to the shared routines. Changing a row therefore affects writing, reading and dumping at the
 * same time.
 */
#include "SMSnapInfo.h"

#include "RecordTables.h"

namespace {

// The inquiry list has no row, so SCSI responses aren't part of these text forms. SnapFlags uses
// the long macro, unlike the other numeric fields; keep the macro in line with the member's type
// when either one changes.
const kxrecords::FieldDef<SMSnapInfo> kFields[] = {
    KX_INT_FIELD(SMSnapInfo, SMSnapId),
    KX_INT_FIELD(SMSnapInfo, SnapShotEngineId),
    KX_INT_FIELD(SMSnapInfo, OriginalSnapEngineId),
    KX_INT_FIELD(SMSnapInfo, ControlHostId),
    KX_INT_FIELD(SMSnapInfo, GroupId),
    KX_INT_FIELD(SMSnapInfo, SnapType),
    KX_LONG_FIELD(SMSnapInfo, SnapFlags),
    KX_INT_FIELD(SMSnapInfo, PruneFlags),
    KX_INT_FIELD(SMSnapInfo, SnapStatus),
    KX_INT_FIELD(SMSnapInfo, SnapStatusUpdateTime),
    KX_INT_FIELD(SMSnapInfo, CreationTime),
    KX_INT_FIELD(SMSnapInfo, RetryCount),
    KX_INT_FIELD(SMSnapInfo, DeviceEntryType),
    KX_INT_FIELD(SMSnapInfo, ConnectionType),
    KX_TEXT_FIELD(SMSnapInfo, SnapSourceDevice),
    KX_TEXT_FIELD(SMSnapInfo, SnapDevice),
    KX_TEXT_FIELD(SMSnapInfo, ShadowCopyId),
    KX_TEXT_FIELD(SMSnapInfo, UniqueIdentifier),
    KX_TEXT_FIELD(SMSnapInfo, SourceIdentifier),
    KX_TEXT_FIELD(SMSnapInfo, TargetIdentifier),
    KX_INT_FIELD(SMSnapInfo, SnapAged),
    KX_ENUM_FIELD(SMSnapInfo, DbOpMode, MMSMDbOpMode),
    KX_INT_FIELD(SMSnapInfo, UnmapMode),
    KX_INT_FIELD(SMSnapInfo, Status),
    KX_INT_FIELD(SMSnapInfo, ErrorCode),
    KX_TEXT_FIELD(SMSnapInfo, ErrorString),
    KX_INT_FIELD(SMSnapInfo, ReserveField1),
    KX_INT_FIELD(SMSnapInfo, ReserveField2),
    KX_INT_FIELD(SMSnapInfo, ReserveField3),
    KX_INT_FIELD(SMSnapInfo, ReserveField4),
    KX_TEXT_FIELD(SMSnapInfo, ReserveFieldStr),
};

}  // namespace

namespace kxrecords {

template <>
const RecordText<SMSnapInfo>& recordText<SMSnapInfo>()
{
    // The object lives until the program ends, so the reference returned below stays valid for
    // callers that hold on to it.
    static const RecordText<SMSnapInfo> kText("SMSnapInfo", kFields);
    return kText;
}

}  // namespace kxrecords

std::ostream& operator<<(std::ostream& a_out, SMSnapInfo& a_record)
{
    return kxrecords::writeRecord(a_out, a_record, kxrecords::recordText<SMSnapInfo>());
}

std::istream& operator>>(std::istream& a_in, SMSnapInfo& a_record)
{
    return kxrecords::readRecord(a_in, a_record, kxrecords::recordText<SMSnapInfo>());
}

void SMSnapInfo::dump(std::string& a_text) const
{
    // Cleared here so that the fields of an earlier record don't stay in front of this one's.
    a_text.clear();
    kxrecords::dumpFields(a_text, *this, kxrecords::recordText<SMSnapInfo>(), std::string());
}
