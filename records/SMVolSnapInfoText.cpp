#include "SMVolSnapInfo.h"

#include <iterator>

#include "EvDebug.h"
#include "RecordDump.h"
#include "RecordTables.h"

namespace {

const kxrecords::FieldDef<SMVolSnapInfo> kFields[] = {
    KX_INT_FIELD(SMVolSnapInfo, JobId),
    KX_INT_FIELD(SMVolSnapInfo, SnapJobId),
    KX_INT_FIELD(SMVolSnapInfo, TesselId),
    KX_INT_FIELD(SMVolSnapInfo, ArchFileId),
    KX_INT_FIELD(SMVolSnapInfo, SMVolumeId),
    KX_INT_FIELD(SMVolSnapInfo, SourceClientId),
    KX_INT_FIELD(SMVolSnapInfo, MountHostId),
    KX_INT_FIELD(SMVolSnapInfo, MountProxyId),
    KX_INT_FIELD(SMVolSnapInfo, SnapShotEngineId),
    KX_INT_FIELD(SMVolSnapInfo, BackupSetId),
    KX_INT_FIELD(SMVolSnapInfo, RecoveryPointId),
    KX_INT_FIELD(SMVolSnapInfo, CopyParam),
    KX_ENUM_FIELD(SMVolSnapInfo, CopyParamType, SMCopyParamType),
    KX_INT_FIELD(SMVolSnapInfo, OpSource),
    KX_ENUM_FIELD(SMVolSnapInfo, OpMode, SMOpMode),
    KX_INT_FIELD(SMVolSnapInfo, SnapOpType),
    KX_LONG_FIELD(SMVolSnapInfo, SnapActionFlags),
    KX_INT_FIELD(SMVolSnapInfo, RetrieveValidFlags),
    KX_INT_FIELD(SMVolSnapInfo, HopCount),
    KX_INT_FIELD(SMVolSnapInfo, OpFlags),
    KX_INT_FIELD(SMVolSnapInfo, OpExecModule),
    KX_INT_FIELD(SMVolSnapInfo, RequestId),
    KX_INT_FIELD(SMVolSnapInfo, Status),
    KX_INT_FIELD(SMVolSnapInfo, ErrorCode),
    KX_TEXT_FIELD(SMVolSnapInfo, ErrorString),
    KX_INT_FIELD(SMVolSnapInfo, ReserveField1),
    KX_INT_FIELD(SMVolSnapInfo, ReserveField2),
    KX_INT_FIELD(SMVolSnapInfo, ReserveField3),
    KX_INT_FIELD(SMVolSnapInfo, ReserveField4),
    KX_TEXT_FIELD(SMVolSnapInfo, ReserveFieldStr),
};

// Nested records, in the order the reader tests their opening tags.
enum Nested { kVolume, kSnap, kMetaData, kVolSnapMap, kControlHost, kSnapShotEngine };

}  // namespace

namespace kxrecords {

template <>
const RecordText<SMVolSnapInfo>& recordText<SMVolSnapInfo>()
{
    static const RecordText<SMVolSnapInfo> kText(
        "SMVolSnapInfo", kFields,
        {"SMVolumeInfo", "SMSnapInfo", "SMMetaDataInfo", "SMVolSnapMapInfo", "SMControlHostInfo",
         "SMSnapShotEngineInfo"});
    return kText;
}

}  // namespace kxrecords

namespace {

template <class Iterator>
void writeList(kxrecords::TextWriter& a_text, const char* a_name, Iterator a_begin, Iterator a_end)
{
    a_text.line("<", a_name, ">");
    typedef typename std::iterator_traits<Iterator>::value_type Element;
    const auto& form = kxrecords::recordText<Element>();
    for (Iterator it = a_begin; it != a_end; ++it)
        kxrecords::appendRecord(a_text, *it, form);
    a_text.line("</", a_name, ">");
}

template <class T>
T readOne(std::istream& a_in)
{
    T element;
    a_in >> element;
    return element;
}

}  // namespace

std::ostream& operator<<(std::ostream& a_out, SMVolSnapInfo& a_record)
{
    // Const iterators: writing does not disturb the record's look-up indexes.
    const SMVolSnapInfo& job = a_record;
    return kxrecords::writeRecord(a_out, job, kxrecords::recordText<SMVolSnapInfo>(), [&](kxrecords::TextWriter& a_text) {
        writeList(a_text, "VolumeListArray", job.volumeListBegin(), job.volumeListEnd());
        writeList(a_text, "SnapListArray", job.snapListBegin(), job.snapListEnd());
        writeList(a_text, "MetaDataListArray", job.metaDataListBegin(), job.metaDataListEnd());
        writeList(a_text, "VolSnapMapListArray", job.volSnapMapListBegin(), job.volSnapMapListEnd());
        writeList(a_text, "ControlHostListArray", job.controlHostListBegin(), job.controlHostListEnd());
        writeList(a_text, "SnapShotEngineListArray", job.snapEngineListBegin(), job.snapEngineListEnd());
    });
}

std::istream& operator>>(std::istream& a_in, SMVolSnapInfo& a_record)
{
    // Each nested element is added whatever state its reader left; the next
    // line read tells the job reader whether to go on.
    return kxrecords::readRecord(a_in, a_record, kxrecords::recordText<SMVolSnapInfo>(), [&](int a_nested) {
        switch (a_nested) {
        case kVolume:
            a_record.addVolume(readOne<SMVolumeInfo>(a_in), false);
            break;
        case kSnap:
            a_record.addSnap(readOne<SMSnapInfo>(a_in), false);
            break;
        case kMetaData:
            a_record.addMetaData(readOne<SMMetaDataInfo>(a_in), false);
            break;
        case kVolSnapMap:
            a_record.addVolSnapMap(readOne<SMVolSnapMapInfo>(a_in), false);
            break;
        case kControlHost:
            a_record.addControlHost(readOne<SMControlHostInfo>(a_in));
            break;
        case kSnapShotEngine:
            a_record.addSnapShotEngine(readOne<SMSnapShotEngineInfo>(a_in));
            break;
        }
    });
}

void SMVolSnapInfo::dump(std::string& a_text) const
{
    a_text.clear();
    kxrecords::dumpFields(a_text, *this, kxrecords::recordText<SMVolSnapInfo>(), std::string());
    a_text += "  MountHostName=[" + m_mountHostName + "]\n";
    a_text += "  RemoteOp=[" + std::to_string(m_remoteOp) + "]\n";
    a_text += "  RemoteOpStatus=[" + std::to_string(m_remoteOpStatus) + "]\n";
    a_text += "  VmHostId=[" + std::to_string(m_vmHostId) + "]\n";
    kxrecords::appendList(a_text, "VolumeListArray", volumeListBegin(), volumeListEnd());
    kxrecords::appendList(a_text, "SnapListArray", snapListBegin(), snapListEnd());
    kxrecords::appendList(a_text, "MetaDataListArray", metaDataListBegin(), metaDataListEnd());
    kxrecords::appendList(a_text, "VolSnapMapListArray", volSnapMapListBegin(), volSnapMapListEnd());
    kxrecords::appendList(a_text, "ControlHostListArray", controlHostListBegin(), controlHostListEnd());
    kxrecords::appendList(a_text, "SnapShotEngineListArray", snapEngineListBegin(), snapEngineListEnd());
}

void SMVolSnapInfo::dump(char const* a_caption) const
{
    // A dump is long; build it only when the record-dump level is written.
    if (!KxLogEnabled(3))
        return;
    std::string text;
    dump(text);
    KxLogWrite(3, "SMVolSnapInfo::dump", __LINE__, m_jobId, "%s\n%s", a_caption ? a_caption : "",
               text.c_str());
}
