/*
 * Turns SMVolumeInfo into text and back, driven by a single table of its fields. The recordText
 * specialization wraps the table with the record's name, and both stream operators and dump fetch
 * it there before handing the work to the shared kxrecords functions. No field is handled by hand
 * here, so the table is the place to change when the record gains or loses one.
 */
#include "SMVolumeInfo.h"

#include "RecordTables.h"

namespace {

// The row's macro has to suit the field's type: VolumeFlags is the one long row, and the enum rows
// also name their enum. VolumeStatus, MountStatus and Status are separate rows;
// resetStatusAndError clears m_status and the error fields but leaves the volume and mount
// statuses alone.
const kxrecords::FieldDef<SMVolumeInfo> kFields[] = {
    KX_INT_FIELD(SMVolumeInfo, SMVolumeId),
    KX_INT_FIELD(SMVolumeInfo, SourceClientId),
    KX_INT_FIELD(SMVolumeInfo, MountHostId),
    KX_INT_FIELD(SMVolumeInfo, TesselId),
    KX_INT_FIELD(SMVolumeInfo, JobId),
    KX_INT_FIELD(SMVolumeInfo, ArchFileId),
    KX_INT_FIELD(SMVolumeInfo, CopyId),
    KX_INT_FIELD(SMVolumeInfo, AppId),
    KX_INT_FIELD(SMVolumeInfo, AppTypeId),
    KX_INT_FIELD(SMVolumeInfo, PruneFlags),
    KX_LONG_FIELD(SMVolumeInfo, VolumeFlags),
    KX_INT_FIELD(SMVolumeInfo, VolumeStatus),
    KX_INT_FIELD(SMVolumeInfo, VolumeStatusUpdateTime),
    KX_INT_FIELD(SMVolumeInfo, MountStatus),
    KX_INT_FIELD(SMVolumeInfo, MountStatusUpdateTime),
    KX_INT_FIELD(SMVolumeInfo, LogicalUnmountTime),
    KX_INT_FIELD(SMVolumeInfo, CreationTime),
    KX_INT_FIELD(SMVolumeInfo, RetryCount),
    KX_INT_FIELD(SMVolumeInfo, DevMode),
    KX_INT_FIELD(SMVolumeInfo, UserId),
    KX_INT_FIELD(SMVolumeInfo, GroupId),
    KX_INT_FIELD(SMVolumeInfo, SnapSource),
    KX_INT_FIELD(SMVolumeInfo, MountProxyId),
    KX_ENUM_FIELD(SMVolumeInfo, RemoteOp, MMSMRemoteOpType),
    KX_ENUM_FIELD(SMVolumeInfo, RemoteOpStatus, MMSMRemoteOpStatus),
    KX_INT_FIELD(SMVolumeInfo, VmHostId),
    KX_INT_FIELD(SMVolumeInfo, RecoveryPointId),
    KX_INT_FIELD(SMVolumeInfo, OriginClientId),
    KX_BOOL_FIELD(SMVolumeInfo, MountPathFlag),
    KX_TEXT_FIELD(SMVolumeInfo, SourcePath),
    KX_TEXT_FIELD(SMVolumeInfo, MountPath),
    KX_TEXT_FIELD(SMVolumeInfo, SourceGUID),
    KX_TEXT_FIELD(SMVolumeInfo, MountGUID),
    KX_TEXT_FIELD(SMVolumeInfo, SourceDevice),
    KX_TEXT_FIELD(SMVolumeInfo, MountDevice),
    KX_TEXT_FIELD(SMVolumeInfo, MountOptions),
    KX_TEXT_FIELD(SMVolumeInfo, ShadowSetId),
    KX_TEXT_FIELD(SMVolumeInfo, ShadowCopyId),
    KX_TEXT_FIELD(SMVolumeInfo, RepBasePath),
    KX_TEXT_FIELD(SMVolumeInfo, RepRelativePath),
    KX_TEXT_FIELD(SMVolumeInfo, OriginSourcePath),
    KX_INT_FIELD(SMVolumeInfo, IsValidArchFile),
    KX_INT_FIELD(SMVolumeInfo, IsReserved),
    KX_INT_FIELD(SMVolumeInfo, OpCompleted),
    KX_INT_FIELD(SMVolumeInfo, UnmountMode),
    KX_ENUM_FIELD(SMVolumeInfo, DbOpMode, MMSMDbOpMode),
    KX_TEXT_FIELD(SMVolumeInfo, RPMountPath),
    KX_TEXT_FIELD(SMVolumeInfo, UnmountedPath),
    KX_INT_FIELD(SMVolumeInfo, Status),
    KX_INT_FIELD(SMVolumeInfo, ErrorCode),
    KX_TEXT_FIELD(SMVolumeInfo, ErrorString),
    KX_INT_FIELD(SMVolumeInfo, ReserveField1),
    KX_INT_FIELD(SMVolumeInfo, ReserveField2),
    KX_INT_FIELD(SMVolumeInfo, ReserveField3),
    KX_INT_FIELD(SMVolumeInfo, ReserveField4),
    KX_TEXT_FIELD(SMVolumeInfo, ReserveFieldStr),
};

}  // namespace

namespace kxrecords {

// Stands ahead of the operators because a specialization must be declared before the first use
// that would instantiate the template.
template <>
const RecordText<SMVolumeInfo>& recordText<SMVolumeInfo>()
{
    static const RecordText<SMVolumeInfo> kText("SMVolumeInfo", kFields);
    return kText;
}

}  // namespace kxrecords

// Takes a non-const reference, so this overload cannot bind to a const record or a temporary; dump
// is const and can be called on a const one.
std::ostream& operator<<(std::ostream& a_out, SMVolumeInfo& a_record)
{
    return kxrecords::writeRecord(a_out, a_record, kxrecords::recordText<SMVolumeInfo>());
}

// Uses the same table as the writer, which keeps the two directions in step when rows change.
std::istream& operator>>(std::istream& a_in, SMVolumeInfo& a_record)
{
    return kxrecords::readRecord(a_in, a_record, kxrecords::recordText<SMVolumeInfo>());
}

void SMVolumeInfo::dump(std::string& a_text) const
{
    // The result replaces whatever a_text held, so the same string can be reused from one dump to
    // the next.
    a_text.clear();
    kxrecords::dumpFields(a_text, *this, kxrecords::recordText<SMVolumeInfo>(), std::string());
}
