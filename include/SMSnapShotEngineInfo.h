/*
 * Describes one snapshot engine of a job: its id, vendor, library and program names, capability
 * bits, expiry intervals and the SCSI names and pages tied to its arrays. SMVolSnapInfo holds
 * these by value, finds them by id and reads the capabilities to decide what a job supports. An
 * element is filled by its setters, from the text stream or from the transfer structure. The
 * capability word is wider than an int on platforms with a 64-bit long, and the SCSI fields do not
 * pass through the text.
 */
#pragma once

#include <iosfwd>
#include <string>

#include "KxSnapExport.h"
#include "SMRecordKey.h"
#include "SMRecordTypes.h"
#include "MM_SMSnapShotEngineInfo.h"

// One snapshot engine: the vendor plug-in that drives one kind of array.
class KXSNAP_API SMSnapShotEngineInfo {
public:
    // The job record marks the ids it indexes while the element is in its list.
    void setKeysListed(bool a_listed) { m_snapShotEngineId.setListed(a_listed); }
    // Has to be declared because the constructor from the transfer structure suppresses the
    // implicit one. Plain numbers start at 0 and texts empty.
    SMSnapShotEngineInfo() = default;
    SMSnapShotEngineInfo(SMSnapShotEngineInfo const&) = default;
    // Declared along with the move assignment since the copy operations and destructor here would
    // otherwise suppress both, and moves would fall back to copying every text.
    SMSnapShotEngineInfo(SMSnapShotEngineInfo&&) = default;
    SMSnapShotEngineInfo& operator=(SMSnapShotEngineInfo const&) = default;
    SMSnapShotEngineInfo& operator=(SMSnapShotEngineInfo&&) = default;
    ~SMSnapShotEngineInfo() = default;

    // Fields of the record text, in text order; the tag is the name after get/set.
    int getSnapShotEngineId() const { return m_snapShotEngineId; }
    // Sets this element's own id only. Snapshots and the job refer to an engine by the same number
    // in their own fields, which stay as they are.
    void setSnapShotEngineId(int a_value) { m_snapShotEngineId = a_value; }
    std::string getSnapVendorName() const { return m_snapVendorName; }
    void setSnapVendorName(std::string a_value) { m_snapVendorName = std::move(a_value); }
    std::string getSnapEngineName() const { return m_snapEngineName; }
    void setSnapEngineName(std::string a_value) { m_snapEngineName = std::move(a_value); }
    std::string getSnapEngineDLL() const { return m_snapEngineDLL; }
    void setSnapEngineDLL(std::string a_value) { m_snapEngineDLL = std::move(a_value); }
    std::string getVersion() const { return m_version; }
    void setVersion(std::string a_value) { m_version = std::move(a_value); }
    std::string getSnapEngineExePath() const { return m_snapEngineExePath; }
    void setSnapEngineExePath(std::string a_value) { m_snapEngineExePath = std::move(a_value); }
    // Returns the full word. Use this for flags above bit 31, such as bit 33 that
    // SMVolSnapInfo::checkMultiStorageEngineSupport asks for: a word of 1L << 33 reads as 0
    // through getCapabilities.
    long getCapabilitiesEx() const { return m_capabilities; }
    // Overwrites all bits; there is no setter for the low half alone. To add one flag, read
    // getCapabilitiesEx, set the bit with a long constant and store the result. Building the value
    // from getCapabilities would drop the upper flags.
    void setCapabilitiesEx(long const& a_value) { m_capabilities = a_value; }
    int getSnapShotEngineFlags() const { return m_snapShotEngineFlags; }
    void setSnapShotEngineFlags(int a_value) { m_snapShotEngineFlags = a_value; }
    int getSnapEngineType() const { return m_snapEngineType; }
    void setSnapEngineType(int a_value) { m_snapEngineType = a_value; }
    int getMountCacheExpiryInterval() const { return m_mountCacheExpiryInterval; }
    void setMountCacheExpiryInterval(int a_value) { m_mountCacheExpiryInterval = a_value; }
    int getMountStatusUpdateExpiryInterval() const { return m_mountStatusUpdateExpiryInterval; }
    void setMountStatusUpdateExpiryInterval(int a_value) { m_mountStatusUpdateExpiryInterval = a_value; }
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

    // Explicit, so a transfer structure is never turned into an engine silently, for example when
    // one is passed to a function that expects an SMSnapShotEngineInfo.
    explicit SMSnapShotEngineInfo(MM_SMSnapShotEngineInfo const& a_xdr);

    // The low 32 bits of Capabilities.
    int getCapabilities() const { return kxLow32(m_capabilities); }

    // SCSI identity of the engine's arrays; not carried by the text form.
    std::string getSCSIVendorName() const { return m_scsiVendorName; }
    // Separate from SnapVendorName: setting one does not change the other.
    void setSCSIVendorName(std::string a_value) { m_scsiVendorName = std::move(a_value); }
    // VPD page codes in hexadecimal, separated by ",".
    std::string getVPDPages() const { return m_vpdPages; }
    // Stores the list as given, with no parsing or check here. A text of "80,83" stands for pages
    // 0x80 and 0x83, so a reader has to convert with base 16.
    void setVPDPages(std::string a_value) { m_vpdPages = std::move(a_value); }
    std::string getVendorNameForEngine() const { return m_vendorNameForEngine; }
    void setVendorNameForEngine(std::string a_value) { m_vendorNameForEngine = std::move(a_value); }
    std::string getProductNameForEngine() const { return m_productNameForEngine; }
    void setProductNameForEngine(std::string a_value) { m_productNameForEngine = std::move(a_value); }

    // Renders every field for log lines; passwords are masked.
    void dump(std::string& a_text) const;

private:
    // Carries the listed mark beside the id, which a plain int could not do.
    SMRecordKey m_snapShotEngineId;
    std::string m_snapVendorName;
    std::string m_snapEngineName;
    std::string m_snapEngineDLL;
    std::string m_version;
    std::string m_snapEngineExePath;
    // Initialised to 0, so an engine that reports nothing counts as having no capability.
    long m_capabilities = 0;
    int m_snapShotEngineFlags = 0;
    int m_snapEngineType = 0;
    int m_mountCacheExpiryInterval = 0;
    int m_mountStatusUpdateExpiryInterval = 0;
    int m_reserveField1 = 0;
    int m_reserveField2 = 0;
    int m_reserveField3 = 0;
    int m_reserveField4 = 0;
    std::string m_reserveFieldStr;
    // This and the three texts after it are not part of the text form; an engine rebuilt from text
    // needs them set again.
    std::string m_scsiVendorName;
    std::string m_vpdPages;
    std::string m_vendorNameForEngine;
    std::string m_productNameForEngine;
};

// The record's block of the tagged text form.
KXSNAP_API std::ostream& operator<<(std::ostream& a_out, SMSnapShotEngineInfo& a_record);
// Reads the fields in the order of the accessors above, from SnapShotEngineId to ReserveFieldStr,
// and has to change together with the writer.
KXSNAP_API std::istream& operator>>(std::istream& a_in, SMSnapShotEngineInfo& a_record);
