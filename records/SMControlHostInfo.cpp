/*
 * Fills a control host record from its XDR counterpart and renders chosen members of a record as a
 * short text of look-up criteria. The two paths share nothing but the record's own members.
 */
#include "SMControlHostInfo.h"

namespace {

// Turns a null C string into an empty one, because constructing std::string from a null pointer is
// undefined.
std::string text(const char* a_value) { return a_value ? std::string(a_value) : std::string(); }

}  // namespace

// Leaves m_clientId and m_pseudoClientName as they were, so a reused record keeps their earlier
// values.
SMControlHostInfo& SMControlHostInfo::operator=(MM_SMControlHostInfo const& a_xdr)
{
    m_controlHostId = a_xdr.ControlHostId;
    m_snapShotEngineId = a_xdr.SnapShotEngineId;
    m_smHostPortNumber = a_xdr.SMHostPortNumber;
    m_smHostFlags = a_xdr.SMHostFlags;
    m_smHostStatus = a_xdr.SMHostStatus;
    m_smHostOption = a_xdr.SMHostOption;
    m_sourceId = a_xdr.SourceId;
    m_snapVendorName = text(a_xdr.SnapVendorName);
    m_smArrayId = text(a_xdr.SMArrayId);
    m_smHostIP = text(a_xdr.SMHostIP);
    m_smHostName = text(a_xdr.SMHostName);
    m_smHostUserName = text(a_xdr.SMHostUserName);
    m_smHostPassword = text(a_xdr.SMHostPassword);
    m_smHostDescription = text(a_xdr.SMHostDescription);
    m_snapShotEngineName = text(a_xdr.SnapShotEngineName);
    m_deviceGroupName = text(a_xdr.DeviceGroupName);
    m_reserveField1 = a_xdr.ReserveField1;
    m_reserveField2 = a_xdr.ReserveField2;
    m_reserveField3 = a_xdr.ReserveField3;
    m_reserveField4 = a_xdr.ReserveField4;
    m_reserveFieldStr = text(a_xdr.ReserveFieldStr);
    return *this;
}

// Each set bit of a_criteria selects one name[value] pair, in table order. With a_criteria 0x5, id
// 7 and host name h1 the result is "ControlHostId[7] HostName[h1]"; bits without a table row are
// ignored, and 0 gives an empty text.
void SMControlHostInfo::getInputDetails(unsigned long a_criteria, std::string& a_text)
{
    struct Criterion {
        unsigned long bit;
        const char* name;
        std::string value;
    };
    const Criterion criteria[] = {
        {0x1, "ControlHostId", std::to_string(m_controlHostId)},
        {0x2, "ArrayId", m_smArrayId},
        {0x4, "HostName", m_smHostName},
        {0x8, "ClientId", std::to_string(m_clientId)},
        {0x10, "SnapShotEngineId", std::to_string(m_snapShotEngineId)},
        {0x20, "PseudoClientName", m_pseudoClientName},
    };
    a_text.clear();
    for (const Criterion& c : criteria) {
        if ((a_criteria & c.bit) == 0)
            continue;
        if (!a_text.empty())
            a_text += " ";
        a_text += c.name;
        a_text += "[";
        a_text += c.value;
        a_text += "]";
    }
}
