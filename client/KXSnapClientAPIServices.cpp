/*
 * Carries out snapshot calls that need little logic of their own: it forwards metadata, clone,
 * array and reservation requests to the media-management client, decides whether a job may span
 * several storage arrays, and turns ASM records into disk records. A forwarded request is logged,
 * refused if its input breaks a rule, and sent once the client object is known to exist; a failed
 * one then leaves the client's error in m_errCode and m_errStr. checkMultiStorage and the
 * discovery stub work instead on the record m_pVolSnapInfo points to, so that has to be set first.
 * Outcomes are returned as booleans, with the detail in the log.
 */
#include "KXSnapClientAPIInternal.h"

#include <climits>
#include <cstdint>
#include <memory>

#include "CRoLibrary.h"
#include "KXMMSnapAPI.h"
#include "KXPI_Production.h"
#include "KXPlatformInfo.h"
#include "KXSnapOSUtil.h"
#include "QLTestCloneInfo.h"
#include "QLVolMountRsrvInfo.h"
#include "SMAppAwareSnapInfo.h"
#include "SMSnapShotInfo.h"
#include "SMVolSnapInfo.h"
#include "client/ClientInternal.h"
#include "mediahandler/KXSnapOSUtilStub.h"

namespace {

constexpr const char* kPellamSection = "~Pellam/";
constexpr long kMultiStorageFlag = 0x80000000L;
constexpr int kAsmVolumeFlag = 0x10000;

bool isAsmApp(int a_appType) { return a_appType == 22 || a_appType == 80; }

} // namespace

int KXSnapClientAPIInternal::getSnapSimMode()
{
    // The setting is read afresh on each call and the result is kept in m_snapSimMode, so the
    // member is only as recent as the last call.
    KXPlatformInfo info;
    int mode = 0;
    // A setting that can't be read counts as 0; the reset also discards anything a failed read may
    // have left in mode.
    if (!info.getRegInt(kPellamSection, "nKXSnapSimulator", &mode))
        mode = 0;
    m_snapSimMode = mode;
    return m_snapSimMode;
}

bool KXSnapClientAPIInternal::discoverVolumeDetailsStub()
{
    // The simulator takes the record by reference, so a missing record has to be caught before the
    // dereference below.
    if (!m_pVolSnapInfo)
        return false;
    KXSnapOSUtilStub simulator;
    // The stub answers with a number; anything other than 0 counts as success.
    return simulator.discoverVolumeDetails(*m_pVolSnapInfo) != 0;
}

// These seven steps have the same signature and the same answer: the record and the snap list stay
// untouched and success is reported.
bool KXSnapClientAPIInternal::upgradeNative80(SMVolSnapInfo&, std::vector<SMSnapShotInfo>&) { return true; }
bool KXSnapClientAPIInternal::upgradeHDS80(SMVolSnapInfo&, std::vector<SMSnapShotInfo>&) { return true; }
bool KXSnapClientAPIInternal::upgradeNetApp80(SMVolSnapInfo&, std::vector<SMSnapShotInfo>&) { return true; }
bool KXSnapClientAPIInternal::upgradeSymmetrix80(SMVolSnapInfo&, std::vector<SMSnapShotInfo>&) { return true; }
bool KXSnapClientAPIInternal::upgradeClariion80(SMVolSnapInfo&, std::vector<SMSnapShotInfo>&) { return true; }
bool KXSnapClientAPIInternal::upgradeEquallogic80(SMVolSnapInfo&, std::vector<SMSnapShotInfo>&) { return true; }
bool KXSnapClientAPIInternal::upgradeXIV80(SMVolSnapInfo&, std::vector<SMSnapShotInfo>&) { return true; }

// Last step of initialize, which has already pointed m_pVolSnapInfo at the job; the pointer is
// dereferenced here without a test. It fails only for several control hosts and several engines
// without support, unless the first engine is 45 or 46. With two control hosts and support off, a
// single engine passes without the flag, while two engines starting with id 12 fail with 60159.
bool KXSnapClientAPIInternal::checkMultiStorage(int a_opType)
{
    const char* function = "KXSnapClientAPIInternal::checkMultiStorage";
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    // This comes before the operation test, so the status is reset even for operations that the
    // check then lets through.
    job.resetStatusAndError(true);
    // Operations 1 to 4 are those for which initialize runs the delete, mount, unmount and revert
    // checks; operation 12 shares the delete checks but passes here.
    if (a_opType < 1 || a_opType > 4)
        return true;
    int engines = job.numOfSnapShotEngine();
    if (engines == 0) {
        KXSCA_LOG(function, 0, "No Information about Engines, Bypassing Multi-Storage Check");
        return true;
    }
    KXPlatformInfo info;
    int setting = 0;
    if (!info.getRegInt(kPellamSection, "nEnableMultiStorageSnap", &setting))
        setting = 0;
    KXSCA_LOG(function, 0, "MultiStorage is %s.", setting ? "enabled" : "disabled");
    // One control host means a single array, so neither the setting nor the engine's support
    // matters from here on.
    if (job.numOfControlHost() <= 1) {
        KXSCA_LOG(function, 1, "Not a Multi-Storage Job");
        return true;
    }
    // Only the value 1 switches the feature on. The engines are asked second, so with the setting
    // off that call is not made.
    bool supported = setting == 1 && job.checkMultiStorageEngineSupport() == 1;
    if (supported) {
        KXSCA_LOG(function, 0, engines == 1
                                   ? "Multi-Array Job :  Engine has Multi-Storage support - Setting Flag"
                                   : "Multi-Engine Job :  Engine has Multi-Storage support - Setting Flag");
        // Or-ing keeps the extended flags the caller has already set on the job.
        job.setSnapActionFlagsEx(job.getSnapActionFlagsEx() | kMultiStorageFlag);
        return true;
    }
    // From here on support is missing or switched off. A single engine still goes ahead, just
    // without the flag, whereas several engines are refused below unless the exception applies.
    if (engines == 1) {
        KXSCA_LOG(function, 0,
                  "Multi-Array Job :  Engine does not have Multi-Storage support or MultiStorage is Disabled - "
                  "Bypassing");
        return true;
    }
    // Only the first engine in the list decides the exception. The list can't be empty here,
    // because a count of 0 returned early.
    int firstEngine = job.snapEngineListBegin()->getSnapShotEngineId();
    if (firstEngine == 45 || firstEngine == 46) {
        KXSCA_LOG(function, 0, "Multi-Engine Job :  VPLEX - Bypassing");
        return true;
    }
    KXSCA_LOG(function, 0,
              "Multi-Engine Job :  Engine does not have Multi-Storage support or MultiStorage is Disabled- Failing");
    // The code is set twice on purpose: once for this object and once, with status -1, for the job
    // record that callers read afterwards.
    setErrorCode(60159, nullptr);
    setStatusAndErrorCode(-1, 60159);
    return false;
}

// Shared tail of the forwarded requests. The request is an argument of this call, so it has
// finished before the body runs and the client's error still belongs to it. The format must take
// exactly a number and then a string, in that order. On success m_errCode and m_errStr are left
// alone, so they mean something only after a false result.
bool KXSnapClientAPIInternal::takeRequestResult(bool a_ok, const char* a_function, const char* a_failureFormat)
{
    if (!a_ok) {
        m_errCode = m_pMMSnapAPI->getErrCodeAndString(m_errStr);
        KXSCA_LOG(a_function, -1, a_failureFormat, m_errCode, m_errStr.c_str());
    }
    return a_ok;
}

// Makes sure the media-management client exists for a service request.
#define KXSCA_NEED_CLIENT(a_function)                                                                       \
    if (!checkKXMMSnapAPIObject()) {                                                                        \
        KXSCA_LOG(a_function, -1, "Failed to check KXMMSnapAPI Object. Err [%d:%s].", m_errCode, m_errStr.c_str()); \
        ok = false;                                                                                         \
    } else

bool KXSnapClientAPIInternal::getMetaDataUsingSnapJobCopy(int64_t a_jobId, int a_copyId, int a_metaDataType,
                                                          int a_refType, std::list<std::string>& a_texts)
{
    const char* function = "KXSnapClientAPIInternal::getMetaDataUsingSnapJobCopy";
    KXSCA_LOG(function, 0, "Request for fetching metadata for JobId[%ld] CopyId[%d] MetaDataType[%d] RefType[%d]",
              static_cast<long>(a_jobId), a_copyId, a_metaDataType, a_refType);
    // Emptied before anything can fail, so entries from an earlier call never pass for results of
    // this one, even when the client is missing.
    a_texts.clear();
    bool ok = true;
    // The macro ends in an else, so the single statement after it runs only when the client object
    // exists. It also assigns to a local named ok, which each function using it must declare
    // first.
    KXSCA_NEED_CLIENT(function)
    ok = takeRequestResult(
        m_pMMSnapAPI->getMetaDataUsingSnapJobCopy(a_jobId, a_copyId, a_metaDataType, a_refType, a_texts), function,
        "Failed to fetch metadata. Err [%d:%s].");
    KXSCA_LOG(function, 0, "Request for fetching metadata %s.", ok ? "Succeeded" : "Failed");
    return ok;
}

bool KXSnapClientAPIInternal::getMetaDataUsingCloneJob(int64_t a_cloneJobId, int a_metaDataType, int a_refType,
                                                       std::list<std::string>& a_texts)
{
    const char* function = "KXSnapClientAPIInternal::getMetaDataUsingCloneJob";
    // The cast to long serves the log format only; the request below carries the full 64-bit job
    // id.
    KXSCA_LOG(function, 0, "Request for fetching metadata for Clone JobId[%ld] MetaDataType[%d] RefType[%d]",
              static_cast<long>(a_cloneJobId), a_metaDataType, a_refType);
    // Same rule as in the snap-job variant: the caller's list is emptied first, whatever happens
    // next.
    a_texts.clear();
    bool ok = true;
    KXSCA_NEED_CLIENT(function)
    ok = takeRequestResult(m_pMMSnapAPI->getMetaDataUsingCloneJob(a_cloneJobId, a_metaDataType, a_refType, a_texts),
                           function, "Failed to fetch metadata. Err [%d:%s].");
    KXSCA_LOG(function, 0, "Request for fetching metadata %s.", ok ? "Succeeded" : "Failed");
    return ok;
}

bool KXSnapClientAPIInternal::convertTestCloneToPermanentClone(int64_t a_cloneJobId)
{
    const char* function = "KXSnapClientAPIInternal::convertTestCloneToPermanentClone";
    KXSCA_LOG(function, 0, "Request for converting test clone to permanent clone for Clone JobId[%ld]",
              static_cast<long>(a_cloneJobId));
    bool ok = true;
    // When the client object is missing, the macro sets ok to false and the request is skipped, so
    // the closing log line still reports the failure.
    KXSCA_NEED_CLIENT(function)
    ok = takeRequestResult(m_pMMSnapAPI->convertTestCloneToPermanentClone(a_cloneJobId), function,
                           "Failed to convert test clone to permanent clone. Err [%d:%s].");
    KXSCA_LOG(function, 0, "Request for converting test clone to permanent clone %s.", ok ? "Succeeded" : "Failed");
    return ok;
}

bool KXSnapClientAPIInternal::addTestCloneDetails(std::vector<QLTestCloneInfo>& a_list, int a_flags)
{
    const char* function = "KXSnapClientAPIInternal::addTestCloneDetails";
    KXSCA_LOG(function, 2, "Inputs to %s. Test Clone Count [%zu], Flags[%d]", function, a_list.size(), a_flags);
    bool ok = true;
    // An empty list is refused locally, before the client object is even looked for, so no empty
    // request goes out.
    if (a_list.empty()) {
        KXSCA_LOG(function, -1, "Test Clone List to add is empty. Cannot add Test Clone details.");
        ok = false;
    } else {
        KXSCA_NEED_CLIENT(function)
        ok = takeRequestResult(m_pMMSnapAPI->addTestCloneDetailsReq(a_list, a_flags), function,
                               "Failed to add Test Clone Details. Err [%d:%s].");
    }
    KXSCA_LOG(function, 0, "Request for adding Test Clone Information %s.", ok ? "Succeeded" : "Failed");
    return ok;
}

bool KXSnapClientAPIInternal::updateArrayClientId(int a_arrayNum, const std::string& a_arrayName, int a_clientId)
{
    const char* function = "KXSnapClientAPIInternal::updateArrayClientId";
    KXSCA_LOG(function, 0, "Request for updating array [ %s ] num [ %d ] with client id [ %d ]", a_arrayName.c_str(),
              a_arrayNum, a_clientId);
    bool ok = true;
    KXSCA_NEED_CLIENT(function)
    {
        ok = m_pMMSnapAPI->updateArrayClientId(a_arrayNum, a_arrayName, a_clientId);
        // Written out instead of using takeRequestResult because this message also names the
        // array, its number and the client id, while the helper passes just the code and the text
        // to its format.
        if (!ok) {
            m_errCode = m_pMMSnapAPI->getErrCodeAndString(m_errStr);
            KXSCA_LOG(function, -1,
                      "Failed to update array [ %s ] num [ %d ] with client id [ %d ]. Error [%d:%s].",
                      a_arrayName.c_str(), a_arrayNum, a_clientId, m_errCode, m_errStr.c_str());
        }
    }
    KXSCA_LOG(function, 0, "Request for updating array [ %s ] num [ %d ] with client id [ %d ] %s.",
              a_arrayName.c_str(), a_arrayNum, a_clientId, ok ? "Succeeded" : "Failed");
    return ok;
}

bool KXSnapClientAPIInternal::extendSnapVolumeMountList(std::vector<QLVolMountRsrvInfo>& a_list, int64_t a_flags)
{
    const char* function = "KXSnapClientAPIInternal::extendSnapVolumeMountList";
    KXSCA_LOG(function, 2, "Inputs to %s. Volumes to Extend Reservation [%zu] Flags[%ld]", function, a_list.size(),
              static_cast<long>(a_flags));
    bool ok = true;
    if (a_list.empty()) {
        KXSCA_LOG(function, -1, "No Volumes to Extend. Failed to extend reservation.");
        ok = false;
    } else if (a_flags < INT32_MIN || a_flags > INT32_MAX) {
        // The request carries 32-bit flags: a value that does not fit is refused, not cut.
        KXSCA_LOG(function, -1, "Invalid flags[%ld]. Cannot extend volume mount reservation.",
                  static_cast<long>(a_flags));
        // For example 0x80000000, which is 2147483648, is one above INT32_MAX and ends here, while
        // -1 is in range and goes through.
        ok = false;
    } else {
        // The range test above is what makes the narrowing cast in this request lossless, so it
        // must stay ahead of it.
        KXSCA_NEED_CLIENT(function)
        ok = takeRequestResult(m_pMMSnapAPI->extendSnapVolumeMountList(a_list, static_cast<int>(a_flags)), function,
                               "Failed to extend reservation. Err [%d:%s].");
    }
    if (!ok)
        KXSCA_LOG(function, -1, "Snap Mount extend failed.");
    return ok;
}

// Extends all volumes of one record by building a reservation entry for each and handing the list
// to extendSnapVolumeMountList. Each entry gets the same interval and the record's job id. Flags
// are not examined here, since the list call checks their range.
bool KXSnapClientAPIInternal::extendSnapVolumeMount(SMVolSnapInfo& a_record, int64_t a_flags,
                                                    int64_t a_expiryInterval)
{
    const char* function = "KXSnapClientAPIInternal::extendSnapVolumeMount";
    KXSCA_LOG(function, 2, "Inputs to %s. Flags[%ld], pExpiryInterval[%ld]", function, static_cast<long>(a_flags),
              static_cast<long>(a_expiryInterval));
    // The reservation field is unsigned 32-bit: a value that does not fit is refused, not cut.
    if (a_expiryInterval < 0 || a_expiryInterval > static_cast<int64_t>(UINT32_MAX)) {
        // 4294967295 is the largest interval accepted; 4294967296 would become 0 in the cast
        // further down. Zero itself is allowed.
        KXSCA_LOG(function, -1, "Invalid expiry interval[%ld]. Cannot extend volume mount reservation.",
                  static_cast<long>(a_expiryInterval));
        return false;
    }
    std::vector<QLVolMountRsrvInfo> list;
    list.reserve(a_record.numOfVolume());
    for (auto it = a_record.volumeListBegin(); it != a_record.volumeListEnd(); ++it) {
        QLVolMountRsrvInfo entry;
        entry.setVolumeId(it->getSMVolumeId());
        entry.setMountVolumeId(it->getMountVolumeId());
        entry.setExpiryInterval(static_cast<uint32_t>(a_expiryInterval));
        // The mount job comes from the record and not from m_jobId, which may belong to another
        // operation handled by this object.
        entry.setMountJobId(a_record.getJobId());
        list.push_back(entry);
    }
    // A record without volumes yields an empty list, which the called function refuses, so no
    // separate test is needed here.
    return extendSnapVolumeMountList(list, a_flags);
}

// Both values must be present before a detach request is sent: a proxy VM GUID that is not empty
// and an index id other than 0. The first one missing ends the check, so only that one is logged.
bool KXSnapClientAPIInternal::checkProcessDetachVMDiskParams(SMAppAwareSnapInfo& a_request)
{
    const char* function = "KXSnapClientAPIInternal::checkProcessDetachVMDiskParams";
    if (a_request.getMountVMGuid().empty()) {
        KXSCA_LOG(function, -1, "Invalid Proxy VM GUID");
        return false;
    }
    if (a_request.getParetIndexAFId() == 0) {
        KXSCA_LOG(function, -1, "Invalid ParetIndexAFId");
        return false;
    }
    return true;
}

bool KXSnapClientAPIInternal::processDetachVMDisk(SMAppAwareSnapInfo& a_request)
{
    const char* function = "KXSnapClientAPIInternal::processDetachVMDisk";
    KXSCA_LOG(function, 0, "Request for processDetachVMDisk");
    bool ok = true;
    // Parameters are tested before the client object, so a bad request is turned down without
    // needing the client.
    if (!checkProcessDetachVMDiskParams(a_request)) {
        KXSCA_LOG(function, -1, "Invalid Parameters. Err [%d:%s].", m_errCode, m_errStr.c_str());
        ok = false;
    } else {
        KXSCA_NEED_CLIENT(function)
        {
            ok = takeRequestResult(m_pMMSnapAPI->processDetachVMDisk(a_request), function,
                                   "Failed to processDetachVMDisk. Err [%d:%s]. ");
            // The flags are read after the call because the request object is passed to the client
            // as it is, so the log shows their state once the call is over.
            if (ok)
                KXSCA_LOG(function, 0, "SMAppAwareSnapInfo.flags[%d].", a_request.getFlags());
        }
    }
    KXSCA_LOG(function, 0, "Request for processDetachVMDisk %s.", ok ? "Succeeded" : "Failed");
    return ok;
}

bool KXSnapClientAPIInternal::doVSALiveMount(SMVolSnapInfo& a_record)
{
    // A live mount is a test-clone mount: flags, checks, events and error reporting all happen in
    // createTestCloneEnvs, and this adds only its own log line.
    bool ok = createTestCloneEnvs(a_record);
    KXSCA_LOG("KXSnapClientAPIInternal::doVSALiveMount", 0, "Request for doVSALiveMount %s. Status [%d].",
              ok ? "Succeeded" : "Failed", a_record.getStatus());
    return ok;
}

bool KXSnapClientAPIInternal::doVSALiveUnmount(SMVolSnapInfo& a_record)
{
    // Counterpart of doVSALiveMount. Note that deleteTestCloneEnvs overwrites the record's snap
    // action flags, so a caller that needs the old ones must save them.
    bool ok = deleteTestCloneEnvs(a_record);
    KXSCA_LOG("KXSnapClientAPIInternal::doVSALiveUnmount", 0, "Request for doVSALiveUnmount %s. Status [%d].",
              ok ? "Succeeded" : "Failed", a_record.getStatus());
    return ok;
}

// Common body of the two public conversions below; a_disk picks which utility call does the work.
// False can mean that the record has no ASM volume, that no utility object was available, or that
// the conversion failed, so a caller can't tell these apart from the result alone.
bool KXSnapClientAPIInternal::asmConversion(const char* a_function, const SMVolSnapInfo& a_asmRecord,
                                            SMVolSnapInfo& a_diskRecord, bool a_disk)
{
    int appType = a_asmRecord.getAppTypeId();
    if (!isAsmApp(appType))
        return false;
    EvDebug(m_event).DebugJob(0, a_function, m_jobId, "APP TYPE ID:[%d]", appType);
    bool anyAsm = false;
    // One flagged volume is enough, and the loop stops at the first. A record without volumes
    // leaves anyAsm false and is not converted.
    for (auto it = a_asmRecord.volumeListBegin(); !anyAsm && it != a_asmRecord.volumeListEnd(); ++it)
        anyAsm = (it->getVolumeFlags() & kAsmVolumeFlag) != 0;
    if (!anyAsm)
        return false;
    if (a_disk)
        KXSCA_LOG(a_function, 3, "CREATING ASM INSTANCE");
    // The factory keeps a pointer to the record it is given but only reads it here.
    std::unique_ptr<KXSnapOSUtil> util(KXSnapOSUtil::getInstance(appType, a_asmRecord.getSnapShotEngineId(),
                                                                 const_cast<SMVolSnapInfo*>(&a_asmRecord)));
    // The utility is owned by the unique_ptr and dies on return, before the caller's record can go
    // away, so the pointer it keeps never dangles.
    if (!util)
        return false;
    return a_disk ? util->GetDiskVolSnapForASMVolSnap(a_asmRecord, a_diskRecord)
                  : util->CloneASMVolSnapForBlockEngine(a_asmRecord, a_diskRecord);
}

bool KXSnapClientAPIInternal::GetDiskVolSnapForASMVolSnap(const SMVolSnapInfo& a_asmRecord,
                                                          SMVolSnapInfo& a_diskRecord)
{
    return asmConversion("KXSnapClientAPIInternal::GetDiskVolSnapForASMVolSnap", a_asmRecord, a_diskRecord, true);
}

bool KXSnapClientAPIInternal::CloneASMVolSnapForBlockEngine(const SMVolSnapInfo& a_asmRecord,
                                                            SMVolSnapInfo& a_diskRecord)
{
    return asmConversion("KXSnapClientAPIInternal::CloneASMVolSnapForBlockEngine", a_asmRecord, a_diskRecord, false);
}

bool KXSnapClientAPIInternal::getSnapMountPath(std::string& a_folder)
{
    KXPI_Production production;
    // Registers the mount folder together with a library and the name of a cleanup routine. The
    // folder is handed back through a_folder, replacing what it held.
    a_folder = production.RegisterProductionDataMount("SnapVolumeMounts",
                                                      CRoLibrary::GetLibraryNameForName("KXSnapHandler"),
                                                      "CleanupSnapMounts");
    return true;
}
