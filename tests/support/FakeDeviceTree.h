/*
 * Plays the provider of disks, partitions and multipath devices from a scripted model. A test adds
 * devices first, then attaches partitions, settings or paths to them; the attached interface
 * objects point back to the tree, so calls on a device land in the same log and use the same
 * scripted failures as calls on the provider. Relations are kept by name and resolved when asked.
 * The single mutex is not recursive, so the small helpers that lock it must be called without
 * holding it.
 */
#pragma once

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FXErrorUtil.h"
#include "platform/devices/DeviceTreeProvider.h"

// A device tree a test scripts, installed for its lifetime: devices by name
// with their type, parent, partitions (with failures given first, one per
// listing), multipath settings and array initiator ids, and multipath
// devices with their paths. Every call is logged as "<call> <argument>".
class FakeDeviceTree : public DeviceTreeProvider {
public:
    FakeDeviceTree() : m_use(*this) {}

    // Meant to be called once per name. A second call replaces the device but adds the name to the
    // order again, so getAllDevices would list the new device twice.
    SP<KxDevice> addDevice(const std::string& a_name, KxDevice::DEVICE_TYPE a_type = KxDevice::DISK_SCSI)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        SP<KxDevice> device(new KxDevice(a_name, a_type));
        m_devices[a_name] = device;
        m_order.push_back(a_name);
        return device;
    }
    // Stores names only, so parent and child may be added later or in either order.
    void setParent(const std::string& a_child, const std::string& a_parent)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_parents[a_child] = a_parent;
    }
    // The disk lists these partitions; each partition answers -1 and names
    // the disk as its parent.
    void addPartitions(const std::string& a_disk, const std::list<KxPartInfo>& a_parts)
    {
        // The disk must have been added before, as the result is used without a null check. The
        // same holds for addMpio and setArrayInitiatorId.
        SP<KxDevice> disk = find(a_disk);
        disk->addInterface(std::unique_ptr<KxDevicePartIface>(new Partitions(*this, a_disk, a_parts)));
        for (const KxPartInfo& part : a_parts) {
            // A device already known under the partition's name is kept with its own type;
            // otherwise one is created as a partition.
            SP<KxDevice> device = find(part.dev_name);
            if (!device)
                device = addDevice(part.dev_name, KxDevice::PARTITION);
            // The parent is recorded twice on purpose: here for the provider's getParentDevice,
            // and in the interface below for the same question put to the device itself.
            setParent(part.dev_name, a_disk);
            device->addInterface(std::unique_ptr<KxDevicePartIface>(new Partitions(*this, a_disk, {}, true)));
        }
    }
    // The next listings of the disk fail with these errnos, one each; with
    // a_partway a failing listing has appended the partitions first.
    void failListing(const std::string& a_disk, std::vector<int> a_errnos, bool a_partway = false)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Errnos queue up behind earlier ones. An errno of 0 takes a turn that succeeds: {0, EIO}
        // lets the first listing through and fails the second.
        for (int e : a_errnos)
            m_listingFailures[a_disk].push_back({e, a_partway});
    }
    // fail_if_no_path on the device; a non-zero errno makes it fail.
    void addMpio(const std::string& a_device, int a_errno = 0)
    {
        find(a_device)->addInterface(std::unique_ptr<KxDeviceMpioIface>(new Mpio(*this, a_device, a_errno)));
    }
    // An empty id makes the later query fail with EIO.
    void setArrayInitiatorId(const std::string& a_device, const std::string& a_id)
    {
        find(a_device)->addInterface(std::unique_ptr<KxDeviceDiskInfoIface>(new DiskInfo(*this, a_id)));
    }
    // A multipath device over its paths; deleting it answers a_deleteResult.
    void addMultipath(const std::string& a_device, const std::list<std::string>& a_paths, int a_deleteResult = 0)
    {
        SP<KxDevice> device = find(a_device);
        if (!device)
            device = addDevice(a_device, KxDevice::DISK_MPIO);
        // Locked only from here on, because find and addDevice above take the same mutex
        // themselves.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_multipath[a_device] = {a_paths, a_deleteResult};
        for (const std::string& path : a_paths)
            if (m_devices.count(path))
                device->addChild(m_devices[path]);
    }
    // What addMultipathBlacklistExceptions gives for a device; none by default.
    void setMultipathFor(const std::string& a_device, const std::string& a_multipath)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blacklistAnswers[a_device] = a_multipath;
    }

    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

    SP<KxDevice> getDevice(const std::string& a_device, CRoError* a_error) override
    {
        note("getDevice " + a_device);
        SP<KxDevice> device = find(a_device);
        // A lookup that fails gives a null pointer plus ENODEV; on success a_error is left
        // untouched.
        if (!device)
            fail(a_error, ENODEV, "no such device " + a_device);
        return device;
    }
    SP<KxDevice> getParentDevice(const std::string& a_device, CRoError* a_error) override
    {
        note("getParentDevice " + a_device);
        std::string parent;
        {
            // The lock ends with this block so that find can take it again below.
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_parents.find(a_device);
            if (it != m_parents.end())
                parent = it->second;
        }
        // No recorded parent and a parent that was never added both end as null with ENODEV.
        SP<KxDevice> device = parent.empty() ? SP<KxDevice>() : find(parent);
        if (!device)
            fail(a_error, ENODEV, "no parent of " + a_device);
        return device;
    }
    std::list<SP<KxDevice>> getAllDevices(KxDevice::DEVICE_TYPE a_type, CRoError*) override
    {
        note("getAllDevices " + std::to_string(a_type));
        std::lock_guard<std::mutex> lock(m_mutex);
        std::list<SP<KxDevice>> out;
        // Goes by the order of adding, not by name, so the result is predictable for a test.
        for (const std::string& name : m_order) {
            auto it = m_devices.find(name);
            if (it != m_devices.end() && it->second->getType() == a_type)
                out.push_back(it->second);
        }
        return out;
    }
    std::vector<SP<KxDevice>> addMultipathBlacklistExceptions(const std::list<std::string>& a_devices) override
    {
        note("addMultipathBlacklistExceptions " + joined(a_devices));
        std::vector<SP<KxDevice>> out;
        for (const std::string& device : a_devices) {
            std::string multipath;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                auto it = m_blacklistAnswers.find(device);
                if (it != m_blacklistAnswers.end())
                    multipath = it->second;
            }
            // Each asked device gets one slot, in the order asked, so callers can match answers by
            // position. The slot is null when no multipath was set or the one set is not a known
            // device.
            out.push_back(multipath.empty() ? SP<KxDevice>() : find(multipath));
        }
        return out;
    }
    void delMultipathBlacklistExceptions(const std::list<std::string>& a_devices, CRoError*) override
    {
        note("delMultipathBlacklistExceptions " + joined(a_devices));
    }
    MPIOVendor_Context* isMPIODevice(const std::string& a_device, CRoError*) override
    {
        note("isMPIODevice " + a_device);
        std::lock_guard<std::mutex> lock(m_mutex);
        // The same context serves all multipath devices. It is a member of this object, so the
        // pointer is valid only as long as the fake lives and must not be freed by the caller.
        return m_multipath.count(a_device) ? &m_context : nullptr;
    }
    std::list<std::string> getUnderlyingDevices(MPIOVendor_Context*, const std::string& a_device,
                                                CRoError* a_error) override
    {
        note("getUnderlyingDevices " + a_device);
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_multipath.find(a_device);
        if (it == m_multipath.end()) {
            // Allowed under the lock, since fail is static and does not touch the mutex.
            fail(a_error, ENODEV, "no multipath device " + a_device);
            return {};
        }
        return it->second.paths;
    }
    int deleteMPIODevice(MPIOVendor_Context*, const std::string& a_device, CRoError* a_error) override
    {
        note("deleteMPIODevice " + a_device);
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_multipath.find(a_device);
        // An unknown device answers -1. A successful delete changes nothing in the model:
        // isMPIODevice goes on finding the device and its paths stay listed.
        const int result = it == m_multipath.end() ? -1 : it->second.deleteResult;
        if (result != 0)
            fail(a_error, EBUSY, "cannot delete " + a_device);
        return result;
    }
    int refreshMPIO(MPIOVendor_Context*, CRoError*) override
    {
        note("refreshMPIO");
        return 0;
    }

private:
    // Serves both ends of the relation: on a disk it lists the partitions, on a partition it
    // refuses to list and names the disk. It holds a reference to the tree, so a device that
    // outlives the fake must not be used through it.
    class Partitions : public KxDevicePartIface {
    public:
        Partitions(FakeDeviceTree& a_tree, std::string a_disk, std::list<KxPartInfo> a_parts,
                   bool a_isPartition = false)
            : m_tree(a_tree), m_disk(std::move(a_disk)), m_parts(std::move(a_parts)), m_isPartition(a_isPartition)
        {
        }
        int getPartitions(std::list<KxPartInfo>& a_parts, CRoError* a_error, bool a_flag) override
        {
            // The name logged is that of the disk even when a partition is asked, for example
            // "getPartitions sda 1" with the flag set.
            m_tree.note("getPartitions " + m_disk + (a_flag ? " 1" : " 0"));
            // Checked before the queue is read, so asking a partition does not use up a failure
            // meant for its disk.
            if (m_isPartition) {
                fail(a_error, EINVAL, "a partition has no partitions");
                return -1;
            }
            const std::pair<int, bool> failure = m_tree.nextFailure(m_disk);
            if (failure.first != 0) {
                // A partway failure leaves entries in the caller's list. With two partitions, a
                // retry into the same uncleared list ends with four entries.
                if (failure.second)
                    a_parts.insert(a_parts.end(), m_parts.begin(), m_parts.end());
                fail(a_error, failure.first, std::strerror(failure.first));
                return -1;
            }
            a_parts.insert(a_parts.end(), m_parts.begin(), m_parts.end());
            // Counts the disk's own partitions, not the length of a_parts, which may have held
            // entries before the call.
            return static_cast<int>(m_parts.size());
        }
        SP<KxDevice> getParentDevice(CRoError* a_error) override
        {
            // Resolved by name on each call, so it gives the device now registered under the
            // disk's name, or null with ENODEV if there is none.
            SP<KxDevice> disk = m_isPartition ? m_tree.find(m_disk) : SP<KxDevice>();
            if (!disk)
                fail(a_error, ENODEV, "not a partition");
            return disk;
        }

    private:
        FakeDeviceTree& m_tree;
        std::string m_disk;
        std::list<KxPartInfo> m_parts;
        bool m_isPartition;
    };
    // The outcome is fixed when the interface is created: each call is logged and then gives the
    // same result.
    class Mpio : public KxDeviceMpioIface {
    public:
        Mpio(FakeDeviceTree& a_tree, std::string a_device, int a_errno)
            : m_tree(a_tree), m_device(std::move(a_device)), m_errno(a_errno)
        {
        }
        int setFailIfNoPath(CRoError* a_error) override
        {
            m_tree.note("setFailIfNoPath " + m_device);
            if (m_errno == 0)
                return 0;
            fail(a_error, m_errno, "cannot set fail_if_no_path on " + m_device);
            return -1;
        }

    private:
        FakeDeviceTree& m_tree;
        std::string m_device;
        int m_errno;
    };
    class DiskInfo : public KxDeviceDiskInfoIface {
    public:
        DiskInfo(FakeDeviceTree& a_tree, std::string a_id) : m_tree(a_tree), m_id(std::move(a_id)) {}
        CRoError getArrayInitiatorId(const std::string& a_device, std::string& a_id, int) override
        {
            // Logs the name the caller passed, which need not be the device this interface was
            // attached to.
            m_tree.note("getArrayInitiatorId " + a_device);
            if (m_id.empty())
                return FXErrorUtil::ErrorOS(FXCodeLocation("FakeDeviceTree", "getArrayInitiatorId", __LINE__), EIO,
                                            "no array initiator id for " + a_device);
            a_id = m_id;
            return CRoError();
        }

    private:
        FakeDeviceTree& m_tree;
        std::string m_id;
    };
    // A non-zero deleteResult is returned as it is, and the error reported with it is EBUSY
    // whatever the number.
    struct Multipath {
        std::list<std::string> paths;
        int deleteResult = 0;
    };

    static void fail(CRoError* a_error, int a_errno, const std::string& a_text)
    {
        // Callers may pass no error object; they then learn of the failure from the return value
        // alone.
        if (a_error)
            *a_error = FXErrorUtil::ErrorOS(FXCodeLocation("FakeDeviceTree", "fake", __LINE__), a_errno, a_text);
    }
    static std::string joined(const std::list<std::string>& a_items)
    {
        std::string out;
        // Puts the comma before every item but the first, so "a" and "b" are logged as "a,b".
        for (const std::string& item : a_items)
            out += (out.empty() ? "" : ",") + item;
        return out;
    }
    SP<KxDevice> find(const std::string& a_name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_devices.find(a_name);
        return it == m_devices.end() ? SP<KxDevice>() : it->second;
    }
    // Takes one failure off the disk's queue. The pair holds the errno and whether entries are
    // appended first; {0, false} stands for a listing that works.
    std::pair<int, bool> nextFailure(const std::string& a_disk)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& failures = m_listingFailures[a_disk];
        if (failures.empty())
            return {0, false};
        const std::pair<int, bool> e = failures.front();
        failures.pop_front();
        return e;
    }
    // Locks by itself, which is why the methods above log first and take the mutex afterwards.
    void note(const std::string& a_call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(a_call);
    }

    std::mutex m_mutex;
    std::map<std::string, SP<KxDevice>> m_devices;
    // Keeps the order of adding, which the map of devices, sorted by name, loses.
    std::vector<std::string> m_order;
    std::map<std::string, std::string> m_parents;
    std::map<std::string, std::deque<std::pair<int, bool>>> m_listingFailures;
    std::map<std::string, Multipath> m_multipath;
    std::map<std::string, std::string> m_blacklistAnswers;
    MPIOVendor_Context m_context{"fake"};
    std::vector<std::string> m_calls;
    // Last so that the log and all tables are built before calls can come in, and are destroyed
    // only after the tree is uninstalled.
    ScopedDeviceTreeProvider m_use;
};
