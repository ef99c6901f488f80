/*
 * Finds, for one volume of a job, the device behind its path, its size, its mount options and the
 * devices to be snapped. getVolumeInfo settles the path, looks it up as a device node or in the
 * mount table, has UNIXLVInfo build a metadata record, and lets processMountOptions add the
 * devices of a separate log. discoverVolumeDetails keeps one set of records in m_discoveryRecords
 * while a job runs, and getVolumeInfo uses it when present. The log helpers read and replace the
 * log value in the option text, which is how a device name there becomes an id.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "ComparePath.h"
#include "FXErrorUtil.h"
#include "KXSnapOSUtilUNIX.h"
#include "KxException.h"
#include "SMSnapInfo.h"
#include "SMVolSnapInfo.h"
#include "SMVolumeInfo.h"
#include "platform/devices/DeviceNodes.h"
#include "records/PasswordMask.h"
#include "unix/KXSnapUNIXUtil.h"
#include "unix/UNIXDiscovery.h"
#include "unix/UNIXHostData.h"
#include "unix/UNIXLVInfo.h"
#include "unix/VRHSMMntTab.h"

namespace {

constexpr const char* kSource = "KXSnapOSUtilUNIXDiscover";
constexpr const char* kFunction = "KXSnapOSUtilUNIX::getVolumeInfo";
constexpr int kNotMountPath = 60612;
constexpr int kFailedVolume = 47;
constexpr int kLvmMetaData = 2;
constexpr int kHostData = 10;
constexpr int kLogPVs = 23;
constexpr int kRefVolume = 1;
constexpr int kRefSnap = 2;
constexpr int kFlagCharDevice = 0x1;
constexpr int kFlagBlockDevice = 0x2;
constexpr int kFlagPlainDevice = 0x4;
constexpr int kFlagBlockLevel = 0x4000;
constexpr long kFlagExNasExport = 0x80000000L;

// Where the options proper begin: after "<type>:" when the text starts
// with a file-system type (a ":" before any "," or "=").
size_t optionsStart(const std::string& a_options)
{
    const size_t colon = a_options.find(':');
    // With no separator find_first_of gives npos, which is larger than any colon position. So
    // "ext4:rw" gives 5, while "rw,ctx=a:b" gives 0 because its colon belongs to an option's
    // value.
    if (colon == std::string::npos || colon > a_options.find_first_of(",="))
        return 0;
    return colon + 1;
}

// The value of the option whose key is exactly "log": its start and length.
std::optional<std::pair<size_t, size_t>> logOption(const std::string& a_options)
{
    size_t at = optionsStart(a_options);
    // The last option sets end to the text's size, so the next start is size + 1 and the loop
    // stops before compare() could throw for a start past the end.
    while (at <= a_options.size()) {
        size_t end = a_options.find(',', at);
        if (end == std::string::npos)
            end = a_options.size();
        // Comparing at the first character of each option keeps a longer key that merely ends in
        // the same text from matching.
        if (a_options.compare(at, KXSnapOSUtilUNIX::LOGDEVICE.size(), KXSnapOSUtilUNIX::LOGDEVICE) == 0 &&
            at + KXSnapOSUtilUNIX::LOGDEVICE.size() <= end) {
            const size_t value = at + KXSnapOSUtilUNIX::LOGDEVICE.size();
            return std::make_pair(value, end - value);
        }
        at = end + 1;
    }
    return std::nullopt;
}

bool isHostData(const SMMetaDataInfo& a_record, int a_volumeId)
{
    return a_record.getRefType() == kRefVolume && a_record.getRefId() == a_volumeId &&
           a_record.getMetaDataType() == kHostData;
}

std::string masked(const std::string& a_text) { return kxMaskOptionPasswords(a_text); }

} // namespace

std::string getLogDeviceName(const std::string& a_mountOptions)
{
    auto option = logOption(a_mountOptions);
    if (!option)
        return std::string();
    const std::string value = a_mountOptions.substr(option->first, option->second);
    // What LOGDEVICE_INLINE has beyond LOGDEVICE is the value for a log kept inside the file
    // system. It is compared without regard to case and gives the same empty answer as a missing
    // log option, so callers need one test for "no separate log device".
    const std::string inlineValue = KXSnapOSUtilUNIX::LOGDEVICE_INLINE.substr(KXSnapOSUtilUNIX::LOGDEVICE.size());
    if (value.size() == inlineValue.size() && _strnicmp(value.c_str(), inlineValue.c_str(), value.size()) == 0)
        return std::string();
    return value;
}

// Swaps the value alone and keeps the type prefix, the key and the other options:
// "xfs:rw,log=/dev/sdb1,noatime" with "/dev/sdc1" becomes "xfs:rw,log=/dev/sdc1,noatime". Text
// without a log option comes back unchanged.
std::string replaceLogDeviceName(const std::string& a_mountOptions, const std::string& a_device)
{
    auto option = logOption(a_mountOptions);
    if (!option)
        return a_mountOptions;
    std::string out = a_mountOptions;
    out.replace(option->first, option->second, a_device);
    return out;
}

// Sets a_path in both cases. The result tells where it came from: true for the SourcePath of the
// first host data record that refers to the volume, false for the volume's own source path.
bool getVolumePath(const SMVolumeInfo& a_volume, std::string& a_path,
                   std::vector<SMMetaDataInfo>::const_iterator a_first,
                   std::vector<SMMetaDataInfo>::const_iterator a_last)
{
    const int volumeId = a_volume.getSMVolumeId();
    for (auto record = a_first; record != a_last; ++record) {
        if (!isHostData(*record, volumeId))
            continue;
        // The record behind the iterator is const, so UNIXHostData is given a copy to work on.
        SMMetaDataInfo copy = *record;
        a_path = UNIXHostData(copy).get("SourcePath");
        return true;
    }
    a_path = a_volume.getSourcePath();
    return false;
}

bool KXSnapOSUtilUNIX::discoverVolumeDetails(SMVolSnapInfo& a_job)
{
    // The job's group records are read once for all its volumes.
    m_discoveryRecords.reset(new DiscoveryRecords);
    // Clears the shared records on every way out, also when the base class throws. Otherwise a
    // later getVolumeInfo outside a job would read records that belong to this one.
    struct Drop {
        std::unique_ptr<DiscoveryRecords>& records;
        ~Drop() { records.reset(); }
    } drop{m_discoveryRecords};
    return KXSnapOSUtil::discoverVolumeDetails(a_job);
}

// On success the error is empty and a_position points to the volume's group record in a_metaData,
// or is end() when there is no such record. A KxException thrown inside the try block is turned
// into a returned error and noted on the volume, so one bad volume need not end the caller's walk.
CRoError KXSnapOSUtilUNIX::getVolumeInfo(SMVolumeInfo& a_volume, std::list<std::string>& a_devices,
                                         std::vector<SMMetaDataInfo>& a_metaData,
                                         std::vector<SMMetaDataInfo>::iterator& a_position)
{
    std::string path = a_volume.getSourcePath();
    // Read once and kept for the whole call, because the parent search and the mount look-up both
    // walk it and the second keeps a pointer into it.
    const std::vector<VRHSMMntTab::Entry> table = VRHSMMntTab().getAll();

    // For such an export the reserve field carries the path to use. It is emptied once read, so a
    // second call for the same volume falls back to the source path.
    if ((a_volume.getVolumeFlagsEx() & kFlagExNasExport) && !a_volume.getReserveFieldStr().empty()) {
        path = a_volume.getReserveFieldStr();
        m_oDebug.DebugLvl(kFunction, 3, m_jobId, "Using source path [%s] for NAS NFS export snap", path.c_str());
        a_volume.setReserveFieldStr("");
    }

    // Both parts must be set for this case. If no mount folder holds the relative path, path keeps
    // the value it had before the walk.
    const std::string relative = a_volume.getRepRelativePath();
    if (!a_volume.getRepBasePath().empty() && !relative.empty()) {
        // The deepest mount folder that holds the relative path is the one
        // its data lies on.
        size_t depth = 0;
        bool matched = false;
        for (const VRHSMMntTab::Entry& entry : table) {
            m_oDebug.DebugLvl(kFunction, 2, m_jobId, "entry %s", entry.dir.c_str());
            const int relation = ComparePath::Check(entry.dir.c_str(), relative.c_str());
            if (relation != ComparePath::kSame && relation != ComparePath::kBelow)
                continue;
            // Depth counts the root and each folder: "/" gives 1, "/data" and "/data/" give 2,
            // "/data/x" gives 3. The added 1 makes up for a missing trailing slash, except at the
            // root, which already ends in one.
            const size_t parts = static_cast<size_t>(std::count(entry.dir.begin(), entry.dir.end(), '/')) +
                                 (entry.dir.size() > 1 && entry.dir.back() != '/' ? 1 : 0);
            // Equal depth replaces the earlier choice, because a later mount on the same folder
            // hides the one before it.
            if (!matched || parts >= depth) {
                m_oDebug.DebugLvl(kFunction, 2, m_jobId, "entry %s is parent for %s", entry.dir.c_str(),
                                  relative.c_str());
                path = entry.dir;
                depth = parts;
                matched = true;
            }
        }
        // Trailing slashes go, but the size test keeps the root as "/" instead of an empty path.
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        m_oDebug.DebugLvl(kFunction, 0, m_jobId, "The original source path [%s] for DDR Snap set to [%s]",
                          a_volume.getSourcePath().c_str(), path.c_str());
        // The old source path has to be saved before the next call overwrites it.
        a_volume.setOriginalSourcePath(a_volume.getSourcePath());
        a_volume.setSourcePath(path);
    }

    try {
        DebugWaitFor("getVolumeInfo", 0);
        // Assumed complete from the start; the host data branch further down replaces this with
        // SM_ROS_REXEC.
        a_volume.setRemoteOpStatus(SM_ROS_COMPLETE);

        // Outside a discovery of the whole job, the list is looked at for
        // this volume only.
        DiscoveryRecords ownRecords;
        DiscoveryRecords& records = m_discoveryRecords ? *m_discoveryRecords : ownRecords;
        std::optional<size_t> hostData;
        const long hostDataAt = records.hostDataOf(a_metaData, a_volume.getSMVolumeId());
        // A negative index means that the volume has no host data record. When there is one, its
        // SourcePath takes the place of the path chosen above.
        if (hostDataAt >= 0)
            hostData = static_cast<size_t>(hostDataAt);
        if (hostData) {
            path = UNIXHostData(a_metaData[*hostData]).get("SourcePath");
            m_oDebug.DebugLvl(kFunction, 0, m_jobId, "This is host request. Setting source path to '%s'",
                              path.c_str());
        }
        // Host data may yield an empty path, and the error texts should still name something, so
        // they fall back to the volume's source path.
        const std::string reportPath = path.empty() ? a_volume.getSourcePath() : path;

        DeviceNode node;
        // A result of 0 is success and anything else is an errno value. The failure is written to
        // the volume as well as returned.
        if (int e = deviceNodes().status(path, node)) {
            a_volume.setErrorCode(kNotMountPath);
            a_volume.setErrorString("Failed to stat mount path [" + reportPath + "]");
            return FXErrorUtil::ErrorMM(FXCodeLocation(kSource, kFunction, __LINE__), kNotMountPath,
                                        "Failed to stat mount path [%s] errno: %d", reportPath.c_str(), e);
        }

        int flags = a_volume.getVolumeFlags();
        std::string sourceDevice;
        std::string mountOptions = a_volume.getMountOptions();
        // A device node is its own source. Any other path has to be a mount folder and gets its
        // device from the mount table.
        if (node.kind == DeviceNode::Block || node.kind == DeviceNode::Character) {
            if (node.kind == DeviceNode::Block) {
                flags |= kFlagBlockDevice;
                a_volume.setVolumeFlags(flags);
                sourceDevice = path;
            } else {
                flags |= kFlagCharDevice;
                a_volume.setVolumeFlags(flags);
                std::vector<char> block(PATH_MAX + 1, '\0');
                // The source device is kept in its block form, whichever form the path names,
                // since the size query and the metadata builders below work from sourceDevice.
                if (!ConvertCharToBlockDevice(path.c_str(), block.data()))
                    return FXErrorUtil::ErrorMM(FXCodeLocation(kSource, kFunction, __LINE__), kNotMountPath,
                                                "Can't convert path '%s' to block device", path.c_str());
                sourceDevice = block.data();
            }
            a_volume.setSourceDevice(sourceDevice);
            // Owner and mode go to the host data record when the volume has one, and to the volume
            // itself otherwise.
            if (hostData) {
                UNIXHostData data(a_metaData[*hostData]);
                data.set("st_uid", static_cast<unsigned long>(node.uid));
                data.set("st_mode", static_cast<unsigned long>(node.mode));
                data.set("st_gid", static_cast<unsigned long>(node.gid));
            } else {
                a_volume.setUserId(static_cast<int>(node.uid));
                a_volume.setDevMode(static_cast<int>(node.mode));
                a_volume.setGroupId(static_cast<int>(node.gid));
            }
            uint64_t size = 0;
            // A failed query or a size of 0 is not an error; the volume just keeps the size it
            // had. A raw device counts as fully used, hence the same number twice.
            if (deviceNodes().deviceSize(sourceDevice, size) == 0 && size != 0) {
                m_oDebug.DebugLvl(kFunction, 2, m_jobId, "RAW device size is set to %llu",
                                  static_cast<unsigned long long>(size));
                setVolumeSize(a_volume, size, size);
            }
        } else {
            const VRHSMMntTab::Entry* mounted = nullptr;
            for (const VRHSMMntTab::Entry& entry : table) {
                m_oDebug.DebugLvl(kFunction, 2, m_jobId, "Mnttab entry %s", entry.dir.c_str());
                // Of two mounts on one folder the later is the visible one.
                if (ComparePath::Check(path.c_str(), entry.dir.c_str()) == ComparePath::kSame)
                    mounted = &entry;
            }
            if (!mounted) {
                const std::string text = "Path '" + reportPath + "' is not a mount path";
                a_volume.setErrorCode(kNotMountPath);
                a_volume.setErrorString(text);
                return FXErrorUtil::ErrorMM(FXCodeLocation(kSource, kFunction, __LINE__), kNotMountPath, "%s",
                                            text.c_str());
            }
            sourceDevice = getOSMountDevice(mounted->dir, mounted->device);
            std::string options = mounted->options;
            if (flags & kFlagBlockLevel) {
                const std::string log = getLogDeviceName(options);
                // A log device with "vrbd" in its name is put directly under /dev, keeping its
                // last part: "/dev/x/vrbd3" and plain "vrbd3" both become "/dev/vrbd3".
                if (log.find("vrbd") != std::string::npos) {
                    const size_t slash = log.rfind('/');
                    options = replaceLogDeviceName(options, "/dev" + (slash == std::string::npos
                                                                          ? "/" + log
                                                                          : log.substr(slash)));
                }
            }
            // For the root file system the name from the mount table is used as it stands, in
            // place of what getOSMountDevice made of it.
            if (ComparePath::Check("/", mounted->dir.c_str()) == ComparePath::kSame)
                sourceDevice = mounted->device;
            // The type prefix is what optionsStart skips and what the "zfs:" test below looks for.
            mountOptions = mounted->fstype + ":" + options;
            a_volume.setSourceDevice(sourceDevice);
            a_volume.setMountOptions(mountOptions);
            m_oDebug.DebugLvl(kFunction, 0, m_jobId, "Found mount device '%s'. Mount options '%s'.",
                              sourceDevice.c_str(), masked(mountOptions).c_str());
            DeviceSpace space;
            if (deviceNodes().spaceUsage(path, space) == 0) {
                m_oDebug.DebugLvl(kFunction, 2, m_jobId, "Volume size is set to %llu used space to %llu for '%s'",
                                  static_cast<unsigned long long>(space.total),
                                  static_cast<unsigned long long>(space.total - std::min(space.free, space.total)),
                                  path.c_str());
                // The counts are unsigned, so free space is capped at the total before
                // subtracting: a total of 100 with 120 free gives 0 used instead of a huge number.
                setVolumeSize(a_volume, space.total, space.total - std::min(space.free, space.total));
            }
        }

        m_oDebug.DebugLvl(kFunction, 2, m_jobId, "Volume flag is :0x%X", static_cast<unsigned>(flags));
        // A block-level zfs volume goes through constructMetaData even when the plain-device flag
        // is set.
        const bool zfsBlockLevel = (flags & kFlagBlockLevel) && mountOptions.compare(0, 4, "zfs:") == 0;
        std::string guid;
        LVM::VG vg;
        SMMetaDataInfo record;
        if ((flags & kFlagPlainDevice) && !zfsBlockLevel)
            record = UNIXLVInfo::constructNonLVMMetaData(m_jobId, sourceDevice, mountOptions, guid, a_devices);
        else
            record = UNIXLVInfo::constructMetaData(m_jobId, sourceDevice, mountOptions, guid, a_devices, vg,
                                                   a_metaData, m_vgCache, (flags & kFlagBlockLevel) != 0,
                                                   m_vgCacheIndex.get(), &records);
        a_volume.setSourceGUID(guid);

        // An index and not an iterator, because the push_back calls here and in
        // processMountOptions may move the vector's storage.
        std::optional<size_t> group;
        if (!record.getMetaData().empty()) {
            // A group gets one record however many of its volumes are discovered. The look-up goes
            // by group UUID, and the new record is appended only when no earlier one is found, so
            // a second volume of the group shares the first one's record.
            if (record.getMetaDataType() == kLvmMetaData) {
                const long first =
                    records.firstOfGroup(m_jobId, a_metaData, records.uuidOf(m_jobId, record.getMetaData()));
                if (first >= 0)
                    group = static_cast<size_t>(first);
                if (!group) {
                    a_metaData.push_back(record);
                    group = a_metaData.size() - 1;
                }
            } else if (record.getMetaDataType() == kHostData) {
                // The host id must be set before push_back, because that stores a copy of the
                // record. A failure here leaves a_metaData as it was. This branch ends the
                // discovery: the volume takes the host id and the SM_ROS_REXEC status, and its log
                // option is not processed.
                UNIXHostData data(record);
                CRoError error = data.setHostIdByAppId(a_volume.getSourceClientId());
                if (error.IsError())
                    return error.Push(FXCodeLocation(kSource, kFunction, __LINE__));
                a_metaData.push_back(record);
                a_position = a_metaData.end();
                a_volume.setVmHostId(std::atoi(UNIXHostData(a_metaData.back()).get("hostid").c_str()));
                a_volume.setRemoteOpStatus(SM_ROS_REXEC);
                return CRoError();
            } else {
                a_metaData.push_back(record);
            }
        }

        // Runs after the options were stored, since the method reads them from the volume. The
        // group can be moved because nothing below needs it.
        if (!processMountOptions(a_volume, a_devices, a_metaData, record, std::move(vg)))
            return FXErrorUtil::ErrorMM(FXCodeLocation(kSource, kFunction, __LINE__), kNotMountPath,
                                        "Unable process mount options");

        // unique() drops equal neighbours only, so the list has to be sorted first. A disk holding
        // both data and log would otherwise be listed twice.
        a_devices.sort();
        a_devices.unique();
        // Taken after the last push_back, as any earlier iterator could have been made invalid.
        a_position = group ? a_metaData.begin() + static_cast<long>(*group) : a_metaData.end();
        m_oDebug.DebugLvl(kFunction, 2, m_jobId, "Found device name [%s] corresponding to mount point [%s]",
                          sourceDevice.c_str(), a_volume.getSourcePath().c_str());
        m_oDebug.DebugLvl(kFunction, 2, m_jobId, "For volume [%s] these are devices we need to snap",
                          a_volume.getSourcePath().c_str());
        for (const std::string& device : a_devices)
            m_oDebug.DebugLvl(kFunction, 2, m_jobId, " ===== '%s'", device.c_str());
        return CRoError();
    } catch (const KxException& e) {
        KxLogWrite(-1, kFunction, __LINE__, m_jobId, "%d:%s (%s:%d)", e.getErrno(), e.getMessage().c_str(),
                   e.getFile().c_str(), e.getLine());
        a_volume.setErrorCode(e.getErrno());
        a_volume.setErrorString(e.getMessage());
        a_volume.setStatus(kFailedVolume);
        setError(e.getErrno(), e.getMessage());
        return FXErrorUtil::ErrorMM(FXCodeLocation(kSource, kFunction, __LINE__), e.getErrno(), "%s",
                                    e.getMessage().c_str());
    }
}

// Adds the devices of a separate log to the snap and rewrites the log option from a device name to
// an id between "UUID[" and "]DIUU", a form that still holds when device names change and that
// remount reads back. Returns true when there is no separate log, and false when its device cannot
// be resolved, which fails the volume.
bool KXSnapOSUtilUNIX::processMountOptions(SMVolumeInfo& a_volume, std::list<std::string>& a_devices,
                                           std::vector<SMMetaDataInfo>& a_metaData, SMMetaDataInfo& a_record,
                                           LVM::VG a_vg)
{
    static const char* kProcess = "KXSnapOSUtilUNIX::processMountOptions";
    // A group whose LV names a PV it lacks fails the volume (not just this
    // step), so it is raised past the handler below.
    std::string inconsistent;
    try {
        const std::string options = a_volume.getMountOptions();
        std::string lowered = options;
        // The lower-case copy serves the log lines; look-up and replacement use the text as it
        // was, since device names are case-sensitive.
        std::transform(lowered.begin(), lowered.end(), lowered.begin(), _my_tolower);
        const std::string logDevice = getLogDeviceName(options);
        if (logDevice.empty())
            return true;
        m_oDebug.DebugLvl(kProcess, 2, m_jobId, "Log device for volume '%s' is '%s'",
                          a_volume.getSourceDevice().c_str(), logDevice.c_str());
        std::vector<SMSnapInfo> snaps;
        SMVolSnapInfo job;
        UNIXLVInfo info(m_jobId, a_record.getMetaData(), snaps, job);

        // Without a usable group record the log is treated as a plain disk or partition: its id is
        // made of the base device and the serialized partition data, and the log device itself
        // joins the snap list.
        if (!info.IsLVMGood()) {
            KxPartInfo part;
            std::string base;
            CRoError error = UNIXLVInfo::partInfoForDeviceName(m_jobId, logDevice, part, base);
            if (error.IsError()) {
                m_oDebug.DebugLvl(kProcess, -1, m_jobId, "Failed to get partition data for device (%s)",
                                  logDevice.c_str());
                return false;
            }
            const std::string changed =
                replaceLogDeviceName(options, "UUID[" + base + ":" + part.serialize().c_str() + "]DIUU");
            m_oDebug.DebugLvl(kProcess, 2, m_jobId, "Mount option :%s: is changed to :%s:", masked(lowered).c_str(),
                              masked(changed).c_str());
            m_oDebug.DebugLvl(kProcess, 2, m_jobId, "Device :%s: added for sanp", logDevice.c_str());
            a_devices.push_back(logDevice);
            a_volume.setMountOptions(changed);
            return true;
        }

        m_oDebug.DebugLvl(kProcess, 2, m_jobId, "will search for device '%s' in VG. Number of LV in VG is %d",
                          logDevice.c_str(), static_cast<int>(a_vg.lv_map.size()));
        // Stays 0 when the log device has no node, which makes the loop below compare by path
        // instead of by device number.
        uint64_t number = 0;
        DeviceNode node;
        if (int e = deviceNodes().status(logDevice, node)) {
            // A missing node is tolerated, because the name alone may still lead to an LV; other
            // errors end the step.
            if (e != ENOENT) {
                m_oDebug.DebugLvl(kProcess, -1, m_jobId, "failed to stat log device [%s]", logDevice.c_str());
                return false;
            }
            m_oDebug.DebugLvl(kProcess, 2, m_jobId, "Unable stat device name '%s'. Will use name to find LV",
                              logDevice.c_str());
        } else {
            number = node.rdev;
        }

        for (const auto& item : a_vg.lv_map) {
            const LVM::LV& lv = item.second;
            m_oDebug.DebugLvl(kProcess, 2, m_jobId, "log device [%s]", lv.device.c_str());
            bool match = false;
            // Device numbers recognise one LV under different names, such as a /dev/mapper name
            // and a /dev/vg/lv name, where a path comparison would miss it.
            if (number != 0) {
                DeviceNode lvNode;
                if (deviceNodes().status(lv.device, lvNode) != 0) {
                    m_oDebug.DebugLvl(kProcess, -1, m_jobId, "failed to stat path [%s]", lv.device.c_str());
                    continue;
                }
                match = lvNode.rdev == number;
            } else {
                match = ComparePath::Check(logDevice.c_str(), lv.device.c_str()) == ComparePath::kSame;
            }
            if (!match)
                continue;

            m_oDebug.DebugLvl(kProcess, 2, m_jobId, "device [%s] match for [%s]", lv.device.c_str(),
                              logDevice.c_str());
            // The whole PV list is checked before anything is added, so an inconsistent group
            // leaves no half-added log. It is also what allows the later find() result to be used
            // without a test.
            for (const std::string& key : lv.pv_list)
                if (!a_vg.pv_map.count(key) && inconsistent.empty())
                    inconsistent = "Volume group [" + a_vg.name + "] is inconsistent: LV [" + lv.old_uuid +
                                   "] names PV [" + key + "] that the group does not hold";
            if (!inconsistent.empty())
                break;
            // May be null. The devices then still go into a_devices, but no snapshot or PV record
            // is added to a job.
            SMVolSnapInfo* jobRecord = getVolSnapInfo();
            std::string pvList;
            for (const std::string& key : lv.pv_list) {
                auto pv = a_vg.pv_map.find(key);
                if (pv->second.pv_state != LVM::PV_GOOD) {
                    m_oDebug.DebugLvl(kProcess, 2, m_jobId, "Skipping log PV %s with status %d",
                                      pv->second.device.c_str(), pv->second.pv_state);
                    continue;
                }
                a_devices.push_back(pv->second.device);
                if (!jobRecord)
                    continue;
                bool known = false;
                // A device that already has a snapshot in the job gets no second one, for example
                // when data and log share a PV, and its UUID is left out of pvList.
                for (auto snap = jobRecord->snapListBegin(); snap != jobRecord->snapListEnd() && !known; ++snap)
                    known = snap->getSnapSourceDevice() == pv->second.device;
                if (known)
                    continue;
                SMSnapInfo snap;
                snap.setSnapStatus(0);
                snap.setSnapSourceDevice(pv->second.device);
                snap.setErrorCode(0);
                snap.setErrorString("");
                snap.setSnapShotEngineId(jobRecord->getSnapShotEngineId());
                // The id returned by addSnap ties the PV record below to this snapshot, so the
                // snapshot has to be added first.
                const int snapId = jobRecord->addSnap(snap, true);
                m_oDebug.DebugLvl(kProcess, 0, m_jobId, "added device %s", pv->second.device.c_str());
                pvList += "|" + pv->second.old_uuid;
                SMMetaDataInfo pvRecord;
                pvRecord.setMetaDataId(0);
                pvRecord.setMetaDataType(kLogPVs);
                pvRecord.setMetaData(pv->second.old_uuid);
                pvRecord.setRefType(kRefSnap);
                pvRecord.setRefId(snapId);
                jobRecord->addMetaData(pvRecord, true);
            }
            // Each UUID was added with a leading bar, so "|a|b" becomes "a|b".
            if (!pvList.empty())
                pvList.erase(0, 1);
            const std::string changed = replaceLogDeviceName(options, "UUID[" + lv.old_uuid + "]DIUU");
            m_oDebug.DebugLvl(kProcess, 2, m_jobId, "Mount option :%s: is changed to :%s:", masked(lowered).c_str(),
                              masked(changed).c_str());
            a_volume.setMountOptions(changed);
            // Besides the PV records that refer to single snapshots, one record with reference 0
            // lists the UUIDs of the newly added log PVs together.
            SMMetaDataInfo list;
            list.setMetaDataId(0);
            list.setMetaDataType(kLogPVs);
            list.setMetaData(pvList);
            list.setRefType(0);
            list.setRefId(0);
            a_metaData.push_back(list);
            return true;
        }
        // No LV matched. The false result makes getVolumeInfo fail the volume, as its log could
        // not be snapped with it.
        if (inconsistent.empty()) {
            m_oDebug.DebugLvl(kProcess, 2, m_jobId, "Log deivce not found within LVM");
            return false;
        }
    } catch (const KxException& e) {
        m_oDebug.DebugLvl(kProcess, -1, m_jobId, "%d:%s (%s:%d)", e.getErrno(), e.getMessage().c_str(),
                          e.getFile().c_str(), e.getLine());
        return false;
    }
    // Reached only with a text in inconsistent. The handler in getVolumeInfo catches it, stores
    // the text on the volume and marks the volume failed.
    throw KxException(kProcess, inconsistent, __FILE__, __LINE__, -1);
}
