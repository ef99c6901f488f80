#pragma once

#include <iosfwd>
#include <string>

#include "KxSnapExport.h"
#include "SMRecordKey.h"
#include "SMRecordTypes.h"

// A typed metadata text of a job, attached to the job (reference type 0),
// a volume (1) or a snapshot (2) by reference type and id.
class KXSNAP_API SMMetaDataInfo {
public:
    // The job record marks the ids it indexes while the element is in its list.
    void setKeysListed(bool a_listed) { m_metaDataId.setListed(a_listed); m_refId.setListed(a_listed); }
    SMMetaDataInfo() = default;
    SMMetaDataInfo(SMMetaDataInfo const&) = default;
    SMMetaDataInfo(SMMetaDataInfo&&) = default;
    SMMetaDataInfo& operator=(SMMetaDataInfo const&) = default;
    SMMetaDataInfo& operator=(SMMetaDataInfo&&) = default;
    ~SMMetaDataInfo() = default;

    // Fields of the record text, in text order; the tag is the name after get/set.
    int getMetaDataId() const { return m_metaDataId; }
    void setMetaDataId(int a_value) { m_metaDataId = a_value; }
    int getMetaDataType() const { return m_metaDataType; }
    void setMetaDataType(int a_value) { m_metaDataType = a_value; }
    int getRefType() const { return m_refType; }
    void setRefType(int a_value) { m_refType = a_value; }
    int getRefId() const { return m_refId; }
    void setRefId(int a_value) { m_refId = a_value; }
    int getPruneFlags() const { return m_pruneFlags; }
    void setPruneFlags(int a_value) { m_pruneFlags = a_value; }
    std::string getMetaData() const { return m_metaData; }
    void setMetaData(std::string a_value) { m_metaData = std::move(a_value); }
    MMSMDbOpMode getDbOpMode() const { return m_dbOpMode; }
    void setDbOpMode(MMSMDbOpMode a_value) { m_dbOpMode = a_value; }
    int getReserveField1() const { return m_reserveField1; }
    void setReserveField1(int a_value) { m_reserveField1 = a_value; }
    int getReserveField2() const { return m_reserveField2; }
    void setReserveField2(int a_value) { m_reserveField2 = a_value; }
    int getReserveField3() const { return m_reserveField3; }
    void setReserveField3(int a_value) { m_reserveField3 = a_value; }
    int getReserveField4() const { return m_reserveField4; }
    void setReserveField4(int a_value) { m_reserveField4 = a_value; }
    std::string getReserveFieldStr() const { return m_reserveFieldStr; }
    void setReserveFieldStr(std::string a_value) { m_reserveFieldStr = std::move(a_value); }

    // Renders every field for log lines; passwords are masked.
    void dump(std::string& a_text) const;

private:
    SMRecordKey m_metaDataId;
    int m_metaDataType = 0;
    int m_refType = 0;
    SMRecordKey m_refId;
    int m_pruneFlags = 0;
    std::string m_metaData;
    MMSMDbOpMode m_dbOpMode = static_cast<MMSMDbOpMode>(0);
    int m_reserveField1 = 0;
    int m_reserveField2 = 0;
    int m_reserveField3 = 0;
    int m_reserveField4 = 0;
    std::string m_reserveFieldStr;
};

// The record's block of the tagged text form.
KXSNAP_API std::ostream& operator<<(std::ostream& a_out, SMMetaDataInfo& a_record);
KXSNAP_API std::istream& operator>>(std::istream& a_in, SMMetaDataInfo& a_record);
