/*
 * Sends SCSI commands to device nodes through Linux SG_IO and finds out whether a node speaks SCSI
 * at all. UXScsi::send and KxDeviceScsiIface::send both go through sendCommand, which checks the
 * lengths, packs a ScsiRequest and hands it to the current transport. That is the host's, unless a
 * ScopedScsiTransport has installed another. The transport answers with 0 or a negative errno, and
 * the two entry points differ in how they pass a failure on.
 */
#include "platform/devices/ScsiTransport.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KxDeviceTree.h"
#include "KxException.h"
#include "UXScsi.h"

namespace {

// Used when a request gives a timeout of 0 or less.
constexpr int kDefaultTimeoutSeconds = 10;

// Owns an open descriptor and closes it on every way out of probe and send. A negative one, from a
// failed open, is held but not closed.
class FileDescriptor {
public:
    explicit FileDescriptor(int a_fd) : m_fd(a_fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor twice, by then perhaps one reused for something else.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

int openDevice(const std::string& a_device)
{
    // O_NONBLOCK keeps the open from waiting on a device that is not ready.
    int fd = ::open(a_device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // Read-only access is tried when writing is refused, so that a write-protected device can
    // still be probed. If that fails too, errno tells of the second attempt.
    if (fd < 0 && (errno == EACCES || errno == EROFS))
        fd = ::open(a_device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return fd;
}

// The Linux SCSI generic pass-through (SG_IO), on block and sg nodes alike.
class HostScsiTransport : public ScsiTransport {
public:
    ScsiProbe probe(const std::string& a_device) override
    {
        ScsiProbe result;
        FileDescriptor fd(openDevice(a_device));
        if (fd.get() < 0) {
            // result.kind is still Missing here, whatever the reason the open failed; the text in
            // error tells the reasons apart.
            result.error = std::strerror(errno);
            return result;
        }
        int version = 0;
        // This asks the driver for its version and sends the device no command; a driver that does
        // not know the request fails it, which marks the node as NotScsi.
        result.kind = ::ioctl(fd.get(), SG_GET_VERSION_NUM, &version) == 0 ? ScsiProbe::Scsi : ScsiProbe::NotScsi;
        return result;
    }

    int send(const ScsiRequest& a_request, std::string& a_error) override
    {
        FileDescriptor fd(openDevice(a_request.device));
        if (fd.get() < 0) {
            // errno is saved first, because building the message may change it.
            int error = errno;
            a_error = "cannot open " + a_request.device + ": " + std::strerror(error);
            return -error;
        }
        sg_io_hdr_t header;
        // Fields not set below must be zero for the driver.
        std::memset(&header, 0, sizeof(header));
        header.interface_id = 'S';
        header.cmdp = static_cast<unsigned char*>(const_cast<void*>(a_request.cdb));
        // The field is one byte wide: 256 would turn into 0, which is why sendCommand lets through
        // 1 to 255.
        header.cmd_len = static_cast<unsigned char>(a_request.cdbLength);
        header.dxferp = a_request.data;
        // Without a buffer the length is 0 whatever the request says, and the direction below then
        // becomes none. With data, write decides between sending and receiving.
        header.dxfer_len = a_request.data ? static_cast<unsigned int>(a_request.dataLength) : 0;
        header.dxfer_direction = header.dxfer_len == 0 ? SG_DXFER_NONE
                                 : a_request.write     ? SG_DXFER_TO_DEV
                                                       : SG_DXFER_FROM_DEV;
        header.sbp = static_cast<unsigned char*>(a_request.sense);
        // Also a one-byte field: a sense buffer of 300 bytes would wrap to 44, so it is capped at
        // 255.
        header.mx_sb_len = a_request.sense && a_request.senseLength > 0
                               ? static_cast<unsigned char>(a_request.senseLength > 255 ? 255 : a_request.senseLength)
                               : 0;
        int seconds = a_request.timeout > 0 ? a_request.timeout : kDefaultTimeoutSeconds;
        // The header wants milliseconds; the default of 10 seconds becomes 10000.
        header.timeout = static_cast<unsigned int>(seconds) * 1000u;
        if (::ioctl(fd.get(), SG_IO, &header) != 0) {
            int error = errno;
            a_error = "SG_IO on " + a_request.device + " failed: " + std::strerror(error);
            return -error;
        }
        // A successful ioctl means just that the command was carried out by the driver. The device
        // may still have answered with an error such as a check condition, which shows here; sense
        // data, if any, is then in the caller's buffer.
        if ((header.info & SG_INFO_OK_MASK) != SG_INFO_OK) {
            char text[128];
            std::snprintf(text, sizeof(text), "SCSI status 0x%x, host status 0x%x, driver status 0x%x",
                          header.status, header.host_status, header.driver_status);
            a_error = text;
            return -EIO;
        }
        return 0;
    }
};

std::atomic<ScsiTransport*> g_current{nullptr};

} // namespace

ScsiTransport& scsiTransport()
{
    static HostScsiTransport host;
    ScsiTransport* current = g_current.load();
    return current ? *current : host;
}

ScopedScsiTransport::ScopedScsiTransport(ScsiTransport& a_transport) : m_previous(g_current.exchange(&a_transport))
{
}

// Restores the transport found at construction, so nested scopes must end innermost first.
ScopedScsiTransport::~ScopedScsiTransport() { g_current.store(m_previous); }

UXScsiTarget::UXScsiTarget(const char* a_device, bool a_passThrough)
    : m_device(a_device ? a_device : ""), m_passThrough(a_passThrough)
{
    // A null name has become empty above, so both are refused and a constructed target has a name.
    if (m_device.empty())
        throw KxException(__PRETTY_FUNCTION__, "no device name for the SCSI target", __FILE__, __LINE__, EINVAL);
}

namespace {

int sendCommand(const std::string& a_device, const void* a_cdb, int a_cdbLength, void* a_data, int a_dataLength,
                bool a_write, bool a_read, void* a_sense, int a_senseLength, int a_timeout, std::string& a_error)
{
    // Lengths the pass-through cannot carry would be cut, not refused.
    if (a_cdbLength <= 0 || a_cdbLength > 255 || a_dataLength < 0 || a_senseLength < 0) {
        a_error = "invalid CDB, data or sense length for " + a_device;
        return -EINVAL;
    }
    ScsiRequest request;
    request.device = a_device;
    request.cdb = a_cdb;
    request.cdbLength = a_cdbLength;
    request.data = a_data;
    request.dataLength = a_dataLength;
    request.write = a_write;
    request.read = a_read;
    request.sense = a_sense;
    request.senseLength = a_senseLength;
    request.timeout = a_timeout;
    return scsiTransport().send(request, a_error);
}

} // namespace

int UXScsi::send(const UXScsiTarget& a_target, const void* a_cdb, int a_cdbLength, void* a_data, int a_dataLength,
                 bool a_write, bool a_read, void* a_sense, int a_senseLength, int a_timeout)
{
    std::string error;
    // Returns the negative errno itself and writes the reason to the log, as there is no error
    // object to carry it.
    int result = sendCommand(a_target.getDevice(), a_cdb, a_cdbLength, a_data, a_dataLength, a_write, a_read, a_sense,
                             a_senseLength, a_timeout, error);
    if (result != 0)
        KxLogWrite(1, "UXScsi::send", __LINE__, -1, "%s", error.c_str());
    return result;
}

KxDeviceScsiIface::KxDeviceScsiIface(std::string a_device) : m_device(std::move(a_device)) {}

// Returns -1 for any failure, unlike UXScsi::send; the errno and the reason go into a_error if the
// caller gave one.
int KxDeviceScsiIface::send(const void* a_cdb, int a_cdbLength, void* a_data, int a_dataLength, bool a_write,
                            bool a_read, void* a_sense, int a_senseLength, int a_timeout, CRoError* a_error)
{
    std::string text;
    int result = sendCommand(m_device, a_cdb, a_cdbLength, a_data, a_dataLength, a_write, a_read, a_sense,
                             a_senseLength, a_timeout, text);
    if (result == 0)
        return 0;
    // The transport's errno is negative, so -EIO is turned back into EIO for the error object.
    if (a_error)
        *a_error = FXErrorUtil::ErrorOS(FXCodeLocation("KxDeviceScsiIface", __PRETTY_FUNCTION__, __LINE__), -result,
                                        text);
    return -1;
}

