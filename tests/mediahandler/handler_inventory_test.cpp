/*
 * Drives the array inventory, report and prune requests through the handler against a test
 * plug-in, with the mount table, device discovery and central server replaced by fakes. For an
 * inventory request without a job, the handler finds the mount of a path, lets the OS utility
 * discover the devices there, stores them as text on the path and then calls the engine. Report
 * and prune requests instead fetch engine 3 from the server's list. An engine that returns a
 * failure still gives true, with the code left on the handler, whereas a request that cannot start
 * or an engine that throws gives false.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FakeMMSnapService.h"
#include "FakeMountTable.h"
#include "HandlerTestSupport.h"
#include "KXSOInterface.h"
#include "KXSnapEngine.h"
#include "RIRISnapHandler.h"
#include "RecordingOSUtil.h"
#include "SMDFMReportInfo.h"
#include "SMDataSetAndMemberPruneInfo.h"
#include "SMVolSnapInfo2.h"
#include "osutil/KXSnapOSUtilFactory.h"

namespace {

// Discovery answers from a table: the source devices found under a mount
// directory; a directory not in the table fails.
struct DiscoveryScript {
    std::map<std::string, std::vector<std::string>> devices;
    // Keeps the directories in the order of the calls, repeats included, so tests can check how
    // often discovery ran.
    std::vector<std::string> asked;
};

class DiscoveringOSUtil : public RecordingOSUtil {
public:
    // The script is held by reference, so it must outlive the discovery calls made on this object.
    explicit DiscoveringOSUtil(DiscoveryScript& a_script) : m_script(a_script) {}
    bool discoverVolumeDetails(SMVolSnapInfo& a_job) override
    {
        // Discovery leaves the utility bound to the record it was given, so the handler has to
        // bind it to the request again before the engine runs.
        setVolSnapInfo(&a_job);
        // The directory is expected as the source path of the first volume, so the record must
        // contain at least one.
        const std::string dir = std::as_const(a_job).volumeListBegin()->getSourcePath();
        m_script.asked.push_back(dir);
        auto found = m_script.devices.find(dir);
        if (found == m_script.devices.end())
            return false;
        // Each device becomes a snapshot of the record. An empty device list adds none and still
        // succeeds, unlike a directory missing from the table.
        for (const std::string& device : found->second) {
            SMSnapInfo snap;
            snap.setSnapSourceDevice(device);
            a_job.addSnap(snap, true);
        }
        return true;
    }

private:
    DiscoveryScript& m_script;
};

SMArrayMountPathMapInfo magPath(const std::string& a_path, int a_flags = 0)
{
    SMArrayMountPathMapInfo map;
    map.setMountPath(a_path);
    map.setFlags(a_flags);
    return map;
}

// The maker's lambda reads m_discovery at the time of the call, and the member is declared before
// m_maker so that it exists for as long as the maker does.
class InventoryTest : public HandlerTest {
protected:
    InventoryTest()
        : m_maker([this](const OSUtilChoice&) -> KXSnapOSUtil* { return new DiscoveringOSUtil(m_discovery); })
    {
    }
    // An inventory request of the no-job id for one freshly placed engine.
    SMVolSnapInfo2 request(int a_jobId = kNoJobId)
    {
        SMVolSnapInfo2 r;
        r.setJobId(a_jobId);
        r.setRequestId(41);
        // Each call places a new engine and overwrites m_engineId, which therefore belongs to the
        // latest request.
        m_engineId = placeEngine();
        r.addSnapShotEngine(m_engines[m_engineId]);
        return r;
    }
    // The control belongs to the library and not to one engine id, so its recorded calls and set
    // results carry over between requests until reset() is called.
    TestEngineControl& engine() { return testEngineControl("libKxTestEngine"); }

    FakeMountTable m_mounts;
    DiscoveryScript m_discovery;
    ScopedOSUtilMaker m_maker;
    int m_engineId = 0;
};

TEST_F(InventoryTest, MountPathsGetTheDevicesUnderThemForTheEngine)
{
    m_mounts.mount("/dev/sdc1", "/mag/lib1");
    m_mounts.mount("filer:/vol/x", "/mag/nfs");
    m_mounts.mount("/dev/sdd1", "/mag/empty");
    m_discovery.devices["/mag/lib1"] = {"d1", "d2"};
    m_discovery.devices["/mag/nfs"] = {"filer:/vol/x,type:nfs,"};
    m_discovery.devices["/mag/empty"] = {};

    struct Case {
        const char* path;
        int flags;
        const char* wantPath;
        int wantFlags;
        const char* wantDevices;
    };
    // Backslashes become slashes when a path is matched to a mount, and flag 4 is kept. An nfs
    // device adds flag 0x1. A mount without devices gives "{Devices:[]}", whereas a path that was
    // not looked up keeps an empty string.
    const Case kCases[] = {
        {"/mag/lib1/folder", 0, "/mag/lib1/folder", 0, "{Devices:[{d1},{d2},]}"},
        {"\\mag\\lib1\\win", 4, "/mag/lib1/win", 4, "{Devices:[{d1},{d2},]}"},
        {"/mag/nfs/sub", 0, "/mag/nfs/sub", 0x1, "{Devices:[{filer:/vol/x,type:nfs,},]}"},
        {"/mag/empty", 0, "/mag/empty", 0, "{Devices:[]}"},
        {"\\\\filer\\share", 0x1, "\\\\filer\\share", 0x1, ""},   // network: the engine's
        {"/nowhere", 0, "/nowhere", 0, ""},                    // in no mount
    };
    // One request carries the six paths, so a path that cannot be resolved is also shown not to
    // stop the others.
    SMVolSnapInfo2 r = request();
    for (const Case& c : kCases)
        r.addMagPath(magPath(c.path, c.flags));

    EXPECT_TRUE(m_handler->getArrayInfo(r));
    for (int i = 0; i < r.getMagPathCount(); ++i) {
        const Case& c = kCases[i];
        const SMArrayMountPathMapInfo& map = r.MagPathAt(i);
        EXPECT_EQ(map.getMountPath(), c.wantPath) << c.path;
        EXPECT_EQ(map.getFlags(), c.wantFlags) << c.path;
        EXPECT_EQ(map.getReserveFieldStr(), c.wantDevices) << c.path;
    }
    // The log shows the path with forward slashes, while the record keeps its backslashes.
    EXPECT_TRUE(m_log.contains("Path[//filer/share] is a network path and will be handled by engine!!!"));
    EXPECT_EQ(levelOf(m_log, "Mount point not found for path[/nowhere]!!!"), -1);
    EXPECT_EQ(levelOf(m_log, "------------Device = /dev/sdc1, dir = /mag/lib1"), -1);
    EXPECT_EQ(levelOf(m_log, "Device Name : d2"), 1);
    // Discovery gets the mount directory and not the path itself, and runs once per path:
    // /mag/lib1 appears twice because two paths lie under it. The network path and /nowhere do not
    // appear.
    EXPECT_EQ(m_discovery.asked, (std::vector<std::string>{"/mag/lib1", "/mag/lib1", "/mag/nfs", "/mag/empty"}));
    // The engine is called once for the whole request, not once per path.
    EXPECT_EQ(pluginCalls(), (std::vector<std::string>{"getArrayInfo"}));
    EXPECT_EQ(levelOf(m_log, "Request for getArrayInfo Succeeded. Status [0]."), 0);
    EXPECT_EQ(levelOf(m_log, "Request[41] for RIRISnapHandlerInternal::getFilerInfo - Job[-123456] TLId[0]."), 0);
}

TEST_F(InventoryTest, ADiscoveryFailureLeavesThePathWithoutADeviceList)
{
    m_mounts.mount("/dev/sdc1", "/mag/lib1");
    // The path is mounted, but its directory is missing from the discovery table, so discovery
    // fails there. The request still succeeds.
    SMVolSnapInfo2 r = request();
    r.addMagPath(magPath("/mag/lib1"));
    EXPECT_TRUE(m_handler->getArrayInfo(r));
    EXPECT_EQ(r.MagPathAt(0).getReserveFieldStr(), "");
    EXPECT_EQ(levelOf(m_log, "Failed to get devices info for path[/mag/lib1]."), -1);
}

TEST_F(InventoryTest, DuringTheEngineCallTheOSUtilityServesTheRequestNotAScratchRecord)
{
    m_mounts.mount("/dev/sdc1", "/mag/lib1");
    m_discovery.devices["/mag/lib1"] = {"d1"};
    SMVolSnapInfo2 r = request();
    r.addMagPath(magPath("/mag/lib1"));
    const SMVolSnapInfo* seen = nullptr;
    // The pointer is noted inside the plug-in call, because after getArrayInfo returns the utility
    // no longer holds a record.
    engine().setHandler("getArrayInfo", [&](TestEngineCall&) {
        seen = m_handler->snapOSUtil()->getVolSnapInfo();
        return 0;
    });
    EXPECT_TRUE(m_handler->getArrayInfo(r));
    EXPECT_EQ(seen, &r);
    EXPECT_EQ(m_handler->snapOSUtil()->getVolSnapInfo(), nullptr);  // released with the request
}

TEST_F(InventoryTest, OnlyTheNoJobRequestsLookAtTheMountTable)
{
    struct Case {
        int jobId;
        bool looks;
    };
    // Id 0 counts as "no job" here, although initialize() refuses it for snapshot jobs; 7 is an
    // ordinary job.
    for (Case c : {Case{0, true}, Case{kNoJobId, true}, Case{7, false}}) {
        // An unreadable mount table makes the look-up visible in the log. It is not fatal, as the
        // engine is called in all three cases.
        m_mounts.unreadable = true;
        m_log.clear();
        SMVolSnapInfo2 r = request(c.jobId);
        EXPECT_TRUE(m_handler->getArrayInfo(r)) << c.jobId;
        // The level -100 stands for a line that was not logged.
        EXPECT_EQ(levelOf(m_log, "Failed to get Mount Path list !!!"), c.looks ? -1 : -100) << c.jobId;
        EXPECT_EQ(levelOf(m_log, "Failed to get device info for Magnetic mount paths!!!"), c.looks ? -1 : -100);
        EXPECT_EQ(pluginCalls(), (std::vector<std::string>{"getArrayInfo"})) << c.jobId;
        // Clears the recorded call, so that the next round again expects exactly one.
        engine().reset();
    }
}

TEST_F(InventoryTest, ARequestWithoutExactlyOneEngineFailsBeforeTheEngine)
{
    for (int engines : {0, 2}) {
        // Called for both rounds because it also sets m_engineId. With no engines wanted, the
        // record is then replaced by an empty one, which is why the job id is set again below.
        SMVolSnapInfo2 r = request();
        if (engines == 0)
            r = SMVolSnapInfo2();
        else
            r.addSnapShotEngine(engineRecord(m_engineId + 1000, "KxOther"));
        r.setJobId(kNoJobId);
        m_log.clear();
        EXPECT_FALSE(m_handler->getArrayInfo(r)) << engines;
        EXPECT_EQ(m_handler->getErrCode(), 60405);
        EXPECT_EQ(levelOf(m_log, "No engine found."), -1);
        // The status in this line is the request's own. The engine count failure is recorded on
        // the handler alone, so it still reads 0.
        EXPECT_TRUE(m_log.contains("Request for getArrayInfo Failed. Status [0]."));
        EXPECT_TRUE(pluginCalls().empty());
    }
    SMVolSnapInfo2 r;
    r.setJobId(kNoJobId);
    // The count is right this time, but id 0 is not a valid engine id and ends in the same code,
    // 60405.
    r.addSnapShotEngine(engineRecord(0, "KxZero"));
    EXPECT_FALSE(m_handler->getArrayInfo(r));
    EXPECT_TRUE(m_log.contains("Invalid EngineId [0]. Err [60405:"));
}

TEST_F(InventoryTest, TheInterfaceStackHandsInventoryToTheHandler)
{
    // The request has no engine, so it is bound to fail; the failure shows that the call gets down
    // to the handler and that the error code comes back up through the front.
    SMVolSnapInfo2 r;
    r.setJobId(kNoJobId);
    EvEvent logger(5);
    KXSOInterface front(&logger);
    EXPECT_FALSE(front.getArrayInfo(r));
    EXPECT_TRUE(m_log.contains("In KXSOInterfaceBottom::getArrayInfo - Calling RIRISnapHandler::getArrayInfo"));
    EXPECT_EQ(front.getErrCode(), 60405);
}

TEST_F(InventoryTest, AnEngineThatCannotBeLoadedMarksTheRequest)
{
    SMVolSnapInfo2 r;
    r.setJobId(kNoJobId);
    const int id = freshEngineId();
    // Count and id are valid, so the request gets as far as loading the engine. Unlike a wrong
    // count, a failed load is written on the request as well.
    r.addSnapShotEngine(engineRecord(id, "KxNoSuchEngine"));
    EXPECT_FALSE(m_handler->getArrayInfo(r));
    EXPECT_EQ(r.getStatus(), 60406);
    EXPECT_EQ(r.getErrorCode(), m_handler->getErrCode());
    EXPECT_NE(m_handler->getErrCode(), 0);
    EXPECT_TRUE(m_log.contains("Failed to get Engine Instance for EngineId [" + std::to_string(id) + "]."));
}

TEST_F(InventoryTest, AnEngineFailureIsTrueButNeverReportedAsSuccess)
{
    struct Case {
        int plugin;
        int code;
    };
    // The plug-in's results 1 and 2 arrive as 60500 and 60501. A caller must look at the code or
    // the status, as the return value stays true.
    for (Case c : {Case{1, 60500}, Case{2, 60501}}) {
        SMVolSnapInfo2 r = request();
        engine().setResult("getArrayInfo", c.plugin);
        m_log.clear();
        EXPECT_TRUE(m_handler->getArrayInfo(r)) << c.plugin;
        EXPECT_EQ(r.getStatus(), c.code);
        EXPECT_EQ(m_handler->getErrCode(), c.code);
        EXPECT_EQ(levelOf(m_log, "Request for getArrayInfo Failed. Status [" + std::to_string(c.code) + "]."), 0);
        EXPECT_FALSE(m_log.contains("Succeeded"));
    }
}

TEST_F(InventoryTest, Initialize2AcceptsTheInventoryCodeOnly)
{
    SMVolSnapInfo2 r = request();
    // Operation 5 is refused before the request line is written and before an engine is loaded.
    EXPECT_FALSE(m_handler->initialize2(5, "x", r));
    EXPECT_EQ(levelOf(m_log, "Invalid operation for Request[41] !!!"), -1);
    EXPECT_FALSE(m_log.contains("Request[41] for"));
    EXPECT_EQ(m_handler->snapEngine(), nullptr);
}

// Report and prune requests run on engine 3, whose record comes from the
// central server's engine list.
class ReportTest : public InventoryTest {
protected:
    ReportTest()
    {
        m_home.place("libKxTestEngine", "KxReportEngine");
        // The lambda reads m_list at the time of the call, so a test can still change the list
        // after the fixture is built.
        m_server.onGetSnapShotEngineList = [this](std::vector<SMSnapShotEngineInfo>& a_list, int, MMSnapReply&) {
            a_list = m_list;
            return true;
        };
        m_list = {engineRecord(2, "KxOther"), engineRecord(3, "KxReportEngine")};
        // Drops calls and results that an earlier test may have left on the shared library
        // control.
        engine().reset();
    }
    // The operation type selects the plug-in call: 1 leads to pruneDataSets and 2 to
    // pruneDataSetMembers.
    SMDataSetAndMemberPruneInfo prune(int a_opType)
    {
        SMDataSetAndMemberPruneInfo p;
        p.setOpType(a_opType);
        p.addDataSet(SMDataSetOpInfo(1, 7, 50, "e1", "n1"));
        return p;
    }

    FakeMMSnapService m_server;
    std::vector<SMSnapShotEngineInfo> m_list;
};

TEST_F(ReportTest, ReportAndPruneRunOnEngineThreeAndReplaceTheEarlierEngine)
{
    SMVolSnapInfo2 r = request();
    // Loads another engine first, so the checks below show that a report request replaces an
    // engine already held and does not reuse it.
    ASSERT_TRUE(m_handler->getArrayInfo(r));
    ASSERT_EQ(m_handler->snapEngine()->getSnapShotEngineId(), m_engineId);
    engine().reset();

    SMDFMReportInfo report;
    EXPECT_TRUE(m_handler->getDFMReportInfo(report));
    EXPECT_EQ(m_handler->engineId(), 3);
    EXPECT_EQ(m_handler->snapEngine()->getSnapShotEngineId(), 3);
    // A report has no job record of its own, so the handler runs it under the no-job id.
    EXPECT_EQ(m_handler->jobId(), kNoJobId);
    SMDataSetAndMemberPruneInfo p = prune(1);
    EXPECT_TRUE(m_handler->pruneDatasetsAndMembers(p));
    EXPECT_EQ(pluginCalls(), (std::vector<std::string>{"getDFMDataSetInfo", "pruneDataSets"}));
    EXPECT_EQ(levelOf(m_log, "engine id is 3"), 2);
    EXPECT_EQ(r.getStatus(), 0);  // the earlier request is not touched
}

TEST_F(ReportTest, AnEngineFailureKeepsTrueAndTheRequestCarriesIt)
{
    engine().setResult("pruneDataSetMembers", 1);
    SMDataSetAndMemberPruneInfo p = prune(2);
    p.addDataSetMember(SMDataSetMemberOpInfo(1, 100, "m", "m"));
    EXPECT_TRUE(m_handler->pruneDatasetsAndMembers(p));
    EXPECT_EQ(p.getOpStatus(), 60500);
    EXPECT_EQ(m_handler->getErrCode(), 60500);

    // Type 9 matches no prune operation. The request carries 60267 as its status, and the return
    // value is still true, as with an engine failure.
    SMDataSetAndMemberPruneInfo unknown = prune(9);
    EXPECT_TRUE(m_handler->pruneDatasetsAndMembers(unknown));
    EXPECT_EQ(unknown.getOpStatus(), 60267);
    EXPECT_EQ(m_handler->getErrCode(), 60267);

    engine().setResult("getDFMDataSetInfo", 2);
    SMDFMReportInfo report;
    EXPECT_TRUE(m_handler->getDFMReportInfo(report));
    EXPECT_EQ(m_handler->getErrCode(), 60501);
}

TEST_F(ReportTest, WithoutEngineThreeInTheListTheRequestFails)
{
    // The server answers, but its list has no engine 3, so the request fails before the plug-in is
    // called.
    m_list = {engineRecord(2, "KxOther")};
    RIRISnapHandler facade;
    SMDFMReportInfo report;
    EXPECT_FALSE(facade.getDFMReportInfo(report));
    EXPECT_EQ(levelOf(m_log, "Failed to get Engine Info for EngineId [3]."), -1);
    EXPECT_TRUE(pluginCalls().empty());
}

} // namespace

namespace {

// Whatever the engine throws, the array, report and prune requests answer
// false with a code and a text on the handler and the request.
TEST_F(ReportTest, AThrowingEngineFailsTheRequestsWithACodeAndAText)
{
    SMVolSnapInfo2 r = request();
    // Each of the three entry points throws, so the same conversion to 60436 is checked for each
    // kind of request.
    for (const char* entry : {"getArrayInfo", "getDFMDataSetInfo", "pruneDataSets"})
        engine().setHandler(entry, [](TestEngineCall&) -> int { throw std::runtime_error("engine threw"); });
    auto expectFailure = [this](const char* a_what) {
        std::string text;
        EXPECT_EQ(m_handler->getErrCodeAndStr(text), 60436) << a_what;
        EXPECT_EQ(text, "The request failed with an unexpected error.") << a_what;
        EXPECT_TRUE(m_log.contains("Unhandled exception [engine threw].")) << a_what;
    };

    m_log.clear();
    EXPECT_FALSE(m_handler->getArrayInfo(r));
    expectFailure("array");
    // The exception's code is written on the request as both status and error code, so a caller
    // holding just the record sees the failure.
    EXPECT_EQ(r.getStatus(), 60436);
    EXPECT_EQ(r.getErrorCode(), 60436);
    // The closing line is still logged after the exception, with the new status in it.
    EXPECT_EQ(levelOf(m_log, "Request for getArrayInfo Failed. Status [60436]."), 0);

    SMDFMReportInfo report;
    EXPECT_FALSE(m_handler->getDFMReportInfo(report));
    expectFailure("report");

    SMDataSetAndMemberPruneInfo p = prune(1);
    EXPECT_FALSE(m_handler->pruneDatasetsAndMembers(p));
    expectFailure("prune");
    // A prune request has its own status field, and it receives the same code as the handler.
    EXPECT_EQ(p.getOpStatus(), 60436);
}

} // namespace
