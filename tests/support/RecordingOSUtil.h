/*
 * Plays the host-specific side of KXSnapOSUtil in tests: a test fills the answer maps and the two
 * mount functions, runs an operation of the base class, then reads the call lists. The overrides
 * that record do so before they look up their answer, so a call that fails is in the list too.
 * Order is kept within one list but not between lists. Nothing here clears them, so a second
 * operation on the same object adds to what the first left.
 */
#pragma once

#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FXErrorUtil.h"
#include "KXSnapOSUtil.h"
#include "KxProcessCache.h"
#include "SMVolSnapInfo.h"

// A host variant that records every call the generic base makes of it and
// answers from a script, so that the job-level operations can be tested
// without a host.
class RecordingOSUtil : public KXSnapOSUtil {
public:
    // What one group mount or unmount call received.
    struct GroupCall {
        // Filled before the answer runs, so what the answer then does to the lists does not show
        // here.
        SMMetaDataInfo group;
        std::vector<int> volumeIds;
        std::vector<int> snapIds;
        std::vector<int> metaDataIds;
    };
    // a_call counts from 0, separately for mounts and unmounts: after two mounts the first unmount
    // is still call 0. The lists are the caller's own, so an answer can change what the base sees
    // next.
    typedef std::function<CRoError(int a_call, SMMetaDataInfo&, std::vector<SMVolumeInfo>&,
                                   std::vector<SMSnapInfo>&, std::vector<SMMetaDataInfo>&)>
        GroupAnswer;

    // What getVolumeInfo answers for one volume.
    struct VolumeAnswer {
        std::vector<std::string> devices;
        std::vector<SMMetaDataInfo> newMetaData;   // appended to the list handed over
        // Counts within newMetaData, not within the whole list, and must be below its size, as
        // nothing checks it.
        int designate = -1;                         // index into newMetaData, or -1
        // Meant for an empty newMetaData: adding records can move the list's storage, and an
        // iterator kept from before would then no longer be valid.
        bool keepPosition = false;                  // leaves the position handed over as it was
        MMSMRemoteOpStatus remoteState = SM_ROS_BEGIN;
        CRoError error;
    };
    // What getDevPartitionInfo answers for one device.
    struct PartitionAnswer {
        std::string disk;
        std::string partition;
        CRoError error;
    };

    // A failure carrying a product code, as a variant reports one.
    static CRoError failure(int a_code, const char* a_text)
    {
        // The text goes in as an argument of "%s", not as the format, so a percent sign in it
        // stays as written.
        return FXErrorUtil::ErrorMM(FXCodeLocation("RecordingOSUtil", "answer", 0), a_code, "%s", a_text);
    }

    std::set<int> groupingTypes;
    // Default answers: mount marks every volume mounted; unmount succeeds.
    GroupAnswer onMount = [](int, SMMetaDataInfo&, std::vector<SMVolumeInfo>& a_volumes, std::vector<SMSnapInfo>&,
                             std::vector<SMMetaDataInfo>&) {
        // An answer that replaces this one has to set the status itself, since mountVolumes() adds
        // nothing of its own.
        for (SMVolumeInfo& volume : a_volumes)
            volume.setMountStatus(59);
        return CRoError::Success();
    };
    GroupAnswer onUnmount = [](int, SMMetaDataInfo&, std::vector<SMVolumeInfo>&, std::vector<SMSnapInfo>&,
                               std::vector<SMMetaDataInfo>&) { return CRoError::Success(); };
    std::map<int, VolumeAnswer> volumeAnswers;             // by volume id
    std::map<std::string, PartitionAnswer> partitionAnswers;   // by device; none: not a partition
    std::map<int, CRoError> removeAnswers;                 // by snapshot id; none: success
    std::map<int, CRoError> multiHostAnswers;              // by volume id
    std::vector<SMMetaDataInfo> multiHostMetaData;         // added by every multi-host preparation

    std::vector<GroupCall> mounts;
    std::vector<GroupCall> unmounts;
    // Grows in step with cacheDefaults: entry i of both comes from the same getVolumeInfo() call.
    std::vector<int> volumeInfoCalls;          // volume ids
    std::vector<std::string> partitionCalls;   // devices
    std::vector<int> removeCalls;              // snapshot ids
    std::vector<int> multiHostCalls;           // volume ids
    // The command cache's defaults while the variant ran.
    std::vector<std::pair<long, std::string>> cacheDefaults;

    bool isGroupingMetaDataType(int a_type, SMVolSnapInfo&) override { return groupingTypes.count(a_type) != 0; }

    using KXSnapOSUtil::mountVolumes;
    using KXSnapOSUtil::unmountVolumes;
    // Overriding one overload hides the base's others of the same name; the using declarations
    // above keep those callable through this class.
    CRoError mountVolumes(SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                          std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData) override
    {
        mounts.push_back(record(a_group, a_volumes, a_snaps, a_metaData));
        return onMount(static_cast<int>(mounts.size()) - 1, a_group, a_volumes, a_snaps, a_metaData);
    }
    CRoError unmountVolumes(SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                            std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData) override
    {
        unmounts.push_back(record(a_group, a_volumes, a_snaps, a_metaData));
        return onUnmount(static_cast<int>(unmounts.size()) - 1, a_group, a_volumes, a_snaps, a_metaData);
    }

    CRoError getVolumeInfo(SMVolumeInfo& a_volume, std::list<std::string>& a_devices,
                           std::vector<SMMetaDataInfo>& a_metaData,
                           std::vector<SMMetaDataInfo>::iterator& a_position) override
    {
        volumeInfoCalls.push_back(a_volume.getSMVolumeId());
        // Read during the call, because a look after the operation would miss defaults set only
        // while it ran.
        cacheDefaults.emplace_back(KxProcessCache::getDefaultExpireSecs(), KxProcessCache::getDefaultMapTag());
        // A volume without an entry gets a default one here: no devices, no new records, and the
        // position at the list's end.
        const VolumeAnswer& answer = volumeAnswers[a_volume.getSMVolumeId()];
        // Set ahead of the error check, so a failing answer still reports its state, while
        // devices, records and position stay as handed over.
        a_volume.setRemoteOpStatus(answer.remoteState);
        if (answer.error.IsError())
            return answer.error;
        a_devices.assign(answer.devices.begin(), answer.devices.end());
        // Taken before the insert, and the position worked out after it, since the insert may
        // invalidate older iterators. With 2 records handed over, 3 new ones and designate 1, the
        // position is index 2 + 1 = 3.
        const size_t first = a_metaData.size();
        a_metaData.insert(a_metaData.end(), answer.newMetaData.begin(), answer.newMetaData.end());
        if (!answer.keepPosition)
            a_position = answer.designate >= 0 ? a_metaData.begin() + static_cast<long>(first) + answer.designate
                                               : a_metaData.end();
        return CRoError::Success();
    }
    CRoError getDevPartitionInfo(const std::string& a_device, std::string& a_disk, std::string& a_partition) override
    {
        partitionCalls.push_back(a_device);
        auto it = partitionAnswers.find(a_device);
        // Success with both outputs untouched is how a device that is no partition is told from a
        // failure.
        if (it == partitionAnswers.end())
            return CRoError::Success();
        if (it->second.error.IsError())
            return it->second.error;
        a_disk = it->second.disk;
        a_partition = it->second.partition;
        return CRoError::Success();
    }
    CRoError preapreVolumeForMultiHostSnap(SMVolumeInfo& a_volume, SMMetaDataInfo&,
                                           std::vector<SMMetaDataInfo>& a_metaData) override
    {
        multiHostCalls.push_back(a_volume.getSMVolumeId());
        auto it = multiHostAnswers.find(a_volume.getSMVolumeId());
        if (it != multiHostAnswers.end())
            return it->second;
        // Assigns, so records already in the list are replaced, by none where multiHostMetaData is
        // empty. A volume with an entry in multiHostAnswers returned earlier, its list untouched
        // even if that entry is a success.
        a_metaData = multiHostMetaData;
        return CRoError::Success();
    }
    CRoError removeDevice(SMSnapInfo& a_snap) override
    {
        removeCalls.push_back(a_snap.getSMSnapId());
        auto it = removeAnswers.find(a_snap.getSMSnapId());
        return it == removeAnswers.end() ? CRoError::Success() : it->second;
    }

    // Host operations these tests never reach.
    bool refreshBus(const char*, const char**, const char**) override { return false; }
    int getDeviceList(const char*, const char*, char, int, char*) override { return -1; }
    KXSO::DeviceInfo getDeviceInfo(const char*, const char*) override
    {
        KXSO::DeviceInfo info;
        // Gives the caller zeros instead of indeterminate values; this holds only while DeviceInfo
        // stays a plain struct that may be cleared bytewise.
        std::memset(&info, 0, sizeof(info));
        return info;
    }
    bool detectHBAlist(const char*, const char*, char*, short&, char*, short&, short&) override { return false; }
    bool detectHBA(const char*, const char*, char*, short&, bool&) override { return false; }
    bool getiSCSIInitiatorNodeName(const char*, char*, short&) override { return false; }
    int CheckDiskStatus(const char*) override { return 0; }

private:
    // Keeps ids in list order, so a test can compare them with plain vectors of int; an empty list
    // gives an empty vector.
    static GroupCall record(const SMMetaDataInfo& a_group, const std::vector<SMVolumeInfo>& a_volumes,
                            const std::vector<SMSnapInfo>& a_snaps, const std::vector<SMMetaDataInfo>& a_metaData)
    {
        GroupCall call;
        call.group = a_group;
        for (const SMVolumeInfo& volume : a_volumes)
            call.volumeIds.push_back(volume.getSMVolumeId());
        for (const SMSnapInfo& snap : a_snaps)
            call.snapIds.push_back(snap.getSMSnapId());
        for (const SMMetaDataInfo& record : a_metaData)
            call.metaDataIds.push_back(record.getMetaDataId());
        return call;
    }
};
