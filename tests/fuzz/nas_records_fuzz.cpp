// The control-host record text as the NAS utility reads it (both forms of
// ParseArrayInfo, the value reader that ends a value only at an unescaped
// separator) and the NAS list splitter. The input is read as a record; it
// is also cut into the fields of a control host, whose written record must
// give every value back whole, a value holding a key's text or a separator
// included. A list split at a delimiter joins back to the text.

#include <list>
#include <vector>

#include "FuzzCheck.h"
#include "SMControlHostInfo.h"
#include "engineinfo/ArrayRecordText.h"
#include "variants/NASSupport.h"

namespace {

void readsRecord(const std::string& a_text)
{
    std::string user, password, arrayId, vServer, value;
    int hostId = -7, flags = 0;
    if (ParseArrayInfo(1, a_text.c_str(), user, password))
        fuzzCheck(!user.empty() && !password.empty(), "a login that is read has a user and a password");
    ParseArrayInfo(1, a_text.c_str(), arrayId, user, password, hostId, vServer, flags);
    for (const char* key : {",hostPassword:", "hostid:", "vServer:", "{"})
        for (bool escaped : {false, true}) {
            bool found = false;
            if (nasRecordValue(a_text, key, escaped, value, &found))
                fuzzCheck(found, "a value read has its key");
            else
                fuzzCheck(value.empty(), "no value without its end");
        }
}

void writesRecord(const std::string& a_text, unsigned char a_flags)
{
    // The record reaches its readers as a C string.
    if (a_text.find('\0') != std::string::npos)
        return;
    const std::vector<std::string> parts = fuzzFields(a_text, 8);
    SMControlHostInfo host;
    host.setSnapVendorName(a_flags & 1 ? "NetApp" : parts[0]);
    host.setSMArrayId(parts[1]);
    host.setSMHostIP(parts[2]);
    host.setSMHostName(parts[3]);
    host.setSMHostUserName(parts[4]);
    host.setDeviceGroupName(parts[6]);
    host.setReserveFieldStr(parts[7]);
    host.setControlHostId(a_flags >> 1);
    host.setSMHostFlags(a_flags & 2 ? 0x8 : a_flags & 4 ? 0x20 : 0x1);
    const std::string record = ArrayRecordText::fromControlHost(host, 3, parts[5]);

    std::string arrayId, user, password, vServer;
    int hostId = -7, flags = -7;
    fuzzCheck(ParseArrayInfo(1, record.c_str(), arrayId, user, password, hostId, vServer, flags),
              "a record is read");
    fuzzSame(parts[1], arrayId, "the array id reads back whole");
    fuzzSame(parts[4], user, "the user reads back whole");
    fuzzSame(parts[5], password, "the password reads back whole");
    fuzzCheck(hostId == host.getControlHostId(), "the control-host id reads back");
    fuzzCheck(flags == static_cast<int>(host.getSMHostFlags()), "the host flags read back");
    const bool withVServer = ArrayRecordText::hasVServer(host.getSnapVendorName(), host.getSMHostFlags());
    fuzzSame(withVServer ? parts[2] : std::string(), vServer, "the vserver reads back");

    std::string loginUser, loginPassword;
    const bool login = ParseArrayInfo(1, record.c_str(), loginUser, loginPassword);
    fuzzCheck(login == (!parts[4].empty() && !parts[5].empty()), "a record with a user and a password has a login");
    fuzzSame(parts[4], loginUser, "the login's user reads back whole");
    fuzzSame(parts[5], loginPassword, "the login's password reads back whole");
}

void splitsList(const std::string& a_text, char a_delimiter)
{
    std::list<std::string> items;
    fuzzCheck(VectorizeStringNAS(a_text, items, a_delimiter), "a list is split");
    const std::string text = a_text.substr(0, a_text.find('\0'));
    fuzzCheck(text.empty() == items.empty(), "only an empty text has no item");
    std::string joined;
    for (const std::string& item : items) {
        fuzzCheck(item.find(a_delimiter) == std::string::npos, "no item holds the delimiter");
        if (&item != &items.front())
            joined += a_delimiter;
        joined += item;
    }
    fuzzSame(text, joined, "a split list joins back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    if (a_size == 0)
        return 0;
    const std::string text = fuzzText(a_data + 1, a_size - 1);
    readsRecord(text);
    writesRecord(text, a_data[0]);
    splitsList(text, a_data[0] & 0x80 ? ',' : static_cast<char>(a_data[0]));
    return 0;
}
