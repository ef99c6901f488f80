#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "CRoString.h"
#include "EvDebug.h"
#include "EvEvent.h"
#include "virt/PRDMMountIndex.h"

class KXSnapEngine;
class KXSnapOSUtil;
class KXSnapOSUtilVMware;
class PRDMMountDevices;
class SMVolSnapInfo;

// Both ends of the physical-RDM road around one job record, for one call.
// In a VMware guest the Linux device layer hands it HBA discovery, the
// device list and the bus refresh (guest constructor); on a proxy host the
// media-side handler runs the guest's forwarded requests through it (proxy
// constructor). All state lives in the job record's metadata.
class KXSnapPRDMHandler {
public:
    KXSnapPRDMHandler(KXSnapOSUtil* a_osUtil, SMVolSnapInfo* a_job, bool a_proxySide);
    KXSnapPRDMHandler(KXSnapOSUtil* a_osUtil, SMVolSnapInfo* a_job, KXSnapEngine* a_engine, bool a_proxySide);
    virtual ~KXSnapPRDMHandler();
    KXSnapPRDMHandler(const KXSnapPRDMHandler&) = delete;
    KXSnapPRDMHandler& operator=(const KXSnapPRDMHandler&) = delete;

    void init();
    bool getSnapEngineInstanceClientLocal();
    // The VM's BIOS UUID, looked up once per process.
    bool getCurrentVmUUID(std::string& a_uuid);
    // Tests: the next look-up asks the VM-identity library again.
    static void resetVmUUIDCacheForTest();

    // The physical-RDM state record and the snapshots' mount records.
    bool saveInfoToPRDMMetadata(const std::string& a_key, const std::string& a_value);
    bool getPRDMVcInfoFromMetadata(std::string& a_vcName, std::string& a_user, std::string& a_password,
                                   std::string& a_vmUuid, std::string& a_esxHost, std::vector<CRoString>& a_proxies);
    bool getESXRefreshBusInfoFromPRDMMetadata(std::string& a_targets, std::string& a_devices);
    bool getDeviceListFromPRDMMetadata(std::string& a_deviceList, std::string& a_targets, std::string& a_devices);
    bool performPostPRDMMountOperations(std::list<std::string>& a_hbas, std::list<std::string>& a_devices);
    bool saveDiskNameInMntMetadata(const std::string& a_lun, const std::string& a_diskName);

    // Proxy-side device operations.
    bool preparePRDMMountDevices(int a_mode, PRDMMountDevices& a_devices);
    bool resetPRDMMountMetadata(PRDMMountDevices& a_devices);
    bool getDeviceListForRDMInternal(const std::string& a_vcenter, const std::string& a_listType,
                                     const std::string& a_delimiter, std::string& a_deviceList);
    bool doRefreshBusOnESXForPRDM(const std::string& a_vcenter, const std::string& a_hbas,
                                  const std::string& a_refreshDevices);
    bool checkForNewlyMappedDevices(const std::string& a_oldList, const std::string& a_newList,
                                    const std::string& a_delimiter);
    bool saveSCSIControllersForRefresh();
    bool getCachedSCSIControllers(std::vector<int>& a_controllers);

    // The three proxy requests: request text in, reply text out.
    bool performDetectHbaListForRDM(const std::string& a_request, std::string& a_reply);
    bool performGetDeviceListForRDM(const std::string& a_request, std::string& a_reply);
    bool performRefreshSysBusForRDM(const std::string& a_request, std::string& a_reply);

    // The guest roads.
    bool getHbaInfoFromESXForPRDM(short a_hbaSize, short a_flagSize, short a_count, std::vector<std::string>& a_hbas,
                                  std::vector<bool>& a_iscsi);
    bool getDeviceListFromESXForPRDM(const std::string& a_listType, char a_delimiter, bool& a_mapped,
                                     std::list<std::string>& a_hbas, std::list<std::string>& a_devices);
    bool refreshBusForPRDM(const char** a_targets, const char** a_deletes, std::list<std::string>& a_hbas,
                           std::list<std::string>& a_devices);
    bool doLocalBusRefreshForRDM();
    bool executeOnRemoteSnapHandler(const std::vector<CRoString>& a_proxies, const std::string& a_requestId,
                                    const std::string& a_request, std::string& a_reply);

private:
    struct VCenterInfo;
    bool readState(const char* a_function, std::string& a_state);
    bool commonPreparation(const char* a_function, VCenterInfo& a_info);
    bool sendRequest(const char* a_function, const VCenterInfo& a_info, const char* a_requestId,
                     const std::string& a_request, std::string* a_reply);
    bool vmwareUtility(const char* a_function);
    int retryIntervalSeconds();
    void waitBeforeRetry(int a_seconds);
    PRDMMountIndex& mountIndex();

    KXSnapOSUtil* m_pOSUtil = nullptr;
    KXSnapOSUtilVMware* m_pLocalOSUtil = nullptr;
    KXSnapEngine* m_pSnapEngine = nullptr;
    SMVolSnapInfo* m_pVolSnapInfo = nullptr;
    EvDebug m_oDebug;
    EvEvent m_oEvent;
    long m_lJobId = 0;
    bool m_bProxySide = false;
    int m_nErrCode = 0;
    std::string m_sErrStr;
    // The LUN of each snapshot's mount record, built when first needed and
    // dropped whenever mount records are added or removed.
    std::unique_ptr<PRDMMountIndex> m_mountIndex;
};
