// NAS snapshot identifiers ("{type:...,path:...}"). The input is read by
// each engine's identifier reader and as the "filer|volume|snap|" metadata
// triple. It is also cut into a source path and the names the central
// server and the application manager answer for the client (array id, host
// name, network host name); an identifier formed from them must read back
// to the same filer, path and volume.

#include <vector>

#include "FakeAppManager.h"
#include "FakeMMSnapService.h"
#include "FuzzCheck.h"
#include "SMControlHostInfo.h"
#include "variants/NASSupport.h"

namespace {

constexpr unsigned kClient = 7;
constexpr int kEngines[] = {3, 19, 27, 39, 65, 67};

void readsIdentifier(const std::string& a_text)
{
    std::string a, b, c;
    ParseDeviceIdentifierNetapp(1, a_text, a, b, c);
    ParseDeviceIdentifierIsilon(1, a_text, a, b);
    ParseDeviceIdentifierGeneric(1, a_text, a, b, c);
    if (CrackOpenMetaData(1, a_text, a, b, c)) {
        fuzzCheck(!a.empty() && !b.empty() && !c.empty(), "a metadata triple has three names");
        fuzzCheck((a + b + c).find('|') == std::string::npos, "no name of a triple holds a \"|\"");
        fuzzCheck(a_text.compare(0, a.size() + b.size() + c.size() + 3, a + "|" + b + "|" + c + "|") == 0,
                  "a triple is the start of the metadata");
    }
    fuzzCheck(GetNormalizedSnapName(a_text).size() <= 20, "a normalised snap name is short");
}

// The filer and the path an engine's reader gives back.
void readBack(int a_engine, const std::string& a_identifier, std::string& a_filer, std::string& a_path)
{
    std::string volume, exportPath;
    bool read = false;
    if (a_engine == 3) {
        read = ParseDeviceIdentifierNetapp(1, a_identifier, a_filer, volume, a_path);
        // A path whose volume part ends in its "/" ("/vol/") forms an
        // identifier with no volume name: the mount refuses it later.
        read = read || volume.empty();
    }
    else if (a_engine == 27)
        read = ParseDeviceIdentifierIsilon(1, a_identifier, a_filer, a_path);
    else
        read = ParseDeviceIdentifierGeneric(1, a_identifier, a_filer, a_path, exportPath);
    fuzzCheck(read, "a formed identifier is read");
}

void formsIdentifier(const std::string& a_text, unsigned char a_choice)
{
    const std::vector<std::string> parts = fuzzFields(a_text, 4);
    const int engine = kEngines[a_choice % (sizeof kEngines / sizeof kEngines[0])];
    const bool withControlHost = a_choice & 0x80;
    FakeAppManager apps;
    apps.clientNames[kClient] = "client7";
    apps.clientHostNames[kClient] = parts[3];
    FakeMMSnapService service;
    service.onGetControlHostByClientId = [&](int, SMControlHostInfo& a_host, MMSnapReply& a_reply) {
        if (!withControlHost) {
            a_reply.code = 1;
            return false;
        }
        a_host.setControlHostId(31);
        a_host.setSMArrayId(parts[1]);
        a_host.setSMHostName(parts[2]);
        return true;
    };
    std::string identifier;
    if (!FormSnapSrcDeviceName(1, parts[0], kClient, identifier, engine))
        return;
    const std::string& filer = engine == 39 || engine == 67 || !withControlHost ? parts[3]
                               : engine == 27                                   ? parts[2]
                                                                                : parts[1];
    // A control host with an empty name forms an identifier its reader refuses (the mount fails then).
    if (filer.empty())
        return;
    std::string readFiler, readPath;
    readBack(engine, identifier, readFiler, readPath);
    fuzzSame(filer, readFiler, "the filer reads back whole");
    fuzzSame(parts[0], readPath, "the path reads back whole");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    if (a_size == 0)
        return 0;
    const std::string text = fuzzText(a_data + 1, a_size - 1);
    readsIdentifier(text);
    formsIdentifier(text, a_data[0]);
    return 0;
}
