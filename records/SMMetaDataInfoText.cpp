/*
 * Gives metadata records their text forms from one field table, reached through recordText. The
 * stream operators hand the record itself to the shared routines, while dump hands over a copy
 * whose metadata text has been masked.
 */
#include "SMMetaDataInfo.h"
#include "records/PasswordMask.h"

#include "RecordTables.h"

namespace {

// A member added to the class stays out of all three text forms until it gets a row here.
const kxrecords::FieldDef<SMMetaDataInfo> kFields[] = {
    KX_INT_FIELD(SMMetaDataInfo, MetaDataId),
    KX_INT_FIELD(SMMetaDataInfo, MetaDataType),
    KX_INT_FIELD(SMMetaDataInfo, RefType),
    KX_INT_FIELD(SMMetaDataInfo, RefId),
    KX_INT_FIELD(SMMetaDataInfo, PruneFlags),
    KX_TEXT_FIELD(SMMetaDataInfo, MetaData),
    KX_ENUM_FIELD(SMMetaDataInfo, DbOpMode, MMSMDbOpMode),
    KX_INT_FIELD(SMMetaDataInfo, ReserveField1),
    KX_INT_FIELD(SMMetaDataInfo, ReserveField2),
    KX_INT_FIELD(SMMetaDataInfo, ReserveField3),
    KX_INT_FIELD(SMMetaDataInfo, ReserveField4),
    KX_TEXT_FIELD(SMMetaDataInfo, ReserveFieldStr),
};

}  // namespace

namespace kxrecords {

template <>
const RecordText<SMMetaDataInfo>& recordText<SMMetaDataInfo>()
{
    // A function-local static is built on first use, by which time the table in this file can be
    // referred to.
    static const RecordText<SMMetaDataInfo> kText("SMMetaDataInfo", kFields);
    return kText;
}

}  // namespace kxrecords

std::ostream& operator<<(std::ostream& a_out, SMMetaDataInfo& a_record)
{
    return kxrecords::writeRecord(a_out, a_record, kxrecords::recordText<SMMetaDataInfo>());
}

std::istream& operator>>(std::istream& a_in, SMMetaDataInfo& a_record)
{
    return kxrecords::readRecord(a_in, a_record, kxrecords::recordText<SMMetaDataInfo>());
}

void SMMetaDataInfo::dump(std::string& a_text) const
{
    a_text.clear();
    // Metadata texts can carry name-value requests with credentials.
    SMMetaDataInfo shown(*this);
    // Masking is done on the copy because dump is const and the record must keep its full text for
    // later use.
    shown.m_metaData = kxMaskPasswordValues(m_metaData);
    kxrecords::dumpFields(a_text, shown, kxrecords::recordText<SMMetaDataInfo>(), std::string());
}
