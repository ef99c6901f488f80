/*
 * Forwards the calls of the snapshot client interface to a KXSnapClientAPIInternal object that
 * each facade creates and deletes, and offers some of the phases as C functions. Member calls hand
 * over the caller's record by reference and return the inner result unchanged, and exceptions pass
 * through them. The C functions go through runForC, which builds a facade for one phase and turns
 * an exception into a failure on the record. Since that facade is gone when the C call returns,
 * whatever a later phase needs has to be in the record.
 */
#include "KXSnapClientAPI.h"

#include <exception>
#include <new>

#include "KXSnapClientAPIInternal.h"
#include "QLTestCloneInfo.h"
#include "QLVolMountRsrvInfo.h"
#include "SMAppAwareSnapInfo.h"
#include "SMSnapShotInfo.h"
#include "SMVolSnapInfo.h"
#include "client/ClientInternal.h"

// The pointer is null before init runs, so it has a defined value while the inner object is being
// created.
KXSnapClientAPI::KXSnapClientAPI() : m_pInternal(nullptr) { init(); }

KXSnapClientAPI::~KXSnapClientAPI()
{
    // Deleting a null pointer does nothing, so this also holds for a facade whose inner object
    // could not be allocated.
    delete m_pInternal;
    m_pInternal = nullptr;
}

bool KXSnapClientAPI::init()
{
    // The nothrow form gives null when there is no memory for the object, and the result below
    // reports that. An exception thrown by the inner constructor itself still reaches the caller.
    m_pInternal = new (std::nothrow) KXSnapClientAPIInternal();
    return m_pInternal != nullptr;
}

bool KXSnapClientAPI::prepareVolumeSnaps(SMVolSnapInfo& a_record) { return m_pInternal->prepareVolumeSnaps(a_record); }
bool KXSnapClientAPI::discoverVolumeDetails(SMVolSnapInfo& a_record)
{
    return m_pInternal->discoverVolumeDetails(a_record);
}
bool KXSnapClientAPI::preCreateVolumeSnaps(SMVolSnapInfo& a_record)
{
    return m_pInternal->preCreateVolumeSnaps(a_record);
}
bool KXSnapClientAPI::createVolumeSnaps(SMVolSnapInfo& a_record) { return m_pInternal->createVolumeSnaps(a_record); }
bool KXSnapClientAPI::postCreateVolumeSnaps(SMVolSnapInfo& a_record)
{
    return m_pInternal->postCreateVolumeSnaps(a_record);
}
bool KXSnapClientAPI::reconVolumes(SMVolSnapInfo& a_record) { return m_pInternal->reconVolumes(a_record); }
bool KXSnapClientAPI::mountVolumes(SMVolSnapInfo& a_record) { return m_pInternal->mountVolumes(a_record); }
bool KXSnapClientAPI::unmountVolumes(SMVolSnapInfo& a_record) { return m_pInternal->unmountVolumes(a_record); }
bool KXSnapClientAPI::deleteVolumeSnaps(SMVolSnapInfo& a_record) { return m_pInternal->deleteVolumeSnaps(a_record); }
bool KXSnapClientAPI::revertVolumeSnaps(SMVolSnapInfo& a_record) { return m_pInternal->revertVolumeSnaps(a_record); }
// Record and file list both go in by reference, so changes the inner call makes to either are seen
// by the caller.
bool KXSnapClientAPI::revertFiles(SMVolSnapInfo& a_record, std::list<FileInfo_t>& a_files)
{
    return m_pInternal->revertFiles(a_record, a_files);
}
bool KXSnapClientAPI::updateVolumeSnaps(SMVolSnapInfo& a_record) { return m_pInternal->updateVolumeSnaps(a_record); }
bool KXSnapClientAPI::getVolumeSnaps(SMVolSnapInfo& a_record) { return m_pInternal->getVolumeSnaps(a_record); }
bool KXSnapClientAPI::upgradeVolumeSnaps(SMVolSnapInfo& a_record, std::vector<SMSnapShotInfo>& a_snaps)
{
    return m_pInternal->upgradeVolumeSnaps(a_record, a_snaps);
}
bool KXSnapClientAPI::setJPR(SMVolSnapInfo& a_record) { return m_pInternal->setJPR(a_record); }
bool KXSnapClientAPI::postInfoEvent(SMVolSnapInfo& a_record) { return m_pInternal->postInfoEvent(a_record); }
bool KXSnapClientAPI::createTestCloneEnvs(SMVolSnapInfo& a_record)
{
    return m_pInternal->createTestCloneEnvs(a_record);
}
bool KXSnapClientAPI::deleteTestCloneEnvs(SMVolSnapInfo& a_record)
{
    return m_pInternal->deleteTestCloneEnvs(a_record);
}
bool KXSnapClientAPI::getTestCloneEnvs(int a_instance, int a_appId, int a_sourceClientId, int a_targetClientId,
                                       SMVolSnapInfo& a_record)
{
    return m_pInternal->getTestCloneEnvs(a_instance, a_appId, a_sourceClientId, a_targetClientId, a_record);
}
// Returns the inner int as it is, unlike the bool operations around it; do not test it as if true
// meant success.
int KXSnapClientAPI::runPrePostSnapTask(unsigned long a_subclientId, KXPrePostSnapCmdPhase a_phase, int a_snapStatus,
                                        KXBkpLevel a_backupLevel, int a_jobId)
{
    return m_pInternal->runPrePostSnapTask(a_subclientId, a_phase, a_snapStatus, a_backupLevel, a_jobId);
}
// Two results come back besides the return value: a_exitCode and a_errStr are handed on by
// reference for the inner call to fill.
int KXSnapClientAPI::runPrePostSnapTaskOnProxy(KXPrePostSnapCmdPhase a_phase, const std::string& a_command,
                                               int& a_exitCode, std::string& a_errStr, const std::string& a_user,
                                               const std::string& a_domain, const std::string& a_password,
                                               int a_impersonationLevel)
{
    return m_pInternal->runPrePostSnapTaskOnProxy(a_phase, a_command, a_exitCode, a_errStr, a_user, a_domain,
                                                  a_password, a_impersonationLevel);
}
// The plain text leaves through a_plain, and the returned int is the inner call's result, not a
// length or a flag made here.
int KXSnapClientAPI::decryptPassword(const std::string& a_encrypted, std::string& a_plain)
{
    return m_pInternal->decryptPassword(a_encrypted, a_plain);
}
// The code is held by the inner object, so it must be asked of the same facade that ran the
// operation. After one of the C functions that facade no longer exists, and the record is the
// place to look.
int KXSnapClientAPI::getErrCode() { return m_pInternal->getErrCode(); }
int KXSnapClientAPI::getErrCodeAndStr(std::string& a_text) { return m_pInternal->getErrCodeAndStr(a_text); }
bool KXSnapClientAPI::prepareRemoteSnaps(SMVolSnapInfo& a_record) { return m_pInternal->prepareRemoteSnaps(a_record); }
bool KXSnapClientAPI::createRemoteSnaps(SMVolSnapInfo& a_record) { return m_pInternal->createRemoteSnaps(a_record); }
bool KXSnapClientAPI::deleteRemoteSnaps(SMVolSnapInfo& a_record) { return m_pInternal->deleteRemoteSnaps(a_record); }
bool KXSnapClientAPI::processDetachVMDisk(SMAppAwareSnapInfo& a_request)
{
    return m_pInternal->processDetachVMDisk(a_request);
}
bool KXSnapClientAPI::runOfflineReplication(SMVolSnapInfo& a_record)
{
    return m_pInternal->runOfflineReplication(a_record);
}
bool KXSnapClientAPI::extendSnapVolumeMount(SMVolSnapInfo& a_record, const long& a_flags, const long& a_expiryInterval)
{
    return m_pInternal->extendSnapVolumeMount(a_record, a_flags, a_expiryInterval);
}
bool KXSnapClientAPI::extendSnapVolumeMountList(std::vector<QLVolMountRsrvInfo>& a_list, const long& a_flags)
{
    return m_pInternal->extendSnapVolumeMountList(a_list, a_flags);
}
bool KXSnapClientAPI::doVSALiveMount(SMVolSnapInfo& a_record) { return m_pInternal->doVSALiveMount(a_record); }
bool KXSnapClientAPI::doVSALiveUnmount(SMVolSnapInfo& a_record) { return m_pInternal->doVSALiveUnmount(a_record); }
// The source record is const and only a_diskRecord can be changed through this call.
bool KXSnapClientAPI::GetDiskVolSnapForASMVolSnap(const SMVolSnapInfo& a_asmRecord, SMVolSnapInfo& a_diskRecord)
{
    return m_pInternal->GetDiskVolSnapForASMVolSnap(a_asmRecord, a_diskRecord);
}
bool KXSnapClientAPI::CloneASMVolSnapForBlockEngine(const SMVolSnapInfo& a_asmRecord, SMVolSnapInfo& a_diskRecord)
{
    return m_pInternal->CloneASMVolSnapForBlockEngine(a_asmRecord, a_diskRecord);
}
// Bridges the caller's vector to the std::list that the inner call takes. Existing entries are
// copied in first, so an inner call that appends "b" to a vector holding "a" leaves "a", "b".
bool KXSnapClientAPI::getMetaDataUsingSnapJobCopy(const long& a_jobId, const int& a_copyId, const int& a_metaDataType,
                                                  const int& a_refType, std::vector<std::string>& a_texts)
{
    std::list<std::string> texts(a_texts.begin(), a_texts.end());
    bool ok = m_pInternal->getMetaDataUsingSnapJobCopy(a_jobId, a_copyId, a_metaDataType, a_refType, texts);
    // Runs whether or not the call succeeded, so a failed query can still change a_texts. If the
    // inner call throws, this line is not reached and the vector stays as it was.
    a_texts.assign(texts.begin(), texts.end());
    return ok;
}
// Uses the same copy to a list and back as getMetaDataUsingSnapJobCopy, with a clone job as the
// key instead of a job and copy pair.
bool KXSnapClientAPI::getMetaDataUsingCloneJob(const long& a_cloneJobId, const int& a_metaDataType,
                                               const int& a_refType, std::vector<std::string>& a_texts)
{
    std::list<std::string> texts(a_texts.begin(), a_texts.end());
    bool ok = m_pInternal->getMetaDataUsingCloneJob(a_cloneJobId, a_metaDataType, a_refType, texts);
    a_texts.assign(texts.begin(), texts.end());
    return ok;
}
bool KXSnapClientAPI::convertTestCloneToPermanentClone(const long& a_cloneJobId)
{
    return m_pInternal->convertTestCloneToPermanentClone(a_cloneJobId);
}
bool KXSnapClientAPI::addTestCloneDetails(const std::vector<QLTestCloneInfo>& a_list, int a_flags)
{
    // The inner call works on a copy because the caller's list is const. Changes made to the
    // entries there are dropped when this method returns.
    std::vector<QLTestCloneInfo> list(a_list);
    return m_pInternal->addTestCloneDetails(list, a_flags);
}
bool KXSnapClientAPI::updateArrayClientId(int a_arrayNum, const std::string& a_arrayName, int a_clientId)
{
    return m_pInternal->updateArrayClientId(a_arrayNum, a_arrayName, a_clientId);
}
bool KXSnapClientAPI::getSnapMountPath(std::string& a_folder) { return m_pInternal->getSnapMountPath(a_folder); }

namespace {

// Runs one phase on a facade of its own; whatever it throws becomes a
// failure on the record, since a C caller cannot catch it.
template <typename Phase>
bool runForC(SMVolSnapInfo& a_record, Phase a_phase)
{
    // Kept as the text for a thrown object that is not a std::exception, since the catch-all below
    // cannot ask it for one.
    const char* detail = "Unknown exception";
    // Declared outside the try because detail points into it after the handler has ended, when the
    // exception and its own text may be gone.
    std::string what;
    try {
        // Built inside the try, so an exception while creating the inner object is caught as well.
        // The facade is destroyed before a handler runs.
        KXSnapClientAPI api;
        // A phase that returns false without throwing is passed on as it is; status -1 and code
        // 60100 are written only after an exception.
        return a_phase(api);
    } catch (const std::exception& error) {
        what = error.what();
        detail = what.c_str();
    } catch (...) {
    }
    try {
        // Status and code come before the text, because building the text allocates memory and may
        // throw. The record then still shows a failure.
        a_record.setStatus(-1);
        a_record.setErrorCode(60100);
        // An exception saying "disk gone" gives the catalogue text of 60100 followed by "
        // Error[disk gone]".
        a_record.setErrorString(kxscaCatalogueText(60100) + " Error[" + detail + "]");
    } catch (...) {
        // Not even the record could take the failure; the result says it.
    }
    return false;
}

} // namespace

extern "C" {

// The record goes in twice, once for runForC to mark after an exception and once inside the lambda
// for the phase. Both refer to the caller's object, and the lambda does not outlive the call.
bool KXSnapClientAPI_PrepareVolumeSnaps(SMVolSnapInfo& a_record)
{
    return runForC(a_record, [&](KXSnapClientAPI& a_api) { return a_api.prepareVolumeSnaps(a_record); });
}

bool KXSnapClientAPI_PreCreateVolumeSnaps(SMVolSnapInfo& a_record)
{
    return runForC(a_record, [&](KXSnapClientAPI& a_api) { return a_api.preCreateVolumeSnaps(a_record); });
}

bool KXSnapClientAPI_CreateVolumeSnaps(SMVolSnapInfo& a_record)
{
    return runForC(a_record, [&](KXSnapClientAPI& a_api) { return a_api.createVolumeSnaps(a_record); });
}

// Runs in a different facade from the create call before it, so members of that earlier inner
// object, error code included, are not available here.
bool KXSnapClientAPI_PostCreateVolumeSnaps(SMVolSnapInfo& a_record)
{
    return runForC(a_record, [&](KXSnapClientAPI& a_api) { return a_api.postCreateVolumeSnaps(a_record); });
}

bool KXSnapClientAPI_DeleteVolumeSnaps(SMVolSnapInfo& a_record)
{
    return runForC(a_record, [&](KXSnapClientAPI& a_api) { return a_api.deleteVolumeSnaps(a_record); });
}

// The lower-case "unmount" is part of the exported symbol. With C linkage callers bind to this
// exact spelling, so changing it breaks them.
bool KXSnapClientAPI_unmountVolumes(SMVolSnapInfo& a_record)
{
    return runForC(a_record, [&](KXSnapClientAPI& a_api) { return a_api.unmountVolumes(a_record); });
}

} // extern "C"
