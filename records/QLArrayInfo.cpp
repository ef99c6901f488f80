/*
 * Holds the parts of an array record that handle its password, print it as text and convert it to
 * and from SMControlHostInfo. The password is overwritten before it is replaced or destroyed, and
 * dump shows only whether one is set. The two converters mirror each other field by field, so a
 * field added to one belongs in the other too, or a round trip loses it.
 */
#include "QLArrayInfo.h"

#include <sstream>

#include "SnapMsgXformer.h"

namespace {

// Overwrites the characters in place and then empties the string. For an empty string the pointer
// is null, but the loop makes no pass and never uses it.
void wipe(std::string& a_text)
{
    // Writes through a volatile pointer count as visible effects, so the compiler may not remove
    // them as useless before the clear.
    volatile char* p = a_text.empty() ? nullptr : &a_text[0];
    for (size_t i = 0; i < a_text.size(); ++i)
        p[i] = 0;
    a_text.clear();
}

} // namespace

QLArrayInfo::~QLArrayInfo() { wipe(m_password); }

// Wipes first because the assignment may move to a larger buffer and hand the old one back to the
// heap with the former password in it. a_value must not be m_password itself, which is empty by
// the time it is read.
void QLArrayInfo::setPassword(const std::string& a_value)
{
    wipe(m_password);
    m_password = a_value;
}

// Lists the fields whose bits are set in a_criteria, in the fixed order of the tests below. With
// kByArrayNum and kByHostName set, number 7 and host "h1", the text is "arrayNum=7, hostName=h1";
// with no known bit it is empty. The result refers to a_text, so it lives only as long as the
// caller's string.
const std::string& QLArrayInfo::getInputDetails(unsigned long a_criteria, std::string& a_text) const
{
    std::ostringstream out;
    // Empty until the first field is written; add, which captures it by reference, then switches
    // it to a comma for the later ones.
    const char* sep = "";
    auto add = [&](const char* a_name, const std::string& a_value) {
        out << sep << a_name << "=" << a_value;
        sep = ", ";
    };
    if (a_criteria & kByArrayNum)
        add("arrayNum", std::to_string(m_arrayNum));
    if (a_criteria & kByHostName)
        add("hostName", m_hostName);
    if (a_criteria & kByArrayId)
        add("arrayId", m_arrayId);
    if (a_criteria & kByClientId)
        add("clientId", std::to_string(m_clientId));
    if (a_criteria & kByPseudoClientName)
        add("pseudoClientName", m_pseudoClientName);
    a_text = out.str();
    return a_text;
}

std::string QLArrayInfo::getMiniDump() const
{
    std::ostringstream out;
    out << "num [" << m_arrayNum << "] id [" << m_arrayId << "] host [" << m_hostName << "] vendor ["
        << m_vendorName << "]";
    return out.str();
}

// Replaces a_text with one "name: value" line per field. A brief dump leaves out the array
// configurations only.
void QLArrayInfo::dump(std::string& a_text, bool a_brief) const
{
    std::ostringstream out;
    out << "arrayNum: " << m_arrayNum << "\nengineId: " << m_engineId << "\nhostPortNumber: " << m_hostPortNumber
        << "\nhostFlags: " << m_hostFlags << "\nhostStatus: " << m_hostStatus << "\nhostOption: " << m_hostOption
        << "\nsourceId: " << m_sourceId << "\nvendorName: " << m_vendorName << "\narrayId: " << m_arrayId
        << "\nhostIP: " << m_hostIP << "\nhostName: " << m_hostName << "\nuserName: " << m_userName
        << "\npassword: " << (m_password.empty() ? "" : "********") << "\nengineName: " << m_engineName
        << "\ndeviceGroupName: " << m_deviceGroupName << "\nreserveField1: " << m_reserveField1
        << "\nreserveField2: " << m_reserveField2 << "\nreserveFieldStr: " << m_reserveFieldStr
        << "\nuniqueIdentifier: " << m_uniqueIdentifier << "\nclientId: " << m_clientId
        << "\npseudoClientName: " << m_pseudoClientName << "\nerrorCode: " << m_errorCode
        << "\nerrorString: " << m_errorString;
    if (!a_brief)
        out << "\narrayConfigs: " << m_arrayConfigsStr;
    a_text = out.str();
}

// Error code, error string, unique identifier and array configurations are not carried over.
void SnapMsgXformer::arrayQL2SM(const QLArrayInfo& a_from, SMControlHostInfo& a_to)
{
    a_to.setControlHostId(a_from.getArrayNum());
    a_to.setSnapShotEngineId(a_from.getEngineId());
    a_to.setSMHostPortNumber(static_cast<int>(a_from.getHostPortNumber()));
    a_to.setSMHostFlags(static_cast<int>(a_from.getHostFlags()));
    a_to.setSMHostStatus(static_cast<int>(a_from.getHostStatus()));
    a_to.setSMHostOption(static_cast<int>(a_from.getHostOption()));
    a_to.setSourceId(static_cast<int>(a_from.getSourceId()));
    a_to.setSnapVendorName(a_from.getVendorName());
    a_to.setSMArrayId(a_from.getArrayId());
    a_to.setSMHostIP(a_from.getHostIP());
    a_to.setSMHostName(a_from.getHostName());
    a_to.setSMHostUserName(a_from.getUserName());
    // The real password is copied here, not the masked form of dump, so both records hold it
    // afterwards.
    a_to.setSMHostPassword(a_from.getPassword());
    a_to.setSnapShotEngineName(a_from.getEngineName());
    a_to.setDeviceGroupName(a_from.getDeviceGroupName());
    a_to.setReserveField1(a_from.getReserveField1());
    a_to.setReserveField2(a_from.getReserveField2());
    a_to.setReserveFieldStr(a_from.getReserveFieldStr());
    a_to.setClientId(a_from.getClientId());
    a_to.setPseudoClientName(a_from.getPseudoClientName());
}

// The signed numbers are cast to uint32_t, so -1 becomes 4294967295; arrayQL2SM casts the other
// way.
void SnapMsgXformer::arraySM2QL(const SMControlHostInfo& a_from, QLArrayInfo& a_to)
{
    a_to.setArrayNum(a_from.getControlHostId());
    a_to.setEngineId(a_from.getSnapShotEngineId());
    a_to.setHostPortNumber(static_cast<uint32_t>(a_from.getSMHostPortNumber()));
    a_to.setHostFlags(static_cast<uint32_t>(a_from.getSMHostFlags()));
    a_to.setHostStatus(static_cast<uint32_t>(a_from.getSMHostStatus()));
    a_to.setHostOption(static_cast<uint32_t>(a_from.getSMHostOption()));
    a_to.setSourceId(static_cast<uint32_t>(a_from.getSourceId()));
    a_to.setVendorName(a_from.getSnapVendorName());
    a_to.setArrayId(a_from.getSMArrayId());
    a_to.setHostIP(a_from.getSMHostIP());
    a_to.setHostName(a_from.getSMHostName());
    a_to.setUserName(a_from.getSMHostUserName());
    a_to.setPassword(a_from.getSMHostPassword());
    a_to.setEngineName(a_from.getSnapShotEngineName());
    a_to.setDeviceGroupName(a_from.getDeviceGroupName());
    a_to.setReserveField1(a_from.getReserveField1());
    a_to.setReserveField2(a_from.getReserveField2());
    a_to.setReserveFieldStr(a_from.getReserveFieldStr());
    a_to.setClientId(a_from.getClientId());
    a_to.setPseudoClientName(a_from.getPseudoClientName());
}
