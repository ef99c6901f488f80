/*
 * Answers questions about the host's disks, partitions and multipath maps. KxDeviceTree and KxMPIO
 * do little but forward to the provider current at the moment of the call: the host's tree, unless
 * a ScopedDeviceTreeProvider has put another in place. The host's tree looks a device up through
 * SysBlock, makes a KxDevice of it and, through describe, hangs on the interfaces and child paths
 * that fit its kind. Changes to multipath go out as commands through runTool. Failures are
 * reported through fail, which fills the caller's CRoError, beside an empty result or a non-zero
 * status.
 */
#include "KxDeviceTree.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "FXErrorUtil.h"
#include "platform/devices/DeviceTreeProvider.h"
#include "platform/process/CommandRunner.h"
#include "platform/devices/ScsiTransport.h"
#include "platform/devices/SysBlock.h"

KxDeviceIface::~KxDeviceIface() = default;

KxDevice::KxDevice(std::string a_name, DEVICE_TYPE a_type) : m_name(std::move(a_name)), m_type(a_type) {}

// For a device known by no more than whether it answers as SCSI. A SCSI one gets its interface
// here, so a caller using this constructor must not add it again.
KxDevice::KxDevice(std::string a_name, bool a_scsi) : m_name(std::move(a_name)), m_type(a_scsi ? DISK_SCSI : UNKNOWN)
{
    // The interface takes m_name because a_name has already been moved from.
    if (a_scsi)
        addInterface(std::unique_ptr<KxDeviceScsiIface>(new KxDeviceScsiIface(m_name)));
}

KxDevice::~KxDevice() = default;

// The pointer is borrowed: the map keeps the interface, and the caller must not delete it. An
// unknown name gives null, just as a null name does.
KxDeviceIface* KxDevice::getInterface(const char* a_name)
{
    // Null must not reach the look-up, which would read it as a C string.
    if (!a_name)
        return nullptr;
    auto it = m_interfaces.find(a_name);
    return it == m_interfaces.end() ? nullptr : it->second.get();
}

namespace {

constexpr const char* kSource = "KxDeviceTree";

// Callers pass their own __LINE__, so that the error points at the place that failed and not at
// this helper.
void fail(CRoError* a_error, const char* a_operation, int a_line, int a_errno, const std::string& a_text)
{
    // A null a_error means the caller does not want the reason. On success nothing here is called,
    // so an error object keeps whatever it held before.
    if (a_error)
        *a_error = FXErrorUtil::ErrorOS(FXCodeLocation(kSource, a_operation, a_line), a_errno, a_text);
}

// The path the library names a device by: a multipath device by its map.
std::string pathOf(const BlockDevice& a_block)
{
    // A map dm-0 named mpatha becomes /dev/mapper/mpatha; sda, or a map without a name, becomes
    // /dev/ and its kernel name.
    return a_block.isMultipath() && !a_block.dmName.empty() ? "/dev/mapper/" + a_block.dmName : "/dev/" + a_block.name;
}

// Runs a multipath tool; a missing tool says so in a_error.
int runTool(const std::vector<std::string>& a_argv, const char* a_operation, CRoError* a_error)
{
    KxLogWrite(2, a_operation, __LINE__, 0, "Running [%s]", commandText(a_argv).c_str());
    CommandResult result = commandRunner().run(a_argv);
    if (result.status == 0)
        return 0;
    // 127 is the shell's customary status for a command that was not found. It and -1 are told
    // apart as ENOTSUP; other failures become EIO and carry the tool's own message.
    if (result.status == -1 || result.status == 127)
        fail(a_error, a_operation, __LINE__, ENOTSUP, a_argv[0] + " is not installed on this host");
    else
        fail(a_error, a_operation, __LINE__, EIO,
             commandText(a_argv) + " failed with " + std::to_string(result.status) + ": " + result.err);
    // The tool's status is passed on as it is and may be positive, so callers must compare with 0
    // and not test for a negative value.
    return result.status;
}

// Declared early because HostPartitions returns a parent built by deviceOf, while deviceOf reaches
// HostPartitions through describe.
SP<KxDevice> deviceOf(const BlockDevice& a_block);

// Partitions of a disk from sysfs; a partition has none and names its disk.
class HostPartitions : public KxDevicePartIface {
public:
    // The BlockDevice is a copy taken when the device was described; the partition list itself is
    // read anew on each getPartitions call.
    explicit HostPartitions(BlockDevice a_block) : m_block(std::move(a_block)) {}
    // Returns the number of partitions found, 0 for a disk without any, or -1 with a_error filled.
    // Entries are appended to a_parts, so what the list already held stays and is not counted in
    // the result.
    int getPartitions(std::list<KxPartInfo>& a_parts, CRoError* a_error, bool) override
    {
        if (m_block.partition > 0) {
            fail(a_error, "KxDevicePartIface::getPartitions", __LINE__, EINVAL,
                 "/dev/" + m_block.name + " is a partition");
            return -1;
        }
        // Must start at 0: partitionsOf writes it on failure and leaves it alone otherwise, which
        // is how an empty disk is told from an unreadable one.
        int error = 0;
        std::vector<BlockDevice> parts = SysBlock::partitionsOf(m_block.name, &error);
        if (error != 0) {
            fail(a_error, "KxDevicePartIface::getPartitions", __LINE__, error,
                 "cannot list the partitions of /dev/" + m_block.name);
            return -1;
        }
        for (const BlockDevice& part : parts) {
            KxPartInfo info;
            // The size bound keeps the name inside the fixed field and terminated.
            std::snprintf(info.dev_name, sizeof info.dev_name, "/dev/%s", part.name.c_str());
            info.part_number = static_cast<uint32_t>(part.partition);
            // Start and size are passed on in the units sysfs uses, 512-byte sectors; a partition
            // starting at 1 MiB has layout1 = 2048.
            info.layout1 = part.start;
            info.layout2 = part.size;
            info.layout3 = 0;
            info.major = part.major;
            info.minor = part.minor;
            a_parts.push_back(info);
        }
        return static_cast<int>(parts.size());
    }
    SP<KxDevice> getParentDevice(CRoError* a_error) override
    {
        // A partition whose disk could not be determined has an empty disk name, which byName
        // refuses, so it ends in the same error as a whole disk.
        std::optional<BlockDevice> disk = m_block.partition > 0 ? SysBlock::byName(m_block.disk) : std::nullopt;
        if (!disk) {
            fail(a_error, "KxDevicePartIface::getParentDevice", __LINE__, ENODEV,
                 "/dev/" + m_block.name + " is no partition");
            return SP<KxDevice>();
        }
        return deviceOf(*disk);
    }

private:
    BlockDevice m_block;
};

// Keeps the map's device-mapper name, not a /dev path, because that is what it hands to dmsetup.
class HostMpio : public KxDeviceMpioIface {
public:
    explicit HostMpio(std::string a_map) : m_map(std::move(a_map)) {}
    int setFailIfNoPath(CRoError* a_error) override
    {
        // The 0 is the sector argument that dmsetup message expects before the message. With
        // fail_if_no_path the map fails I/O once no path is left instead of queueing it.
        return runTool({"dmsetup", "message", m_map, "0", "fail_if_no_path"}, "KxDeviceMpioIface::setFailIfNoPath",
                       a_error);
    }

private:
    std::string m_map;
};

KxDevice::DEVICE_TYPE typeOf(const BlockDevice& a_block)
{
    // The partition test must come first: sda1 carries the SCSI flag of its disk sda and would
    // otherwise be typed DISK_SCSI.
    if (a_block.partition > 0)
        return KxDevice::PARTITION;
    if (a_block.isMultipath())
        return KxDevice::DISK_MPIO;
    return a_block.scsi ? KxDevice::DISK_SCSI : KxDevice::UNKNOWN;
}

// Gives a device the interfaces sysfs tells it has, and its paths.
void describe(KxDevice& a_device, const BlockDevice& a_block)
{
    // A multipath map gets its paths as children and no partition interface. Other device-mapper
    // devices, such as logical volumes, get neither; everything else can be asked for partitions.
    if (a_block.isMultipath()) {
        a_device.addInterface(std::unique_ptr<KxDeviceMpioIface>(new HostMpio(a_block.dmName)));
        for (const std::string& slave : SysBlock::slavesOf(a_block.name))
            if (std::optional<BlockDevice> path = SysBlock::byName(slave))
                a_device.addChild(deviceOf(*path));
    } else if (!a_block.dm) {
        a_device.addInterface(std::unique_ptr<KxDevicePartIface>(new HostPartitions(a_block)));
    }
}

SP<KxDevice> deviceOf(const BlockDevice& a_block)
{
    // Builds a device from sysfs alone, without opening its node. The name comes from pathOf,
    // unlike getDevice, which keeps the name the caller used.
    SP<KxDevice> device(new KxDevice(pathOf(a_block), typeOf(a_block)));
    // Here the sysfs flag decides on the SCSI interface; HostDeviceTree::getDevice goes by the
    // answer to its probe instead.
    if (a_block.scsi && !a_block.isMultipath())
        device->addInterface(std::unique_ptr<KxDeviceScsiIface>(new KxDeviceScsiIface(device->getName())));
    describe(*device, a_block);
    return device;
}

// One context serves all maps. Callers get its address as a sign that a device is multipath and
// must not delete it; the host's methods that take a context ignore it.
MPIOVendor_Context& multipathContext()
{
    static MPIOVendor_Context* context = new MPIOVendor_Context{"dm-multipath"};  // lives until the process ends
    return *context;
}

// The host's tree: devices from sysfs (their SCSI interface as the device
// answers); multipath through the multipath tools, as argument vectors.
class HostDeviceTree : public DeviceTreeProvider {
public:
    SP<KxDevice> getDevice(const std::string& a_device, CRoError* a_error) override
    {
        // The probe opens the node, so a device that cannot be opened ends here before sysfs is
        // asked.
        ScsiProbe probe = scsiTransport().probe(a_device);
        if (probe.kind == ScsiProbe::Missing) {
            fail(a_error, "getDevice", __LINE__, ENODEV, probe.error.empty() ? "no such device" : probe.error);
            return SP<KxDevice>();
        }
        std::optional<BlockDevice> block = SysBlock::byPath(a_device);
        const bool scsi = probe.kind == ScsiProbe::Scsi;
        // A node that sysfs does not list as a block device, such as an sg node, is typed by the
        // probe alone. That constructor adds the SCSI interface itself, which is why the step
        // below adds it just for block devices.
        SP<KxDevice> device(block ? new KxDevice(a_device, typeOf(*block)) : new KxDevice(a_device, scsi));
        if (block) {
            if (scsi)
                device->addInterface(std::unique_ptr<KxDeviceScsiIface>(new KxDeviceScsiIface(a_device)));
            describe(*device, *block);
        }
        return device;
    }
    SP<KxDevice> getParentDevice(const std::string& a_device, CRoError* a_error) override
    {
        // Works from sysfs without a probe, so the node need not open. For /dev/sda1 the result is
        // a device named /dev/sda.
        std::optional<BlockDevice> block = SysBlock::byPath(a_device);
        if (!block) {
            fail(a_error, "getParentDevice", __LINE__, ENODEV, "no such device " + a_device);
            return SP<KxDevice>();
        }
        std::optional<BlockDevice> disk = block->partition > 0 ? SysBlock::byName(block->disk) : std::nullopt;
        if (!disk) {
            fail(a_error, "getParentDevice", __LINE__, ENODEV, a_device + " is a whole device; it has no parent");
            return SP<KxDevice>();
        }
        return deviceOf(*disk);
    }
    std::list<SP<KxDevice>> getAllDevices(KxDevice::DEVICE_TYPE a_type, CRoError*) override
    {
        std::list<SP<KxDevice>> devices;
        for (const std::string& name : SysBlock::names()) {
            // A device can disappear after its name was listed; it is then skipped without an
            // error. The type is checked before deviceOf, so that interfaces and children are
            // built for matches alone.
            std::optional<BlockDevice> block = SysBlock::byName(name);
            if (block && typeOf(*block) == a_type)
                devices.push_back(deviceOf(*block));
        }
        return devices;
    }
    std::vector<SP<KxDevice>> addMultipathBlacklistExceptions(const std::list<std::string>& a_devices) override
    {
        KxLogWrite(1, "KxDeviceTree::addMultipathBlacklistExceptions", __LINE__, 0,
                   "multipath blacklist exceptions are not kept on this host; %zu devices left as they are",
                   a_devices.size());
        // One default-constructed SP for each name given, so three names give three entries and
        // positions still match the input.
        return std::vector<SP<KxDevice>>(a_devices.size());
    }
    void delMultipathBlacklistExceptions(const std::list<std::string>& a_devices, CRoError*) override
    {
        KxLogWrite(1, "KxDeviceTree::delMultipathBlacklistExceptions", __LINE__, 0,
                   "multipath blacklist exceptions are not kept on this host; %zu devices left as they are",
                   a_devices.size());
    }
    // Null covers both a device that is not multipath and one that is unknown, and a_error is left
    // untouched, so null by itself does not tell which it was.
    MPIOVendor_Context* isMPIODevice(const std::string& a_device, CRoError*) override
    {
        std::optional<BlockDevice> block = SysBlock::byPath(a_device);
        return block && block->isMultipath() ? &multipathContext() : nullptr;
    }
    std::list<std::string> getUnderlyingDevices(MPIOVendor_Context*, const std::string& a_device,
                                                CRoError* a_error) override
    {
        // An empty list has two meanings: with a_error filled the device is no map, without it the
        // map has no paths at present.
        std::optional<BlockDevice> block = SysBlock::byPath(a_device);
        if (!block || !block->isMultipath()) {
            fail(a_error, "KxMPIO::getUnderlyingDevices", __LINE__, ENODEV, a_device + " is no multipath device");
            return {};
        }
        std::list<std::string> paths;
        // Paths are named by kernel name, such as /dev/sdb, as the slaves folder lists them.
        for (const std::string& slave : SysBlock::slavesOf(block->name))
            paths.push_back("/dev/" + slave);
        return paths;
    }
    int deleteMPIODevice(MPIOVendor_Context*, const std::string& a_device, CRoError* a_error) override
    {
        std::optional<BlockDevice> block = SysBlock::byPath(a_device);
        // The command addresses the map by its name, so a map without one is refused here with -1,
        // before a tool is started.
        if (!block || !block->isMultipath() || block->dmName.empty()) {
            fail(a_error, "KxMPIO::deleteMPIODevice", __LINE__, ENODEV, a_device + " is no multipath device");
            return -1;
        }
        return runTool({"multipath", "-f", block->dmName}, "KxMPIO::deleteMPIODevice", a_error);
    }
    int refreshMPIO(MPIOVendor_Context*, CRoError* a_error) override
    {
        // multipath -r forces a reload of the maps; -f above flushes the single map it is given.
        return runTool({"multipath", "-r"}, "KxMPIO::refreshMPIO", a_error);
    }
};

HostDeviceTree& hostDeviceTree()
{
    static HostDeviceTree* tree = new HostDeviceTree;  // lives until the process ends
    return *tree;
}

// Null stands for the host's tree. Exchanging the pointer is atomic, but that does not keep a
// provider alive for a caller already inside it.
std::atomic<DeviceTreeProvider*> g_current{nullptr};

} // namespace

// The current provider is read on each call, so callers should ask again rather than keep the
// reference beyond the life of a scoped one.
DeviceTreeProvider& deviceTreeProvider()
{
    DeviceTreeProvider* current = g_current.load();
    return current ? *current : hostDeviceTree();
}

// Borrows a_provider, which must outlive this object.
ScopedDeviceTreeProvider::ScopedDeviceTreeProvider(DeviceTreeProvider& a_provider)
    : m_previous(g_current.exchange(&a_provider))
{
}

// Puts back what was current at construction, so nested scopes must end in reverse order;
// otherwise an inner one would reinstate a provider that has already gone.
ScopedDeviceTreeProvider::~ScopedDeviceTreeProvider() { g_current.store(m_previous); }

SP<KxDevice> KxDeviceTree::getDevice(const char* a_device, CRoError* a_error)
{
    // A null name becomes an empty one, since a std::string must not be built from null; the
    // host's tree then reports it as a missing device.
    return deviceTreeProvider().getDevice(a_device ? a_device : "", a_error);
}

SP<KxDevice> KxDeviceTree::getParentDevice(const char* a_device, CRoError* a_error)
{
    return deviceTreeProvider().getParentDevice(a_device ? a_device : "", a_error);
}

std::list<SP<KxDevice>> KxDeviceTree::getAllDevices(KxDevice::DEVICE_TYPE a_type, CRoError* a_error)
{
    return deviceTreeProvider().getAllDevices(a_type, a_error);
}

std::vector<SP<KxDevice>> KxDeviceTree::addMultipathBlacklistExceptions(const std::list<std::string>& a_devices)
{
    return deviceTreeProvider().addMultipathBlacklistExceptions(a_devices);
}

void KxDeviceTree::delMultipathBlacklistExceptions(const std::list<std::string>& a_devices, CRoError* a_error)
{
    deviceTreeProvider().delMultipathBlacklistExceptions(a_devices, a_error);
}

KxMPIO::KxMPIO() = default;

KxMPIO::~KxMPIO() = default;

MPIOVendor_Context* KxMPIO::isMPIODevice(const std::string& a_device, CRoError* a_error)
{
    return deviceTreeProvider().isMPIODevice(a_device, a_error);
}

std::list<std::string> KxMPIO::getUnderlyingDevices(MPIOVendor_Context* a_context, const std::string& a_device,
                                                    CRoError* a_error)
{
    return deviceTreeProvider().getUnderlyingDevices(a_context, a_device, a_error);
}

int KxMPIO::deleteMPIODevice(MPIOVendor_Context* a_context, const std::string& a_device, CRoError* a_error)
{
    // On the host's tree the result is 0, -1 when the device is no map, or the status of the tool.
    return deviceTreeProvider().deleteMPIODevice(a_context, a_device, a_error);
}

int KxMPIO::refreshMPIO(MPIOVendor_Context* a_context, CRoError* a_error)
{
    return deviceTreeProvider().refreshMPIO(a_context, a_error);
}
