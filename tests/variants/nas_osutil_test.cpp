/*
 * Checks KXSnapOSUtilNAS from discovery through group mount and group unmount, with commands,
 * mount table, name resolution and settings replaced by fakes. The fakes are never passed to the
 * utility: constructing one in the test puts it in place, so it has to exist before the call it
 * should serve. NasJob holds a group as the lists handed to a mount or unmount and as the record
 * the utility takes its volume-to-snapshot links from. The plugin libraries are really loaded from
 * the test install folder, and the Isilon tests read back through PemboralControl what the plugin
 * was asked.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "FakeCommandRunner.h"
#include "FakeHostResolver.h"
#include "FakeMountTable.h"
#include "KXSnapOSUtilNAS.h"
#include "MemoryConfigStore.h"
#include "NasTestSupport.h"
#include "SMVolSnapInfo.h"
#include "TempDir.h"
#include "engineinfo/DescriptorText.h"
#include "plugins/PemboralControl.h"

namespace {

const std::string kInstall = KXSNAP_TEST_PLUGIN_DIR "/nas";
const std::string kPemboral = kInstall + "/Base/libPemboral.so";
const std::string kVendrask = kInstall + "/Base/libVendrask.so";

// A NAS utility whose array record call-back answers one login.
class TestNas : public KXSnapOSUtilNAS {
public:
    // Answers like a sized read: -1 when the array is unknown, the needed length as a positive
    // result when the buffer is too small, 0 once the record is copied. A caller that gets a
    // positive result has to come back with a larger buffer.
    int getArrayInfoByID(const char* a_arrayId, char* a_buffer, short& a_length) override
    {
        arraysAsked.push_back(a_arrayId);
        if (!knownArray)
            return -1;
        // The password holds a comma and a closing brace, the record's own separators, so it has
        // to go through formatRecordValue or it could not be read back whole. The login stands
        // after arrayId because its keys are looked up with their leading comma.
        const std::string login = withLogin ? ",hostUserName:root,hostPassword:" + formatRecordValue("se,cr}et") : "";
        const std::string text = "{hostid:31,arrayId:" + std::string(a_arrayId) + login + ",engineName:e}";
        // The length counts the terminating zero, which the copy below also takes.
        if (a_length < static_cast<short>(text.size() + 1))
            return a_length = static_cast<short>(text.size() + 1);
        std::memcpy(a_buffer, text.c_str(), text.size() + 1);
        return 0;
    }
    // Shows the handle of the loaded plugin, so a test can check that it is set after one mount
    // and unchanged after the next.
    void* isilonLibrary() const { return m_hIsilonLib; }

    bool knownArray = true;
    bool withLogin = true;
    std::vector<std::string> arraysAsked;
};

// One job of NAS volumes: volume n (from 1) has snapshot 100 + n, found on
// this host with the identifier given, and mount path /srv/m<n>.
struct NasJob {
    explicit NasJob(int a_engineId) { job.setJobId(77); job.setSnapShotEngineId(a_engineId); }

    // Adds one linked volume and snapshot, numbered from the list size: the first call gives
    // volume 1 with snapshot 101, the second volume 2 with 102. The returned reference points into
    // the volumes vector, so a further add may leave it dangling. Status 12 with a usable
    // identifier is what a mount accepts; a test passes 11 for a snapshot that was not found.
    SMVolumeInfo& add(const std::string& a_identifier, int a_snapStatus = 12)
    {
        const int n = static_cast<int>(volumes.size()) + 1;
        SMVolumeInfo volume;
        volume.setSMVolumeId(n);
        volume.setMountPath("/srv/m" + std::to_string(n));
        volume.setMountDevice("dev" + std::to_string(n));
        // Host 9 is the id to which IsilonHost gives the name mh9.
        volume.setMountHostId(9);
        // This status and the device name are start values. A successful mount replaces them with
        // 59 and an empty string, so an untouched volume can be told apart.
        volume.setMountStatus(40);
        volumes.push_back(volume);
        job.addVolume(volume, false);
        SMSnapInfo snap;
        snap.setSMSnapId(100 + n);
        snap.setSnapStatus(a_snapStatus);
        snap.setSnapDevice(a_identifier);
        snaps.push_back(snap);
        job.addSnap(snap, false);
        link(n, 100 + n);
        return volumes.back();
    }
    void link(int a_volumeId, int a_snapId)
    {
        SMVolSnapMapInfo map;
        map.setSMVolumeId(a_volumeId);
        map.setSMSnapId(a_snapId);
        job.addVolSnapMap(map, true);
    }
    CRoError mount(KXSnapOSUtilNAS& a_util)
    {
        // The utility gets the address of the record, so this object has to outlive the call.
        // Setting it on each call lets one utility serve several jobs in turn, and a test may
        // still swap the record before mounting.
        a_util.setVolSnapInfo(&job);
        return a_util.mountVolumes(group, volumes, snaps, metaData);
    }
    CRoError unmount(KXSnapOSUtilNAS& a_util)
    {
        a_util.setVolSnapInfo(&job);
        return a_util.unmountVolumes(group, volumes, snaps, metaData);
    }

    SMVolSnapInfo job;
    SMMetaDataInfo group;
    std::vector<SMVolumeInfo> volumes;
    std::vector<SMSnapInfo> snaps;
    std::vector<SMMetaDataInfo> metaData;
};

// The export path goes in without escaping, so it must not hold a comma or a closing brace. The
// mount takes its device from the host and the export path: /exp/s1 gives nfs7:/exp/s1, and the
// path field plays no part in the command.
std::string generic(const std::string& a_exportPath)
{
    return "{type:native_unity,targethostname:nfs7,path:/fs/p,exportpath:" + a_exportPath + "}";
}

// The loader keeps one copy of a library file per process, so the control found here is the one in
// which the utility's own plugin calls are recorded. As the library stays loaded, calls and
// answers outlast a test and have to be reset by the next one.
PemboralControl& pemboral()
{
    static void* handle = ::dlopen(kPemboral.c_str(), RTLD_NOW | RTLD_LOCAL);  // kept for the process
    EXPECT_NE(handle, nullptr) << ::dlerror();
    auto control = reinterpret_cast<testPemboralControl_t>(::dlsym(handle, "testPemboralControl"));
    return *control();
}

} // namespace

// The second volume has an empty source path and fails. The result is then false, but the first
// volume keeps its snapshot entry, its link and status 11.
TEST(NasDiscovery, EachVolumeGetsItsSnapshotEntryUntilOneFails)
{
    NasClient client;
    SMVolSnapInfo job;
    job.setJobId(12);
    job.setSnapShotEngineId(19);
    for (const char* path : {"/fsA/proj", ""}) {
        SMVolumeInfo volume;
        // Evaluated before the volume is added, so the ids run 1, 2.
        volume.setSMVolumeId(job.numOfVolume() + 1);
        volume.setSourcePath(path);
        volume.setOriginClientId(NasClient::kClientId);
        job.addVolume(volume, false);
    }
    KXSnapOSUtilNAS nas;
    EXPECT_FALSE(nas.discoverVolumeDetails(job));
    ASSERT_EQ(job.numOfSnap(), 1);
    const SMSnapInfo& snap = *job.snapListBegin();
    EXPECT_EQ(snap.getSnapStatus(), 0);
    // Just the low byte is compared; the higher flag bits are left open.
    EXPECT_EQ(snap.getSnapFlags() & 0xff, 0x80);
    EXPECT_EQ(snap.getSnapShotEngineId(), 19);
    EXPECT_EQ(snap.getSnapSourceDevice(),
              "{vektype:native_celerra,type:native_celerra,vendor:Celerra,path:/fsA/proj,targethostname:arr9,volume:/fsA}");
    ASSERT_EQ(job.numOfVolSnapMap(), 1);
    EXPECT_EQ(job.volSnapMapListBegin()->getSMVolumeId(), 1);
    EXPECT_EQ(job.volSnapMapListBegin()->getSMSnapId(), snap.getSMSnapId());
    EXPECT_EQ(job.findVolume(1)->getStatus(), 11);
    EXPECT_NE(job.findVolume(2)->getStatus(), 11);
}

// Three volumes of one client share a single service call and at most one host name request, while
// the log lines still come once per volume. Reusing an answer must therefore not skip the logging
// that goes with it.
TEST(NasDiscovery, EachClientIsAskedOnceAndEachVolumeLogsAsItsOwn)
{
    struct Case {
        int engine;
        bool controlHost;
        size_t hostNameRequests;
        std::vector<std::string> lines;  // each logged once per volume
        const char* identifier;          // of the third volume
    };
    // Whether the host name is requested depends on the engine as well as on the control host.
    // Engine 19 falls back to client7.net when no control host is found, engine 65 is content with
    // arr9, and engine 67 asks for the name although arr9 was found, because its identifier is
    // built with client7.net.
    const Case kCases[] = {
        {19, false, 1,
         {"Control host entry for client id:[7] not found. Using the net host name in source device.",
          "Got Client host name[client7.net] for Client ID [7]."},
         "{vektype:native_celerra,type:native_celerra,vendor:Celerra,path:/fs3/d,targethostname:client7.net,volume:/fs3}"},
        {65, true, 0, {"Got Controlhost[arr9] for Client ID [7]."},
         "{vektype:native_unity,type:native_unity,vendor:unity,targethostname:arr9,fspath:/fs3,path:/fs3/d}"},
        {67, true, 1, {"Got Controlhost[arr9] for Client ID [7]."},
         "{type:native_hnas,targethostname:client7.net,path:/fs3/d,fspath:/fs3/d}"},
        // Without a control host, Huawei asks for the network host name once for both its uses.
        {39, false, 1, {"Got Client host name[client7.net] for Client ID [7]."},
         "{type:native_huawei,targethostname:client7.net,path:/fs3/d,fspath:/fs3}"},
    };
    for (const Case& c : kCases) {
        NasClient client;
        client.withControlHost = c.controlHost;
        SMVolSnapInfo job;
        job.setJobId(12);
        job.setSnapShotEngineId(c.engine);
        for (int n = 1; n <= 3; ++n) {
            SMVolumeInfo volume;
            volume.setSMVolumeId(n);
            // Volume 3 gets /fs3/d, so its identifier shows which part an engine takes as fspath:
            // /fs3 for engines 65 and 39, the whole path for 67.
            volume.setSourcePath("/fs" + std::to_string(n) + "/d");
            volume.setOriginClientId(NasClient::kClientId);
            job.addVolume(volume, false);
        }
        CaptureLog log;
        KXSnapOSUtilNAS nas;
        ASSERT_TRUE(nas.discoverVolumeDetails(job)) << c.engine;
        ASSERT_EQ(job.numOfSnap(), 3) << c.engine;
        EXPECT_EQ(job.snapListBegin()[2].getSnapSourceDevice(), c.identifier);
        // One service call for three volumes, also in the cases without a control host, so a
        // lookup that found nothing is not repeated for the next volume.
        EXPECT_EQ(client.service.calls().size(), 1u) << c.engine;
        size_t hostNames = 0;
        for (const std::string& call : client.apps.calls())
            hostNames += call == "getClientHostName 7" ? 1 : 0;
        EXPECT_EQ(hostNames, c.hostNameRequests) << c.engine;
        for (const std::string& line : c.lines) {
            size_t times = 0;
            for (const std::string& text : log.texts())
                times += text == line ? 1 : 0;
            EXPECT_EQ(times, 3u) << c.engine << " " << line;
        }
    }
}

// An unsupported engine fails before a snapshot entry is made, even though the source path is
// usable.
TEST(NasDiscovery, AnUnsupportedEngineAddsNothing)
{
    SMVolSnapInfo job;
    job.setSnapShotEngineId(53);
    SMVolumeInfo volume;
    volume.setSourcePath("/a/b");
    job.addVolume(volume, true);
    KXSnapOSUtilNAS nas;
    CaptureLog log;
    EXPECT_FALSE(nas.discoverVolumeDetails(job));
    EXPECT_EQ(job.numOfSnap(), 0);
    EXPECT_TRUE(log.contains("Snapshot engine id [53] not supported for NAS snap backups."));

    // With no volume to look at there is nothing that can fail, so an empty job succeeds.
    SMVolSnapInfo empty;
    empty.setSnapShotEngineId(3);
    EXPECT_TRUE(nas.discoverVolumeDetails(empty));
}

// Engine 19 builds the NFS device from the identifier alone: no array login, plugin or host name
// is set up here.
TEST(NasGroupMount, TheGenericRoadMountsTheExportOverNfs)
{
    FakeCommandRunner host;
    FakeMountTable table;
    // The fields are exit code, output and error text, so a command without an answer of its own
    // succeeds silently.
    host.otherwise({0, "", ""});
    NasJob job(19);
    job.add(generic("/exp/s1"));
    job.add(generic("/exp/s2"));
    KXSnapOSUtilNAS nas;
    EXPECT_FALSE(job.mount(nas).IsError());
    // Whole argument vectors are compared, so an added option, another order or an extra command
    // would fail the test.
    EXPECT_EQ(host.calls(), (Calls{{"/bin/mount", "nfs7:/exp/s1", "/srv/m1"}, {"/bin/mount", "nfs7:/exp/s2", "/srv/m2"}}));
    for (const SMVolumeInfo& volume : job.volumes) {
        EXPECT_EQ(volume.getMountStatus(), 59);
        // The device name given by add, dev1 or dev2, is cleared by the mount.
        EXPECT_EQ(volume.getMountDevice(), "");
    }
}

// Volume 1 can be mounted and volume 2 cannot, for a different reason in each case. The group ends
// with 60002 and the text of that reason, and volume 1 stays mounted: nothing is rolled back.
TEST(NasGroupMount, AVolumeWithoutAUsableSnapshotFailsTheGroup)
{
    struct Case {
        const char* name;
        // A negative value keeps the link to snapshot 102 that add made.
        int linkedSnap;      // 0: no link
        int snapStatus;
        const char* identifier;
        const char* text;
    };
    // Where the text names a snapshot, it is the id from the link: 555 for the foreign one, 102
    // for the one that belongs to volume 2.
    const Case kCases[] = {
        {"outside", 555, 12, "", "Could not find snap device that corresponds to SnapShot:[555]"},
        {"no link", 0, 12, "", "Failed to determine snapshot information for volume."},
        {"not found", -1, 11, "", "Could not find snap device that corresponds to SnapShot:[102]"},
        {"no device", -1, 12, "", "Could not find snap device that corresponds to SnapShot:[102]"},
        {"no target", -1, 12, "{path:/p}", "Failed to parse snapdevice to mount."},
    };
    for (const Case& c : kCases) {
        FakeCommandRunner host;
        FakeMountTable table;
        host.otherwise({0, "", ""});
        NasJob job(65);
        job.add(generic("/exp/s1"));
        NasJob other(65);
        SMVolumeInfo& second = job.add(c.identifier, c.snapStatus);
        if (c.linkedSnap >= 0) {
            // Relink volume 2 in a fresh record: no link, or one to a snapshot outside the group.
            SMVolSnapInfo relinked;
            // The fresh record gets links but no volumes or snapshots. Volume 1 still mounts with
            // it, which shows that the mount takes those from the lists passed to the call.
            relinked.setJobId(77);
            relinked.setSnapShotEngineId(65);
            // Volume 1 needs its link to 101 again; without it the group would already fail at the
            // first volume.
            SMVolSnapMapInfo first;
            first.setSMVolumeId(1);
            first.setSMSnapId(101);
            relinked.addVolSnapMap(first, true);
            if (c.linkedSnap > 0) {
                SMVolSnapMapInfo map;
                map.setSMVolumeId(2);
                map.setSMSnapId(c.linkedSnap);
                relinked.addVolSnapMap(map, true);
            }
            job.job = relinked;
        }
        (void)second;
        KXSnapOSUtilNAS nas;
        CRoError result = job.mount(nas);
        ASSERT_TRUE(result.IsError()) << c.name;
        EXPECT_EQ(result.GetErrorCode(), 60002) << c.name;
        EXPECT_EQ(result.AsString(eErrorOutputMessage), c.text) << c.name;
        std::string text;
        // The utility also remembers the code of the failure, and it has to agree with the
        // returned error.
        EXPECT_EQ(nas.getErrCodeAndStr(text), 60002) << c.name;
        EXPECT_EQ(job.volumes[0].getMountStatus(), 59) << c.name;
        EXPECT_EQ(job.volumes[1].getMountStatus(), 40) << c.name;
        // The one command belongs to volume 1; the second volume fails before a mount is tried.
        EXPECT_EQ(host.calls().size(), 1u) << c.name;
    }
}

// Engine 3 is refused even with filer, volume and path in the identifier, and no command is run.
TEST(NasGroupMount, NetAppSnapshotsAreNeverMounted)
{
    FakeCommandRunner host;
    NasJob job(3);
    job.add("{filer:fas1,volume:/vol/vol1,path:/vol/vol1/d}");
    KXSnapOSUtilNAS nas;
    CRoError result = job.mount(nas);
    EXPECT_EQ(result.GetErrorCode(), 60002);
    EXPECT_EQ(result.AsString(eErrorOutputMessage), "Netapp snapshot mount not supported on this platform.");
    EXPECT_TRUE(host.calls().empty());
}

// Mount and unmount both take empty lists as success and leave a log line instead of an error.
TEST(NasGroupMount, AnEmptyGroupIsNothingToDo)
{
    NasJob job(19);
    KXSnapOSUtilNAS nas;
    CaptureLog log;
    EXPECT_FALSE(job.mount(nas).IsError());
    EXPECT_FALSE(job.unmount(nas).IsError());
    EXPECT_TRUE(log.contains("SnapShot list OR volume list is empty."));
}

struct IsilonHost {
    // Sets up what an Isilon mount needs besides the array login: the install folder in which the
    // plugin is found, a name for mount host 9 and the addresses of that name. The plugin control
    // is reset because the loaded library would still hold the calls and the answer of an earlier
    // test.
    IsilonHost()
    {
        settings.set("Platform", "dInstallDirectory", kInstall);
        client.apps.clientHostNames[9] = "mh9";
        resolver.addresses["mh9"] = {"10.9.0.3", "10.9.0.2", "10.9.0.1"};
        host.otherwise({0, "", ""});
        pemboral().reset();
    }
    MemoryConfigStore settings;
    NasClient client;
    FakeHostResolver resolver;
    FakeCommandRunner host;
    FakeMountTable table;
};

// For each volume the plugin gets the array login, the path and the mount host's address, and the
// same path is mounted from the array: isi1:/ifs/snap/a on /srv/m1. The lunuuid value serves as
// both snapshot path and export path.
TEST(NasIsilon, TheSnapshotIsExportedToTheMountHostThenMounted)
{
    IsilonHost isilon;
    NasJob job(27);
    job.add("{targethostname:isi1,lunuuid:/ifs/snap/a}");
    job.add("{targethostname:isi1,lunuuid:/ifs/snap/b}");
    TestNas nas;
    ASSERT_FALSE(job.mount(nas).IsError());
    void* library = nas.isilonLibrary();
    ASSERT_NE(library, nullptr);

    const std::vector<PemboralCall> calls = pemboral().calls;
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].jobId, 77);
    EXPECT_EQ(calls[0].targetHostName, "isi1");
    EXPECT_EQ(calls[0].user, "root");
    // The comma and the brace survive, so the value was decoded on its way from the record to the
    // plugin.
    EXPECT_EQ(calls[0].password, "se,cr}et");
    EXPECT_EQ(calls[0].snapPath, "/ifs/snap/a");
    EXPECT_EQ(calls[0].exportPath, "/ifs/snap/a");
    // This is the first of the three addresses as the resolver lists them, not the lowest.
    EXPECT_EQ(calls[0].client, "10.9.0.3");
    EXPECT_EQ(isilon.host.calls(),
              (Calls{{"/bin/mount", "isi1:/ifs/snap/a", "/srv/m1"}, {"/bin/mount", "isi1:/ifs/snap/b", "/srv/m2"}}));
    EXPECT_EQ(job.volumes[1].getMountStatus(), 59);

    // Opened once: a later mount of the same object does not look for it again.
    isilon.settings.set("Platform", "dInstallDirectory", "/nonexistent-kxsnap-install");
    NasJob more(27);
    more.add("{targethostname:isi1,lunuuid:/ifs/snap/c}");
    EXPECT_FALSE(more.mount(nas).IsError());
    EXPECT_EQ(nas.isilonLibrary(), library);
}

// The plugin's own error text becomes the message of the returned error, and no mount command is
// tried for a path that was not exported.
TEST(NasIsilon, ARefusedExportReturnsTheLibrarysText)
{
    IsilonHost isilon;
    {
        // Set after IsilonHost is built, since its constructor resets the control and would undo
        // this. The lock guards state that is shared with the plugin.
        std::lock_guard<std::mutex> lock(pemboral().mutex);
        pemboral().answer = false;
        pemboral().errorText = "export of /ifs/snap/a refused: quota";
    }
    NasJob job(27);
    job.add("{targethostname:isi1,lunuuid:/ifs/snap/a}");
    TestNas nas;
    CaptureLog log;
    CRoError result = job.mount(nas);
    EXPECT_EQ(result.GetErrorCode(), 60002);
    EXPECT_EQ(result.AsString(eErrorOutputMessage), "export of /ifs/snap/a refused: quota");
    EXPECT_TRUE(log.contains("Failed to export path [/ifs/snap/a] for mount host [10.9.0.3]."));
    EXPECT_TRUE(isilon.host.calls().empty());
    // The failure is logged with path and host, but the array password must stay out of the log.
    EXPECT_FALSE(log.contains("se,cr}et"));
}

// An address is preferred but not required. With none for mh9, the export is granted to the name
// itself and the mount goes on, with a single log line about it.
TEST(NasIsilon, AnUnresolvableMountHostGetsTheExportByName)
{
    IsilonHost isilon;
    isilon.resolver.addresses.clear();
    NasJob job(27);
    job.add("{targethostname:isi1,lunuuid:/ifs/snap/a}");
    TestNas nas;
    CaptureLog log;
    EXPECT_FALSE(job.mount(nas).IsError());
    ASSERT_EQ(pemboral().calls.size(), 1u);
    EXPECT_EQ(pemboral().calls[0].client, "mh9");
    int lines = 0;
    for (const std::string& text : log.texts())
        lines += text == "Failed to get IP address for mount host[mh9]. Using mount host for export permissions.";
    EXPECT_EQ(lines, 1);
}

// Takes away one thing at a time: the plugin, the array record, the host name, and the login
// inside a record that is otherwise answered. Each stops the group before an export or a mount
// command, so both volumes keep status 40.
TEST(NasIsilon, EachMissingPieceFailsWithItsOwnText)
{
    struct Case {
        const char* name;
        const char* install;
        bool knownArray;
        bool knownHost;
        const char* text;
        // The default lets the first three cases leave this field out.
        bool withLogin = true;
    };
    // Held in a variable for the whole test because the cases keep just a pointer to its
    // characters.
    const std::string none = "/nonexistent-kxsnap-install";
    const Case kCases[] = {
        {"library", none.c_str(), true, true, "Failed to find the Pemboral library."},
        {"login", kInstall.c_str(), false, true, "Failed to get login information for [isi1] array."},
        {"host", kInstall.c_str(), true, false, "Failed to get net host name for Mount Host ID [9]."},
        {"no login", kInstall.c_str(), true, true, "Failed to parse login information for [isi1] array.", false},
    };
    for (const Case& c : kCases) {
        IsilonHost isilon;
        isilon.settings.set("Platform", "dInstallDirectory", c.install);
        // The id is removed from both maps, so that neither can still supply a name for host 9.
        if (!c.knownHost)
            isilon.client.apps.clientHostNames.erase(9), isilon.client.apps.clientNames.erase(9);
        NasJob job(27);
        job.add("{targethostname:isi1,lunuuid:/ifs/snap/a}");
        job.add("{targethostname:isi1,lunuuid:/ifs/snap/b}");
        TestNas nas;
        nas.knownArray = c.knownArray;
        nas.withLogin = c.withLogin;
        CRoError result = job.mount(nas);
        EXPECT_EQ(result.GetErrorCode(), 60002) << c.name;
        EXPECT_EQ(result.AsString(eErrorOutputMessage), c.text) << c.name;
        EXPECT_TRUE(isilon.host.calls().empty()) << c.name;
        EXPECT_TRUE(pemboral().calls.empty()) << c.name;
        EXPECT_EQ(job.volumes[0].getMountStatus(), 40) << c.name;
        EXPECT_EQ(job.volumes[1].getMountStatus(), 40) << c.name;
        EXPECT_EQ(job.volumes[1].getMountDevice(), "dev2") << c.name;
    }
}

// The umount command is the same for both sources. Source 2 keeps mount path and device in the
// volume, while source 0 clears them.
TEST(NasGroupUnmount, TheOperationSourceDecidesWhatTheVolumeKeeps)
{
    for (int source : {0, 2}) {
        FakeCommandRunner host;
        FakeMountTable table;
        host.otherwise({0, "", ""});
        NasJob job(19);
        job.job.setOpSource(source);
        job.add(generic("/exp/s1"));
        KXSnapOSUtilNAS nas;
        EXPECT_FALSE(job.unmount(nas).IsError());
        EXPECT_EQ(host.calls(), (Calls{{"umount", "/srv/m1"}}));
        EXPECT_EQ(job.volumes[0].getMountPath(), source == 2 ? "/srv/m1" : "") << source;
        EXPECT_EQ(job.volumes[0].getMountDevice(), source == 2 ? "dev1" : "") << source;
    }
}

// A failed umount does not stop the group: three commands run. The first failure decides the
// result, so busy m1 gives 60615 although m3 fails later for another reason. Paths that are still
// mounted stay in their volumes, while m2, which succeeded, loses its path.
TEST(NasGroupUnmount, APathThatStaysMountedFailsTheGroupAndKeepsItsPath)
{
    FakeCommandRunner host;
    FakeMountTable table;
    // Both failing paths have to be in the table, because a failed umount of a path that is no
    // longer mounted counts as success.
    table.mount("nfs7:/exp/s1", "/srv/m1", "nfs");
    table.mount("nfs7:/exp/s3", "/srv/m3", "nfs");
    // The exit code 32 is the same as for m3 below, so it is the error text that separates 60615
    // from 60616.
    host.answer({"umount", "/srv/m1"}, {32, "", "umount.nfs: /srv/m1: device is busy"});
    host.answer({"umount", "/srv/m2"}, {0, "", ""});
    host.answer({"umount", "/srv/m3"}, {32, "", "umount.nfs: /srv/m3: some other failure"});
    NasJob job(65);
    job.add(generic("/exp/s1"));
    job.add(generic("/exp/s2"));
    job.add(generic("/exp/s3"));
    KXSnapOSUtilNAS nas;
    CRoError result = job.unmount(nas);
    EXPECT_EQ(result.GetErrorCode(), 60615);
    EXPECT_EQ(result.AsString(eErrorOutputMessage), "mount point is busy");
    std::string text;
    EXPECT_EQ(nas.getErrCodeAndStr(text), 60615);
    EXPECT_EQ(job.volumes[0].getMountPath(), "/srv/m1");
    EXPECT_EQ(job.volumes[0].getMountDevice(), "dev1");
    EXPECT_EQ(job.volumes[1].getMountPath(), "");
    EXPECT_EQ(job.volumes[2].getMountPath(), "/srv/m3");
    EXPECT_EQ(host.calls().size(), 3u);

    // Alone, the third fails with the generic code.
    NasJob third(65);
    third.add(generic("/exp/s3"));
    // A fresh job numbers its volume 1, so the path is set by hand to match the answer and the
    // table entry for m3.
    third.volumes[0].setMountPath("/srv/m3");
    EXPECT_EQ(third.unmount(nas).GetErrorCode(), 60616);
}

// The table is empty, so the path is gone although the command failed. The wanted state is
// reached: the failure is logged and the volume is cleared as after a normal unmount.
TEST(NasGroupUnmount, AFailedUnmountOfAPathNoLongerMountedSucceeds)
{
    FakeCommandRunner host;
    FakeMountTable table;
    host.answer({"umount", "/srv/m1"}, {32, "", "umount: /srv/m1: not mounted."});
    NasJob job(19);
    job.add(generic("/exp/s1"));
    KXSnapOSUtilNAS nas;
    CaptureLog log;
    EXPECT_FALSE(job.unmount(nas).IsError());
    EXPECT_TRUE(log.contains("Failed to unmount [/srv/m1]."));
    EXPECT_EQ(job.volumes[0].getMountPath(), "");
}

TEST(NasGroupUnmount, AMountPathThroughALinkIsFoundStillMounted)
{
    // The mount table shows the path as the kernel resolved it; a failed
    // unmount of a path reached through a linked folder is no success.
    TempDir dir;
    std::filesystem::create_directories(dir.file("real/m1"));
    std::filesystem::create_directory_symlink(dir.file("real"), dir.file("link"));
    // Resolved from the top, because the temporary folder may itself be reached through a link.
    const std::string shown = std::filesystem::canonical(dir.file("real/m1")).string();
    const std::string mountPath = dir.file("link/m1");
    FakeCommandRunner host;
    FakeMountTable table;
    table.mount("nfs7:/exp/s1", shown, "nfs");
    host.answer({"umount", mountPath}, {32, "", "umount.nfs: some failure"});
    NasJob job(65);
    job.add(generic("/exp/s1"));
    job.volumes[0].setMountPath(mountPath);
    KXSnapOSUtilNAS nas;
    EXPECT_EQ(job.unmount(nas).GetErrorCode(), 60616);
    EXPECT_EQ(job.volumes[0].getMountPath(), mountPath);

    NasJob slashed(65);
    slashed.add(generic("/exp/s1"));
    // A trailing slash must not hide the mount either. The command gets the path as the volume
    // holds it, so its answer is scripted with the slash.
    slashed.volumes[0].setMountPath(mountPath + "/");
    host.answer({"umount", mountPath + "/"}, {32, "", "umount.nfs: some failure"});
    EXPECT_EQ(slashed.unmount(nas).GetErrorCode(), 60616);
}

// Engine 27 runs a plain umount of the mount path as well, and a busy path gives the same 60615 as
// for engine 65.
TEST(NasGroupUnmount, IsilonUnmountsTheMountPathToo)
{
    FakeCommandRunner host;
    FakeMountTable table;
    table.mount("isi1:/ifs/snap/a", "/srv/m1", "nfs");
    host.answer({"umount", "/srv/m1"}, {32, "", "umount.nfs: /srv/m1: device is busy"});
    NasJob job(27);
    job.add("{targethostname:isi1,lunuuid:/ifs/snap/a}");
    KXSnapOSUtilNAS nas;
    EXPECT_EQ(job.unmount(nas).GetErrorCode(), 60615);
    EXPECT_EQ(host.calls(), (Calls{{"umount", "/srv/m1"}}));
    EXPECT_EQ(job.volumes[0].getMountPath(), "/srv/m1");
}

// The middle volume has an identifier that cannot be used. Unlike a failed umount command, this
// ends the loop: volume 3 repeats the usable identifier of volume 1, so its kept path shows that
// it was not reached.
TEST(NasGroupUnmount, AStopReportsTheVolumeItStoppedAt)
{
    struct Case {
        int engine;
        const char* identifier;
        int code;
        const char* text;
    };
    // Engines 3 and 27 report 60003 for this, engine 19 reports 60002. The empty identifier is
    // reported by snapshot id, 102 being the one linked to volume 2.
    const Case kCases[] = {
        {3, "{volume:/v/x,path:/p}", 60003, "Failed to parse snapdevice. [NETAPP]"},
        {27, "{lunuuid:/ifs/a}", 60003, "Failed to parse snapdevice. [ISILON]"},
        {27, "", 60003, "Could not find snap device that corresponds to SnapShot:[102]"},
        {19, "{path:/p}", 60002, "Failed to parse snapdevice to mount."},
    };
    for (const Case& c : kCases) {
        FakeCommandRunner host;
        FakeMountTable table;
        host.otherwise({0, "", ""});
        NasJob job(c.engine);
        job.add(c.engine == 3 ? "{filer:f,volume:/v/x,path:/p}"
                : c.engine == 27 ? "{targethostname:isi1,lunuuid:/ifs/a}"
                                 : generic("/exp/s1"));
        job.add(c.identifier);
        job.add(job.snaps[0].getSnapDevice());
        KXSnapOSUtilNAS nas;
        CRoError result = job.unmount(nas);
        EXPECT_EQ(result.GetErrorCode(), c.code) << c.text;
        EXPECT_EQ(result.AsString(eErrorOutputMessage), c.text);
        std::string text;
        EXPECT_EQ(nas.getErrCodeAndStr(text), c.code);
        EXPECT_EQ(job.volumes[1].getMountPath(), "/srv/m2") << c.text;
        EXPECT_EQ(job.volumes[2].getMountPath(), "/srv/m3") << c.text;
        // The one umount is that of volume 1; engine 3 runs no command.
        EXPECT_EQ(host.calls().size(), c.engine == 3 ? 0u : 1u) << c.text;
    }
}

// Volume 1 fails its umount, then volume 2 stops the loop with an error of its own. The returned
// error and the remembered code must both still be those of volume 1, so a stop may not overwrite
// an earlier failure.
TEST(NasGroupUnmount, ALaterStopKeepsTheFirstFailure)
{
    struct Case {
        const char* name;
        int engine;
        const char* second;  // the identifier of the volume that stops the group; null: no link
        const char* answer;  // what the first volume's umount says
        int code;
        // An empty text leaves the message unchecked.
        const char* text;
    };
    // A busy answer leads to 60615 and the other one to 60616. The codes that a stop gives by
    // itself, 60002 or 60003, must not appear.
    const Case kCases[] = {
        {"no link", 65, nullptr, "device is busy", 60615, "mount point is busy"},
        {"unusable snapshot", 65, "", "device is busy", 60615, "mount point is busy"},
        {"generic parse failure", 19, "{path:/p}", "some other failure", 60616, ""},
        {"Isilon parse failure", 27, "{lunuuid:/ifs/a}", "device is busy", 60615, "mount point is busy"},
    };
    for (const Case& c : kCases) {
        const std::string firstDevice = c.engine == 27 ? "isi1:/ifs/snap/a" : "nfs7:/exp/s1";
        FakeCommandRunner host;
        FakeMountTable table;
        // Without this entry the failed umount would count as success, and there would be no first
        // failure to keep.
        table.mount(firstDevice, "/srv/m1", "nfs");
        host.answer({"umount", "/srv/m1"}, {32, "", std::string("umount.nfs: /srv/m1: ") + c.answer});
        host.otherwise({0, "", ""});
        NasJob job(c.engine);
        job.add(c.engine == 27 ? "{targethostname:isi1,lunuuid:/ifs/snap/a}" : generic("/exp/s1"));
        job.add(c.second ? c.second : "");
        // The link stays in the record but belongs to volume 99, which the group does not hold.
        if (!c.second)
            (job.job.volSnapMapListBegin() + 1)->setSMVolumeId(99);  // the second volume has no link
        KXSnapOSUtilNAS nas;
        CaptureLog log;
        CRoError result = job.unmount(nas);
        EXPECT_EQ(result.GetErrorCode(), c.code) << c.name;
        if (*c.text) {
            EXPECT_EQ(result.AsString(eErrorOutputMessage), c.text) << c.name;
        }
        std::string text;
        EXPECT_EQ(nas.getErrCodeAndStr(text), c.code) << c.name;
        EXPECT_EQ(job.volumes[0].getMountPath(), "/srv/m1") << c.name;
        EXPECT_EQ(job.volumes[1].getMountPath(), "/srv/m2") << c.name;
    }
}

// The argument selects the action: false loads the library or returns the handle already held,
// true unloads it. The handle belongs to the class and not to an object, so destroying objects
// that never loaded it still unloads it. A handle must therefore not be used after a utility
// object has been destroyed.
TEST(NasCelerraLibrary, DestroyingAnyObjectUnloadsTheSharedHandle)
{
    MemoryConfigStore settings;
    settings.set("Platform", "dInstallDirectory", kInstall);
    void* handle = KXSnapOSUtilNAS::VendraskLibModule(false);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(KXSnapOSUtilNAS::VendraskLibModule(false), handle);
    // With RTLD_NOLOAD a handle comes back only if the library is already in the process. That
    // success counts as one more reference, which has to be given back or the library would stay
    // loaded.
    EXPECT_NE(::dlopen(kVendrask.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    ::dlclose(handle);  // the probe's own reference
    {
        KXSnapOSUtilNAS first;
        // Two objects are destroyed in a row, so one destructor runs after the other has already
        // had its turn at the shared handle.
        KXSnapOSUtilNAS second;
    }
    // Null shows that no reference is left, including those of the two load calls above.
    EXPECT_EQ(::dlopen(kVendrask.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);

    // With the handle gone, the next load reads the install folder again, and a folder that does
    // not exist gives null rather than the old handle.
    settings.set("Platform", "dInstallDirectory", "/nonexistent-kxsnap-install");
    EXPECT_EQ(KXSnapOSUtilNAS::VendraskLibModule(false), nullptr);
}

// Loading and unloading share one handle across threads, so the calls have to be serialized inside
// the utility; the test passes if nothing crashes and the library can be unloaded at the end.
TEST(NasCelerraLibrary, LoadsAndUnloadsFromManyThreads)
{
    MemoryConfigStore settings;
    settings.set("Platform", "dInstallDirectory", kInstall);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // At equal i, neighbouring threads do opposite things: at i = 0, threads 0 and 2
            // unload while 1 and 3 load. The returned handles are not used, since another thread
            // may unload the library at once.
            for (int i = 0; i < 50; ++i)
                KXSnapOSUtilNAS::VendraskLibModule((i + t) % 2 == 0);
        });
    for (std::thread& thread : threads)
        thread.join();
    // The last of the mixed calls may have been a load, so one more unload gives a fixed end state
    // to check.
    KXSnapOSUtilNAS::VendraskLibModule(true);
    EXPECT_EQ(::dlopen(kVendrask.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(NasStubs, DeviceQueriesAnswerNothing)
{
    KXSnapOSUtilNAS nas;
    // Known values let the checks below show that the calls left them alone: the two lengths and
    // the count must still add up to 8 + 8 + 3 = 19.
    char buffer[8] = "keep";
    short length = 8, other = 8, count = 3;
    bool found = true;
    EXPECT_FALSE(nas.refreshBus(nullptr, nullptr, nullptr));
    EXPECT_EQ(nas.getDeviceList(nullptr, nullptr, ',', 8, buffer), 0);
    EXPECT_FALSE(nas.detectHBAlist(nullptr, nullptr, buffer, length, buffer, other, count));
    // Capturing starts here, so the exact list below holds just the lines of the next two calls.
    CaptureLog log;
    EXPECT_FALSE(nas.detectHBA(nullptr, nullptr, buffer, length, found));
    EXPECT_FALSE(nas.getiSCSIInitiatorNodeName(nullptr, buffer, length));
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"FUNCTION NOT IMPLEMENTED!", "FUNCTION NOT IMPLEMENTED!"}));
    // This variant answers true where detectHBAlist answers false.
    EXPECT_TRUE(nas.detectHBAlistForVMware(nullptr, nullptr, buffer, length, buffer, other, count));
    EXPECT_EQ(nas.CheckDiskStatus("/dev/sda"), 0);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(length + other + count, 19);
    SMSnapInfo snap;
    EXPECT_FALSE(nas.removeDevice(snap).IsError());
    // The direct mount and unmount calls report success as well; the group tests go through
    // mountVolumes and unmountVolumes instead.
    EXPECT_FALSE(nas.DoMount({"a"}, "/m", "", "").IsError());
    EXPECT_FALSE(nas.DoUnMount({"a"}, "/m", "", "").IsError());
}
