#pragma once

#include <list>
#include <string>

#include "ASMSnapAPI.h"
#include "ASMTypes.h"
#include "EvEvent.h"
#include "InitASM.h"
#include "KXSOASM.h"
#include "KXSnapOSUtil.h"
#include "KxSnapExport.h"
#include "SMVolSnapInfo.h"

// The OS utility of Oracle ASM disk groups. A volume with flag 0x10000
// stands for a whole disk group ("+" and its name). Device-level calls go to
// an inner host utility built per call; the job-level operations turn disk
// groups into their member disks and call the ASM library.
class KXSNAP_API KXSnapOSUtilASM : public KXSnapOSUtil {
public:
    KXSnapOSUtilASM();
    ~KXSnapOSUtilASM() override;

    bool refreshBus(const char* a_arg1, const char** a_arg2, const char** a_arg3) override;
    int getDeviceList(const char* a_arg1, const char* a_arg2, char a_separator, int a_length,
                      char* a_buffer) override;
    KXSO::DeviceInfo getDeviceInfo(const char* a_arg1, const char* a_device) override;
    bool detectHBAlist(const char* a_arg1, const char* a_arg2, char* a_hbaList, short& a_hbaLength,
                       char* a_wwnList, short& a_wwnLength, short& a_count) override;
    bool detectHBA(const char* a_arg1, const char* a_arg2, char* a_buffer, short& a_length, bool& a_found) override;
    bool getiSCSIInitiatorNodeName(const char* a_name, char* a_buffer, short& a_length) override;
    bool ConvertCharToBlockDevice(const char* a_device, char* a_out) override;
    bool ConvertBlockToCharDevice(const char* a_device, char* a_out) override;
    int CheckDiskStatus(const char* a_device) override;
    bool getSCSIInterfaceListv2(const std::string& a_arg1, const std::string& a_arg2,
                                std::vector<std::string>& a_list1, std::vector<std::string>& a_list2) override;
    bool getDeviceListv2(const std::string& a_arg1, const std::string& a_arg2,
                         std::vector<std::string>& a_devices) override;
    bool discoverVolumeDetails(SMVolSnapInfo& a_job) override;
    bool mountVolumes(SMVolSnapInfo& a_job) override;
    bool unmountVolumes(SMVolSnapInfo& a_job) override;
    bool prepareRevert(SMVolSnapInfo& a_job) override;
    bool finishRevert(SMVolSnapInfo& a_job) override;
    bool CheckMountPath(SMVolSnapInfo& a_job) override;
    bool cleanupAppForTestEnv(SMVolSnapInfo& a_job) override;
    bool scanASMDisks(SMVolSnapInfo& a_job) override;
    CRoError getVolumeInfo(SMVolumeInfo& a_volume, std::list<std::string>& a_devices,
                           std::vector<SMMetaDataInfo>& a_metaData,
                           std::vector<SMMetaDataInfo>::iterator& a_position) override;
    CRoError removeDevice(SMSnapInfo& a_snap) override;
    CRoError mountVolumes(SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                          std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData) override;
    CRoError unmountVolumes(SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                            std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData) override;

    struct FrameOperation;
    // The working state of one job-level call, released before it returns.
    struct FrameState {
        const FrameOperation* operation = nullptr;
        CRoError result;
        InitASM params;
        std::list<ASMDiskGroup> groups;   // one per ASM volume, in job order
        ASMSnapUtil* handle = nullptr;
        SMVolSnapInfo working;            // operation mode 1: hardware only
        std::list<int> otherVolumeIds;    // volumes without flag 0x10000
        bool skip = false;                // snapshot to tape: no ASM set-up
    };
    // What tells the five job-level operations apart in the frame.
    struct FrameOperation {
        const char* function;      // full signature text, for logs and exceptions
        const char* dumpPrefix;    // level-7 dump of the job; null: none
        int errorCode;
        bool copyJob;              // the working record starts as a copy of the job
        bool mountHostClient;      // the parameters of the mount host, else of the source client
        bool prefixedText;         // a KxException's text is stored with the log prefix
        bool unknownText;          // any other exception stores the "unknown exception" text
        const char* doneTitle;     // title of the job's dump after success; null: none
        void (KXSnapOSUtilASM::*body)(SMVolSnapInfo& a_job, FrameState& a_state);
        OSLVM_OPERATION_ operation; // what the loader is asked to do (not discovery)
        bool tapeCheck;            // a native snapshot-to-tape job skips the ASM set-up
        bool localClient;          // a first volume without mount host asks for this host's client
    };

protected:
    // The frame of discovery, mount, unmount, prepare and finish revert.
    bool runFrame(SMVolSnapInfo& a_job, const FrameOperation& a_operation);

    EvEvent m_oEvent;

    // Bodies of the job-level operations.
    void discoverBody(SMVolSnapInfo& a_job, FrameState& a_state);
    // Mount, unmount, prepare and finish revert: the job goes to the loader.
    void loadBody(SMVolSnapInfo& a_job, FrameState& a_state);

private:
    static const FrameOperation s_discover;
    static const FrameOperation s_mount;
    static const FrameOperation s_unmount;
    static const FrameOperation s_prepareRevert;
    static const FrameOperation s_finishRevert;

    void releaseHandle(FrameState& a_state);
    uint32_t frameClientId(const SMVolumeInfo& a_first, const FrameOperation& a_operation) const;
    // The inner host utility of the stored job record; null without one.
    KXSnapOSUtil* innerUtility() const;
};
