/*
 * Builds data set reports for a request and reads the request's own settings back, behind the KXSO
 * interfaces. The wrapper classes each hold one SM record: members are added to nodes, nodes to
 * details, and addDFMDataSet hands the finished details to the request behind m_pRequest. Callers
 * get wrappers from the getDFM...Memory methods, fill them through the setters, add them, then
 * give them back to the matching free method with the same count. Int methods return 0 on success
 * and 1 on failure. The credentials lookup stands apart: it asks an MMSnap client and fills caller
 * buffers.
 */
#include "KXSODFMReportInfo.h"
#include "KXSODataSetDetailsInfo.h"
#include "KXSODataSetMember.h"
#include "KXSODataSetNodeInfo.h"

#include <cstring>
#include <new>

#include "EvDebug.h"
#include "SMControlHostInfo.h"
#include "SMDFMReportInfo.h"
#include "engineinfo/InventoryBuffers.h"
#include "platform/services/MMSnapClient.h"
#include "engineinfo/SecretWipe.h"

namespace {

// A null text is stored as an empty one.
std::string text(const char* a_pszValue) { return a_pszValue ? a_pszValue : ""; }

// An array of a_nCount objects of Concrete, every entry null until made.
template <class Concrete, class Interface>
int makeObjects(const char* a_function, Interface**& a_ppList, int a_nCount, const char* a_arrayFailure,
                const char* a_objectFailure)
{
    // A negative count must be stopped before the array new below. The list is set to null first,
    // so the free methods, which skip a null array, can still be called on it.
    if (a_nCount < 0) {
        a_ppList = nullptr;
        EvDebug().DebugLvl(a_function, -1, "Invalid parameters !!!");
        return 1;
    }
    // The trailing () sets every slot to null, which cleanup after a partial failure depends on.
    // With nothrow, a failed allocation gives null instead of an exception, so the test below
    // works. A count of 0 still yields a non-null array that has to be freed.
    a_ppList = new (std::nothrow) Interface*[a_nCount]();
    if (!a_ppList) {
        EvDebug().DebugLvl(a_function, -1, "%s", a_arrayFailure);
        return 1;
    }
    // When an object cannot be made, the array stays with the caller, holding what was built so
    // far. With a count of 5 and a failure at index 2, slots 0 and 1 hold objects and 2 to 4 are
    // null, so freeing with the full count of 5 is still correct.
    for (int i = 0; i < a_nCount; ++i) {
        a_ppList[i] = new (std::nothrow) Concrete();
        if (!a_ppList[i]) {
            EvDebug().DebugLvl(a_function, -1, "%s", a_objectFailure);
            return 1;
        }
    }
    return 0;
}

// Deletes the objects this library made; anything else is left alone.
template <class Concrete, class Interface>
void freeObjects(Interface** a_ppList, int a_nCount)
{
    // The cast gives null for an empty slot and for an object of another class, and deleting null
    // does nothing. The count must not exceed the one the array was made with, because every slot
    // below it is read.
    for (int i = 0; i < a_nCount; ++i)
        delete dynamic_cast<Concrete*>(a_ppList[i]);
    delete[] a_ppList;
}

} // namespace

// ---- KXSODataSetMember

void KXSODataSetMember::setDataSetMemberId(const char* a_pszValue) { m_member.setDataSetMemberId(text(a_pszValue)); }
// The text() call has to stay in these setters: building a std::string straight from a null
// pointer is undefined behaviour.
void KXSODataSetMember::setDataSetMemberName(const char* a_pszValue) { m_member.setDataSetMemberName(text(a_pszValue)); }
void KXSODataSetMember::setDataSetMemberType(const char* a_pszValue) { m_member.setDataSetMemberType(text(a_pszValue)); }
void KXSODataSetMember::setSrcDataSetMemberId(const char* a_pszValue) { m_member.setSrcDataSetMemberId(text(a_pszValue)); }
void KXSODataSetMember::setSrcDataSetMemberName(const char* a_pszValue)
{
    m_member.setSrcDataSetMemberName(text(a_pszValue));
}
void KXSODataSetMember::setFileServerName(const char* a_pszValue) { m_member.setFileServerName(text(a_pszValue)); }
void KXSODataSetMember::setVolumeName(const char* a_pszValue) { m_member.setVolumeName(text(a_pszValue)); }
void KXSODataSetMember::setvFilerUnitId(const char* a_pszValue) { m_member.setvFilerUnitId(text(a_pszValue)); }
void KXSODataSetMember::setvFilerUnitName(const char* a_pszValue) { m_member.setvFilerUnitName(text(a_pszValue)); }
// The 64-bit figures keep their bits: the record's fields are unsigned.
void KXSODataSetMember::setVolumeTotalSpace(long a_nValue) { m_member.setVolumeTotalSpace(static_cast<uint64_t>(a_nValue)); }
// A negative figure therefore turns into a very large one: -1 is stored as 18446744073709551615.
void KXSODataSetMember::setVolumeUsedSpace(long a_nValue) { m_member.setVolumeUsedSpace(static_cast<uint64_t>(a_nValue)); }
void KXSODataSetMember::setVolumeFreeSpace(long a_nValue) { m_member.setVolumeFreeSpace(static_cast<uint64_t>(a_nValue)); }
void KXSODataSetMember::setLagTime(long a_nValue) { m_member.setLagTime(static_cast<uint64_t>(a_nValue)); }
void KXSODataSetMember::setReserveField1(int a_nValue) { m_member.setReserveField1(a_nValue); }
void KXSODataSetMember::setReserveField2(int a_nValue) { m_member.setReserveField2(a_nValue); }
void KXSODataSetMember::setReserveFieldStr(const char* a_pszValue) { m_member.setReserveFieldStr(text(a_pszValue)); }

// ---- KXSODataSetNodeInfo

void KXSODataSetNodeInfo::setRelation(const char* a_pszValue) { m_node.setRelation(text(a_pszValue)); }
void KXSODataSetNodeInfo::setProvisioningPolicyName(const char* a_pszValue)
{
    m_node.setProvisioningPolicyName(text(a_pszValue));
}
void KXSODataSetNodeInfo::setReourcePoolName(const char* a_pszValue) { m_node.setReourcePoolName(text(a_pszValue)); }
void KXSODataSetNodeInfo::setvFilerUnitId(const char* a_pszValue) { m_node.setvFilerUnitId(text(a_pszValue)); }
void KXSODataSetNodeInfo::setvFilerUnitName(const char* a_pszValue) { m_node.setvFilerUnitName(text(a_pszValue)); }
void KXSODataSetNodeInfo::setStorageServiceNodeId(const char* a_pszValue)
{
    m_node.setStorageServiceNodeId(text(a_pszValue));
}
void KXSODataSetNodeInfo::setReserveField1(int a_nValue) { m_node.setReserveField1(a_nValue); }
void KXSODataSetNodeInfo::setReserveField2(int a_nValue) { m_node.setReserveField2(a_nValue); }
void KXSODataSetNodeInfo::setReserveFieldStr(const char* a_pszValue) { m_node.setReserveFieldStr(text(a_pszValue)); }

// A null pointer and a member of some other class both come out of the cast as null, so one test
// rejects both. Only the wrapped record is passed on, not the wrapper, so the caller still has to
// free the member afterwards.
int KXSODataSetNodeInfo::addDataSetMember(KXSO::DataSetMember* a_pMember)
{
    KXSODataSetMember* member = dynamic_cast<KXSODataSetMember*>(a_pMember);
    if (!member) {
        EvDebug().DebugLvl("KXSODataSetNodeInfo::addDataSetMember", -1, "Invalid parameters !!!");
        return 1;
    }
    m_node.addDataSetMember(*member->getDataSetMember());
    return 0;
}

// ---- KXSODataSetDetailsInfo

void KXSODataSetDetailsInfo::setStoragePolicyId(int a_nValue) { m_details.setStoragePolicyId(a_nValue); }
void KXSODataSetDetailsInfo::setDataSetId(const char* a_pszValue) { m_details.setDataSetId(text(a_pszValue)); }
void KXSODataSetDetailsInfo::setDataSetName(const char* a_pszValue) { m_details.setDataSetName(text(a_pszValue)); }
void KXSODataSetDetailsInfo::setDataSetDescription(const char* a_pszValue)
{
    m_details.setDataSetDescription(text(a_pszValue));
}
void KXSODataSetDetailsInfo::setStorageServiceId(const char* a_pszValue)
{
    m_details.setStorageServiceId(text(a_pszValue));
}
void KXSODataSetDetailsInfo::setStorageServiceName(const char* a_pszValue)
{
    m_details.setStorageServiceName(text(a_pszValue));
}
void KXSODataSetDetailsInfo::setStorageServiceDescription(const char* a_pszValue)
{
    m_details.setStorageServiceDescription(text(a_pszValue));
}
void KXSODataSetDetailsInfo::setProtectionPolicy(const char* a_pszValue)
{
    m_details.setProtectionPolicy(text(a_pszValue));
}
void KXSODataSetDetailsInfo::setDataConformanceStatus(const char* a_pszValue)
{
    m_details.setDataConformanceStatus(text(a_pszValue));
}
void KXSODataSetDetailsInfo::setReserveField1(int a_nValue) { m_details.setReserveField1(a_nValue); }
void KXSODataSetDetailsInfo::setReserveField2(int a_nValue) { m_details.setReserveField2(a_nValue); }
void KXSODataSetDetailsInfo::setReserveFieldStr(const char* a_pszValue)
{
    m_details.setReserveFieldStr(text(a_pszValue));
}

// Works like addDataSetMember one level up: the node must be a KXSODataSetNodeInfo, its record is
// handed to the details record, and the wrapper stays with the caller.
int KXSODataSetDetailsInfo::addDataSetNode(KXSO::DataSetNodeInfo* a_pNode)
{
    KXSODataSetNodeInfo* node = dynamic_cast<KXSODataSetNodeInfo*>(a_pNode);
    if (!node) {
        EvDebug().DebugLvl("KXSODataSetDetailsInfo::addDataSetNode", -1, "Invalid parameters !!!");
        return 1;
    }
    m_details.addDataSetNode(*node->getDataSetNode());
    return 0;
}

// ---- KXSODFMReportInfo

int KXSODFMReportInfo::getStoragePolicyId(int& a_nId)
{
    // m_pRequest is used without a null test here and in the other methods of this class, so a
    // request must be in place before any of them is called.
    a_nId = m_pRequest->getStoragePolicyId();
    return 0;
}

// No length is passed in, so the caller's buffer must hold at least kDFMServerNameSize bytes. On
// failure nothing is written to it.
int KXSODFMReportInfo::getDFMServerName(char* a_pszName)
{
    std::string name = m_pRequest->getDFMServerName();
    if (!a_pszName) {
        EvDebug().DebugLvl("KXSODFMReportInfo::getDFMServerName", -1, "Invalid parameters !!!");
        return 1;
    }
    // The comparison is >= because the terminator needs a byte too: the longest name accepted is
    // one character shorter than kDFMServerNameSize.
    if (name.size() >= static_cast<size_t>(kDFMServerNameSize)) {
        EvDebug().DebugLvl("KXSODFMReportInfo::getDFMServerName", -1, "Buffer too small !!!");
        return 1;
    }
    // The extra byte copies the terminating null that c_str() guarantees.
    std::memcpy(a_pszName, name.c_str(), name.size() + 1);
    return 0;
}

int KXSODFMReportInfo::getStorageServiceIdList(std::vector<std::string>& a_ids)
{
    m_pRequest->getStorageServiceIdList(a_ids);
    return 0;
}

int KXSODFMReportInfo::getDataSetIdList(std::vector<std::string>& a_ids)
{
    m_pRequest->getDataSetIdList(a_ids);
    return 0;
}

// The caller owns the new object and gives it back through freeDFMDataSetMemory. On failure the
// reference is left null.
int KXSODFMReportInfo::getDFMDataSetMemory(KXSO::DataSetDetailsInfo*& a_pDetails)
{
    a_pDetails = new (std::nothrow) KXSODataSetDetailsInfo();
    if (!a_pDetails) {
        EvDebug().DebugLvl("KXSODFMReportInfo::getDFMDataSetMemory", -1,
                           "Failed to allocate memory [KXSODataSetDetailsInfo] !!!");
        return 1;
    }
    return 0;
}

// The array and its nodes belong to the caller until freeDFMDataSetMemory is called with the same
// count. That holds after a return of 1 as well, since a partly filled array may have been handed
// out.
int KXSODFMReportInfo::getDFMDataSetNodeMemory(KXSO::DataSetNodeInfo**& a_ppNodes, int a_nCount)
{
    return makeObjects<KXSODataSetNodeInfo>("KXSODFMReportInfo::getDFMDataSetNodeMemory", a_ppNodes, a_nCount,
                                            "Failed to allocate memory [DataSetNodeInfo*]!!!",
                                            "Failed to allocate memory [KXSODataSetNodeInfo]!!!");
}

// Member arrays have their own release call, freeDFMDataSetMemberMemory; freeing the nodes does
// not free them.
int KXSODFMReportInfo::getDFMDataSetNodeMemberMemory(KXSO::DataSetMember**& a_ppMembers, int a_nCount)
{
    return makeObjects<KXSODataSetMember>("KXSODFMReportInfo::getDFMDataSetNodeMemberMemory", a_ppMembers, a_nCount,
                                          "Failed to allocate memory [DataSetMember*]!!!",
                                          "Failed to allocate memory [KXSODataSetMember]!!!");
}

// Joins the details record and the records of the given nodes, then passes the result to the
// request. The wrappers and the array remain the caller's to free.
int KXSODFMReportInfo::addDFMDataSet(KXSO::DataSetDetailsInfo* a_pDetails, KXSO::DataSetNodeInfo** a_ppNodes,
                                     int a_nCount)
{
    const char* function = "KXSODFMReportInfo::addDFMDataSet";
    KXSODataSetDetailsInfo* details = dynamic_cast<KXSODataSetDetailsInfo*>(a_pDetails);
    // A null node array is accepted when the count is 0 or less; the loop is then skipped and the
    // details go in without extra nodes.
    if (!details || (a_nCount > 0 && !a_ppNodes)) {
        EvDebug().DebugLvl(function, -1, "Invalid parameters !!!");
        return 1;
    }
    // Nodes are gathered in a local record so that the request is touched only once all of them
    // have passed the check. With three nodes and a null at index 1, node 0 has already been added
    // here, but the method returns 1 and the request gets nothing.
    SMDataSetDetailsInfo copy(*details->getDataSetDetailsInfo());
    for (int i = 0; i < a_nCount; ++i) {
        KXSODataSetNodeInfo* node = dynamic_cast<KXSODataSetNodeInfo*>(a_ppNodes[i]);
        if (!node) {
            EvDebug().DebugLvl(function, -1, "Invalid parameters !!!");
            return 1;
        }
        copy.addDataSetNode(*node->getDataSetNode());
    }
    m_pRequest->addDataSetDetails(copy);
    return 0;
}

// A null array counts as nothing to free and still returns 0. The count must be the one used in
// getDFMDataSetNodeMemberMemory; a smaller one would leave the later members undeleted.
int KXSODFMReportInfo::freeDFMDataSetMemberMemory(KXSO::DataSetMember** a_ppMembers, int a_nCount)
{
    if (a_ppMembers)
        freeObjects<KXSODataSetMember>(a_ppMembers, a_nCount);
    return 0;
}

// The two pointers are handled independently, so either may be null. The count applies to the node
// array alone.
int KXSODFMReportInfo::freeDFMDataSetMemory(KXSO::DataSetDetailsInfo*& a_pDetails,
                                            KXSO::DataSetNodeInfo**& a_ppNodes, int a_nCount)
{
    if (a_ppNodes)
        freeObjects<KXSODataSetNodeInfo>(a_ppNodes, a_nCount);
    if (a_pDetails)
        delete dynamic_cast<KXSODataSetDetailsInfo*>(a_pDetails);
    return 0;
}

int KXSODFMReportInfo::addDataSetDetailsInfo(KXSO::DataSetDetailsInfo& /*a_details*/) { return 0; }

// Looks the host up under a_pszName and fills the three buffers with its user name, password and
// array id. The name is passed to the client as the array id to search for.
int KXSODFMReportInfo::getDFMServerCredentialsFromName(const char* a_pszName, char* a_pszLogin, int a_nLoginLen,
                                                       char* a_pszPassword, int a_nPasswordLen, char* a_pszArrayId,
                                                       int a_nArrayIdLen)
{
    const char* function = "KXSODFMReportInfo::getDFMServerCredentialsFromName";
    // The null test comes before the dereference, so an empty name is detected without reading
    // through a null pointer. Buffer lengths are not tested here; they travel with their buffers
    // to copyAll.
    if (!a_pszName || !*a_pszName || !a_pszLogin || !a_pszPassword || !a_pszArrayId) {
        EvDebug().DebugLvl(function, -1, "Invalid parameters !!!");
        return 1;
    }
    std::unique_ptr<KXMMSnapAPI> client = newMMSnapClient();
    SMControlHostInfo host;
    if (!client->getControlHostInfoByArrayId(a_pszName, host)) {
        EvDebug().DebugLvl(function, -1, "Unable to get DFMServerName info for array with ID:[%s]", a_pszName);
        return 1;
    }
    std::string login = host.getSMHostUserName();
    std::string password = host.getSMHostPassword();
    std::string arrayId = host.getSMArrayId();
    int result = InventoryBuffers::copyAll(function, {{a_pszLogin, a_nLoginLen, login},
                                                      {a_pszPassword, a_nPasswordLen, password},
                                                      {a_pszArrayId, a_nArrayIdLen, arrayId}});
    // The wipe has to follow copyAll, which still needs the text, and come before the return, so
    // that the local password is cleared whether or not the copy succeeded.
    wipeSecret(password);
    // Callers of this class expect 0 or 1, so every result other than kCopied is folded into 1.
    return result == InventoryBuffers::kCopied ? 0 : 1;
}
