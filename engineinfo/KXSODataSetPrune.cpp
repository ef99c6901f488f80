/*
 * Lets a plug-in read and report on one element of a prune request: a data set, a data set member
 * or a storage service node. A constructor turns an id into a list position once, and methods that
 * need the element check that position before using it, so an unknown id gives an error result
 * instead of a bad index. Relation texts are reached by following ids through the request, from
 * member to data set to relation. The control host's record, with its decrypted password, is built
 * in one place for all three.
 */
#include "KXSODataSetMemberPruneInfo.h"
#include "KXSODataSetPruneInfo.h"
#include "KXSOStorageServicePruneInfo.h"

#include <cstdarg>
#include <cstring>

#include "EvDebug.h"

#include "engineinfo/CallerBuffer.h"
#include "engineinfo/DescriptorText.h"
#include "engineinfo/PluginLog.h"
#include "engineinfo/SecretWipe.h"
#include "engineinfo/StoredPassword.h"

namespace {

// The work area of a stored and of a decrypted password.
constexpr size_t kPasswordWorkSize = 2048;

// The last parameter is never read; its type alone picks the overload, and with it the list of the
// request that the position refers to.
SMDataSetOpInfo& elementAt(SMDataSetAndMemberPruneInfo& a_request, long a_position, SMDataSetOpInfo*)
{
    return a_request.DataSetAt(a_position);
}
SMDataSetMemberOpInfo& elementAt(SMDataSetAndMemberPruneInfo& a_request, long a_position, SMDataSetMemberOpInfo*)
{
    return a_request.DataSetMemberAt(a_position);
}
SMRelationOpInfo& elementAt(SMDataSetAndMemberPruneInfo& a_request, long a_position, SMRelationOpInfo*)
{
    return a_request.StorageServiceAt(a_position);
}

// The element's own texts: the buffer is zeroed for a positive capacity,
// then the text is copied when it fits, else the needed size is given back.
template <typename Len>
int copyDirect(const std::string& a_text, char* a_pszValue, Len& a_nLen)
{
    CallerBuffer::zero(a_pszValue, a_nLen);
    return CallerBuffer::copyOut(a_text, a_pszValue, a_nLen);
}

// The label brings its own separator, such as ",portNumber:", so the caller decides where commas
// go.
void appendInt(std::string& a_out, const char* a_label, int a_value)
{
    a_out += a_label;
    a_out += std::to_string(a_value);
}

// Escaping keeps a value from ending early: "a,b" is written as "a\,b". Labels are written as they
// are.
void appendText(std::string& a_out, const char* a_label, const std::string& a_value)
{
    a_out += a_label;
    a_out += formatRecordValue(a_value);
}

} // namespace

// ---- what the three share

template <class Interface, class Element>
Element& KXSOPruneObject<Interface, Element>::element()
{
    // Callers must have passed the missing() test, since the position is used as it stands and is
    // negative for an unknown id. The null pointer only selects the overload.
    return elementAt(*m_pRequest, m_nPosition, static_cast<Element*>(nullptr));
}

// Tests the position found at construction and logs the id that had no match. An element added to
// the request later is not noticed by an existing object.
template <class Interface, class Element>
bool KXSOPruneObject<Interface, Element>::missing(const char* a_pszFunction)
{
    if (m_nPosition >= 0)
        return false;
    EvDebug(m_event).DebugJob(-1, a_pszFunction, m_pRequest->getJobId(), "No element for key [%d] in the prune request.",
                              m_nKey);
    return true;
}

// Reads the flags of the whole request, so it works without an element. setFlags writes to the
// element instead, and its value does not show up here.
template <class Interface, class Element>
unsigned long KXSOPruneObject<Interface, Element>::getFlags()
{
    return m_pRequest->getFlags();
}

template <class Interface, class Element>
long KXSOPruneObject<Interface, Element>::getJobId()
{
    return m_pRequest->getJobId();
}

template <class Interface, class Element>
int KXSOPruneObject<Interface, Element>::setFlags(unsigned long a_nFlags)
{
    if (missing(__func__))
        return 1;
    // Replaces the element's flags as a whole; bits that should stay must be part of the new
    // value.
    element().setFlags(a_nFlags);
    return 0;
}

template <class Interface, class Element>
int KXSOPruneObject<Interface, Element>::setStatus(KXSO::OpStatus a_eStatus)
{
    if (missing(__func__))
        return 1;
    // Stored as a plain int, so the numeric values of the enumeration are what the request
    // carries.
    element().setOpStatus(static_cast<int>(a_eStatus));
    return 0;
}

// Records the error on the element and in the job's log. Without an element only the "No element"
// line is logged, and the plug-in's code and text are not kept.
template <class Interface, class Element>
void KXSOPruneObject<Interface, Element>::setError(int a_nCode, const char* a_pszError)
{
    if (missing(__func__))
        return;
    // Both the log format and the stored string need a real text, so a null becomes the word
    // "NULL".
    const char* text = a_pszError ? a_pszError : "NULL";
    logMessage(-1, "", "ERROR:%d:%s", a_nCode, text);
    element().setErrorCode(a_nCode);
    element().setErrorString(text);
}

template <class Interface, class Element>
void KXSOPruneObject<Interface, Element>::logMessage(KXSO::LogLevel a_eLevel, const char* a_pszMessage)
{
    pluginLogText(m_event, m_pRequest->getJobId(), a_eLevel, a_pszMessage);
}

// The printf-style form: the arguments must match the format, as they are handed on as a va_list.
template <class Interface, class Element>
void KXSOPruneObject<Interface, Element>::logMessage(int a_nLevel, const char* a_pszFunction, const char* a_pszFormat,
                                                     ...)
{
    va_list args;
    va_start(args, a_pszFormat);
    pluginLogFormat(m_event, m_pRequest->getJobId(), a_nLevel, a_pszFunction, a_pszFormat, args);
    va_end(args);
}

template <class Interface, class Element>
bool KXSOPruneObject<Interface, Element>::isSecondaryMemberPruneEnabled()
{
    if (missing(__func__))
        return false;
    // Bit 0 of the request's flags decides: flags 5 give true, flags 4 give false. The element is
    // not consulted, yet a missing one still gives false.
    return (m_pRequest->getFlags() & 1) != 0;
}

// Builds the record of one control host and copies it out. The result is 1 when the host is
// unknown or its password cannot be decrypted, otherwise the copy's 0 or 2. The buffer is not
// zeroed here, so with any result but 0 it keeps its old contents.
template <class Interface, class Element>
int KXSOPruneObject<Interface, Element>::ocumInfo(int a_nControlHostId, const char* a_pszFunction, char* a_pszValue,
                                                  unsigned int& a_nLen)
{
    long position = m_pRequest->controlHostPosition(a_nControlHostId);
    if (position < 0) {
        logMessage(-1, a_pszFunction, "OCUM not found");
        return 1;
    }
    const SMControlHostInfo& host = m_pRequest->ControlHostAt(position);

    // Every buffer that holds the password, stored or plain, is wiped on
    // every way out; the password never reaches a log line.
    char encrypted[kPasswordWorkSize] = {};
    char plain[kPasswordWorkSize] = {};
    // Works on a copy, so that wiping it leaves the password in the request intact for the next
    // call.
    std::string stored = host.getSMHostPassword();
    std::string password;
    std::string escaped;
    std::string descriptor;
    auto wipeAll = [&] {
        wipeSecret(encrypted, sizeof(encrypted));
        wipeSecret(plain, sizeof(plain));
        wipeSecret(stored);
        wipeSecret(password);
        wipeSecret(escaped);
        wipeSecret(descriptor);
    };

    // 2047 bytes is the longest accepted password. The work area starts zeroed, so at least one
    // zero byte always follows the copied text.
    if (stored.size() >= kPasswordWorkSize) {
        logMessage(0, "getDecryptedPassword", "Stored password of [%s] is longer than %zu bytes; not decrypted.",
                   host.getSMHostName().c_str(), kPasswordWorkSize - 1);
        wipeAll();
        return 1;
    }
    std::memcpy(encrypted, stored.data(), stored.size());
    // Goes in as the capacity of the plain buffer and is passed by reference; the text's length is
    // taken from its terminating zero further down.
    unsigned long plainLength = kPasswordWorkSize;
    // An empty stored password is not an error: decryption is skipped and the record carries an
    // empty hostPassword value.
    if (!stored.empty()) {
        long error = 0;
        if (!decryptStoredPassword(encrypted, plain, plainLength, error)) {
            logMessage(0, "getDecryptedPassword", "Unable to decrypt encrypted password of [%s], due to error [%ld].",
                       host.getSMHostName().c_str(), error);
            wipeAll();
            return 1;
        }
        // The search for the end is bounded by the buffer, so it cannot run past it even without a
        // terminating zero.
        password.assign(plain, strnlen(plain, sizeof(plain)));
    }
    escaped = formatRecordValue(password);

    // The record is built in two parts around the password. Neither part contains it, so they may
    // grow freely and need no wiping.
    std::string head;
    appendInt(head, "{hostid:", host.getControlHostId());
    head += ",engineId:3";
    appendInt(head, ",portNumber:", host.getSMHostPortNumber());
    appendInt(head, ",hostFlags:", host.getSMHostFlags());
    appendInt(head, ",hostStatus:", host.getSMHostStatus());
    appendInt(head, ",hostOption:", host.getSMHostOption());
    appendInt(head, ",sourceId:", host.getSourceId());
    appendText(head, ",vendorName:", host.getSnapVendorName());
    appendText(head, ",arrayId:", host.getSMArrayId());
    appendText(head, ",hostIp:", host.getSMHostIP());
    appendText(head, ",hostName:", host.getSMHostName());
    appendText(head, ",hostUserName:", host.getSMHostUserName());
    head += ",hostPassword:";
    std::string tail;
    appendText(tail, ",engineName:", host.getSnapShotEngineName());
    appendText(tail, ",deviceGroupName:", host.getDeviceGroupName());
    appendInt(tail, ",reserve1:", host.getReserveField1());
    appendInt(tail, ",reserve2:", host.getReserveField2());
    appendText(tail, ",reserve3:", host.getReserveFieldStr());
    // The host address is written a second time for this vendor when either flag bit is set: flags
    // 0x20 add the field, flags 0x10 do not.
    if (host.getSnapVendorName() == "NetApp" && (host.getSMHostFlags() & (0x08 | 0x20)))
        appendText(tail, ",vServer:", host.getSMHostIP());
    tail += "}";

    descriptor.reserve(head.size() + escaped.size() + tail.size() + 1);  // no regrowth past the secret
    descriptor += head;
    descriptor += escaped;
    descriptor += tail;

    // The result is kept in a variable because the record must be wiped after the copy and before
    // returning.
    int result = CallerBuffer::copyOut(descriptor, a_pszValue, a_nLen);
    wipeAll();
    return result;
}

// The template's members are defined in this source file, so the three element kinds are
// instantiated here for other sources to link against. A fourth kind needs its own line and its
// own elementAt overload.
template class KXSOPruneObject<KXSO::DataSetPruneInfo, SMDataSetOpInfo>;
template class KXSOPruneObject<KXSO::DataSetMemberPruneInfo, SMDataSetMemberOpInfo>;
template class KXSOPruneObject<KXSO::StorageServicePruneInfo, SMRelationOpInfo>;

// ---- KXSODataSetPruneInfo

KXSODataSetPruneInfo::KXSODataSetPruneInfo(SMDataSetAndMemberPruneInfo& a_request, int a_nDataSetId, EvEvent a_event)
    : KXSOPruneObject(a_request, a_request.dataSetPosition(a_nDataSetId), a_nDataSetId, std::move(a_event))
{
}

// Returns 0 for a missing element; the line logged by missing() tells this apart from a stored id
// of 0.
int KXSODataSetPruneInfo::getDataSetId() { return missing(__func__) ? 0 : element().getDataSetId(); }

// Result 1 means no element, 0 copied, 2 too small. For "ds42" a length of 4 gives 2, sets the
// length to 5 and leaves the buffer zeroed.
int KXSODataSetPruneInfo::getExtDataSetId(char* a_pszValue, int& a_nLen)
{
    if (missing(__func__))
        return 1;
    return copyDirect(element().getExtDataSetId(), a_pszValue, a_nLen);
}

int KXSODataSetPruneInfo::getExtDataSetName(char* a_pszValue, int& a_nLen)
{
    if (missing(__func__))
        return 1;
    return copyDirect(element().getExtDataSetName(), a_pszValue, a_nLen);
}

// Shared by the two relation getters. The member pointer says which text of the relation to copy,
// and the function name is passed in so that log lines name the public getter rather than this
// helper.
int KXSODataSetPruneInfo::relationText(const char* a_pszFunction, RelationText a_text, char* a_pszValue, int& a_nLen)
{
    if (missing(a_pszFunction))
        return 1;
    // This look-up uses firstRelationPosition, while the member adapter uses lastRelationPosition;
    // the two are not interchangeable when a relation id occurs more than once.
    long position = m_pRequest->firstRelationPosition(element().getSMRelationId());
    if (position < 0) {
        logMessage(-1, a_pszFunction, "Storage Service not found");
        return 1;
    }
    // The relation is read in place, and its getter is called through the member pointer.
    return copyDirect((m_pRequest->StorageServiceAt(position).*a_text)(), a_pszValue, a_nLen);
}

int KXSODataSetPruneInfo::getExtRelationId(char* a_pszValue, int& a_nLen)
{
    return relationText("KXSODataSetPruneInfo::getExtRelationId", &SMRelationOpInfo::getExtRelationId, a_pszValue,
                        a_nLen);
}

int KXSODataSetPruneInfo::getExtRelationName(char* a_pszValue, int& a_nLen)
{
    return relationText("KXSODataSetPruneInfo::getExtRelationName", &SMRelationOpInfo::getExtRelationName,
                        a_pszValue, a_nLen);
}

int KXSODataSetPruneInfo::getOCUMInfo(char* a_pszValue, unsigned int& a_nLen)
{
    const char* function = "KXSODataSetPruneInfo::getOCUMInfo";
    // Must come before the call below, whose first argument already reads the element.
    if (missing(function))
        return 1;
    return ocumInfo(element().getControlHostId(), function, a_pszValue, a_nLen);
}

// ---- KXSODataSetMemberPruneInfo

KXSODataSetMemberPruneInfo::KXSODataSetMemberPruneInfo(SMDataSetAndMemberPruneInfo& a_request, int a_nDataSetMemberId,
                                                       EvEvent a_event)
    : KXSOPruneObject(a_request, a_request.dataSetMemberPosition(a_nDataSetMemberId), a_nDataSetMemberId,
                      std::move(a_event))
{
}

// Finds the data set that owns this member, by the data set id stored in the member. A null result
// has already been logged under the caller's name, so callers just return 1. The pointer refers
// into the request and is not to be freed.
SMDataSetOpInfo* KXSODataSetMemberPruneInfo::dataSet(const char* a_pszFunction)
{
    if (missing(a_pszFunction))
        return nullptr;
    long position = m_pRequest->dataSetPosition(element().getDataSetId());
    if (position < 0) {
        logMessage(-1, a_pszFunction, "DataSet not found");
        return nullptr;
    }
    return &m_pRequest->DataSetAt(position);
}

// Comes from the member itself, so it gives an id even when the request holds no data set with
// that id.
int KXSODataSetMemberPruneInfo::getDataSetId() { return missing(__func__) ? 0 : element().getDataSetId(); }
int KXSODataSetMemberPruneInfo::getDataSetMemberId()
{
    return missing(__func__) ? 0 : element().getDataSetMemberId();
}

int KXSODataSetMemberPruneInfo::getExtDataMemberSetId(char* a_pszValue, int& a_nLen)
{
    if (missing(__func__))
        return 1;
    return copyDirect(element().getExtDataSetMemberId(), a_pszValue, a_nLen);
}

int KXSODataSetMemberPruneInfo::getExtDataSetMemberName(char* a_pszValue, int& a_nLen)
{
    if (missing(__func__))
        return 1;
    return copyDirect(element().getExtDataSetMemberName(), a_pszValue, a_nLen);
}

// The text belongs to the owning data set, so this fails with 1 when either the member or its data
// set is not in the request.
int KXSODataSetMemberPruneInfo::getExtDataSetId(char* a_pszValue, int& a_nLen)
{
    SMDataSetOpInfo* owner = dataSet("KXSODataSetMemberPruneInfo::getExtDataSetId");
    return owner ? copyDirect(owner->getExtDataSetId(), a_pszValue, a_nLen) : 1;
}

int KXSODataSetMemberPruneInfo::getExtDataSetName(char* a_pszValue, int& a_nLen)
{
    SMDataSetOpInfo* owner = dataSet("KXSODataSetMemberPruneInfo::getExtDataSetName");
    return owner ? copyDirect(owner->getExtDataSetName(), a_pszValue, a_nLen) : 1;
}

// Takes two steps, member to data set and data set to relation, because the relation id is read
// from the data set. Each failed step logs its own message.
int KXSODataSetMemberPruneInfo::relationText(const char* a_pszFunction, RelationText a_text, char* a_pszValue,
                                             int& a_nLen)
{
    SMDataSetOpInfo* owner = dataSet(a_pszFunction);
    if (!owner)
        return 1;
    long position = m_pRequest->lastRelationPosition(owner->getSMRelationId());
    if (position < 0) {
        logMessage(-1, a_pszFunction, "Storage service not found");
        return 1;
    }
    return copyDirect((m_pRequest->StorageServiceAt(position).*a_text)(), a_pszValue, a_nLen);
}

int KXSODataSetMemberPruneInfo::getExtRelationId(char* a_pszValue, int& a_nLen)
{
    return relationText("KXSODataSetMemberPruneInfo::getExtRelationId", &SMRelationOpInfo::getExtRelationId,
                        a_pszValue, a_nLen);
}

int KXSODataSetMemberPruneInfo::getExtRelationName(char* a_pszValue, int& a_nLen)
{
    return relationText("KXSODataSetMemberPruneInfo::getExtRelationName", &SMRelationOpInfo::getExtRelationName,
                        a_pszValue, a_nLen);
}

// The control host id is taken from the owning data set, so a member whose data set is absent gets
// 1 before any password is handled.
int KXSODataSetMemberPruneInfo::getOCUMInfo(char* a_pszValue, unsigned int& a_nLen)
{
    const char* function = "KXSODataSetMemberPruneInfo::getOCUMInfo";
    SMDataSetOpInfo* owner = dataSet(function);
    return owner ? ocumInfo(owner->getControlHostId(), function, a_pszValue, a_nLen) : 1;
}

// ---- KXSOStorageServicePruneInfo

KXSOStorageServicePruneInfo::KXSOStorageServicePruneInfo(SMDataSetAndMemberPruneInfo& a_request,
                                                         int a_nRelationNodeId, EvEvent a_event)
    : KXSOPruneObject(a_request, a_request.relationNodePosition(a_nRelationNodeId), a_nRelationNodeId,
                      std::move(a_event))
{
}

// Several nodes may share a relation id; this object was looked up by node id, so the value is
// that of its own node.
int KXSOStorageServicePruneInfo::getSMRelationId() { return missing(__func__) ? 0 : element().getSMRelationId(); }
int KXSOStorageServicePruneInfo::getSMRelationNodeId()
{
    return missing(__func__) ? 0 : element().getSMRelationNodeId();
}
// No flag is read: being listed in the request is what makes the node one to delete. A false
// answer also leaves a "No element" line in the log.
bool KXSOStorageServicePruneInfo::isNodeDeleteOperation() { return !missing(__func__); }

// The relation's texts are in the element itself, so no further look-up is needed. Lengths are
// unsigned in this interface, which the templated copy helpers accept as they do int.
int KXSOStorageServicePruneInfo::getExtRelationId(char* a_pszValue, unsigned int& a_nLen)
{
    if (missing(__func__))
        return 1;
    return copyDirect(element().getExtRelationId(), a_pszValue, a_nLen);
}

int KXSOStorageServicePruneInfo::getExtRelationName(char* a_pszValue, unsigned int& a_nLen)
{
    if (missing(__func__))
        return 1;
    return copyDirect(element().getExtRelationName(), a_pszValue, a_nLen);
}

int KXSOStorageServicePruneInfo::getExtRelationNodeId(char* a_pszValue, unsigned int& a_nLen)
{
    if (missing(__func__))
        return 1;
    return copyDirect(element().getExtRelationNodeId(), a_pszValue, a_nLen);
}

int KXSOStorageServicePruneInfo::getOCUMInfo(char* a_pszValue, unsigned int& a_nLen)
{
    const char* function = "KXSOStorageServicePruneInfo::getOCUMInfo";
    if (missing(function))
        return 1;
    // The node carries its own control host id, so the host is found without going through a data
    // set.
    return ocumInfo(element().getControlHostId(), function, a_pszValue, a_nLen);
}
