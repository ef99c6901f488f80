/*
 * Holds one snapshot entry of a job: its ids, flags, states, device names and array details, plus
 * SCSI inquiry pages for its device. SMVolSnapInfo keeps such entries by value in a vector and
 * links them to volumes through separate map entries, so an entry knows its own id but not its
 * volumes. One group of fields passes through the stream operators in a fixed order, while the
 * array details stay outside that text. Inquiry pages are asked for with newInquiry, filled by
 * setInquiry, then read with getResponse and getResponseLength.
 */
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "KxSnapExport.h"
#include "SMRecordKey.h"
#include "SMRecordTypes.h"
#include "KXSCSIInquiry.h"

// One snapshot of a snapshot job.
class KXSNAP_API SMSnapInfo {
public:
    // The job record marks the ids it indexes while the element is in its list.
    void setKeysListed(bool a_listed) { m_smSnapId.setListed(a_listed); }
    // The initialisers at the members give 0 for plain numbers and empty for texts and the inquiry
    // list. No fresh id is drawn here; SMVolSnapInfo::addSnap does that when its a_newId is true.
    SMSnapInfo() = default;
    // Copies member by member, the inquiry list included, so a snapshot with many stored pages is
    // costly to copy. SMRecordKey's own copy operations decide what happens to the listed mark.
    SMSnapInfo(SMSnapInfo const&) = default;
    // Spelled out because a class that declares its copy operations or its destructor gets no
    // implicit moves. Without this and the move assignment, moving an element would still compile
    // but would copy each text and the inquiry list.
    SMSnapInfo(SMSnapInfo&&) = default;
    SMSnapInfo& operator=(SMSnapInfo const&) = default;
    SMSnapInfo& operator=(SMSnapInfo&&) = default;
    ~SMSnapInfo() = default;

    // Fields of the record text, in text order; the tag is the name after get/set.
    int getSMSnapId() const { return m_smSnapId; }
    // Changes only this entry's own id. Maps and metadata that refer to the snapshot by its old id
    // are not reached from here, so the caller has to keep them in step.
    void setSMSnapId(int a_value) { m_smSnapId = a_value; }
    int getSnapShotEngineId() const { return m_snapShotEngineId; }
    void setSnapShotEngineId(int a_value) { m_snapShotEngineId = a_value; }
    int getOriginalSnapEngineId() const { return m_originalSnapEngineId; }
    void setOriginalSnapEngineId(int a_value) { m_originalSnapEngineId = a_value; }
    int getControlHostId() const { return m_controlHostId; }
    void setControlHostId(int a_value) { m_controlHostId = a_value; }
    int getGroupId() const { return m_groupId; }
    void setGroupId(int a_value) { m_groupId = a_value; }
    int getSnapType() const { return m_snapType; }
    void setSnapType(int a_value) { m_snapType = a_value; }
    long getSnapFlagsEx() const { return m_snapFlags; }
    // Replaces the whole word, low half included, so a setSnapFlags call made earlier is lost.
    // Pass a real long: where long has 64 bits, an int with bit 31 set is sign-extended on the way
    // in, and 0x80000000 arrives as 0xFFFFFFFF80000000 with every upper flag on.
    void setSnapFlagsEx(long const& a_value) { m_snapFlags = a_value; }
    int getPruneFlags() const { return m_pruneFlags; }
    void setPruneFlags(int a_value) { m_pruneFlags = a_value; }
    // Kept in a member of its own, apart from the one behind getStatus; setting either leaves the
    // other as it was.
    int getSnapStatus() const { return m_snapStatus; }
    void setSnapStatus(int a_value) { m_snapStatus = a_value; }
    int getSnapStatusUpdateTime() const { return m_snapStatusUpdateTime; }
    void setSnapStatusUpdateTime(int a_value) { m_snapStatusUpdateTime = a_value; }
    int getCreationTime() const { return m_creationTime; }
    void setCreationTime(int a_value) { m_creationTime = a_value; }
    int getRetryCount() const { return m_retryCount; }
    void setRetryCount(int a_value) { m_retryCount = a_value; }
    int getDeviceEntryType() const { return m_deviceEntryType; }
    void setDeviceEntryType(int a_value) { m_deviceEntryType = a_value; }
    int getConnectionType() const { return m_connectionType; }
    void setConnectionType(int a_value) { m_connectionType = a_value; }
    // The text getters return copies, so a pointer from c_str() on the result dies at the end of
    // the full expression. Keep the returned string in a variable when the pointer is needed for
    // longer.
    std::string getSnapSourceDevice() const { return m_snapSourceDevice; }
    // Taken by value and moved into place: a caller that passes a temporary or uses std::move pays
    // for no copy of the characters, while one that passes a named string keeps its own intact.
    void setSnapSourceDevice(std::string a_value) { m_snapSourceDevice = std::move(a_value); }
    std::string getSnapDevice() const { return m_snapDevice; }
    void setSnapDevice(std::string a_value) { m_snapDevice = std::move(a_value); }
    std::string getShadowCopyId() const { return m_shadowCopyId; }
    void setShadowCopyId(std::string a_value) { m_shadowCopyId = std::move(a_value); }
    std::string getUniqueIdentifier() const { return m_uniqueIdentifier; }
    void setUniqueIdentifier(std::string a_value) { m_uniqueIdentifier = std::move(a_value); }
    std::string getSourceIdentifier() const { return m_sourceIdentifier; }
    void setSourceIdentifier(std::string a_value) { m_sourceIdentifier = std::move(a_value); }
    std::string getTargetIdentifier() const { return m_targetIdentifier; }
    void setTargetIdentifier(std::string a_value) { m_targetIdentifier = std::move(a_value); }
    int getSnapAged() const { return m_snapAged; }
    void setSnapAged(int a_value) { m_snapAged = a_value; }
    MMSMDbOpMode getDbOpMode() const { return m_dbOpMode; }
    void setDbOpMode(MMSMDbOpMode a_value) { m_dbOpMode = a_value; }
    int getUnmapMode() const { return m_unmapMode; }
    void setUnmapMode(int a_value) { m_unmapMode = a_value; }
    // Status, error code and error text are set one by one, and no setter touches the other two. A
    // caller that records a failure sets all three, or stale values from an earlier step stay
    // beside the new one.
    int getStatus() const { return m_status; }
    void setStatus(int a_value) { m_status = a_value; }
    int getErrorCode() const { return m_errorCode; }
    void setErrorCode(int a_value) { m_errorCode = a_value; }
    std::string getErrorString() const { return m_errorString; }
    void setErrorString(std::string a_value) { m_errorString = std::move(a_value); }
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

    // The 32-bit view of SnapFlags: the low half of the same word.
    int getSnapFlags() const { return kxLow32(m_snapFlags); }
    // Hands the current word to kxWithLow32 along with the new value, so that flags above bit 31
    // survive. With a 64-bit long, a word of 0x500000001 given 2 here becomes 0x500000002, where
    // setSnapFlagsEx(2) would leave just 2.
    void setSnapFlags(int a_value) { m_snapFlags = kxWithLow32(m_snapFlags, a_value); }

    // Clears status, error code and error text.
    void resetStatusAndError();

    // SCSI identity and array details; not carried by the text form.
    std::string getArray() const { return m_array; }
    // These setters take a reference and copy the text, unlike the by-value ones of the text
    // fields, so std::move at the call gains nothing.
    void setArray(std::string const& a_value) { m_array = a_value; }
    std::string getLun() const { return m_lun; }
    void setLun(std::string const& a_value) { m_lun = a_value; }
    std::string getVolume() const { return m_volume; }
    void setVolume(std::string const& a_value) { m_volume = a_value; }
    std::string getVendor() const { return m_vendor; }
    void setVendor(std::string const& a_value) { m_vendor = a_value; }
    std::string getProduct() const { return m_product; }
    void setProduct(std::string const& a_value) { m_product = a_value; }
    std::string getDevId() const { return m_devId; }
    void setDevId(std::string const& a_value) { m_devId = a_value; }
    std::string getBackendArrayName() const { return m_backendArrayName; }
    void setBackendArrayName(std::string const& a_value) { m_backendArrayName = a_value; }
    int getArrayVolumeId() const { return m_arrayVolumeId; }
    void setArrayVolumeId(int a_value) { m_arrayVolumeId = a_value; }
    int getLunId() const { return m_lunId; }
    void setLunId(int a_value) { m_lunId = a_value; }
    int getMountSnapId() const { return m_mountSnapId; }
    void setMountSnapId(int a_value) { m_mountSnapId = a_value; }
    int getOriginalControlHostId() const { return m_originalControlHostId; }
    void setOriginalControlHostId(int a_value) { m_originalControlHostId = a_value; }
    int getSnapDevStatus() const { return m_snapDevStatus; }
    void setSnapDevStatus(int a_value) { m_snapDevStatus = a_value; }
    int getSnapReplicationStatus() const { return m_snapReplicationStatus; }
    void setSnapReplicationStatus(int a_value) { m_snapReplicationStatus = a_value; }
    // Uses long long, which has at least 64 bits on every platform, because a byte count passes
    // the int range at 2 GiB.
    long long getUsedSpaceBytes() const { return m_usedSpaceBytes; }
    void setUsedSpaceBytes(long long a_value) { m_usedSpaceBytes = a_value; }

    // SCSI inquiry list: one entry per page code asked for (0 = standard data).
    void newInquiry(unsigned char const& a_pageCode);
    // Gives access to the live entries. newInquiry and setInquiry may add to this vector, and when
    // it has to reallocate, iterators taken before the call dangle; take begin and end again
    // afterwards. With no entries the two are equal.
    std::vector<KXSCSIInquiry>::iterator inquiryListBegin() { return m_inquiries.begin(); }
    std::vector<KXSCSIInquiry>::iterator inquiryListEnd() { return m_inquiries.end(); }
    std::vector<KXSCSIInquiry>::const_iterator inquiryListBegin() const { return m_inquiries.begin(); }
    std::vector<KXSCSIInquiry>::const_iterator inquiryListEnd() const { return m_inquiries.end(); }
    // Stores a page's response bytes and marks its entry present (adding the
    // entry when the page was not asked for).
    void setInquiry(unsigned char const& a_pageCode, unsigned char const* a_data, unsigned int a_length);
    // The stored bytes of a page, or null when none are stored.
    unsigned char* getResponse(unsigned char const& a_pageCode);
    // Companion of getResponse, which returns bare bytes without a length. Ask both for the same
    // page code, with no setInquiry in between, so that pointer and length describe the same
    // response.
    unsigned int getResponseLength(unsigned char const& a_pageCode) const;

    // Renders every field for log lines; passwords are masked.
    void dump(std::string& a_text) const;

private:
    // An SMRecordKey instead of an int, so that setKeysListed can mark it while the job record
    // indexes the entry. It converts to int in the getter and takes an int in the setter, which
    // keeps the mark hidden from callers.
    SMRecordKey m_smSnapId;
    int m_snapShotEngineId = 0;
    int m_originalSnapEngineId = 0;
    int m_controlHostId = 0;
    int m_groupId = 0;
    int m_snapType = 0;
    // The single store behind both the Ex and the 32-bit accessors, so the two views cannot drift
    // apart. Its width follows the platform's long.
    long m_snapFlags = 0;
    int m_pruneFlags = 0;
    int m_snapStatus = 0;
    int m_snapStatusUpdateTime = 0;
    int m_creationTime = 0;
    int m_retryCount = 0;
    int m_deviceEntryType = 0;
    int m_connectionType = 0;
    std::string m_snapSourceDevice;
    std::string m_snapDevice;
    std::string m_shadowCopyId;
    std::string m_uniqueIdentifier;
    std::string m_sourceIdentifier;
    std::string m_targetIdentifier;
    int m_snapAged = 0;
    // The cast is needed because an enum takes no plain integer as initialiser; it gives the same
    // 0 start as the int fields.
    MMSMDbOpMode m_dbOpMode = static_cast<MMSMDbOpMode>(0);
    int m_unmapMode = 0;
    // The outcome fields of the latest operation on this entry, with the two that follow.
    int m_status = 0;
    int m_errorCode = 0;
    std::string m_errorString;
    int m_reserveField1 = 0;
    int m_reserveField2 = 0;
    int m_reserveField3 = 0;
    int m_reserveField4 = 0;
    std::string m_reserveFieldStr;
    // From here to the used space the members lie outside the text form, so a new field that must
    // travel as text belongs in the block above and in both stream operators.
    std::string m_array;
    std::string m_lun;
    std::string m_volume;
    std::string m_vendor;
    std::string m_product;
    std::string m_devId;
    std::string m_backendArrayName;
    int m_arrayVolumeId = 0;
    int m_lunId = 0;
    int m_mountSnapId = 0;
    int m_originalControlHostId = 0;
    int m_snapDevStatus = 0;
    int m_snapReplicationStatus = 0;
    long long m_usedSpaceBytes = 0;
    // Looked up by page code, not by position. A page that was asked for but has no answer yet
    // still has its entry here, so the size of the list says nothing about how many responses are
    // stored.
    std::vector<KXSCSIInquiry> m_inquiries;
};

// The record's block of the tagged text form.
KXSNAP_API std::ostream& operator<<(std::ostream& a_out, SMSnapInfo& a_record);
// Has to follow the same field order and tags as the writer. Add or move a field in both operators
// together, or text from one will not match what the other expects.
KXSNAP_API std::istream& operator>>(std::istream& a_in, SMSnapInfo& a_record);
