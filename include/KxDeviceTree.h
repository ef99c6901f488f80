#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CRoError.h"
#include "EvDebug.h"
#include "KxSnapExport.h"
#include "SP.h"

class KxDevice;

// One partition as the device layer reports it; copied whole by value. A
// partition and its block-level copy have the same number and layout values.
struct KXSNAP_API KxPartInfo {
    char dev_name[1024] = {};
    uint32_t part_number = 0;
    uint64_t layout1 = 0;
    uint64_t layout2 = 0;
    uint64_t layout3 = 0;  // 999 marks a made-up record
    uint32_t major = 0;
    uint32_t minor = 0;

    // One record text, "<name> :<number> <layout1> <layout2> <layout3>
    // <major> <minor>"; throws KxException "Parse failed <text>" when not all
    // seven values can be read or the name does not fit dev_name.
    static KxPartInfo deserialize(const char* a_text);
    // The record text followed by one NUL inside the string.
    std::string serialize() const;
    // Any number set; the name is not looked at.
    bool isSet() const;
    // Copies the name when it fits dev_name; false, nothing written, if not.
    bool setName(const std::string& a_name);
};

// The names under which a device offers its interfaces.
constexpr const char* kKxDeviceScsiIface = "KxDeviceScsiIface";
constexpr const char* kKxDevicePartIface = "KxDevicePartIface";
constexpr const char* kKxDeviceMpioIface = "KxDeviceMpioIface";
constexpr const char* kKxDeviceDiskInfoIface = "KxDeviceDiskInfoIface";

// The common base of a device's interfaces; each kind names itself in kName.
class KXSNAP_API KxDeviceIface {
public:
    virtual ~KxDeviceIface();
};

// SCSI commands to one device.
class KXSNAP_API KxDeviceScsiIface : public KxDeviceIface {
public:
    static constexpr const char* kName = kKxDeviceScsiIface;
    explicit KxDeviceScsiIface(std::string a_device);
    // The arguments of UXScsi::send; -1 on failure with the reason in a_error.
    int send(const void* a_cdb, int a_cdbLength, void* a_data, int a_dataLength, bool a_write, bool a_read,
             void* a_sense, int a_senseLength, int a_timeout, CRoError* a_error);

private:
    std::string m_device;
};

// The partitions of a disk, and the disk of a partition.
class KXSNAP_API KxDevicePartIface : public KxDeviceIface {
public:
    static constexpr const char* kName = kKxDevicePartIface;
    // Appends the device's partitions and returns their number; negative
    // when the device has no partition list of its own (a partition) or the
    // listing failed, a_error then carrying the errno (16: busy, try again).
    virtual int getPartitions(std::list<KxPartInfo>& a_parts, CRoError* a_error, bool a_flag) = 0;
    // The disk that holds this partition; empty with a_error set otherwise.
    virtual SP<KxDevice> getParentDevice(CRoError* a_error) = 0;
};

// Multipath settings of one multipath device.
class KXSNAP_API KxDeviceMpioIface : public KxDeviceIface {
public:
    static constexpr const char* kName = kKxDeviceMpioIface;
    // Sets fail_if_no_path; a_error is set on failure.
    virtual int setFailIfNoPath(CRoError* a_error) = 0;
};

// What a SCSI disk reports of itself.
class KXSNAP_API KxDeviceDiskInfoIface : public KxDeviceIface {
public:
    static constexpr const char* kName = kKxDeviceDiskInfoIface;
    // The id of the array behind the disk; an error when it cannot be read.
    virtual CRoError getArrayInitiatorId(const std::string& a_device, std::string& a_id, int a_flags) = 0;
};

// One device of the host's device tree.
class KXSNAP_API KxDevice : public SPEnabled {
public:
    enum DEVICE_TYPE { UNKNOWN = 0, DISK_SCSI = 1, DISK_MPIO = 2, PARTITION = 3 };

    KxDevice(std::string a_name, DEVICE_TYPE a_type);
    // A device that offers the SCSI interface when a_scsi is set.
    KxDevice(std::string a_name, bool a_scsi);
    ~KxDevice() override;

    const char* getName() const { return m_name.c_str(); }
    DEVICE_TYPE getType() const { return m_type; }
    // The named interface, owned by the device; null when it has none.
    virtual KxDeviceIface* getInterface(const char* a_name);
    // The same, typed by the interface's own name.
    template <class Iface>
    Iface* getInterface()
    {
        return static_cast<Iface*>(getInterface(Iface::kName));
    }
    // Gives the device an interface under the interface's own name.
    template <class Iface>
    void addInterface(std::unique_ptr<Iface> a_iface)
    {
        m_interfaces[Iface::kName] = std::move(a_iface);
    }
    // The devices under this one (the paths of a multipath device).
    const std::vector<SP<KxDevice>>& getChildren() const { return m_children; }
    void addChild(const SP<KxDevice>& a_child) { m_children.push_back(a_child); }

private:
    std::string m_name;
    DEVICE_TYPE m_type;
    std::map<std::string, std::unique_ptr<KxDeviceIface>> m_interfaces;
    std::vector<SP<KxDevice>> m_children;
};

class KXSNAP_API KxDeviceTree {
public:
    // The device of that name; empty, with the reason in a_error, when the
    // host has none.
    static SP<KxDevice> getDevice(const char* a_device, CRoError* a_error);
    // The device placed above the named one (for a partition, its disk).
    static SP<KxDevice> getParentDevice(const char* a_device, CRoError* a_error);
    // Every device of one type, in tree order.
    static std::list<SP<KxDevice>> getAllDevices(KxDevice::DEVICE_TYPE a_type, CRoError* a_error);
    // Lets multipath take the devices; the multipath device of each, position
    // by position, empty where a device gave none.
    static std::vector<SP<KxDevice>> addMultipathBlacklistExceptions(const std::list<std::string>& a_devices);
    static void delMultipathBlacklistExceptions(const std::list<std::string>& a_devices, CRoError* a_error);
};

// The multipath vendor of a device, as the device layer knows it.
struct MPIOVendor_Context {
    std::string vendor;
};

// The host's multipath layer. Made on the stack for one operation.
class KXSNAP_API KxMPIO : public SPEnabled {
public:
    KxMPIO();
    ~KxMPIO() override;

    // The vendor context of a multipath device; null for any other device.
    MPIOVendor_Context* isMPIODevice(const std::string& a_device, CRoError* a_error);
    std::list<std::string> getUnderlyingDevices(MPIOVendor_Context* a_context, const std::string& a_device,
                                                CRoError* a_error);
    // 0 when the multipath device was removed.
    int deleteMPIODevice(MPIOVendor_Context* a_context, const std::string& a_device, CRoError* a_error);
    int refreshMPIO(MPIOVendor_Context* a_context, CRoError* a_error);

private:
    EvDebug m_oDebug;
};
