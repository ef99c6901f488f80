/*
 * Tests the NAS helpers that write a snapshot's device identifier, read it back, look up client
 * names and split or clean up text. NasClient supplies a control host and client names, which the
 * writer puts into the identifier as the filer or target host. The parsers take such identifiers
 * apart again by key, so a value holding one of the separators has to be refused on writing.
 * Failures are reported by a false return and a log line, and the tests check what happens to the
 * output strings as well.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "NasTestSupport.h"
#include "variants/NASSupport.h"

namespace {

constexpr unsigned kClient = NasClient::kClientId;

// The identifier starts as "untouched", so a result equal to that proves a refusal wrote nothing.
// The success flag is optional because the text alone often settles a case.
std::string formed(int a_engineId, const std::string& a_path, bool* a_ok = nullptr)
{
    std::string identifier = "untouched";
    const bool ok = FormSnapSrcDeviceName(5, a_path, kClient, identifier, a_engineId);
    if (a_ok)
        *a_ok = ok;
    return identifier;
}

} // namespace

// The whole text is compared, so key order and spelling are fixed for each engine along with the
// values.
TEST(NasIdentifiers, EachEngineWritesItsOwnIdentifier)
{
    NasClient client;
    struct Case {
        int engine;
        const char* path;
        const char* want;
    };
    // The volume is cut from the front of the path: one part for engine 19, so /fsA/proj gives
    // /fsA, and two for engine 3, so /vol/vol1/dir gives /vol/vol1. From the same /h/d/e, engine
    // 67 takes /h/d and engine 39 takes /h. Those two also name the client's network host,
    // although a control host is present.
    const Case kCases[] = {
        {19, "/fsA/proj",
         "{vektype:native_celerra,type:native_celerra,vendor:Celerra,path:/fsA/proj,targethostname:arr9,volume:/fsA}"},
        {3, "/vol/vol1/dir",
         "{vektype:native_netapp,type:native_netapp,filer:arr9,volume:/vol/vol1,path:/vol/vol1/dir}"},
        {3, "/vol/vol1", "{vektype:native_netapp,type:native_netapp,filer:arr9,volume:/vol/vol1,path:/vol/vol1}"},
        // Isilon names its control host by host name, not array id.
        {27, "/ifs/data", "{vektype:native_isilon,type:native_isilon,vendor:Isilon,lunuuid:/ifs/data,targethostname:isi-host}"},
        {65, "/fs1/dir", "{vektype:native_unity,type:native_unity,vendor:unity,targethostname:arr9,fspath:/fs1,path:/fs1/dir}"},
        {19, "/fs1", "{vektype:native_celerra,type:native_celerra,vendor:Celerra,path:/fs1,targethostname:arr9,volume:/fs1}"},
        {67, "/h/d/e", "{type:native_hnas,targethostname:client7.net,path:/h/d/e,fspath:/h/d}"},
        {39, "/h/d/e", "{type:native_huawei,targethostname:client7.net,path:/h/d/e,fspath:/h}"},
    };
    for (const Case& c : kCases) {
        bool ok = false;
        EXPECT_EQ(formed(c.engine, c.path, &ok), c.want) << c.engine << " " << c.path;
        EXPECT_TRUE(ok);
    }

    std::string target, path, exportPath = "old";
    // Reads the first identifier back to show that writer and parser agree. The old export path
    // must be cleared, since the identifier has no such key.
    ASSERT_TRUE(ParseDeviceIdentifierGeneric(5, kCases[0].want, target, path, exportPath));
    EXPECT_EQ(target, "arr9");
    EXPECT_EQ(path, "/fsA/proj");
    EXPECT_EQ(exportPath, "");
}

TEST(NasIdentifiers, WithoutAControlHostTheClientsNetworkNameStandsForTheFiler)
{
    NasClient client;
    // Engine 19 prefers the control host's array id, so the network name shows up just when there
    // is no control host.
    client.withControlHost = false;
    EXPECT_EQ(formed(19, "/fsA/proj"),
              "{vektype:native_celerra,type:native_celerra,vendor:Celerra,path:/fsA/proj,targethostname:client7.net,"
              "volume:/fsA}");

    CaptureLog log;
    // Now neither name is available, and the identifier is refused instead of being written with
    // an empty host.
    client.apps.clientHostNames[kClient] = "";
    bool ok = true;
    EXPECT_EQ(formed(19, "/fsA/proj", &ok), "untouched");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.contains("Failed to get net host name for Client ID [7]."));
}

TEST(NasIdentifiers, RefusalsNameTheirReasonAndLeaveTheIdentifier)
{
    NasClient client;
    struct Case {
        int engine;
        const char* path;
        const char* line;
    };
    // Engine 3 needs at least two path parts, so /vol1 is refused although engine 19 accepts a
    // single part such as /fs1. Comma, backslash and braces are refused because they have a
    // meaning in the identifier itself.
    const Case kCases[] = {
        {53, "/a/b", "Snapshot engine id [53] not supported for NAS snap backups."},
        {99, "/a", "Snap Source Device Name [/a] in incorrect format [99]."},
        {3, "/vol1", "Snap Source Device Name [/vol1] in incorrect format [3]."},
        {19, "", "Empty source path."},
        // The identifier cannot carry these: its readers would mount a wrong path or filer.
        {19, "/fsA/a,b", "holds a character the snapshot identifier cannot carry"},
        {19, "/fsA/a\\b", "holds a character the snapshot identifier cannot carry"},
        {19, "/fsA/{x}", "holds a character the snapshot identifier cannot carry"},
    };
    for (const Case& c : kCases) {
        CaptureLog log;
        // Starts as true so that the false checked below must come from the call.
        bool ok = true;
        EXPECT_EQ(formed(c.engine, c.path, &ok), "untouched") << c.path;
        EXPECT_FALSE(ok) << c.path;
        EXPECT_TRUE(log.contains(c.line)) << c.path;
    }
}

TEST(NasIdentifiers, AFilerOrHostNameTheIdentifierCannotCarryIsRefused)
{
    // Read back, "isi-h,path:ost" would name the filer "isi-h".
    struct Case {
        int engine;
        const char* arrayId;
        const char* hostName;
        const char* networkName;
        const char* line;
    };
    // Each case spoils the name its engine uses: the host name for 27, the array id for 3 and 19,
    // and the network name for 67. The other names stay harmless, so the log line shows which one
    // was examined.
    const Case kCases[] = {
        {27, "arr9", "isi-h,path:ost", "client7.net", "Filer name [isi-h,path:ost] holds a character"},
        {3, "arr{9}", "isi-host", "client7.net", "Filer name [arr{9}] holds a character"},
        {19, "a\\rr9", "isi-host", "client7.net", "Filer name [a\\rr9] holds a character"},
        {67, "arr9", "isi-host", "client7,net", "Host Name [client7,net] holds a character"},
    };
    for (const Case& c : kCases) {
        NasClient client;
        // Replaces the control host lookup. The case is captured by reference, which holds because
        // the lambda is called within the same loop pass.
        client.service.onGetControlHostByClientId = [&](int, SMControlHostInfo& a_host, MMSnapReply&) {
            a_host.setControlHostId(31);
            a_host.setSMArrayId(c.arrayId);
            a_host.setSMHostName(c.hostName);
            return true;
        };
        client.apps.clientHostNames[kClient] = c.networkName;
        CaptureLog log;
        bool ok = true;
        // The path has two plain parts, enough for every engine listed, so the refusal can come
        // just from the name.
        EXPECT_EQ(formed(c.engine, "/ifs/data", &ok), "untouched") << c.line;
        EXPECT_FALSE(ok) << c.line;
        EXPECT_TRUE(log.contains(c.line)) << c.line;
    }
    // HNAS names the client's network host: a control host's odd array id does not matter there.
    NasClient client;
    client.service.onGetControlHostByClientId = [](int, SMControlHostInfo& a_host, MMSnapReply&) {
        a_host.setControlHostId(31);
        a_host.setSMArrayId("a,b");
        return true;
    };
    EXPECT_EQ(formed(67, "/h/d/e"), "{type:native_hnas,targethostname:client7.net,path:/h/d/e,fspath:/h/d}");
}

// There is no fallback in this direction: engines 67 and 39 do not take the control host's name
// when the network name is empty, and the log shows arr9 was known.
TEST(NasIdentifiers, HnasWithoutANetworkHostNameFailsEvenWithAControlHost)
{
    NasClient client;
    client.apps.clientHostNames[kClient] = "";
    CaptureLog log;
    bool ok = true;
    EXPECT_EQ(formed(67, "/h/d"), "untouched");
    EXPECT_EQ(formed(39, "/h/d", &ok), "untouched");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.contains("Host Name is empty for: [arr9]"));
}

// Values are found by key, so identifiers with another key order or with extra keys can be read
// too.
TEST(NasIdentifiers, ParsersReadTheirKeysWhateverTheOrder)
{
    std::string filer, volume, path;
    // The volume loses its leading "/vol/": /vol/vol1 comes back as vol1. It is therefore not the
    // text that was written into the identifier.
    ASSERT_TRUE(ParseDeviceIdentifierNetapp(
        1, "{vektype:native_netapp,type:native_netapp,filer:fas1,volume:/vol/vol1,path:/vol/vol1/dir}", filer, volume,
        path));
    EXPECT_EQ(filer, "fas1");
    EXPECT_EQ(volume, "vol1");
    EXPECT_EQ(path, "/vol/vol1/dir");
    // Without that prefix the volume is kept whole, slash included.
    ASSERT_TRUE(ParseDeviceIdentifierNetapp(1, "{path:/p,volume:/vol1,filer:f}", filer, volume, path));
    EXPECT_EQ(volume, "/vol1");

    std::string target, lun;
    // The path of this kind of identifier is carried under the key lunuuid.
    ASSERT_TRUE(ParseDeviceIdentifierIsilon(1, "{lunuuid:/ifs/s,targethostname:isi}", target, lun));
    EXPECT_EQ(target, "isi");
    EXPECT_EQ(lun, "/ifs/s");

    std::string exportPath;
    // Target and path are both required, the export path is not. A failed parse still hands out
    // the values it found, so the outputs are checked in the failing cases too.
    struct Case {
        const char* identifier;
        bool ok;
        const char* target;
        const char* path;
        const char* exportPath;
    };
    // A key has to match as a whole, and the first of two equal keys wins, so /p is kept over /q.
    // A backslash followed by t in the text is read as a tab.
    const Case kCases[] = {
        {"{targethostname:nas1,path:/snap/p}", true, "nas1", "/snap/p", ""},
        {"{path:/snap/p}", false, "", "/snap/p", ""},
        // "fspath" and "exportpath" never stand for "path".
        {"{fspath:/f,exportpath:/e,targethostname:n}", false, "n", "", "/e"},
        {"{targethostname:n,exportpath:/e,path:/p}", true, "n", "/p", "/e"},
        // An escaped comma still ends the value; the trailing backslash is dropped.
        {"{targethostname:a\\,b,path:/p}", true, "a", "/p", ""},
        {"{targethostname:n,path:/p,path:/q}", true, "n", "/p", ""},
        {"{targethostname:x\\ty,path:/p}", true, "x\ty", "/p", ""},
    };
    for (const Case& c : kCases) {
        // Old values show that a missing key clears its output instead of leaving the previous
        // text.
        target = path = exportPath = "old";
        EXPECT_EQ(ParseDeviceIdentifierGeneric(1, c.identifier, target, path, exportPath), c.ok) << c.identifier;
        EXPECT_EQ(target, c.target) << c.identifier;
        EXPECT_EQ(path, c.path) << c.identifier;
        EXPECT_EQ(exportPath, c.exportPath) << c.identifier;
    }
}

// An empty identifier is turned down before any output is cleared, unlike a filled one that lacks
// a key.
TEST(NasIdentifiers, AnEmptyIdentifierLeavesTheOutputsAlone)
{
    CaptureLog log;
    std::string a = "a", b = "b", c = "c";
    EXPECT_FALSE(ParseDeviceIdentifierNetapp(1, "", a, b, c));
    EXPECT_FALSE(ParseDeviceIdentifierIsilon(1, "", a, b));
    EXPECT_FALSE(ParseDeviceIdentifierGeneric(1, "", a, b, c));
    EXPECT_EQ(a + b + c, "abc");
    EXPECT_TRUE(log.contains("Input device identifier is empty, unable to go ahead;[Netapp]"));
    EXPECT_TRUE(log.contains("Input device identifier is empty, unable to go ahead;[Isilon]"));
    // All three values are required here, and the volume is missing.
    EXPECT_FALSE(ParseDeviceIdentifierNetapp(1, "{filer:f,path:/p}", a, b, c));
    EXPECT_TRUE(log.contains("Unable to parse Filername or volume or path from device identifier:[{filer:f,path:/p}]; [Netapp]"));
}

TEST(NasIdentifiers, ClientNamesNeedAClientAndReportTheManagersCode)
{
    NasClient client;
    std::string name = "keep";
    CaptureLog log;
    // Client id 0 is refused as an invalid argument, and the name keeps its earlier value.
    EXPECT_FALSE(GetNetHostClientName(1, 0, name));
    EXPECT_EQ(name, "keep");
    EXPECT_TRUE(log.contains("Invalid arguments."));
    // The same client has two names: the network name, client7.net, and the plain client name,
    // client7.
    EXPECT_TRUE(GetNetHostClientName(1, kClient, name));
    EXPECT_EQ(name, "client7.net");
    EXPECT_TRUE(GetClientName(1, kClient, name));
    EXPECT_EQ(name, "client7");
    // Client 8 is unknown. The -1 at the end of the log line is the code that the lookup gave
    // back.
    EXPECT_FALSE(GetClientName(1, 8, name));
    EXPECT_TRUE(log.contains("Failed to get client name from id '8' - -1"));
}

TEST(NasIdentifiers, MetaDataTriplesAndSnapNames)
{
    std::string filer, volume, snap;
    CaptureLog log;
    // The third bar is required even with nothing behind it: without it the snapshot name has no
    // end and the text is refused.
    EXPECT_FALSE(CrackOpenMetaData(1, "filerA|volB|snapC", filer, volume, snap));
    EXPECT_TRUE(log.contains("Invalid format."));
    EXPECT_FALSE(CrackOpenMetaData(1, "|volB|snapC|", filer, volume, snap));
    EXPECT_TRUE(log.contains("Invalid filer name"));
    // Whatever follows the third bar is ignored.
    ASSERT_TRUE(CrackOpenMetaData(1, "filerA|volB|snapC|rest", filer, volume, snap));
    EXPECT_EQ(filer + " " + volume + " " + snap, "filerA volB snapC");

    // Dash, colon, slash, backslash and space each become an underscore, and the result is cut to
    // 20 characters, which ends this name within "extra".
    EXPECT_EQ(GetNormalizedSnapName("snap-2024:01/02 extra long name"), "snap_2024_01_02_extr");
    EXPECT_EQ(GetNormalizedSnapName("a\\b c"), "a_b_c");
}

// A separator at the start or end yields an empty piece, so "a," gives two. An empty text gives no
// piece at all.
TEST(NasIdentifiers, VectorizeKeepsEmptyPieces)
{
    struct Case {
        std::string text;
        std::list<std::string> want;
    };
    // The last text needs its length of 6 spelled out, or the string would already end at the null
    // character. The split stops there itself, so the "c" behind it is not returned.
    const Case kCases[] = {
        {"a,,b", {"a", "", "b"}}, {"a,", {"a", ""}}, {",a", {"", "a"}}, {"abc", {"abc"}}, {"", {}},
        {std::string("a,b\0,c", 6), {"a", "b"}},
    };
    for (const Case& c : kCases) {
        // The old entry must be gone afterwards: the list is replaced, not added to.
        std::list<std::string> list = {"old"};
        EXPECT_TRUE(VectorizeStringNAS(c.text, list, ','));
        EXPECT_EQ(list, c.want) << c.text;
    }
}
