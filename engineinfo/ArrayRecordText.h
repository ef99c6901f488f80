#pragma once

#include <string>

class QLArrayInfo;
class SMControlHostInfo;

// The array information record handed to plug-ins: one line
// "{hostid:..,engineId:..,...}" with key:value fields in a fixed order.
// Plug-ins (and the NAS utility) find fields by their key texts, so the
// keys and their order are written exactly as below.
namespace ArrayRecordText {

// The field values, numbers already in decimal and texts already escaped.
struct Fields {
    std::string hostId, engineId, portNumber, hostFlags, hostStatus, hostOption, sourceId;
    std::string vendorName, arrayId, hostIp, hostName, hostUserName, hostPassword, engineName, deviceGroupName;
    bool withUniqueId = false;   // ",uniqueId:" after the device group
    std::string uniqueId;
    std::string reserve1, reserve2, reserve3;
    bool withVServer = false;    // ",vServer:" (the host address again) before "}"
};

// Writes the record from its fields.
std::string write(const Fields& a_fields);

// The ",vServer:" rule: vendor exactly "NetApp" and host flags 0x8 or 0x20.
bool hasVServer(const std::string& a_vendorName, unsigned long long a_hostFlags);

// The record of a job's control host, with the snapshot's engine id and the
// plain password; texts escaped with formatString.
std::string fromControlHost(const SMControlHostInfo& a_host, int a_snapEngineId, const std::string& a_plainPassword);

// The record of a central-server array record, with the snapshot's engine
// id and the plain password; texts escaped with
// SnapGenUtils::addEscSeqToJSONString, a NetApp array with its unique id.
std::string fromArrayInfo(const QLArrayInfo& a_array, int a_snapEngineId, const std::string& a_plainPassword);

} // namespace ArrayRecordText
