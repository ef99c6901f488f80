#pragma once

#include <iosfwd>
#include <string>

#include "KxSnapExport.h"
#include "SMRecordKey.h"
#include "SMRecordTypes.h"

// One link of a job between a volume, its snapshot and their metadata entry.
class KXSNAP_API SMVolSnapMapInfo {
public:
    // The job record marks the ids it indexes while the element is in its list.
    void setKeysListed(bool a_listed) { m_smVolSnapMapId.setListed(a_listed); m_smVolumeId.setListed(a_listed); m_smSnapId.setListed(a_listed); }
    SMVolSnapMapInfo() = default;
    SMVolSnapMapInfo(SMVolSnapMapInfo const&) = default;
    SMVolSnapMapInfo(SMVolSnapMapInfo&&) = default;
    SMVolSnapMapInfo& operator=(SMVolSnapMapInfo const&) = default;
    SMVolSnapMapInfo& operator=(SMVolSnapMapInfo&&) = default;
    ~SMVolSnapMapInfo() = default;

    // Fields of the record text, in text order; the tag is the name after get/set.
    int getSMVolSnapMapId() const { return m_smVolSnapMapId; }
    void setSMVolSnapMapId(int a_value) { m_smVolSnapMapId = a_value; }
    int getSMVolumeId() const { return m_smVolumeId; }
    void setSMVolumeId(int a_value) { m_smVolumeId = a_value; }
    int getSMSnapId() const { return m_smSnapId; }
    void setSMSnapId(int a_value) { m_smSnapId = a_value; }
    int getMetaDataId() const { return m_metaDataId; }
    void setMetaDataId(int a_value) { m_metaDataId = a_value; }
    int getGroupId() const { return m_groupId; }
    void setGroupId(int a_value) { m_groupId = a_value; }
    int getPruneFlags() const { return m_pruneFlags; }
    void setPruneFlags(int a_value) { m_pruneFlags = a_value; }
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
    SMRecordKey m_smVolSnapMapId;
    SMRecordKey m_smVolumeId;
    SMRecordKey m_smSnapId;
    int m_metaDataId = 0;
    int m_groupId = 0;
    int m_pruneFlags = 0;
    MMSMDbOpMode m_dbOpMode = static_cast<MMSMDbOpMode>(0);
    int m_reserveField1 = 0;
    int m_reserveField2 = 0;
    int m_reserveField3 = 0;
    int m_reserveField4 = 0;
    std::string m_reserveFieldStr;
};

// The record's block of the tagged text form.
KXSNAP_API std::ostream& operator<<(std::ostream& a_out, SMVolSnapMapInfo& a_record);
KXSNAP_API std::istream& operator>>(std::istream& a_in, SMVolSnapMapInfo& a_record);
