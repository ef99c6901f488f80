/*
 * Builds the one-line text record that describes a control host or an array, password included.
 * fromControlHost and fromArrayInfo copy their source into Fields, numbers through to_string and
 * texts through formatRecordValue, and write joins them in a fixed order. write does no formatting
 * of its own, so the values must be ready before the call. Both callers wipe their formatted
 * password copy, but the returned text still holds the password and is its receiver's to wipe.
 */
#include "engineinfo/ArrayRecordText.h"

#include "QLArrayInfo.h"
#include "SMControlHostInfo.h"
#include "engineinfo/ArrayPassword.h"
#include "engineinfo/DescriptorText.h"

namespace ArrayRecordText {

namespace {

constexpr const char* kNetApp = "NetApp";

} // namespace

std::string write(const Fields& f)
{
    // Room for the whole record up front: a growth after the password is
    // in would leave a copy of it in freed memory.
    size_t size = 256;
    // The starting 256 covers the fixed names and marks, which come to 221 characters with both
    // optional fields. hostIp is counted twice because vServer repeats it. A new field needs its
    // text in this list, and its name must fit in the 35 characters left.
    for (const std::string* text : {&f.hostId, &f.engineId, &f.portNumber, &f.hostFlags, &f.hostStatus, &f.hostOption,
                                    &f.sourceId, &f.vendorName, &f.arrayId, &f.hostIp, &f.hostName, &f.hostUserName,
                                    &f.hostPassword, &f.engineName, &f.deviceGroupName, &f.uniqueId, &f.reserve1,
                                    &f.reserve2, &f.reserve3, &f.hostIp})
        size += text->size();
    std::string out;
    out.reserve(size);
    out += "{hostid:" + f.hostId;
    out += ",engineId:" + f.engineId;
    out += ",portNumber:" + f.portNumber;
    out += ",hostFlags:" + f.hostFlags;
    out += ",hostStatus:" + f.hostStatus;
    out += ",hostOption:" + f.hostOption;
    out += ",sourceId:" + f.sourceId;
    out += ",vendorName:" + f.vendorName;
    out += ",arrayId:" + f.arrayId;
    out += ",hostIp:" + f.hostIp;
    out += ",hostName:" + f.hostName;
    out += ",hostUserName:" + f.hostUserName;
    // Appended in two steps: joining with + as for the other fields would build a temporary
    // holding the password, freed without being wiped.
    out += ",hostPassword:";
    out += f.hostPassword;
    out += ",engineName:" + f.engineName;
    out += ",deviceGroupName:" + f.deviceGroupName;
    if (f.withUniqueId)
        out += ",uniqueId:" + f.uniqueId;
    out += ",reserve1:" + f.reserve1;
    out += ",reserve2:" + f.reserve2;
    out += ",reserve3:" + f.reserve3;
    if (f.withVServer)
        out += ",vServer:" + f.hostIp;
    out += "}";
    return out;
}

// The vendor name must match exactly, and one of the two bits is enough: flags 0x20 or 0x28 give
// true, 0x10 gives false.
bool hasVServer(const std::string& a_vendorName, unsigned long long a_hostFlags)
{
    return a_vendorName == kNetApp && (a_hostFlags & 0x8 || a_hostFlags & 0x20);
}

std::string fromControlHost(const SMControlHostInfo& a_host, int a_snapEngineId, const std::string& a_plainPassword)
{
    Fields f;
    f.hostId = std::to_string(a_host.getControlHostId());
    f.engineId = std::to_string(a_snapEngineId);
    f.portNumber = std::to_string(a_host.getSMHostPortNumber());
    f.hostFlags = std::to_string(a_host.getSMHostFlags());
    f.hostStatus = std::to_string(a_host.getSMHostStatus());
    f.hostOption = std::to_string(a_host.getSMHostOption());
    f.sourceId = std::to_string(a_host.getSourceId());
    f.vendorName = formatRecordValue(a_host.getSnapVendorName());
    f.arrayId = formatRecordValue(a_host.getSMArrayId());
    f.hostIp = formatRecordValue(a_host.getSMHostIP());
    f.hostName = formatRecordValue(a_host.getSMHostName());
    f.hostUserName = formatRecordValue(a_host.getSMHostUserName());
    f.hostPassword = formatRecordValue(a_plainPassword);
    f.engineName = formatRecordValue(a_host.getSnapShotEngineName());
    f.deviceGroupName = formatRecordValue(a_host.getDeviceGroupName());
    f.reserve1 = std::to_string(a_host.getReserveField1());
    f.reserve2 = std::to_string(a_host.getReserveField2());
    f.reserve3 = formatRecordValue(a_host.getReserveFieldStr());
    // The vendor name is taken from the host again, not from f.vendorName, so the comparison does
    // not depend on what the formatting does to the text.
    f.withVServer = hasVServer(a_host.getSnapVendorName(), static_cast<unsigned int>(a_host.getSMHostFlags()));
    std::string text = write(f);
    // write has finished with the formatted copy; a_plainPassword stays the caller's to wipe.
    ArrayPassword::wipe(f.hostPassword);
    return text;
}

// Gives the same record layout as fromControlHost, but hostid carries the array number, and for
// NetApp the record also has a uniqueId.
std::string fromArrayInfo(const QLArrayInfo& a_array, int a_snapEngineId, const std::string& a_plainPassword)
{
    auto esc = [](const std::string& a_text) { return formatRecordValue(a_text); };
    Fields f;
    f.hostId = std::to_string(a_array.getArrayNum());
    f.engineId = std::to_string(a_snapEngineId);
    f.portNumber = std::to_string(a_array.getHostPortNumber());
    f.hostFlags = std::to_string(a_array.getHostFlags());
    f.hostStatus = std::to_string(a_array.getHostStatus());
    f.hostOption = std::to_string(a_array.getHostOption());
    f.sourceId = std::to_string(a_array.getSourceId());
    f.vendorName = esc(a_array.getVendorName());
    f.arrayId = esc(a_array.getArrayId());
    f.hostIp = esc(a_array.getHostIP());
    f.hostName = esc(a_array.getHostName());
    f.hostUserName = esc(a_array.getUserName());
    f.hostPassword = esc(a_plainPassword);
    f.engineName = esc(a_array.getEngineName());
    f.deviceGroupName = esc(a_array.getDeviceGroupName());
    f.withUniqueId = a_array.getVendorName() == kNetApp;
    // Filled for every vendor, but write puts it out just when withUniqueId is set.
    f.uniqueId = esc(a_array.getUniqueIdentifier());
    f.reserve1 = std::to_string(a_array.getReserveField1());
    f.reserve2 = std::to_string(a_array.getReserveField2());
    f.reserve3 = esc(a_array.getReserveFieldStr());
    f.withVServer = hasVServer(a_array.getVendorName(), a_array.getHostFlags());
    std::string text = write(f);
    ArrayPassword::wipe(f.hostPassword);
    return text;
}

} // namespace ArrayRecordText
