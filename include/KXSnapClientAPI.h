/*
 * Offers the snapshot operations of a client as one class, plus six C-linkage functions for single
 * job phases. Most operations take a volume-snapshot record that carries the request in and the
 * outcome back. The class itself holds only a pointer to an internal object and an event, so
 * callers compile without the internal class. Operations without a record leave their error on the
 * object, where getErrCode and getErrCodeAndStr read it.
 */
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "EvEvent.h"
#include "FileInfo_t.h"
#include "KXPrePostSnapCmd.h"
#include "KxSnapExport.h"

class KXSnapClientAPIInternal;
class QLTestCloneInfo;
class QLVolMountRsrvInfo;
class SMAppAwareSnapInfo;
class SMSnapShotInfo;
class SMVolSnapInfo;

// The client snapshot interface: one object per caller, serving one request
// at a time on the caller's thread. Every operation returns true on success
// and leaves status, error code and text on the caller's record; the
// object keeps the error of its last failure (getErrCode, getErrCodeAndStr).
class KXSNAP_API KXSnapClientAPI {
public:
    KXSnapClientAPI();
    ~KXSnapClientAPI();
    // Copying is barred because m_pInternal is a raw pointer: a member-wise copy would leave two
    // facades with the same internal object.
    KXSnapClientAPI(const KXSnapClientAPI&) = delete;
    KXSnapClientAPI& operator=(const KXSnapClientAPI&) = delete;

    bool init();

    bool prepareVolumeSnaps(SMVolSnapInfo& a_record);
    bool discoverVolumeDetails(SMVolSnapInfo& a_record);
    bool preCreateVolumeSnaps(SMVolSnapInfo& a_record);
    bool createVolumeSnaps(SMVolSnapInfo& a_record);
    bool postCreateVolumeSnaps(SMVolSnapInfo& a_record);
    bool reconVolumes(SMVolSnapInfo& a_record);
    bool mountVolumes(SMVolSnapInfo& a_record);
    bool unmountVolumes(SMVolSnapInfo& a_record);
    bool deleteVolumeSnaps(SMVolSnapInfo& a_record);
    bool revertVolumeSnaps(SMVolSnapInfo& a_record);
    bool revertFiles(SMVolSnapInfo& a_record, std::list<FileInfo_t>& a_files);
    bool updateVolumeSnaps(SMVolSnapInfo& a_record);
    bool getVolumeSnaps(SMVolSnapInfo& a_record);
    bool upgradeVolumeSnaps(SMVolSnapInfo& a_record, std::vector<SMSnapShotInfo>& a_snaps);
    bool setJPR(SMVolSnapInfo& a_record);
    bool postInfoEvent(SMVolSnapInfo& a_record);
    bool createTestCloneEnvs(SMVolSnapInfo& a_record);
    bool deleteTestCloneEnvs(SMVolSnapInfo& a_record);
    // The four ints select the environments and only the record is filled. Source client comes
    // before target client, and the compiler will not notice if they are exchanged.
    bool getTestCloneEnvs(int a_instance, int a_appId, int a_sourceClientId, int a_targetClientId,
                          SMVolSnapInfo& a_record);
    int runPrePostSnapTask(unsigned long a_subclientId, KXPrePostSnapCmdPhase a_phase, int a_snapStatus,
                           KXBkpLevel a_backupLevel, int a_jobId);
    // Holds the last failure, so a code found here does not prove that the latest call failed;
    // test that call's result first.
    int getErrCode();
    int getErrCodeAndStr(std::string& a_text);
    bool prepareRemoteSnaps(SMVolSnapInfo& a_record);
    bool createRemoteSnaps(SMVolSnapInfo& a_record);
    bool deleteRemoteSnaps(SMVolSnapInfo& a_record);
    // The command's exit code and error text come back through the references, apart from the
    // return value, so a caller has to look at both.
    int runPrePostSnapTaskOnProxy(KXPrePostSnapCmdPhase a_phase, const std::string& a_command, int& a_exitCode,
                                  std::string& a_errStr, const std::string& a_user, const std::string& a_domain,
                                  const std::string& a_password, int a_impersonationLevel);
    int decryptPassword(const std::string& a_encrypted, std::string& a_plain);
    bool processDetachVMDisk(SMAppAwareSnapInfo& a_request);
    bool runOfflineReplication(SMVolSnapInfo& a_record);
    bool extendSnapVolumeMount(SMVolSnapInfo& a_record, const long& a_flags, const long& a_expiryInterval);
    bool extendSnapVolumeMountList(std::vector<QLVolMountRsrvInfo>& a_list, const long& a_flags);
    bool doVSALiveMount(SMVolSnapInfo& a_record);
    bool doVSALiveUnmount(SMVolSnapInfo& a_record);
    // The ASM record is const and only the disk record can be filled, so the caller's source stays
    // as it was.
    bool GetDiskVolSnapForASMVolSnap(const SMVolSnapInfo& a_asmRecord, SMVolSnapInfo& a_diskRecord);
    bool CloneASMVolSnapForBlockEngine(const SMVolSnapInfo& a_asmRecord, SMVolSnapInfo& a_diskRecord);
    // There is no record to carry an error; after false, ask getErrCodeAndStr. For the reference
    // type, the predicates in KXSOUtil.h use 1 for a volume and 2 for a snapshot.
    bool getMetaDataUsingSnapJobCopy(const long& a_jobId, const int& a_copyId, const int& a_metaDataType,
                                     const int& a_refType, std::vector<std::string>& a_texts);
    bool getMetaDataUsingCloneJob(const long& a_cloneJobId, const int& a_metaDataType, const int& a_refType,
                                  std::vector<std::string>& a_texts);
    bool convertTestCloneToPermanentClone(const long& a_cloneJobId);
    bool addTestCloneDetails(const std::vector<QLTestCloneInfo>& a_list, int a_flags);
    bool updateArrayClientId(int a_arrayNum, const std::string& a_arrayName, int a_clientId);
    bool getSnapMountPath(std::string& a_folder);

private:
    KXSnapClientAPIInternal* m_pInternal;
    // Held by value, which is why EvEvent.h is included while the record classes are only
    // forward-declared.
    EvEvent m_event;
};

// One job phase each, on a facade that lives for the call. No exception
// leaves them: a failure that throws is put on the record (status -1, code
// and text) and gives false.
extern "C" {
// As the facade ends with the call, getErrCode is out of reach afterwards: read the error from the
// record. Nothing kept in the facade reaches the next phase either, so pass the same record on. C
// linkage leaves the names unmangled and rules out overloads among them.
KXSNAP_API bool KXSnapClientAPI_PrepareVolumeSnaps(SMVolSnapInfo& a_record);
KXSNAP_API bool KXSnapClientAPI_PreCreateVolumeSnaps(SMVolSnapInfo& a_record);
KXSNAP_API bool KXSnapClientAPI_CreateVolumeSnaps(SMVolSnapInfo& a_record);
KXSNAP_API bool KXSnapClientAPI_PostCreateVolumeSnaps(SMVolSnapInfo& a_record);
KXSNAP_API bool KXSnapClientAPI_DeleteVolumeSnaps(SMVolSnapInfo& a_record);
// Spelt with a small u, unlike its neighbours; a look-up of the symbol by name has to match that.
KXSNAP_API bool KXSnapClientAPI_unmountVolumes(SMVolSnapInfo& a_record);
}
