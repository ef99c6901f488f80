/*
 * Turns device names into KxDevice objects and forwards tree and multipath requests to a
 * process-wide provider, which ScopedDeviceTreeProvider can replace. The built-in provider answers
 * only getDevice, by probing the name through the SCSI transport; the other requests are refused
 * with an error or a log line. A device found to be SCSI carries an interface object that callers
 * fetch by name with getInterface.
 */
#include "KxDeviceTree.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "FXErrorUtil.h"
#include "platform/DeviceTreeProvider.h"
#include "platform/ScsiTransport.h"

KxDeviceIface::~KxDeviceIface() = default;

KxDevice::KxDevice(std::string a_name, DEVICE_TYPE a_type) : m_name(std::move(a_name)), m_type(a_type) {}

KxDevice::KxDevice(std::string a_name, bool a_scsi) : m_name(std::move(a_name)), m_type(a_scsi ? DISK_SCSI : UNKNOWN)
{
    // Only SCSI devices get an interface here; the others start with none, so getInterface gives
    // null for them. The name is taken from m_name because a_name has been moved from.
    if (a_scsi)
        addInterface(std::unique_ptr<KxDeviceScsiIface>(new KxDeviceScsiIface(m_name)));
}

KxDevice::~KxDevice() = default;

// The device keeps ownership of what it returns, so the caller must not delete it or use it after
// the device is gone. An unknown name gives null, as a null name does.
KxDeviceIface* KxDevice::getInterface(const char* a_name)
{
    if (!a_name)
        return nullptr;
    auto it = m_interfaces.find(a_name);
    return it == m_interfaces.end() ? nullptr : it->second.get();
}

namespace {

// Devices and their SCSI interface come from the host; what else the tree
// and the multipath layer offer is not in this build, and says so.
class HostDeviceTree : public DeviceTreeProvider {
public:
    SP<KxDevice> getDevice(const std::string& a_device, CRoError* a_error) override
    {
        // The probe has three outcomes here: Missing gives an empty pointer and ENODEV, Scsi gives
        // a device with its interface, and any other kind gives a device of type UNKNOWN.
        ScsiProbe probe = scsiTransport().probe(a_device);
        if (probe.kind == ScsiProbe::Missing) {
            // The error is written only on failure and only if the caller passed one; on success
            // it keeps its old value, so callers should judge by the returned pointer.
            if (a_error)
                *a_error = FXErrorUtil::ErrorOS(FXCodeLocation("KxDeviceTree", __PRETTY_FUNCTION__, __LINE__), ENODEV,
                                                probe.error.empty() ? "no such device" : probe.error);
            return SP<KxDevice>();
        }
        return SP<KxDevice>(new KxDevice(a_device, probe.kind == ScsiProbe::Scsi));
    }
    SP<KxDevice> getParentDevice(const std::string&, CRoError* a_error) override
    {
        refuse("KxDeviceTree::getParentDevice", a_error);
        return SP<KxDevice>();
    }
    std::list<SP<KxDevice>> getAllDevices(KxDevice::DEVICE_TYPE, CRoError* a_error) override
    {
        // The empty list alone does not show a refusal; the caller has to look at a_error for
        // that.
        refuse("KxDeviceTree::getAllDevices", a_error);
        return {};
    }
    std::vector<SP<KxDevice>> addMultipathBlacklistExceptions(const std::list<std::string>& a_devices) override
    {
        // There is no error parameter here, so the refusal goes to the log.
        KxLogWrite(-1, "KxDeviceTree::addMultipathBlacklistExceptions", __LINE__, 0, "%s",
                   text("KxDeviceTree::addMultipathBlacklistExceptions").c_str());
        // One empty pointer for each name keeps the result as long as the input: three names give
        // three empty entries, each to be checked before use.
        return std::vector<SP<KxDevice>>(a_devices.size());
    }
    void delMultipathBlacklistExceptions(const std::list<std::string>&, CRoError* a_error) override
    {
        refuse("KxDeviceTree::delMultipathBlacklistExceptions", a_error);
    }
    MPIOVendor_Context* isMPIODevice(const std::string&, CRoError* a_error) override
    {
        refuse("KxMPIO::isMPIODevice", a_error);
        return nullptr;
    }
    std::list<std::string> getUnderlyingDevices(MPIOVendor_Context*, const std::string&, CRoError* a_error) override
    {
        refuse("KxMPIO::getUnderlyingDevices", a_error);
        return {};
    }
    int deleteMPIODevice(MPIOVendor_Context*, const std::string&, CRoError* a_error) override
    {
        refuse("KxMPIO::deleteMPIODevice", a_error);
        // The code shows the refusal even to a caller that passed no a_error.
        return -1;
    }
    int refreshMPIO(MPIOVendor_Context*, CRoError* a_error) override
    {
        refuse("KxMPIO::refreshMPIO", a_error);
        return -1;
    }

private:
    static std::string text(const char* a_operation) { return std::string(a_operation) + " is not in this build"; }
    // With a null a_error nothing is recorded, and the caller has only the return value to go by.
    static void refuse(const char* a_operation, CRoError* a_error)
    {
        if (a_error)
            *a_error = FXErrorUtil::ErrorOS(FXCodeLocation("KxDeviceTree", a_operation, __LINE__), ENOTSUP,
                                            text(a_operation));
    }
};

HostDeviceTree& hostDeviceTree()
{
    // Not deleted, so it can still be called from static destructors at exit.
    static HostDeviceTree* tree = new HostDeviceTree;  // lives until the process ends
    return *tree;
}

std::atomic<DeviceTreeProvider*> g_current{nullptr};

} // namespace

DeviceTreeProvider& deviceTreeProvider()
{
    // Read anew at each call, so a replacement takes effect with the next request.
    DeviceTreeProvider* current = g_current.load();
    return current ? *current : hostDeviceTree();
}

// The provider is not owned: it must outlive this scope and any call still running in it. Nested
// scopes must end in reverse order.
ScopedDeviceTreeProvider::ScopedDeviceTreeProvider(DeviceTreeProvider& a_provider)
    : m_previous(g_current.exchange(&a_provider))
{
}

ScopedDeviceTreeProvider::~ScopedDeviceTreeProvider() { g_current.store(m_previous); }

SP<KxDevice> KxDeviceTree::getDevice(const char* a_device, CRoError* a_error)
{
    // A null name becomes an empty one, since a std::string cannot be built from null; the
    // provider has to deal with the empty name.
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
    // The context is handed back exactly as the provider gave it, and the methods below pass it on
    // without checking it for null.
    return deviceTreeProvider().isMPIODevice(a_device, a_error);
}

std::list<std::string> KxMPIO::getUnderlyingDevices(MPIOVendor_Context* a_context, const std::string& a_device,
                                                    CRoError* a_error)
{
    return deviceTreeProvider().getUnderlyingDevices(a_context, a_device, a_error);
}

int KxMPIO::deleteMPIODevice(MPIOVendor_Context* a_context, const std::string& a_device, CRoError* a_error)
{
    return deviceTreeProvider().deleteMPIODevice(a_context, a_device, a_error);
}

int KxMPIO::refreshMPIO(MPIOVendor_Context* a_context, CRoError* a_error)
{
    return deviceTreeProvider().refreshMPIO(a_context, a_error);
}
