/*
 * Answers SCSI probes and commands from a map of scripted devices, without opening any device
 * node. A test fills the map first; probe and send then look the device up by its path, and the
 * test reads the commands back with sent(). A mutex covers the record of commands, so several
 * threads may send while another reads it.
 */
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devices/ScsiTransport.h"

// SCSI devices in memory, installed for the life of the object. A device
// answers every command with its scripted response (copied into the data
// buffer) and result; every command sent is recorded.
class FakeScsiTransport : public ScsiTransport {
public:
    // As it starts out, a device succeeds and returns no data.
    struct Device {
        ScsiProbe::Kind kind = ScsiProbe::Scsi;
        std::vector<unsigned char> response;
        // Zero means success. Another value is returned by send as it is, together with the error
        // text, and the response is then not copied.
        int result = 0;
        std::string error;
    };
    struct Sent {
        std::string device;
        std::vector<unsigned char> cdb;
        int dataLength = 0;
        bool write = false;
        bool read = false;
        bool sense = false;
        int senseLength = 0;
        int timeout = 0;
    };

    FakeScsiTransport() : m_use(*this) {}

    // The mutex does not cover this map: fill it before other threads start to probe or send.
    std::map<std::string, Device> devices;

    // Standard inquiry data with the vendor (bytes 8-15), product (16-31)
    // and vendor-specific bytes (36-43) filled in as given.
    static std::vector<unsigned char> standardInquiry(const std::string& a_vendor, const std::string& a_product,
                                                      const std::string& a_devId = std::string())
    {
        // Values that are too long are cut and short ones are followed by zero bytes, not spaces:
        // vendor "ABC" sets bytes 8-10 and leaves 11-15 zero. Bytes outside the three fields stay
        // zero.
        std::vector<unsigned char> data(96, 0);
        std::copy_n(a_vendor.begin(), std::min<size_t>(a_vendor.size(), 8), data.begin() + 8);
        std::copy_n(a_product.begin(), std::min<size_t>(a_product.size(), 16), data.begin() + 16);
        std::copy_n(a_devId.begin(), std::min<size_t>(a_devId.size(), 8), data.begin() + 36);
        return data;
    }

    std::vector<Sent> sent()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }

    ScsiProbe probe(const std::string& a_device) override
    {
        ScsiProbe result;
        auto it = devices.find(a_device);
        if (it == devices.end()) {
            result.error = "No such file or directory";
            return result;
        }
        result.kind = it->second.kind;
        return result;
    }

    int send(const ScsiRequest& a_request, std::string& a_error) override
    {
        Sent sent;
        sent.device = a_request.device;
        const unsigned char* cdb = static_cast<const unsigned char*>(a_request.cdb);
        // The command bytes are copied because the request only points at them; the caller's
        // buffer need not outlive the call.
        sent.cdb.assign(cdb, cdb + a_request.cdbLength);
        sent.dataLength = a_request.dataLength;
        sent.write = a_request.write;
        sent.read = a_request.read;
        // Just the presence of a sense buffer is noted; nothing is written into it here.
        sent.sense = a_request.sense != nullptr;
        sent.senseLength = a_request.senseLength;
        sent.timeout = a_request.timeout;
        {
            // Recorded before the device is looked up, so commands to unknown or failing devices
            // are in the record as well.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sent.push_back(sent);
        }
        auto it = devices.find(a_request.device);
        if (it == devices.end()) {
            a_error = "cannot open " + a_request.device;
            return -2;
        }
        if (it->second.result != 0) {
            a_error = it->second.error;
            return it->second.result;
        }
        // The shorter of response and buffer decides: 96 bytes of response into a 36-byte buffer
        // give the first 36, while 4 bytes leave the other 32 as they were. The length is checked
        // to be positive first, since a negative one would turn huge in the cast to size_t.
        if (a_request.data && a_request.dataLength > 0 && !it->second.response.empty())
            std::memcpy(a_request.data, it->second.response.data(),
                        std::min(it->second.response.size(), static_cast<size_t>(a_request.dataLength)));
        return 0;
    }

private:
    std::mutex m_mutex;
    std::vector<Sent> m_sent;
    ScopedScsiTransport m_use;
};
