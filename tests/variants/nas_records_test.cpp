/*
 * Checks the helpers beneath the NAS utility: reading array records, choosing between array and
 * cluster login, running single NFS mounts and unmounts, and resolving a host to an address.
 * ScriptedNas feeds records through the call-backs, and formatRecordValue writes values so that
 * separators inside them can be read back. The credential tests follow a lookup from the array
 * record to the tunnelling setting and on to the cluster record. Some tests also read the log,
 * since passwords must not show up in it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "FakeCommandRunner.h"
#include "FakeHostResolver.h"
#include "FakeMountTable.h"
#include "KXSnapOSUtilNAS.h"
#include "engineinfo/DescriptorText.h"
#include "variants/NASSupport.h"

namespace {

// A NAS utility whose record call-backs answer from the test.
class ScriptedNas : public KXSnapOSUtilNAS {
public:
    std::string arrayRecord, clusterRecord;
    bool arrayAlwaysShort = false;
    bool clusterFails = false;
    int tunnelling = 0;
    bool tunnellingKnown = true;
    int arrayCalls = 0, clusterCalls = 0;

    int getArrayInfoByID(const char*, char* a_buffer, short& a_length) override
    {
        ++arrayCalls;
        if (arrayAlwaysShort) {
            // Each request exceeds the size just offered: offered 500 it wants 600, offered 600 it
            // wants 700. A caller that retried until it was satisfied would go on until the short
            // overflowed.
            a_length = static_cast<short>(a_length + 100);  // always a little more
            return a_length;
        }
        return answer(arrayRecord, a_buffer, a_length);
    }
    int getArrayInfoExByHostId(int, int a_lookup, char* a_buffer, short& a_length) override
    {
        ++clusterCalls;
        // The cluster record has to be requested with exactly this lookup value.
        EXPECT_EQ(a_lookup, 0x10000);
        return clusterFails ? -1 : answer(clusterRecord, a_buffer, a_length);
    }
    int getArrayConfigValueInt(int, int, const char* a_key, int& a_value) override
    {
        EXPECT_STREQ(a_key, "SMCONFIG_NAME_USE_TUNNELING");
        // Written even when the result is -1, so a caller that ignored the result would act on a
        // setting that could not be read.
        a_value = tunnelling;
        return tunnellingKnown ? 0 : -1;
    }

private:
    static int answer(const std::string& a_text, char* a_buffer, short& a_length)
    {
        // A null buffer or a short one gets the needed length, terminator included, as a positive
        // result, and nothing is copied.
        if (!a_buffer || a_length < static_cast<short>(a_text.size() + 1)) {
            a_length = static_cast<short>(a_text.size() + 1);
            return a_length;
        }
        std::memcpy(a_buffer, a_text.c_str(), a_text.size() + 1);
        return 0;
    }
};

// Writes a full record with host id 31. Array id, user and password are escaped and may hold
// separators. The tail goes into the last field as it is, so it must be free of them; a long one
// pushes the record past the caller's first buffer.
std::string record(const std::string& a_arrayId, const std::string& a_user, const std::string& a_password,
                   int a_flags, const std::string& a_tail = "")
{
    return "{hostid:31,engineId:3,portNumber:0,hostFlags:" + std::to_string(a_flags) +
           ",hostStatus:0,hostOption:0,sourceId:0,vendorName:NetApp,arrayId:" + formatRecordValue(a_arrayId) +
           ",hostIp:10.0.0.1,hostName:fas,hostUserName:" + formatRecordValue(a_user) +
           ",hostPassword:" + formatRecordValue(a_password) +
           ",engineName:e,deviceGroupName:,reserve1:0,reserve2:0,reserve3:" + a_tail + "}";
}

} // namespace

// The extended reader succeeds on partial records. Absent text fields come back empty and absent
// flags as 0, but an absent host id leaves the caller's number alone: 12 stays 12.
TEST(NasArrayRecords, TheExtendedReaderTakesWhatIsThere)
{
    std::string arrayId = "a", user = "u", password = "p", vServer = "v";
    int id = 5, flags = 9;
    EXPECT_TRUE(ParseArrayInfo(1, "{hostid:31,hostFlags:4}", arrayId, user, password, id, vServer, flags));
    EXPECT_EQ(id, 31);
    EXPECT_EQ(flags, 4);
    EXPECT_EQ(arrayId + user + password + vServer, "");

    id = 12;
    EXPECT_TRUE(ParseArrayInfo(1, "{arrayId:a1}", arrayId, user, password, id, vServer, flags));
    EXPECT_EQ(id, 12);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(arrayId, "");  // searched with its leading ","
}

// Null input fails and leaves the outputs alone. The user name is looked up with its leading
// comma, so it is not found as the first key of a record; putting a:1 in front makes the same
// login readable.
TEST(NasArrayRecords, TheLoginNeedsBothValues)
{
    std::string user = "old", password = "old";
    CaptureLog log;
    EXPECT_FALSE(ParseArrayInfo(1, nullptr, user, password));
    EXPECT_EQ(user, "old");
    EXPECT_TRUE(log.contains("INVALID PARAMETERS"));
    EXPECT_FALSE(ParseArrayInfo(1, "{hostUserName:u,hostPassword:p}", user, password));
    EXPECT_TRUE(log.contains("Failed to parse JSON string"));
    ASSERT_TRUE(ParseArrayInfo(1, "{a:1,hostUserName:u,hostPassword:p}", user, password));
    EXPECT_EQ(user, "u");
    EXPECT_EQ(password, "p");  // the last pair runs to the closing "}"
}

// The password mixes comma, closing brace, backslash, quote and slash. The second record ends in
// an escaped value, whose inner brace must not be taken for the end of the record.
TEST(NasArrayRecords, APasswordHoldingSeparatorsIsReadWhole)
{
    const std::string password = "p,a}s\\s\"w/d";
    std::string user, read;
    ASSERT_TRUE(ParseArrayInfo(1, record("arr", "admin,x", password, 0).c_str(), user, read));
    EXPECT_EQ(user, "admin,x");
    EXPECT_EQ(read, password);
    ASSERT_TRUE(ParseArrayInfo(1, ("{a:1,hostUserName:u,hostPassword:" + formatRecordValue("x}y") + "}").c_str(),
                               user, read));
    EXPECT_EQ(read, "x}y");
}

TEST(NasArrayRecords, AKeysTextInsideAValueIsNoKey)
{
    // A host name that holds the user-name key, a password that holds the
    // vserver and host-id keys: every value is read from its own key.
    const std::string text = "{hostid:31,engineId:3,portNumber:0,hostFlags:4,hostStatus:0,hostOption:0,sourceId:0,"
                             "vendorName:NetApp,arrayId:" + formatRecordValue("a,arrayId:evil") +
                             ",hostIp:10.0.0.1,hostName:" + formatRecordValue("fas,hostUserName:intruder") +
                             ",hostUserName:admin,hostPassword:" +
                             formatRecordValue("top,hostPassword:x,hostid:7vServer:SECRET-TAIL,y") +
                             ",engineName:e,deviceGroupName:,reserve1:0,reserve2:0,reserve3:0}";
    std::string arrayId, user, password, vServer;
    int id = 0, flags = 0;
    ASSERT_TRUE(ParseArrayInfo(1, text.c_str(), arrayId, user, password, id, vServer, flags));
    EXPECT_EQ(arrayId, "a,arrayId:evil");
    EXPECT_EQ(user, "admin");
    EXPECT_EQ(password, "top,hostPassword:x,hostid:7vServer:SECRET-TAIL,y");
    EXPECT_EQ(id, 31);
    EXPECT_EQ(vServer, "");
    ASSERT_TRUE(ParseArrayInfo(1, text.c_str(), user, password));
    EXPECT_EQ(user, "admin");
    // A value ending in a backslash does not hide the next key.
    ASSERT_TRUE(ParseArrayInfo(1, record("arr", "adm\\", "pw", 0).c_str(), user, password));
    EXPECT_EQ(user, "adm\\");
    EXPECT_EQ(password, "pw");

    // The vserver is logged: no piece of the password may reach the log.
    ScriptedNas nas;
    nas.arrayRecord = text;
    // Tunnelling is on so that the lookup also goes through the cluster record, and both records
    // have been handled by the time the log is searched.
    nas.tunnelling = 1;
    nas.clusterRecord = "{hostid:40,arrayId:cluster1,hostUserName:cl,hostPassword:cl-secret}";
    unsigned long long job = 4;
    std::string cluster;
    bool flag = false;
    CaptureLog log;
    ASSERT_TRUE(nas.GetArrayNameAndCredentialsById(job, "arr9", arrayId, cluster, vServer, user, password, id, flag));
    EXPECT_EQ(vServer, "");
    EXPECT_FALSE(log.contains("SECRET-TAIL"));
}

// The lookup gives up after three requests for more room. The id and the flag start as 7 and true
// to show that a failed call resets them.
TEST(NasArrayRecords, CredentialsStopAfterThreeShortAnswers)
{
    ScriptedNas nas;
    nas.arrayAlwaysShort = true;
    unsigned long long job = 4;
    std::string arrayId, cluster, vServer, user, password;
    int id = 7;
    bool flag = true;
    CaptureLog log;
    EXPECT_FALSE(nas.GetArrayNameAndCredentialsById(job, "arr", arrayId, cluster, vServer, user, password, id, flag));
    EXPECT_EQ(nas.arrayCalls, 3);
    EXPECT_EQ(id, 0);
    EXPECT_FALSE(flag);
    EXPECT_TRUE(log.contains("Failed to get array info for Array[arr]"));

    // An empty array name is refused with a text of its own.
    EXPECT_FALSE(nas.GetArrayNameAndCredentialsById(job, "", arrayId, cluster, vServer, user, password, id, flag));
    EXPECT_TRUE(log.contains("Array name is empty"));
}

// The setting switches to the cluster's login for 1 and 2, not for -1 and 0. In the last case 5 is
// written but the read fails, so the array's own login stays. The array name comes from the array
// record either way, and the cluster name is filled only after a switch.
TEST(NasArrayRecords, TunnellingSwitchesToTheClustersLogin)
{
    struct Case {
        int value;
        bool known;
        bool clusterLogin;
    };
    const Case kCases[] = {{-1, true, false}, {0, true, false}, {1, true, true}, {2, true, true}, {5, false, false}};
    for (const Case& c : kCases) {
        ScriptedNas nas;
        // 5000 bytes: the first answer asks for a larger buffer.
        nas.arrayRecord = record("arr9", "svm-admin", "svm-secret", 8, std::string(5000, 'r'));
        nas.clusterRecord = record("cluster1", "cl-admin", "cl-secret", 0);
        nas.tunnelling = c.value;
        nas.tunnellingKnown = c.known;
        unsigned long long job = 4;
        std::string arrayId, cluster, vServer, user, password;
        int id = 0;
        bool flag = false;
        ASSERT_TRUE(nas.GetArrayNameAndCredentialsById(job, "arr9", arrayId, cluster, vServer, user, password, id,
                                                       flag))
            << c.value;
        // The first call learns the needed length and the second gets the record.
        EXPECT_EQ(nas.arrayCalls, 2);
        EXPECT_EQ(arrayId, "arr9");
        EXPECT_EQ(id, 31);
        EXPECT_TRUE(flag);
        EXPECT_EQ(user, c.clusterLogin ? "cl-admin" : "svm-admin") << c.value;
        EXPECT_EQ(password, c.clusterLogin ? "cl-secret" : "svm-secret") << c.value;
        EXPECT_EQ(cluster, c.clusterLogin ? "cluster1" : "") << c.value;
    }
}

// When the cluster login is wanted but cannot be read, the array's own login must not be returned
// in its place: user and password come back empty. The id and the flag, already taken from the
// array record, remain.
TEST(NasArrayRecords, AnUnreadableClusterRecordLeavesNoLogin)
{
    ScriptedNas nas;
    nas.arrayRecord = record("arr9", "svm-admin", "svm-secret", 4);
    nas.tunnelling = 1;
    nas.clusterFails = true;
    unsigned long long job = 4;
    std::string arrayId, cluster, vServer, user = "x", password = "x";
    int id = 0;
    bool flag = false;
    CaptureLog log;
    EXPECT_FALSE(nas.GetArrayNameAndCredentialsById(job, "arr9", arrayId, cluster, vServer, user, password, id, flag));
    EXPECT_EQ(user, "");
    EXPECT_EQ(password, "");
    EXPECT_EQ(id, 31);
    EXPECT_TRUE(flag);
    // A plain failure is not retried, unlike a request for a larger buffer.
    EXPECT_EQ(nas.clusterCalls, 1);
    EXPECT_TRUE(log.contains(
        "KXSnapOSUtilNAS::GetArrayNameAndCredentialsByIdError:Unable to get the login credentials."));
    EXPECT_FALSE(log.contains("svm-secret"));
}

// A mount is one command without type or option arguments, and a nonzero exit code makes the call
// return false.
TEST(NasPathMounts, AnNfsMountRunsOneVectorAndNoChecker)
{
    FakeCommandRunner host;
    FakeMountTable table;
    CaptureLog log;
    host.answer({"/bin/mount", "nfs7:/exp/s1", "/srv/m1"}, {0, "", ""});
    EXPECT_TRUE(DoNFSPathMount(1, "nfs7", "/exp/s1", "/srv/m1"));
    EXPECT_EQ(host.calls(), (Calls{{"/bin/mount", "nfs7:/exp/s1", "/srv/m1"}}));
    EXPECT_TRUE(log.contains("Successfully mounted =nfs7:/exp/s1"));

    // Drops the calls recorded so far, so the next comparison sees the second mount alone.
    host.clear();
    host.answer({"/bin/mount", "nfs7:/exp/s2", "/srv/m2"}, {32, "", "mount.nfs: access denied"});
    EXPECT_FALSE(DoNFSPathMount(1, "nfs7", "/exp/s2", "/srv/m2"));
    EXPECT_EQ(host.calls(), (Calls{{"/bin/mount", "nfs7:/exp/s2", "/srv/m2"}}));
    EXPECT_TRUE(log.contains("FAILED to mount =nfs7:/exp/s2"));
}

// Arguments are checked before a command is run. Empty values, relative paths and control
// characters are refused, and so is a server that begins with a dash, which mount would read as an
// option.
TEST(NasPathMounts, UnusableNfsDevicesRunNothing)
{
    FakeCommandRunner host;
    struct Case {
        const char* server;
        const char* exportPath;
        const char* mountPoint;
    };
    const Case kCases[] = {
        {"nfs7", "", "/srv/m"}, {"", "/e", "/srv/m"}, {"nfs7", "/e", ""}, {"-o", "/e", "/srv/m"},
        {"nfs7", "exp", "/srv/m"}, {"nfs7", "/e", "srv/m"}, {"nfs7", "/e\n", "/srv/m"}, {"nf\ts", "/e", "/srv/m"},
    };
    for (const Case& c : kCases)
        EXPECT_FALSE(DoNFSPathMount(1, c.server, c.exportPath, c.mountPoint)) << c.server << c.exportPath;
    EXPECT_TRUE(host.calls().empty());
}

// Exit code 32 with a busy text becomes 16, the Linux value of EBUSY, and a success sets the code
// to 0. An empty path and one that looks like an option are refused without running umount, so
// four requests leave two recorded calls.
TEST(NasPathMounts, TheUnmountPassesBusyOn)
{
    FakeCommandRunner host;
    host.answer({"umount", "/srv/m1"}, {32, "", "umount: /srv/m1: target is busy."});
    host.answer({"umount", "/srv/m2"}, {0, "", ""});
    int code = 0;
    EXPECT_FALSE(DoNFSPathUnmount(1, "/srv/m1", &code));
    EXPECT_EQ(code, 16);
    EXPECT_TRUE(DoNFSPathUnmount(1, "/srv/m2", &code));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(DoNFSPathUnmount(1, "", &code));
    EXPECT_FALSE(DoNFSPathUnmount(1, "-f", &code));
    EXPECT_EQ(host.calls(), (Calls{{"umount", "/srv/m1"}, {"umount", "/srv/m2"}}));
}

// The first address is taken as the resolver lists it. An empty name, an unknown host and a host
// without addresses fail with texts of their own, and the address from the earlier success stays
// as it was.
TEST(NasHostAddresses, TheFirstAddressServes)
{
    FakeHostResolver resolver;
    resolver.addresses["mh"] = {"10.1.1.3", "10.1.1.2", "10.1.1.1"};
    resolver.addresses["empty"] = {};
    CaptureLog log;
    std::string address = "old";
    ASSERT_TRUE(GetIPAddressForHost(address, "mh", 1));
    EXPECT_EQ(address, "10.1.1.3");
    EXPECT_FALSE(GetIPAddressForHost(address, "", 1));
    EXPECT_TRUE(log.contains("Invalid argument. Empty hostname!."));
    EXPECT_FALSE(GetIPAddressForHost(address, "nowhere", 1));
    EXPECT_TRUE(log.contains("Unable to get IP address list for host:[nowhere] the host is not resolvable"));
    EXPECT_FALSE(GetIPAddressForHost(address, "empty", 1));
    EXPECT_TRUE(log.contains("Unable to get IP address for array:[empty]."));
    EXPECT_EQ(address, "10.1.1.3");
}

TEST(NasHostAddresses, TheSystemResolverKnowsLocalhost)
{
    std::string address;
    ASSERT_TRUE(GetIPAddressForHost(address, "localhost", 1));
    EXPECT_EQ(address.compare(0, 4, "127."), 0) << address;
}
