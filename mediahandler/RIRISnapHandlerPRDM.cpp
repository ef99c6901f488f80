/*
 * Serves one physical-RDM request that travels inside the job's metadata. The request ID and
 * message are read from records tied to the job's first snapshot, the ID selects one of three
 * proxy operations, and the reply takes the place of the message in the same record. It depends on
 * the handler already holding a job and an OS utility for application type 106.
 */
#include <memory>
#include <string>

#include "EvDebug.h"
#include "KXSnapOSUtil.h"
#include "SMVolSnapInfo.h"
#include "mediahandler/RIRISnapHandlerInternal.h"
#include "platform/text/jsonxx.h"
#include "records/PasswordMask.h"
#include "virt/KXSnapPRDMProxy.h"

namespace {

constexpr int kVirtualServerAppType = 106;
constexpr int kRefSnap = 2;
constexpr int kRequestMessageType = 60;
constexpr int kRequestIdType = 61;

} // namespace

bool RIRISnapHandlerInternal::execSnapHandlerOp()
{
    const char* function = "RIRISnapHandlerInternal::execSnapHandlerOp";
    EvDebug debug(*m_pLogger);
    // These early exits log and return false without setting the handler's error code or touching
    // the job's metadata.
    if (!m_pSnapOSUtil || !m_pVolSnapInfo) {
        debug.DebugLvl(function, -1, "No OS utility object to serve the physical-RDM request.");
        return false;
    }
    const int appType = m_pSnapOSUtil->getAppID();
    if (appType != kVirtualServerAppType) {
        debug.DebugLvl(function, -1, "Found non virtual server utility object initialized. AppType-[%d]", appType);
        debug.DebugLvl(function, -1,
                       "Unable to proceed as virtual server utility functions are required to process RDM operations");
        return false;
    }
    std::unique_ptr<KXSnapPRDMProxy> prdm = newPRDMProxyHandler(m_pSnapOSUtil, m_pVolSnapInfo, m_pSnapEngine, true);

    SMVolSnapInfo& job = *m_pVolSnapInfo;
    const bool hasSnap = job.numOfSnap() > 0;
    const int snapId = hasSnap ? std::as_const(job).snapListBegin()->getSMSnapId() : 0;
    // With no snapshot in the job nothing matches, so the request details stay empty and the
    // function stops before any proxy operation.
    auto ofFirstSnap = [&](const SMMetaDataInfo& a_record) {
        return hasSnap && a_record.getRefType() == kRefSnap && a_record.getRefId() == snapId;
    };
    std::string requestId;
    std::string message;
    // There is no early exit, so if several records of one type match, the last one is used.
    for (auto record = std::as_const(job).metaDataListBegin(); record != std::as_const(job).metaDataListEnd();
         ++record) {
        if (!ofFirstSnap(*record))
            continue;
        if (record->getMetaDataType() == kRequestIdType)
            requestId = record->getMetaData();
        else if (record->getMetaDataType() == kRequestMessageType)
            message = record->getMetaData();
    }
    if (requestId.empty() || message.empty()) {
        // The message carries the vCenter login: masked, or only its length when it is no JSON.
        jsonxx::Object probe;
        const std::string shown = probe.parse(message) ? kxMaskPasswordValues(message)
                                                       : "(" + std::to_string(message.size()) + " characters)";
        debug.DebugLvl(function, -1, "Failed to get the remote request details. ID-[%s], Msg-[%s]", requestId.c_str(),
                       message.empty() ? "" : shown.c_str());
        return false;
    }

    std::string reply;
    // An unknown ID such as "1003" leaves ok false and the reply empty, yet still produces an
    // answer with "Rtrn" false. The function's own true result therefore means that a reply was
    // stored, not that the operation succeeded.
    bool ok = false;
    if (requestId == "1000")
        ok = prdm->performDetectHbaListForRDM(message, reply);
    else if (requestId == "1001")
        ok = prdm->performGetDeviceListForRDM(message, reply);
    else if (requestId == "1002")
        ok = prdm->performRefreshSysBusForRDM(message, reply);
    else
        debug.DebugLvl(function, -1, "Invalid request ID-[%s] provided.", requestId.c_str());
    prdm.reset();

    // An unreadable reply leaves an empty object: "Rtrn" alone goes back.
    jsonxx::Object answer;
    answer.parse(reply);
    answer.import("Rtrn", jsonxx::Boolean(ok));
    reply = answer.json();

    // The first matching message record is overwritten, so the caller finds the reply where it put
    // the request.
    for (auto record = job.metaDataListBegin(); record != job.metaDataListEnd(); ++record) {
        if (ofFirstSnap(*record) && record->getMetaDataType() == kRequestMessageType) {
            record->setMetaData(reply);
            return true;
        }
    }
    // Reached when the loop finds no message record to overwrite; the new record carries the same
    // type and snapshot reference that ofFirstSnap looks for.
    SMMetaDataInfo record;
    record.setDbOpMode(static_cast<MMSMDbOpMode>(-1));
    record.setMetaDataId(0);
    record.setMetaDataType(kRequestMessageType);
    record.setRefType(kRefSnap);
    record.setRefId(snapId);
    record.setMetaData(reply);
    job.addMetaData(record, true);
    return true;
}
