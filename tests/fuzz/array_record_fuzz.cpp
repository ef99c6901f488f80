// The array and control-host record texts ("{key:value,...}"). The input is
// read as a record: a password value the reader finds is never left in the
// masked text, a host id reads as a number or not at all. The input is also
// cut into the text fields of a control host, whose record text must hand
// every value back whole to a reader that ends values at an unescaped
// separator (as the plug-ins read it) and to the library's own reader.

#include <map>
#include <vector>

#include "FuzzCheck.h"
#include "KXSnapOSUtil.h"
#include "SMControlHostInfo.h"
#include "engineinfo/ArrayRecordText.h"
#include "engineinfo/DescriptorText.h"
#include "localconfig/ArrayRecordText.h"

namespace {

// The values of a record text as a plug-in reads them: fields end at an
// unescaped "," or "}", the key ends at the first ":", the value is
// deformatted.
std::map<std::string, std::string> pluginFields(const std::string& a_text)
{
    std::map<std::string, std::string> fields;
    fuzzCheck(!a_text.empty() && a_text.front() == '{' && a_text.back() == '}', "a record text is braced");
    std::string field;
    auto close = [&]() {
        const size_t colon = field.find(':');
        fuzzCheck(colon != std::string::npos, "every field has a key");
        const std::string key = field.substr(0, colon);
        fuzzCheck(fields.count(key) == 0, "no key twice");
        fields[key] = deformatString(field.substr(colon + 1));
        field.clear();
    };
    for (size_t i = 1; i + 1 < a_text.size(); ++i) {
        const char c = a_text[i];
        if (c == '\\' && i + 2 < a_text.size()) {
            field += c;
            field += a_text[++i];
        } else if (c == ',' || c == '}') {
            close();
        } else {
            field += c;
        }
    }
    close();
    return fields;
}

void readsRecord(const std::string& a_text)
{
    for (const char* key : {"hostPassword", "password", "Password", "hostpassword", "arrayPassword"}) {
        const std::string value = KxRecordValue(a_text, key);
        if (value.empty() || value == "******")
            continue;
        const std::string masked = KxRecordValue(KxMaskRecord(a_text), key);
        fuzzCheck(masked != value, "a password value the reader finds is masked");
    }
    int id = 0;
    KxRecordHostId(a_text, id);
    std::string value;
    parseJSONString(a_text, "standardinqury", value);
}

void writesRecord(const std::string& a_text)
{
    const std::vector<std::string> parts = fuzzFields(a_text, 9);
    SMControlHostInfo host;
    host.setSnapVendorName(parts[0]);
    host.setSMArrayId(parts[1]);
    host.setSMHostIP(parts[2]);
    host.setSMHostName(parts[3]);
    host.setSMHostUserName(parts[4]);
    host.setSnapShotEngineName(parts[5]);
    host.setDeviceGroupName(parts[6]);
    host.setReserveFieldStr(parts[7]);
    host.setSMHostFlags(0x8);
    const std::string text = ArrayRecordText::fromControlHost(host, 1, parts[8]);
    const std::map<std::string, std::string> fields = pluginFields(text);
    const std::pair<const char*, const std::string*> wanted[] = {
        {"vendorName", &parts[0]}, {"arrayId", &parts[1]},    {"hostIp", &parts[2]},
        {"hostName", &parts[3]},   {"hostUserName", &parts[4]}, {"engineName", &parts[5]},
        {"deviceGroupName", &parts[6]}, {"reserve3", &parts[7]}, {"hostPassword", &parts[8]}};
    for (const auto& want : wanted) {
        const auto got = fields.find(want.first);
        fuzzCheck(got != fields.end(), "every field is in the record");
        fuzzSame(*want.second, got->second, "a value reads back whole");
        std::string value;
        fuzzCheck(parseJSONString(text, want.first, value), "every field is found by the library's reader");
        fuzzSame(*want.second, deformatString(value), "a value reads back whole through the library's reader");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    const std::string text = fuzzText(a_data, a_size);
    readsRecord(text);
    writesRecord(text);
    return 0;
}
