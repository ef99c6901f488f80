/*
 * Exercises the three prune objects for data sets, members and storage service nodes. Each is
 * built from a shared request and a key, finds its element by that key, and follows ids from there
 * to related data sets, relations and OCUM hosts. Reads and writes go to the live request. Text
 * getters answer 0 for success, 1 for a failure such as a missing element and 2 for a buffer that
 * is too small, in which case the needed size is reported. Passwords are decrypted on the way into
 * the OCUM descriptor, which needs the key files set up by PasswordKey.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "CaptureLog.h"
#include "KXPassword.h"
#include "KXSODataSetMemberPruneInfo.h"
#include "KXSODataSetPruneInfo.h"
#include "KXSOStorageServicePruneInfo.h"
#include "MemoryConfigStore.h"
#include "TempDir.h"
#include "engineinfo/ArrayPassword.h"

namespace {

SMControlHostInfo ocum(int a_id, const std::string& a_encryptedPassword, const char* a_vendor = "NetApp",
                       int a_flags = 0x08)
{
    SMControlHostInfo host;
    host.setControlHostId(a_id);
    host.setSMHostPortNumber(443);
    host.setSMHostFlags(a_flags);
    host.setSMHostStatus(1);
    host.setSMHostOption(-2);
    host.setSourceId(9);
    host.setSnapVendorName(a_vendor);
    // The quote here, and the backslash, slash and newline in later fields, are characters the
    // descriptor must escape. Plain values would not show whether it does.
    host.setSMArrayId("ocum\"1");
    host.setSMHostIP("10.1.1.1");
    host.setSMHostName("ocum-host");
    host.setSMHostUserName("dom\\admin");
    host.setSMHostPassword(a_encryptedPassword);
    host.setSnapShotEngineName("NetApp OCUM");
    host.setDeviceGroupName("a/b");
    host.setReserveField1(3);
    host.setReserveField2(-4);
    host.setReserveFieldStr("line\nnext");
    return host;
}

// Datasets 1 (relation 50, OCUM 7) and 2 (relation 60, OCUM 8: missing);
// members 100 of dataset 1, 101 of dataset 3 (missing); relations 50 twice
// (nodes 500, 501) and 70 (node 700).
SMDataSetAndMemberPruneInfo pruneRequest(const std::string& a_encryptedPassword = "")
{
    // The gaps are deliberate. Hosts 8 and 9, relation 60 and data set 3 are referred to but not
    // present, so each kind of failed step can be reached.
    SMDataSetAndMemberPruneInfo r;
    r.setJobId(4321);
    r.setFlags(3);
    r.addControlHost(ocum(7, a_encryptedPassword));
    r.addDataSet(SMDataSetOpInfo(1, 7, 50, "ext-ds-1", "dataset one"));
    r.addDataSet(SMDataSetOpInfo(2, 8, 60, "ext-ds-2", "dataset two"));
    r.addDataSetMember(SMDataSetMemberOpInfo(1, 100, "ext-m-100", "member 100"));
    r.addDataSetMember(SMDataSetMemberOpInfo(3, 101, "ext-m-101", "member 101"));
    // Relation 50 appears twice with different texts, which shows whether a search stops at the
    // first match or keeps the last.
    r.addStorageService(SMRelationOpInfo(50, 500, 7, "rel-first", "relation first", "node-500"));
    r.addStorageService(SMRelationOpInfo(50, 501, 7, "rel-last", "relation last", "node-501"));
    r.addStorageService(SMRelationOpInfo(70, 700, 9, "rel-70", "relation 70", "node-700"));
    return r;
}

// A password cipher key for the length of a test.
class PasswordKey {
public:
    PasswordKey()
    {
        // The temporary stream is closed at the end of the statement, so the key is completely
        // written before the mode is changed and the path is published in the settings.
        std::ofstream(m_dir.file("key")) << "prune test key material";
        ::chmod(m_dir.file("key").c_str(), 0600);
        m_store.set("Platform", "sPasswordKeyFile", m_dir.file("key"));
        std::ofstream(m_dir.file("wrapkey")) << "prune test wrap key";
        ::chmod(m_dir.file("wrapkey").c_str(), 0600);
        m_store.set("Platform", ArrayPassword::kWrapKeySetting, m_dir.file("wrapkey"));
    }
    // The length goes in as the buffer's capacity and comes back as the size of the result, which
    // is why the string is built with an explicit length.
    std::string encrypt(const char* a_plain)
    {
        char out[2048];
        unsigned long length = sizeof(out);
        KXPassword cipher;
        EXPECT_TRUE(cipher.encrypt(a_plain, out, &length));
        return std::string(out, length);
    }

private:
    // Declared before the store, so it is destroyed after it: the settings go away before the
    // files they name.
    TempDir m_dir;
    MemoryConfigStore m_store;
};

// Returns the descriptor, or an empty string on failure. Callers check a_result first, since the
// text alone does not tell a refusal from a buffer that was too small.
std::string ocumInfo(KXSO::DataSetPruneInfo& a_object, int& a_result)
{
    char buffer[4096];
    unsigned int length = sizeof(buffer);
    a_result = a_object.getOCUMInfo(buffer, length);
    return a_result == 0 ? std::string(buffer) : std::string();
}

} // namespace

TEST(PruneObjects, DescriptorTextByteForByte)
{
    // The objects under test are not given the key, so it must exist before anything is encrypted
    // and live until the descriptor has been built.
    PasswordKey key;
    SMDataSetAndMemberPruneInfo r = pruneRequest(key.encrypt("pa\"ss/w\\rd\t!"));
    KXSODataSetPruneInfo object(r, 1, EvEvent(4321));
    CaptureLog log;
    int result = -1;
    std::string text = ocumInfo(object, result);
    ASSERT_EQ(result, 0);
    // Names and values are unquoted and their order is fixed, so the whole text is compared.
    // Quote, backslash, slash, tab and newline are escaped with a backslash, also inside the
    // decrypted password: pa"ss/w\rd becomes pa\"ss\/w\\rd. The vServer entry repeats the host
    // address.
    EXPECT_EQ(text,
              "{hostid:7,engineId:3,portNumber:443,hostFlags:8,hostStatus:1,hostOption:-2,sourceId:9,"
              "vendorName:NetApp,arrayId:ocum\\\"1,hostIp:10.1.1.1,hostName:ocum-host,hostUserName:dom\\\\admin,"
              "hostPassword:pa\\\"ss\\/w\\\\rd\\t!,engineName:NetApp OCUM,deviceGroupName:a\\/b,reserve1:3,"
              "reserve2:-4,reserve3:line\\nnext,vServer:10.1.1.1}");
    EXPECT_TRUE(log.lines().empty());
}

TEST(PruneObjects, DescriptorRules)
{
    struct Case {
        const char* vendor;
        int flags;
        bool vServer;
    };
    // The vServer entry needs the exact vendor name, case included, and flag 0x20 or 0x08. Either
    // flag is enough, while 0x10 is not.
    const Case kCases[] = {{"NetApp", 0x20, true}, {"NetApp", 0x08, true}, {"netapp", 0x08, false},
                           {"NetApp", 0x10, false}};
    for (const Case& c : kCases) {
        SMDataSetAndMemberPruneInfo r;
        r.addControlHost(ocum(7, "", c.vendor, c.flags));
        r.addDataSet(SMDataSetOpInfo(1, 7, 50, "e", "n"));
        KXSODataSetPruneInfo object(r, 1, EvEvent());
        int result = -1;
        std::string text = ocumInfo(object, result);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(text.find(",vServer:") != std::string::npos, c.vServer) << c.vendor << " " << c.flags;
        // An empty stored password gives an empty value and still succeeds. No key is set up in
        // this test, so none is needed for it.
        EXPECT_NE(text.find("hostPassword:,engineName:"), std::string::npos);  // no password stored
    }
}

TEST(PruneObjects, DescriptorCopyOut)
{
    SMDataSetAndMemberPruneInfo r = pruneRequest();
    KXSODataSetPruneInfo object(r, 1, EvEvent());
    int result = -1;
    std::string text = ocumInfo(object, result);
    ASSERT_EQ(result, 0);
    char buffer[1024];
    std::memset(buffer, 'x', sizeof(buffer));
    // One byte short: the length counts the text but not its terminator. The call must answer 2
    // and raise the length by one.
    unsigned int length = static_cast<unsigned int>(text.size());
    EXPECT_EQ(object.getOCUMInfo(buffer, length), 2);
    EXPECT_EQ(length, text.size() + 1);
    EXPECT_EQ(buffer[0], 'x');  // never zero-filled
    // The length reported by the failed call is passed straight back and is exactly enough.
    EXPECT_EQ(object.getOCUMInfo(buffer, length), 0);
    EXPECT_EQ(std::string(buffer), text);
    length = 0;
    // A null buffer with length 0 works as a size query, not as a bad argument.
    EXPECT_EQ(object.getOCUMInfo(nullptr, length), 2);
    EXPECT_EQ(length, text.size() + 1);
}

TEST(PruneObjects, DescriptorDecodesAKeyWrappedPassword)
{
    PasswordKey key;
    std::string plain(260, 'w');
    // The stored form is the character 3 followed by the wrapped text. The 260-character password
    // must come back whole.
    SMDataSetAndMemberPruneInfo r = pruneRequest("3" + ArrayPassword::wrap(plain, nullptr));
    KXSODataSetPruneInfo object(r, 1, EvEvent());
    int result = -1;
    std::string text = ocumInfo(object, result);
    ASSERT_EQ(result, 0);
    EXPECT_NE(text.find(",hostPassword:" + plain + ",engineName:"), std::string::npos);
}

TEST(PruneObjects, PasswordsNeverReachTheLog)
{
    PasswordKey key;
    std::string encrypted = key.encrypt("topsecret");
    {
        // A password the cipher cannot read.
        SMDataSetAndMemberPruneInfo r = pruneRequest(encrypted.substr(0, encrypted.size() - 4) + "AAAA");
        KXSODataSetPruneInfo object(r, 1, EvEvent());
        CaptureLog log;
        int result = -1;
        ocumInfo(object, result);
        EXPECT_EQ(result, 1);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].function, "getDecryptedPassword");
        EXPECT_EQ(log.lines()[0].level, 2);
        // With start position 0, rfind tests whether the text begins with this prefix. The error
        // detail after the bracket is left open.
        EXPECT_EQ(log.lines()[0].text.rfind("Unable to decrypt encrypted password of [ocum-host], due to error [", 0), 0u)
            << log.lines()[0].text;
        // The encrypted form must stay out of the log too; its first eight characters are enough
        // to recognize it.
        EXPECT_EQ(log.lines()[0].text.find(encrypted.substr(0, 8)), std::string::npos);
    }
    {
        // A stored password longer than the work area is refused.
        SMDataSetAndMemberPruneInfo r = pruneRequest(std::string(2048, 'A'));
        KXSODataSetPruneInfo object(r, 1, EvEvent());
        CaptureLog log;
        int result = -1;
        ocumInfo(object, result);
        EXPECT_EQ(result, 1);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].text.find("AAAA"), std::string::npos);
    }
}

TEST(PruneObjects, DirectTextProtocol)
{
    SMDataSetAndMemberPruneInfo r = pruneRequest();
    KXSODataSetPruneInfo object(r, 1, EvEvent());
    const std::string name = "dataset one";  // 11 bytes
    struct Case {
        int capacity;
        int result;
        int capacityAfter;
        char firstByte;
    };
    // The name takes 12 bytes with its terminator. Capacity 12 succeeds and stays 12, while 11
    // fails with 2 and is raised to 12. A zero or negative capacity gives the same answer but
    // leaves the buffer alone.
    const Case kCases[] = {
        {12, 0, 12, 'd'},
        {11, 2, 12, '\0'},  // zero-filled even when too small
        {0, 2, 12, 'x'},    // not touched
        {-5, 2, 12, 'x'},
    };
    for (const Case& c : kCases) {
        char buffer[32];
        std::memset(buffer, 'x', sizeof(buffer));
        // The getter overwrites its capacity argument, so it works on a copy and the table entry
        // stays usable for the checks.
        int capacity = c.capacity;
        EXPECT_EQ(object.getExtDataSetName(buffer, capacity), c.result) << c.capacity;
        EXPECT_EQ(capacity, c.capacityAfter) << c.capacity;
        EXPECT_EQ(buffer[0], c.firstByte) << c.capacity;
        // Looks at the byte just past the stated capacity, for instance index 12 for capacity 12.
        // The zero-fill must stop before it.
        EXPECT_EQ(buffer[c.capacity > 0 ? c.capacity : 0], 'x') << c.capacity;
    }
    int capacity = 100;
    // A null buffer is answered with 2 and the needed size even though the capacity would be
    // enough.
    EXPECT_EQ(object.getExtDataSetName(nullptr, capacity), 2);
    EXPECT_EQ(capacity, 12);

    // Texts past 32,767 bytes are measured whole: never copied into a short buffer.
    SMDataSetAndMemberPruneInfo big;
    // 40,000 does not fit a signed 16-bit integer. Cut down to one it would turn negative and seem
    // to fit the small buffer.
    big.addDataSet(SMDataSetOpInfo(1, 7, 50, std::string(40000, 'i'), ""));
    KXSODataSetPruneInfo bigObject(big, 1, EvEvent());
    char small[16];
    capacity = sizeof(small);
    EXPECT_EQ(bigObject.getExtDataSetId(small, capacity), 2);
    EXPECT_EQ(capacity, 40001);

    // An empty text fits a one-byte buffer.
    SMDataSetAndMemberPruneInfo empty;
    empty.addDataSet(SMDataSetOpInfo(1, 7, 50, "", ""));
    KXSODataSetPruneInfo emptyObject(empty, 1, EvEvent());
    char one[1] = {'x'};
    capacity = 1;
    // The terminator alone needs one byte, so capacity 1 is just enough.
    EXPECT_EQ(emptyObject.getExtDataSetId(one, capacity), 0);
    EXPECT_EQ(one[0], '\0');
}

TEST(PruneObjects, RelatedElements)
{
    SMDataSetAndMemberPruneInfo r = pruneRequest();
    char buffer[64];
    int capacity = sizeof(buffer);
    CaptureLog log;

    KXSODataSetPruneInfo dataSet(r, 1, EvEvent());
    // Data set 1 refers to relation 50, which is in the request twice. The data set object takes
    // the first match.
    ASSERT_EQ(dataSet.getExtRelationId(buffer, capacity), 0);
    EXPECT_STREQ(buffer, "rel-first");

    KXSODataSetMemberPruneInfo member(r, 100, EvEvent());
    // The member reaches relation 50 through its data set 1, but here the last match wins. The two
    // objects differ on duplicates, so their searches cannot simply be merged.
    ASSERT_EQ(member.getExtRelationName(buffer, capacity), 0);
    EXPECT_STREQ(buffer, "relation last");
    ASSERT_EQ(member.getExtDataSetName(buffer, capacity), 0);
    EXPECT_STREQ(buffer, "dataset one");
    ASSERT_EQ(member.getExtDataMemberSetId(buffer, capacity), 0);
    EXPECT_STREQ(buffer, "ext-m-100");
    EXPECT_EQ(member.getDataSetMemberId(), 100);

    KXSODataSetPruneInfo noRelation(r, 2, EvEvent());
    // Refilled because earlier calls wrote to it. A missing element must leave both buffer and
    // capacity unchanged, unlike a buffer that is too small.
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(noRelation.getExtRelationName(buffer, capacity), 1);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(capacity, 64);
    unsigned int length = 64;
    // Data set 2 names host 8, which is not in the request.
    EXPECT_EQ(noRelation.getOCUMInfo(buffer, length), 1);

    // Member 101 belongs to data set 3, which is missing. All three getters stop at that step, so
    // the log names the data set and not the relation or the host.
    KXSODataSetMemberPruneInfo orphan(r, 101, EvEvent());
    EXPECT_EQ(orphan.getExtDataSetId(buffer, capacity), 1);
    EXPECT_EQ(orphan.getExtRelationId(buffer, capacity), 1);
    EXPECT_EQ(orphan.getOCUMInfo(buffer, length), 1);

    // One line per failed call, in call order: two from the data set object, then three from the
    // orphaned member.
    std::vector<std::string> expected{"Storage Service not found", "OCUM not found", "DataSet not found",
                                      "DataSet not found", "DataSet not found"};
    EXPECT_EQ(log.texts(), expected);
    EXPECT_EQ(log.lines()[0].function, "KXSODataSetPruneInfo::getExtRelationName");
    EXPECT_EQ(log.lines()[0].level, 0);  // the objects' own -1 is written at 0
    EXPECT_EQ(log.lines()[0].jobId, 4321);
    EXPECT_EQ(log.lines()[4].function, "KXSODataSetMemberPruneInfo::getOCUMInfo");

    // Here the data set exists and its relation does not, so the member gets past the first step
    // and fails at the second.
    SMDataSetAndMemberPruneInfo noMatch;
    noMatch.addDataSet(SMDataSetOpInfo(1, 7, 50, "e", "n"));
    noMatch.addDataSetMember(SMDataSetMemberOpInfo(1, 100, "m", "m"));
    KXSODataSetMemberPruneInfo lonely(noMatch, 100, EvEvent());
    log.clear();
    EXPECT_EQ(lonely.getExtRelationId(buffer, capacity), 1);
    // The member object writes "service" in lower case where the data set object writes "Service".
    // The comparison is exact, so the two texts must stay as they are.
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Storage service not found"});
}

TEST(PruneObjects, StorageServiceNodes)
{
    SMDataSetAndMemberPruneInfo r = pruneRequest();
    // The key is the node id, not the relation id. Node 501 is the second entry of relation 50,
    // and its own text must come back below.
    KXSOStorageServicePruneInfo node(r, 501, EvEvent());
    EXPECT_EQ(node.getSMRelationId(), 50);
    EXPECT_EQ(node.getSMRelationNodeId(), 501);
    EXPECT_TRUE(node.isNodeDeleteOperation());
    char buffer[16];
    unsigned int length = sizeof(buffer);
    ASSERT_EQ(node.getExtRelationNodeId(buffer, length), 0);
    EXPECT_STREQ(buffer, "node-501");
    // "node-501" has 8 characters, so 8 bytes leave no room for the terminator and 9 is reported.
    length = 8;
    EXPECT_EQ(node.getExtRelationNodeId(buffer, length), 2);
    EXPECT_EQ(length, 9u);
    length = sizeof(buffer);
    // Node 700 was found, but its host 9 is not in the request.
    EXPECT_EQ(KXSOStorageServicePruneInfo(r, 700, EvEvent()).getOCUMInfo(buffer, length), 1);
}

TEST(PruneObjects, WritesLandOnTheElement)
{
    SMDataSetAndMemberPruneInfo r = pruneRequest();
    KXSODataSetMemberPruneInfo member(r, 100, EvEvent(4321));
    // The value needs more than 32 bits, so a narrower step on the way to the element would lose
    // its upper part.
    EXPECT_EQ(member.setFlags(0x1234567890ULL), 0);
    EXPECT_EQ(member.setStatus(static_cast<KXSO::OpStatus>(6)), 0);
    EXPECT_EQ(member.getFlags(), 3u);  // the request's, not the element's
    EXPECT_EQ(member.getJobId(), 4321);
    EXPECT_TRUE(member.isSecondaryMemberPruneEnabled());
    // Changed after the object was built: it must read the request's flags at each call, not a
    // copy. Going from 3 to 2 clears the lowest bit, and that turns the answer to false.
    r.setFlags(2);
    EXPECT_FALSE(member.isSecondaryMemberPruneEnabled());

    CaptureLog log;
    // A null text is accepted; it is stored and logged as the word NULL.
    member.setError(5, nullptr);
    const SMDataSetMemberOpInfo& element = r.DataSetMemberAt(0);
    EXPECT_EQ(element.getFlags(), 0x1234567890ULL);
    EXPECT_EQ(element.getOpStatus(), 6);
    EXPECT_EQ(element.getErrorCode(), 5);
    EXPECT_EQ(element.getErrorString(), "NULL");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text, "ERROR:5:NULL");

    log.clear();
    // Levels are translated on the way to the log: the out-of-range 7 is written at 0 and LogError
    // at -1. The overload with a function name and a printf-style format turns its 0 into 2.
    member.logMessage(KXSO::LogLevel(7), "seven");
    member.logMessage(KXSO::LogError, "three");
    member.logMessage(0, "fn", "detail %d", 1);
    ASSERT_EQ(log.lines().size(), 3u);
    EXPECT_EQ(log.lines()[0].level, 0);
    EXPECT_EQ(log.lines()[1].level, -1);
    EXPECT_EQ(log.lines()[2].level, 2);
    EXPECT_EQ(log.lines()[2].text, "detail 1");
}

namespace {

// What plug-ins may write on the elements of a request.
std::string writtenState(SMDataSetAndMemberPruneInfo& a_request)
{
    // Joins flags, status, error code and error text of each element into one string, so a stray
    // write anywhere shows in a single comparison. The member written in the test above would read
    // 78187493520/6/5/NULL; here.
    std::string out;
    auto add = [&out](const SMPruneOpState& a_state) {
        out += std::to_string(a_state.getFlags()) + "/" + std::to_string(a_state.getOpStatus()) + "/" +
               std::to_string(a_state.getErrorCode()) + "/" + a_state.getErrorString() + ";";
    };
    for (auto it = a_request.DataSetListBegin(); it != a_request.DataSetListEnd(); ++it)
        add(*it);
    for (auto it = a_request.DataSetMemberListBegin(); it != a_request.DataSetMemberListEnd(); ++it)
        add(*it);
    for (auto it = a_request.StorageServiceListBegin(); it != a_request.StorageServiceListEnd(); ++it)
        add(*it);
    return out;
}

// Calls one object's answers in turn: each entry gives the answer it wants.
template <class Object>
struct UnknownKeyCase {
    const char* name;
    std::function<int(Object&, char*, unsigned int&)> call;
    // Text getters and setters with a result want 1. Getters that return an id or a yes/no want 0,
    // as do calls without a result, whose wrapper returns 0 itself.
    int want;
};

template <class Object>
void expectUnknownKeyChangesNothing(const std::vector<UnknownKeyCase<Object>>& a_cases)
{
    SMDataSetAndMemberPruneInfo request = pruneRequest();
    const std::string before = writtenState(request);
    // 99999 is in none of the request's lists. The constructor must accept it, and the failure
    // shows up in the calls instead.
    Object object(request, 99999, EvEvent(1));
    for (const auto& c : a_cases) {
        // A fresh log for each entry, so the single line expected below must come from this one
        // call.
        CaptureLog log;
        // Starts as the string "keep" with its terminator, so any write to the front of the
        // buffer, a zero-fill included, breaks the comparison.
        char buffer[8] = {'k', 'e', 'e', 'p', 0, 0, 0, 0};
        unsigned int length = sizeof(buffer);
        EXPECT_EQ(c.call(object, buffer, length), c.want) << c.name;
        EXPECT_STREQ(buffer, "keep") << c.name;
        std::vector<LogLine> lines = log.lines();
        // ASSERT leaves this helper at once, so the remaining entries and the final comparison are
        // skipped after a wrong line count. It also guards the access to lines[0].
        ASSERT_EQ(lines.size(), 1u) << c.name;
        // These lines come out at -1, while a missing related element of a found object is logged
        // at 0.
        EXPECT_EQ(lines[0].level, -1) << c.name;
    }
    EXPECT_EQ(writtenState(request), before);
}

} // namespace

TEST(PruneObjects, AnObjectForAKeyNotInItsListThrowsNothingAndChangesNothing)
{
    using DS = KXSODataSetPruneInfo;
    // Adapts getters that take an int capacity to the table's unsigned signature. The capacity
    // they write back stays in the local copy, which is enough because the helper does not check
    // it.
    auto intLen = [](auto a_fn) {
        return [a_fn](auto& a_object, char* a_buf, unsigned int& a_len) {
            int len = static_cast<int>(a_len);
            return a_fn(a_object, a_buf, len);
        };
    };
    // The request's flags are 3, for which a found member answers true to
    // isSecondaryMemberPruneEnabled. The 0 wanted here shows that a missing element overrides the
    // request's flags.
    expectUnknownKeyChangesNothing<DS>({
        {"getDataSetId", [](DS& o, char*, unsigned int&) { return o.getDataSetId(); }, 0},
        {"getExtDataSetId", intLen([](DS& o, char* b, int& l) { return o.getExtDataSetId(b, l); }), 1},
        {"getExtDataSetName", intLen([](DS& o, char* b, int& l) { return o.getExtDataSetName(b, l); }), 1},
        {"getExtRelationId", intLen([](DS& o, char* b, int& l) { return o.getExtRelationId(b, l); }), 1},
        {"getExtRelationName", intLen([](DS& o, char* b, int& l) { return o.getExtRelationName(b, l); }), 1},
        {"getOCUMInfo", [](DS& o, char* b, unsigned int& l) { return o.getOCUMInfo(b, l); }, 1},
        {"setFlags", [](DS& o, char*, unsigned int&) { return o.setFlags(7); }, 1},
        {"setStatus", [](DS& o, char*, unsigned int&) { return o.setStatus(static_cast<KXSO::OpStatus>(2)); }, 1},
        {"setError", [](DS& o, char*, unsigned int&) { o.setError(5, "lost"); return 0; }, 0},
        {"isSecondaryMemberPruneEnabled",
         [](DS& o, char*, unsigned int&) { return o.isSecondaryMemberPruneEnabled() ? 1 : 0; }, 0},
    });

    using DM = KXSODataSetMemberPruneInfo;
    // Getters for the member's own texts and for its data set, relation and host fail alike, each
    // with one line: without the member there is no data set id to follow.
    expectUnknownKeyChangesNothing<DM>({
        {"getDataSetId", [](DM& o, char*, unsigned int&) { return o.getDataSetId(); }, 0},
        {"getDataSetMemberId", [](DM& o, char*, unsigned int&) { return o.getDataSetMemberId(); }, 0},
        {"getExtDataMemberSetId", intLen([](DM& o, char* b, int& l) { return o.getExtDataMemberSetId(b, l); }), 1},
        {"getExtDataSetMemberName",
         intLen([](DM& o, char* b, int& l) { return o.getExtDataSetMemberName(b, l); }), 1},
        {"getExtDataSetId", intLen([](DM& o, char* b, int& l) { return o.getExtDataSetId(b, l); }), 1},
        {"getExtRelationName", intLen([](DM& o, char* b, int& l) { return o.getExtRelationName(b, l); }), 1},
        {"getOCUMInfo", [](DM& o, char* b, unsigned int& l) { return o.getOCUMInfo(b, l); }, 1},
        {"setError", [](DM& o, char*, unsigned int&) { o.setError(5, "lost"); return 0; }, 0},
    });

    using SS = KXSOStorageServicePruneInfo;
    // These getters already take an unsigned length, so they need no adapter.
    // isNodeDeleteOperation is true for node 501 of the same request, but must be false for an
    // unknown node.
    expectUnknownKeyChangesNothing<SS>({
        {"getSMRelationId", [](SS& o, char*, unsigned int&) { return o.getSMRelationId(); }, 0},
        {"getSMRelationNodeId", [](SS& o, char*, unsigned int&) { return o.getSMRelationNodeId(); }, 0},
        {"isNodeDeleteOperation", [](SS& o, char*, unsigned int&) { return o.isNodeDeleteOperation() ? 1 : 0; }, 0},
        {"getExtRelationId", [](SS& o, char* b, unsigned int& l) { return o.getExtRelationId(b, l); }, 1},
        {"getExtRelationName", [](SS& o, char* b, unsigned int& l) { return o.getExtRelationName(b, l); }, 1},
        {"getExtRelationNodeId", [](SS& o, char* b, unsigned int& l) { return o.getExtRelationNodeId(b, l); }, 1},
        {"getOCUMInfo", [](SS& o, char* b, unsigned int& l) { return o.getOCUMInfo(b, l); }, 1},
        {"setStatus", [](SS& o, char*, unsigned int&) { return o.setStatus(static_cast<KXSO::OpStatus>(2)); }, 1},
    });
}
