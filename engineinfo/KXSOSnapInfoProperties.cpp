/*
 * Gives access to single properties of the object's snapshot and its job: replication data, SCSI
 * texts, device status, operation properties and cloud options. Snapshot values go through
 * snapEntry(), and the SCSI accessors share setSnapText and getSnapText, which receive the
 * SMSnapInfo member to call. Other values sit in the job's metadata list or in m_volSnapInfo
 * itself, and the metadata searches here run under snapCSLock. Success is reported differently
 * from method to method, so check each one's result before relying on it.
 */
#include <string>

#include "KXSOSnapInfo.h"
#include "KXSnapOSUtilUNIX.h"
#include "engineinfo/CallerBuffer.h"
#include "engineinfo/MetaDataList.h"

namespace {

constexpr int kReplicaGroupMetaData = 108;
constexpr int kClientIQNMetaData = 113;
constexpr int kPhysicalRDMMetaData = 132;

// A tagged field of the physical-RDM text: the value starts one separator
// byte after the tag and runs to the next "%%" or to the end of the text.
bool taggedField(const std::string& a_text, const char* a_pszTag, std::string& a_strValue)
{
    // For the text "$5esxn:hostA%%" and the tag "$5esxn" the tag is at 0, the value starts at 0 +
    // 6 + 1 = 7 and "%%" is found at 12, which gives "hostA".
    size_t tag = a_text.find(a_pszTag);
    if (tag == std::string::npos)
        return false;
    size_t start = tag + std::char_traits<char>::length(a_pszTag) + 1;
    // True only when the text ends right after the tag, without a separator; substr would throw
    // for such a start. A separator as the last byte passes and gives an empty value.
    if (start > a_text.size())
        return false;
    size_t end = a_text.find("%%", start);
    a_strValue = a_text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return true;
}

} // namespace

// Returns 1 when the id was stored and 0 when it was below 1 and ignored, the reverse of
// setSnapReplicationStatus, where 0 is success.
int KXSOSnapInfo::setReplicaGroupId(long a_nGroupId)
{
    if (a_nGroupId < 1)
        return 0;
    std::string text = std::to_string(a_nGroupId);
    KxCriticalSectionLock lock(&snapCSLock);
    // Updating the entry in place keeps one group id per snapshot; a new transient entry is
    // appended only when none exists.
    auto it = MetaDataList::find(m_volSnapInfo, MetaDataList::kRefSnap, m_nSnapId, kReplicaGroupMetaData);
    if (it != m_volSnapInfo.metaDataListEnd())
        it->setMetaData(text);
    else
        MetaDataList::append(m_volSnapInfo, MetaDataList::kRefSnap, m_nSnapId, kReplicaGroupMetaData, text, true);
    return 1;
}

int KXSOSnapInfo::setSnapReplicationStatus(long a_nStatus)
{
    SnapEntry snap = snapEntry();
    if (!snap)
        return 1;
    snap->setSnapReplicationStatus(static_cast<int>(a_nStatus));
    return 0;
}

// Takes the first entry of this type whatever it refers to, so neither the snapshot nor a
// reference id plays a part. With no such entry the result is 0 and a_nLen is 0.
int KXSOSnapInfo::getClientIQN(char* a_pszIQN, unsigned int& a_nLen)
{
    std::string iqn;
    {
        KxCriticalSectionLock lock(&snapCSLock);
        auto it = m_volSnapInfo.metaDataListBegin();
        while (it != m_volSnapInfo.metaDataListEnd() && it->getMetaDataType() != kClientIQNMetaData)
            ++it;
        if (it == m_volSnapInfo.metaDataListEnd()) {
            a_nLen = 0;
            return 0;
        }
        // Copied while the lock is held, because the entry may change or vanish once it is
        // released; the caller's buffer is then filled without the lock.
        iqn = it->getMetaData();
    }
    return CallerBuffer::copyOut(iqn, a_pszIQN, a_nLen);
}

bool KXSOSnapInfo::setSCSIArray(const std::string& a_strArray)
{
    return setSnapText(a_strArray, &SMSnapInfo::setArray);
}

bool KXSOSnapInfo::setSCSILun(const std::string& a_strLun) { return setSnapText(a_strLun, &SMSnapInfo::setLun); }

bool KXSOSnapInfo::setSCSIVolume(const std::string& a_strVolume)
{
    return setSnapText(a_strVolume, &SMSnapInfo::setVolume);
}

bool KXSOSnapInfo::setSCSIProduct(const std::string& a_strProduct)
{
    return setSnapText(a_strProduct, &SMSnapInfo::setProduct);
}

bool KXSOSnapInfo::setSCSIVendor(const std::string& a_strVendor)
{
    return setSnapText(a_strVendor, &SMSnapInfo::setVendor);
}

bool KXSOSnapInfo::setSCSIDevId(const std::string& a_strDevId)
{
    return setSnapText(a_strDevId, &SMSnapInfo::setDevId);
}

bool KXSOSnapInfo::getSCSIArray(std::string& a_strArray) { return getSnapText(a_strArray, &SMSnapInfo::getArray); }

bool KXSOSnapInfo::getSCSILun(std::string& a_strLun) { return getSnapText(a_strLun, &SMSnapInfo::getLun); }

bool KXSOSnapInfo::getSCSIVolume(std::string& a_strVolume)
{
    return getSnapText(a_strVolume, &SMSnapInfo::getVolume);
}

bool KXSOSnapInfo::getSCSIProduct(std::string& a_strProduct)
{
    return getSnapText(a_strProduct, &SMSnapInfo::getProduct);
}

bool KXSOSnapInfo::getSCSIVendor(std::string& a_strVendor)
{
    return getSnapText(a_strVendor, &SMSnapInfo::getVendor);
}

bool KXSOSnapInfo::getSCSIDevId(std::string& a_strDevId)
{
    return getSnapText(a_strDevId, &SMSnapInfo::getDevId);
}

short KXSOSnapInfo::getSnapOpType() { return static_cast<short>(m_volSnapInfo.getSnapOpType()); }

// Both fields come from one metadata text of the job. They are read in turn, so a_strDevice may
// already be filled when a missing host field makes the result false.
bool KXSOSnapInfo::getDevInfoFromPRDMMetadata(std::string& a_strDevice, std::string& a_strEsxHost)
{
    static const char* const kFunction = "KXSOSnapInfo::getMountDeviceListFromPRDMMetadata";
    std::string text;
    {
        KxCriticalSectionLock lock(&snapCSLock);
        auto it = MetaDataList::find(m_volSnapInfo, MetaDataList::kRefJob, 0, kPhysicalRDMMetaData);
        if (it == m_volSnapInfo.metaDataListEnd()) {
            logMessage(-1, kFunction, "Failed to get pRDM related metadata.");
            return false;
        }
        text = it->getMetaData();
    }
    if (!taggedField(text, "$10devd", a_strDevice)) {
        logMessage(-1, kFunction, "vCenter name is not found in pRDM metadata.");
        return false;
    }
    if (!taggedField(text, "$5esxn", a_strEsxHost)) {
        logMessage(-1, kFunction, "ESX Host info not found in pRDM metadata.");
        return false;
    }
    return true;
}

int KXSOSnapInfo::getMountCloneArrayInfo()
{
    KxCriticalSectionLock lock(&snapCSLock);
    return m_volSnapInfo.getMountCloneArrayInfo();
}

void KXSOSnapInfo::setSnapDevStatus(int a_nStatus)
{
    if (SnapEntry snap = snapEntry())
        snap->setSnapDevStatus(a_nStatus);
}

// Gives 0 without a snapshot entry, which a caller cannot tell from a stored status of 0.
// setSnapDevStatus likewise drops the value silently in that case.
int KXSOSnapInfo::getSnapDevStatus()
{
    SnapEntry snap = snapEntry();
    return snap ? snap->getSnapDevStatus() : 0;
}

// Short form for the job's own properties: reference type kRefJob with id 0 is the only pair that
// the longer overload accepts.
bool KXSOSnapInfo::getSnapOpProperties(std::map<std::string, std::string>& a_properties)
{
    return getSnapOpProperties(MetaDataList::kRefJob, 0, a_properties);
}

bool KXSOSnapInfo::setSnapOpProperties(std::map<std::string, std::string>& a_properties)
{
    return setSnapOpProperties(MetaDataList::kRefJob, 0, a_properties);
}

bool KXSOSnapInfo::getSnapOpProperties(short a_nRefType, int a_nRefId, std::map<std::string, std::string>& a_properties)
{
    SnapEntry snap = snapEntry();
    if (a_nRefType != MetaDataList::kRefJob || a_nRefId != 0 || !snap)
        return false;
    // The engine id comes from the snapshot entry, which is why an entry is required even though
    // the properties belong to the job.
    return m_volSnapInfo.getSnapOpProperties(snap->getSnapShotEngineId(), a_properties);
}

bool KXSOSnapInfo::setSnapOpProperties(short a_nRefType, int a_nRefId, std::map<std::string, std::string>& a_properties)
{
    SnapEntry snap = snapEntry();
    if (a_nRefType != MetaDataList::kRefJob || a_nRefId != 0 || !snap)
        return false;
    return m_volSnapInfo.setSnapOpProperties(snap->getSnapShotEngineId(), a_properties, true);
}

// Calls the given SMSnapInfo setter on the snapshot entry. The result tells only whether there is
// an entry.
bool KXSOSnapInfo::setSnapText(const std::string& a_strText, void (SMSnapInfo::*a_setter)(const std::string&))
{
    SnapEntry snap = snapEntry();
    if (!snap)
        return false;
    // Empty text is skipped yet still reported as true, so the setSCSI methods cannot clear a
    // value that is already set.
    if (!a_strText.empty())
        ((*snap).*a_setter)(a_strText);
    return true;
}

// Without a snapshot entry the result is false and a_strText keeps its former content.
bool KXSOSnapInfo::getSnapText(std::string& a_strText, std::string (SMSnapInfo::*a_getter)() const)
{
    SnapEntry snap = snapEntry();
    if (!snap)
        return false;
    a_strText = ((*snap).*a_getter)();
    return true;
}

// Returns null when there is no snapshot entry, so the result has to be tested before use.
unsigned char* KXSOSnapInfo::getSCSIResponse(unsigned char a_nPageCode)
{
    SnapEntry snap = snapEntry();
    return snap ? snap->getResponse(a_nPageCode) : nullptr;
}

void KXSOSnapInfo::setMountCloneArrayInfo(const int& a_nValue)
{
    KxCriticalSectionLock lock(&snapCSLock);
    m_volSnapInfo.setMountCloneArrayInfo(a_nValue);
}

bool KXSOSnapInfo::getCloudSnapMetadata(std::map<std::string, std::string>& a_metadata)
{
    SnapEntry snap = snapEntry();
    // The entry is tested first, and && stops there when it is missing, so the engine id is never
    // read through an empty entry. getCloudCloneOptions relies on the same order.
    return snap && m_volSnapInfo.getCloudSnapMetadata(m_nSnapId, snap->getSnapShotEngineId(), a_metadata);
}

bool KXSOSnapInfo::getCloudCloneOptions(std::map<std::string, std::string>& a_options)
{
    SnapEntry snap = snapEntry();
    return snap && m_volSnapInfo.getCloudCloneOptions(m_nSnapId, snap->getSnapShotEngineId(), a_options);
}

// The output is set to null before the allocation, so if new throws, the caller is left with null
// and not with an old pointer. False is returned only for a null argument.
bool KXSOSnapInfo::getNativeOsUtilObject(KXSO::KXOSUtil** a_ppOsUtil)
{
    if (!a_ppOsUtil)
        return false;
    *a_ppOsUtil = nullptr;
    *a_ppOsUtil = new KXSnapOSUtilUNIX();  // the caller's, attached to no job
    return true;
}
