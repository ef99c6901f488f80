/*
 * Translates between device names and partition records, in both directions. partInfoForDeviceName
 * finds the record of a device and the disk it lies on by comparing device numbers, and
 * getDevPartitionInfo hands that out as text. partInfoList turns such text back into records, and
 * deviceNameForPartInfo looks for them on a given disk and returns the names they have there.
 * Where the records carry a marker layout instead of a real one, names are made up from the disk
 * name and a number.
 */
#include <cerrno>
#include <cstring>
#include <vector>

#include "FXErrorUtil.h"
#include "KXSOUtil.h"
#include "KXSnapOSUtilUNIX.h"
#include "KxException.h"
#include "linux/KXSOUtilLinux.h"
#include "platform/devices/DeviceNodes.h"
#include "unix/UNIXHostData.h"
#include "unix/UNIXLVInfo.h"

namespace {

constexpr const char* kSource = "UNIXPartInfo";
constexpr int kDeviceInfoError = 60608;
constexpr int kBusy = 16;
// Stored in layout3 of the records made up in deviceNameForPartInfo; the same value in a wanted
// record selects that branch again.
constexpr uint64_t kSyntheticLayout = 999;
// Gives the partition numbers 0 to 8.
constexpr int kSyntheticCount = 9;

// The record text without the NUL that serialize ends it with.
std::string recordText(const KxPartInfo& a_info) { return a_info.serialize().c_str(); }

// Compares all three layout values, whereas isMissingIn leaves layout3 out.
bool sameLayout(const KxPartInfo& a_left, const KxPartInfo& a_right)
{
    return a_left.layout1 == a_right.layout1 && a_left.layout2 == a_right.layout2 &&
           a_left.layout3 == a_right.layout3;
}

} // namespace

// Treats a record as held when name, layout1 and layout2 agree; number and layout3 are ignored.
// With no held records each one is missing. The comparison is bounded by the field size, so a name
// that fills the field without a NUL is not read past its end.
bool isMissingIn::operator()(const KxPartInfo& a_record) const
{
    for (const KxPartInfo& held : m_records)
        if (std::strncmp(held.dev_name, a_record.dev_name, sizeof(held.dev_name)) == 0 &&
            held.layout1 == a_record.layout1 && held.layout2 == a_record.layout2)
            return false;
    return true;
}

// Makes one record per line and keeps their order.
std::list<KxPartInfo> UNIXLVInfo::partInfoList(const std::string& a_text)
{
    std::vector<std::string> lines;
    Tokenize(a_text, lines, "\n");
    std::list<KxPartInfo> records;
    for (const std::string& line : lines) {
        KxLogWrite(2, "UNIXLVInfo::partInfoList", __LINE__, 0, "partition data [%s]", line.c_str());
        records.push_back(KxPartInfo::deserialize(line.c_str()));
    }
    return records;
}

// Success does not mean that a partition was found: an NFS name, a device without the partition
// interface and a device that no record matches also return no error. a_baseDevice starts as
// a_device and changes only on a match, which is how a caller can tell.
CRoError UNIXLVInfo::partInfoForDeviceName(int64_t a_jobId, const std::string& a_device, KxPartInfo& a_info,
                                           std::string& a_baseDevice)
{
    static const char* kFunction = "UNIXLVInfo::partInfoForDeviceName";
    a_baseDevice = a_device;
    if (NFSConvert::isNFSName(a_device)) {
        a_info.part_number = 0;
        return CRoError();
    }
    CRoError error;
    SP<KxDevice> device = KxDeviceTree::getDevice(a_device.c_str(), &error);
    if (!device) {
        if (!error.IsError())
            error = FXErrorUtil::ErrorMM(FXCodeLocation(kSource, kFunction, __LINE__), kDeviceInfoError,
                                         "No device object for [%s]", a_device.c_str());
        return error.Push(FXCodeLocation(kSource, kFunction, __LINE__));
    }
    KxLogWrite(3, kFunction, __LINE__, a_jobId, "kxDev created for [%s]", device->getName());
    KxDevicePartIface* partitions = device->getInterface<KxDevicePartIface>();
    if (!partitions)
        return CRoError();

    std::string candidate = a_device;
    std::list<KxPartInfo> list;
    // The device is first asked for its own partitions. A negative count is taken to mean that it
    // may itself be a partition, and its parent is asked instead.
    int count = partitions->getPartitions(list, &error, false);
    KxLogWrite(3, kFunction, __LINE__, a_jobId, "nParts:%d", count);
    if (count < 0) {
        KxLogWrite(3, kFunction, __LINE__, a_jobId, "nParts:%d", count);
        // Cleared so that the failure of the first listing is not reported as one of the parent
        // lookup.
        error = CRoError();
        SP<KxDevice> parent = partitions->getParentDevice(&error);
        if (!parent) {
            if (!error.IsError())
                error = FXErrorUtil::ErrorMM(FXCodeLocation(kSource, kFunction, __LINE__), kDeviceInfoError,
                                             "No parent device of [%s]", a_device.c_str());
            return error.Push(FXCodeLocation(kSource, kFunction, __LINE__));
        }
        candidate = parent->getName();
        KxDevicePartIface* parentPartitions = parent->getInterface<KxDevicePartIface>();
        if (!parentPartitions)
            return FXErrorUtil::ErrorMM(FXCodeLocation(kSource, kFunction, __LINE__), kDeviceInfoError,
                                        "KxDevice interface failure. getInterface(KxDevicePartIface) return NULL for [%s]",
                                        parent->getName());
        error = CRoError();
        count = parentPartitions->getPartitions(list, &error, false);
        KxLogWrite(3, kFunction, __LINE__, a_jobId, "parent's device nParts:%d", count);
        // An error is final here even if the count is not negative, because there is no further
        // device to ask.
        if (error.IsError())
            return error.Push(FXCodeLocation(kSource, kFunction, __LINE__));
    }
    // A count that is still negative is also stopped here, before the list is used.
    if (count < 0 || static_cast<size_t>(count) != list.size())
        return FXErrorUtil::ErrorMM(
            FXCodeLocation(kSource, kFunction, __LINE__), kDeviceInfoError,
            "Inconsistent number of partitions return from getPartitions (%d) and number of entries in the partition list (%zu)",
            count, list.size());

    DeviceNode node;
    if (int e = deviceNodes().status(a_device, node))
        return FXErrorUtil::ErrorMM(FXCodeLocation(kSource, kFunction, __LINE__), kDeviceInfoError,
                                    "Failed to stat mount path [%s]. Error %d:%s", a_device.c_str(), e,
                                    std::strerror(e));
    KxLogWrite(3, kFunction, __LINE__, a_jobId, "for device (%s) major:%u minor:%u", a_device.c_str(),
               static_cast<unsigned>(node.major), static_cast<unsigned>(node.minor));
    for (const KxPartInfo& record : list) {
        KxLogWrite(3, kFunction, __LINE__, a_jobId, "partition (%s) major:%d minor:%d", record.dev_name,
                   static_cast<int>(record.major), static_cast<int>(record.minor));
        // Device numbers are compared because one node can be reached under several names. If
        // "/dev/sda1" is 8:1, the record with major 8 and minor 1 is taken and the parent
        // "/dev/sda" becomes the base. The disk itself, 8:0, matches none of its partitions.
        if (record.major == node.major && record.minor == node.minor) {
            a_info = record;
            a_baseDevice = candidate;
            KxLogWrite(3, kFunction, __LINE__, a_jobId, "found partition (%s)(%s) of (%s)", record.dev_name,
                       recordText(record).c_str(), a_baseDevice.c_str());
            return CRoError();
        }
    }
    KxLogWrite(2, kFunction, __LINE__, a_jobId, "Not a partition");
    return CRoError();
}

// For callers that need only the names and not which record each belongs to.
std::list<std::string> UNIXLVInfo::deviceNameForPartInfo(int64_t a_jobId, const std::string& a_device,
                                                         const std::list<KxPartInfo>& a_records, bool a_flag)
{
    std::vector<std::string> matched;
    return deviceNameForPartInfo(a_jobId, a_device, a_records, a_flag, matched);
}

// Returns the names in the order the disk lists them, while a_matched runs parallel to a_records
// and holds an empty string for a record without a match. Finding only some of the records is no
// error, so a caller that needs all of them must check a_matched. Finding none raises an exception
// unless a_records is empty.
std::list<std::string> UNIXLVInfo::deviceNameForPartInfo(int64_t a_jobId, const std::string& a_device,
                                                         const std::list<KxPartInfo>& a_records, bool a_flag,
                                                         std::vector<std::string>& a_matched)
{
    static const char* kFunction = "UNIXLVInfo::deviceNameForPartInfo";
    a_matched.assign(a_records.size(), std::string());
    auto log = [&](const char* a_format, auto... a_args) {
        KxLogWrite(30, kFunction, __LINE__, a_jobId, a_format, a_args...);
    };
    std::list<std::string> result;
    std::list<KxPartInfo> found;
    CRoError error;
    log("device:%s part#%d", a_device.c_str(), static_cast<int>(a_records.size()));
    SP<KxDevice> device = KxDeviceTree::getParentDevice(a_device.c_str(), &error);
    KxDevicePartIface* partitions = nullptr;
    int count = 0;
    // The first record decides for the whole list. The device object is required only in this
    // branch, as made-up records need nothing but names.
    if (!a_records.empty() && a_records.front().layout3 != kSyntheticLayout) {
        if (!device)
            throw KxException(kFunction, "Failed to get device instance for [" + a_device + "]", __FILE__, __LINE__,
                              kDeviceInfoError);
        partitions = device->getInterface<KxDevicePartIface>();
        if (!partitions)
            throw KxException(kFunction,
                              "KxDevice interface failure. getInterface(KxDevicePartIface) return NULL for [" +
                                  a_device + "]",
                              __FILE__, __LINE__, -1);
        error = CRoError();
        count = partitions->getPartitions(found, &error, a_flag);
    } else {
        const std::string base = setPartitionInfo(a_device, "", false);
        log("will apply partition to device:%s", base.c_str());
        for (int i = 0; i < kSyntheticCount; ++i) {
            KxPartInfo synthetic;
            // A disk whose partitions cannot be named is not guessed at.
            const std::string name = base.empty() ? base : setPartitionInfo(base, std::to_string(i), false);
            if (name.empty() || !synthetic.setName(name))
                throw KxException(kFunction, "Parse failed " + base + std::to_string(i), __FILE__, __LINE__, -1);
            // For i = 3 the record has part_number 3 and layout 3, 1, 999, so a wanted record with
            // these values matches in the first pass.
            synthetic.part_number = static_cast<uint32_t>(i);
            synthetic.layout1 = static_cast<uint64_t>(i);
            synthetic.layout2 = 1;
            synthetic.layout3 = kSyntheticLayout;
            found.push_back(synthetic);
            log("  synthetic device for part#%d [%s]", i, recordText(synthetic).c_str());
        }
        count = static_cast<int>(found.size());
        log("synthetic device #%d", count);
    }
    // Only a real listing can give a negative count, as the made-up one has nine entries, so
    // partitions is set when it is used below.
    if (count < 0) {
        // error is captured by reference, so the message shows the error of the latest attempt.
        auto notFound = [&]() {
            return KxException(kFunction,
                               "The partition information not found for device [" + a_device +
                                   "]. Error:" + error.AsString(eErrorOutputMessage),
                               __FILE__, __LINE__, kDeviceInfoError);
        };
        if (FXErrorUtil::IsNotErrNo(error, kBusy))
            throw notFound();
        // A busy disk is listed once more, afresh, so no record of the
        // failed listing is counted twice.
        found.clear();
        error = CRoError();
        // The second attempt passes false whatever a_flag was.
        count = partitions->getPartitions(found, &error, false);
        if (count < 0)
            throw notFound();
    }
    if (count == 0)
        throw KxException(kFunction, "Device has no partition while we require.", __FILE__, __LINE__, -1);

    // The first pass wants number and layout to agree. The second, run only if the first found
    // nothing at all, accepts the layout alone: a record numbered 2 then matches partition 1 if
    // their layouts are equal.
    for (int pass = 0; pass < 2 && result.empty(); ++pass) {
        for (const KxPartInfo& f : found) {
            size_t index = 0;
            for (const KxPartInfo& r : a_records) {
                log("check for partition device:%s:%d:%d:%d: for LUN device:%s:%d:%d:%d:", f.dev_name,
                    static_cast<int>(f.layout1), static_cast<int>(f.layout2), static_cast<int>(f.layout3),
                    a_device.c_str(), static_cast<int>(r.layout1), static_cast<int>(r.layout2),
                    static_cast<int>(r.layout3));
                if ((pass == 1 || f.part_number == r.part_number) && sameLayout(f, r)) {
                    log("found partition device:%s: for LUN:%s:", f.dev_name, a_device.c_str());
                    // A partition that fits two equal records is listed twice; a record that fits
                    // two partitions keeps the later name in a_matched.
                    result.push_back(f.dev_name);
                    a_matched[index] = f.dev_name;
                }
                ++index;
            }
        }
    }
    log("returnList.size:%d partInfo.size:%d", static_cast<int>(result.size()), static_cast<int>(a_records.size()));
    if (result.empty() && !a_records.empty())
        throw KxException(kFunction, "Partition is not found matching required part info", __FILE__, __LINE__, -1);
    return result;
}

// On success an empty a_partition means that the device is not a partition.
CRoError KXSnapOSUtilUNIX::getDevPartitionInfo(const std::string& a_device, std::string& a_baseDevice,
                                               std::string& a_partition)
{
    static const char* kFunction = "KXSnapOSUtilUNIX::getDevPartitionInfo";
    KxPartInfo record;
    a_baseDevice = a_device;
    a_partition.clear();
    CRoError error = UNIXLVInfo::partInfoForDeviceName(m_jobId, a_device, record, a_baseDevice);
    if (error.IsError())
        return error.Push(FXCodeLocation(kSource, kFunction, __LINE__),
                          "Failed to get partition data for devive '" + a_device + "'");
    // Either sign is enough: a base that differs from the device, or a record that has been filled
    // in.
    if (a_baseDevice != a_device || record.isSet()) {
        a_partition = recordText(record);
        m_oDebug.DebugLvl(kFunction, 2, m_jobId, "found partition (%s)(%s) of (%s)", record.dev_name,
                          a_partition.c_str(), a_baseDevice.c_str());
    } else {
        m_oDebug.DebugLvl(kFunction, 2, m_jobId, "'%s' is not partition", a_device.c_str());
    }
    return CRoError();
}
