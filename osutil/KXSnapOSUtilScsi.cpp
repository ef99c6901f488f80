/*
 * Sends SCSI commands to devices, reads their inquiry data into snapshot records and finds the
 * devices that match a vendor and product. Inquiries go through doSCSIInquiry, which asks a real
 * device over its SCSI interface but decodes a VMware device from the hex text inside its own
 * descriptor. Results arrive in fixed-size buffers that are cleared before use, and vendor and
 * product are then cut out at fixed offsets. The inquiry methods return 1 for success and 0 for
 * failure, while the raw command path returns negative error codes for bad arguments and
 * exceptions.
 */
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KXSnapOSUtil.h"
#include "KxDeviceTree.h"
#include "KxException.h"
#include "SMVolSnapInfo.h"
#include "UXScsi.h"

namespace {

constexpr int kInquiryLength = 255;
constexpr int kInquiryCdbLength = 6;
constexpr int kErrorTextSize = 2048;
constexpr int kDeviceListSize = 8192;
constexpr int kDefaultScsiTimeout = 10;
// The pass-through carries the CDB length in one byte.
constexpr int kMaxCdbLength = 255;

// Writes a formatted reason into the caller's error buffer: at most
// a_length - 1 characters, always terminated.
void setErrorText(char* a_buffer, int a_length, const char* a_format, ...) __attribute__((format(printf, 3, 4)));

void setErrorText(char* a_buffer, int a_length, const char* a_format, ...)
{
    if (!a_buffer || a_length <= 0)
        return;
    va_list args;
    va_start(args, a_format);
    std::vsnprintf(a_buffer, static_cast<size_t>(a_length), a_format, args);
    va_end(args);
}

// A terminated text read from a fixed-width inquiry field.
std::string inquiryText(const unsigned char* a_data, size_t a_offset, size_t a_width)
{
    // strnlen stops at a zero byte or at the field width, so a field that fills its width is not
    // read past. Padding spaces are kept.
    const char* field = reinterpret_cast<const char*>(a_data + a_offset);
    return std::string(field, strnlen(field, a_width));
}

// Unlike inquiryText, this keeps zero bytes, so the result is always a_width characters long.
std::string inquiryBytes(const unsigned char* a_data, size_t a_offset, size_t a_width)
{
    return std::string(reinterpret_cast<const char*>(a_data + a_offset), a_width);
}

// Splits a device list at a_separator; the text goes on after the
// separator's first character, so a VMware descriptor keeps its "{".
std::vector<std::string> splitDeviceList(std::string a_text, const std::string& a_separator)
{
    std::vector<std::string> devices;
    while (!a_text.empty()) {
        size_t at = a_text.find(a_separator);
        if (at == std::string::npos) {
            devices.push_back(a_text);
            break;
        }
        devices.push_back(a_text.substr(0, at));
        // With "|" the text "a|b" gives "a" and "b". With "|{idatype:vmware" the erase removes
        // just the "|", so the rest begins with "{idatype:vmware" and does not match the separator
        // again at its start. A trailing "|" adds no empty device, but "a||b" yields one in the
        // middle.
        a_text.erase(0, at + 1);
    }
    return devices;
}

} // namespace

// Checks the arguments before the device is opened. A data buffer is required whichever of a_write
// and a_read is set, and a timeout of 0 is replaced by the default of 10.
int KXSnapOSUtil::sendScsiCDB(const char* a_device, void* a_cdb, int a_cdbLength, void* a_data, int a_dataLength,
                              bool a_write, bool a_read, void* a_sense, int a_senseLength, int a_timeout)
{
    const char* function = "KXSnapOSUtil::sendScsiCDB";
    if (!a_device) {
        m_oDebug.DebugLvl(function, -1, m_jobId, "deviceName argument is not provided");
        return -EINVAL;
    }
    if (std::strlen(a_device) < 2) {
        m_oDebug.DebugLvl(function, -1, m_jobId, "invalid deviceName argument (%s)", a_device);
        return -EINVAL;
    }
    // Six bytes is the shortest CDB accepted; the upper limit keeps the length within its one-byte
    // field.
    if (!a_cdb || a_cdbLength < 6 || a_cdbLength > kMaxCdbLength) {
        m_oDebug.DebugLvl(function, -1, m_jobId, "invalid CDB buffer (%p), size (%d)", a_cdb, a_cdbLength);
        return -EINVAL;
    }
    if (!a_data || a_dataLength <= 0) {
        m_oDebug.DebugLvl(function, -1, m_jobId, "invalid data buffer for write (%p), size (%d)", a_data,
                          a_dataLength);
        return -EINVAL;
    }
    if (a_timeout == 0)
        a_timeout = kDefaultScsiTimeout;
    return _sendScsiCDB(a_device, a_cdb, a_cdbLength, a_data, a_dataLength, a_write, a_read, a_sense, a_senseLength,
                        a_timeout);
}

// The send's own failure and the caller's timeout reach the SCSI library and
// the caller; only an exception is folded into -EIO.
int KXSnapOSUtil::_sendScsiCDB(const char* a_device, void* a_cdb, int a_cdbLength, void* a_data, int a_dataLength,
                               bool a_write, bool a_read, void* a_sense, int a_senseLength, int a_timeout)
{
    try {
        UXScsiTarget target(a_device, true);
        return UXScsi::send(target, a_cdb, a_cdbLength, a_data, a_dataLength, a_write, a_read, a_sense,
                            a_senseLength, a_timeout);
    } catch (const KxException& e) {
        m_oDebug.DebugLvl("KXSnapOSUtil::_sendScsiCDB", -1, m_jobId, "UXScsiTarget exception caught :%s",
                          e.getMessage().c_str());
        return -EIO;
    }
}

// Returns 1 on success and 0 on failure. An error buffer is mandatory: without one the call gives
// up before looking at the device.
int KXSnapOSUtil::doSCSIInquiry(const char* a_device, int a_pageCode, int a_evpd, unsigned char* a_response,
                                int a_responseLength, char* a_errorText, int a_errorTextLength)
{
    if (!a_errorText || a_errorTextLength <= 0)
        return 0;
    if (!a_device || !*a_device) {
        setErrorText(a_errorText, a_errorTextLength, "Device name is empty.");
        return 0;
    }
    if (!a_response || a_responseLength <= 0) {
        setErrorText(a_errorText, a_errorTextLength, "SCSI Inquiry Response Buffer is empty");
        return 0;
    }
    // Cleared before the size check, so a caller that carries on after a later failure does not
    // take an earlier device's data for this one's.
    std::memset(a_response, 0, static_cast<size_t>(a_responseLength));
    if (a_responseLength < kInquiryLength) {
        setErrorText(a_errorText, a_errorTextLength,
                     "SCSI Inquiry Response Buffer(size-%d) is not sufficient. Required size-%d", a_responseLength,
                     kInquiryLength);
        return 0;
    }

    bool isVmWare = false;
    isDeviceVmWare(a_device, isVmWare);
    m_oDebug.DebugLvl("KXSnapOSUtil::doSCSIInquiry", 0, m_jobId, "bIsVmWareClient[%d]", isVmWare ? 1 : 0);
    // No device is opened for a VMware descriptor. Page 0 is decoded from the descriptor's text;
    // for other pages the call reports success and the buffer stays zeroed.
    if (isVmWare)
        return a_pageCode == 0 ? getStdInqDetailsForVmWare(a_device, a_response, a_responseLength) : 1;

    CRoError error;
    SP<KxDevice> device = KxDeviceTree::getDevice(a_device, &error);
    if (!device) {
        setErrorText(a_errorText, a_errorTextLength, "Failed to get KxDevice for device[%s]. Error:[%s]", a_device,
                     error.AsString().c_str());
        return 0;
    }
    // Page 0x80 with a_evpd 1 gives the bytes 12 01 80 00 FF 00; the standard inquiry, page 0 with
    // a_evpd 0, gives 12 00 00 00 FF 00.
    unsigned char cdb[kInquiryCdbLength] = {0x12,
                                            static_cast<unsigned char>((a_evpd & 1) ? 0x01 : 0x00),
                                            static_cast<unsigned char>(a_pageCode > 0 ? a_pageCode : 0),
                                            0x00,
                                            // The one-byte allocation length: a larger buffer asks for 255.
                                            static_cast<unsigned char>(std::min(a_responseLength, kInquiryLength)),
                                            0x00};
    KxDeviceScsiIface* scsi = device->getInterface<KxDeviceScsiIface>();
    if (!scsi) {
        setErrorText(a_errorText, a_errorTextLength, "%s is not SCSI device", device->getName());
        return 0;
    }
    CRoError sendError;
    if (scsi->send(cdb, kInquiryCdbLength, a_response, a_responseLength, false, true, nullptr, 0,
                   kDefaultScsiTimeout, &sendError) == -1) {
        setErrorText(a_errorText, a_errorTextLength,
                     "Failed to send SCSI Inquiry for device[%s], caught exception:[%s]", a_device,
                     sendError.AsString().c_str());
        return 0;
    }
    return 1;
}

// Decodes the descriptor's hex text, two digits per byte. If the key is absent, hex stays empty,
// nothing is needed, and the call returns 1 with a zeroed buffer.
int KXSnapOSUtil::getStdInqDetailsForVmWare(const char* a_device, unsigned char* a_buffer, int a_length)
{
    std::string hex;
    parseJSONString(a_device ? a_device : "", "standardinqury", hex);
    // Rounds up so that an odd last digit gets its own byte: "12345" needs 3 bytes and decodes to
    // 0x12, 0x34, 0x05.
    size_t needed = (hex.size() + 1) / 2;
    if (!a_buffer || a_length < 0 || static_cast<size_t>(a_length) < needed) {
        m_oDebug.DebugLvl("KXSnapOSUtil::getStdInqDetailsForVmWare", -1,
                          "Insufficient buffer size[%d]. Required size[%d]", a_length, static_cast<int>(needed));
        return 0;
    }
    std::memset(a_buffer, 0, static_cast<size_t>(a_length));
    for (size_t i = 0; i < needed; ++i) {
        std::string pair = hex.substr(2 * i, 2);
        a_buffer[i] = static_cast<unsigned char>(std::strtol(pair.c_str(), nullptr, 16) & 0xFF);
    }
    return 1;
}

// The answer is in a_isVmWare; the return value is true in both cases. A plain device path has no
// "idatype" field, so type stays empty and the mark is false.
bool KXSnapOSUtil::isDeviceVmWare(const std::string a_device, bool& a_isVmWare)
{
    std::string type;
    parseJSONString(a_device, "idatype", type);
    a_isVmWare = type == "vmware";
    return true;
}

// Mode 0 stores the standard inquiry and the identity fields of each snapshot's source device;
// other modes fetch the pages already listed on the snapshot. The first failed inquiry ends the
// run, and snapshots handled before it keep their new data.
bool KXSnapOSUtil::inquireSCSIList(SMVolSnapInfo& a_job, short a_mode)
{
    std::vector<unsigned char> response(kInquiryLength);
    std::vector<char> errorText(kErrorTextSize);
    for (auto snap = a_job.snapListBegin(); snap != a_job.snapListEnd(); ++snap) {
        std::string device = snap->getSnapSourceDevice();
        if (a_mode == 0) {
            std::fill(response.begin(), response.end(), 0);
            std::fill(errorText.begin(), errorText.end(), 0);
            if (!doSCSIInquiry(device.c_str(), 0, 0, response.data(), kInquiryLength, errorText.data(),
                               kErrorTextSize - 1))
                return false;
            snap->setInquiry(0, response.data(), kInquiryLength);
            // The vendor is taken from bytes 8 to 15, the product from 16 to 31 and the device id
            // from 36 to 43. inquiryBytes keeps their full width, padding included.
            snap->setVendor(inquiryBytes(response.data(), 8, 8));
            snap->setProduct(inquiryBytes(response.data(), 16, 16));
            snap->setDevId(inquiryBytes(response.data(), 36, 8));
            continue;
        }
        // By position: storing a page may grow the entry list.
        size_t count = static_cast<size_t>(snap->inquiryListEnd() - snap->inquiryListBegin());
        for (size_t i = 0; i < count; ++i) {
            const KXSCSIInquiry& entry = *(snap->inquiryListBegin() + static_cast<long>(i));
            // A flagged entry is skipped, so its page is not requested.
            if (entry.getFlag())
                continue;
            // Copied out of the entry because setInquiry may grow the list, after which the
            // reference could dangle.
            unsigned char page = entry.getPageCode();
            std::fill(errorText.begin(), errorText.end(), 0);
            if (!doSCSIInquiry(device.c_str(), page, page != 0 ? 1 : 0, response.data(), kInquiryLength,
                               errorText.data(), kErrorTextSize - 1))
                return false;
            snap->setInquiry(page, response.data(), kInquiryLength);
        }
    }
    return true;
}

// Collects devices under the key "vendor|::|product". A pair whose listing fails is logged and
// skipped, so the result is true even if nothing was found.
bool KXSnapOSUtil::getDeviceListForVendorProductName(
    const std::string a_host, const std::set<std::pair<std::string, std::string>>& a_vendorProducts,
    std::map<std::string, std::vector<std::string>>& a_devices)
{
    std::vector<char> errorText(kErrorTextSize);
    unsigned char response[kInquiryLength];
    for (const auto& pair : a_vendorProducts) {
        const std::string& vendor = pair.first;
        const std::string& product = pair.second;
        // Each pair starts from a fresh list, so no earlier pair's devices
        // or VMware mark carry over.
        std::vector<char> list(kDeviceListSize, 0);
        int listed = getDeviceList(a_host.c_str(), vendor.c_str(), '|', kDeviceListSize, list.data());
        if (listed < 0) {
            m_oDebug.DebugLvl("KXSnapOSUtil::getDeviceListForVendorProductName", -1, m_jobId,
                              "Failed to list the devices of vendor [%s]. Err [%d]", vendor.c_str(), listed);
            continue;
        }
        // Makes sure the text ends inside the buffer even if the listing filled it completely.
        list[kDeviceListSize - 1] = '\0';
        std::string text(list.data());
        // One "vmware" anywhere makes the whole list count as descriptors. The longer separator
        // then cuts only where a new descriptor starts, so other "|" characters inside one are
        // left alone.
        bool vmwareList = text.find("vmware") != std::string::npos;
        for (const std::string& device : splitDeviceList(text, vmwareList ? "|{idatype:vmware" : "|")) {
            std::memset(response, 0, sizeof(response));
            if (vmwareList)
                getStdInqDetailsForVmWare(device.c_str(), response, kInquiryLength);
            else
                doSCSIInquiry(device.c_str(), 0, 0, response, kInquiryLength, errorText.data(), kErrorTextSize - 1);
            // The inquiry result is not tested here: a response left zeroed gives an empty vendor,
            // which does not match a named one. The comparison is exact, so a field padded as "ABC
            // " does not match "ABC". An empty product accepts every product of the vendor.
            std::string inquiryVendor = inquiryText(response, 8, 8);
            std::string inquiryProduct = product.empty() ? std::string() : inquiryText(response, 16, 16);
            if (inquiryVendor == vendor && inquiryProduct == product)
                a_devices[vendor + "|::|" + product].push_back(device);
        }
    }
    return true;
}
