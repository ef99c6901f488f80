/*
 * Tests how a job carries a remote RDM request to the proxy handler and brings the answer back. A
 * type-61 metadata record holds the request id and a type-60 record the message; execSnapHandlerOp
 * picks the operation by the id, calls the proxy and writes its reply, with a Rtrn flag added,
 * over the message. The fixture replaces the makers of the OS utility and of the proxy, so
 * ScriptedPRDMProxy records calls in PRDMScript and answers from it. bind has to come first,
 * because it builds the job and initialises the handler with it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HandlerTestSupport.h"
#include "RecordingOSUtil.h"
#include "osutil/KXSnapOSUtilFactory.h"
#include "platform/text/jsonxx.h"
#include "virt/KXSnapPRDMProxy.h"

namespace {

// What the scripted proxy handler was given and answers.
struct PRDMScript {
    // The result of whichever operation is called; it comes back to the requester as Rtrn.
    bool ok = true;
    // Handed back as it stands, so it may be empty or no JSON at all.
    std::string reply;
    std::vector<std::string> calls;      // "1000 <message>"
    // Counts the proxies made, which shows whether a request got as far as needing one.
    int made = 0;
    bool borrowed = false;
    // This pointer and the engine below are kept for comparing identity and are not owned here.
    KXSnapOSUtil* osUtil = nullptr;
    KXSnapEngine* engine = nullptr;
};

// Holds the script by reference, so calls can still be read after the handler has dropped the
// proxy. Assigning a new PRDMScript to the fixture's member resets the same object and keeps the
// reference valid.
class ScriptedPRDMProxy : public KXSnapPRDMProxy {
public:
    explicit ScriptedPRDMProxy(PRDMScript& a_script) : m_script(a_script) {}
    bool performDetectHbaListForRDM(const std::string& a_request, std::string& a_reply) override
    {
        return answer("1000", a_request, a_reply);
    }
    bool performGetDeviceListForRDM(const std::string& a_request, std::string& a_reply) override
    {
        return answer("1001", a_request, a_reply);
    }
    bool performRefreshSysBusForRDM(const std::string& a_request, std::string& a_reply) override
    {
        return answer("1002", a_request, a_reply);
    }

private:
    // The id put before the message shows which of the three operations ran. The reply is filled
    // in even when the answer is false, so a refused operation can still return data.
    bool answer(const char* a_id, const std::string& a_request, std::string& a_reply)
    {
        m_script.calls.push_back(std::string(a_id) + " " + a_request);
        a_reply = m_script.reply;
        return m_script.ok;
    }
    PRDMScript& m_script;
};

// The default reference type 2 ties the record to the snapshot whose id is a_refId.
SMMetaDataInfo metaData(int a_type, int a_refId, const std::string& a_text, int a_refType = 2)
{
    SMMetaDataInfo record;
    record.setMetaDataType(a_type);
    record.setRefType(a_refType);
    record.setRefId(a_refId);
    record.setMetaData(a_text);
    return record;
}

class PRDMTest : public HandlerTest {
protected:
    // The OS utility is a new object on each call with no pointer kept here, so it belongs to
    // whoever asked for it. The proxy maker notes its arguments before it builds the proxy.
    PRDMTest()
        : m_osUtils([](const OSUtilChoice&) -> KXSnapOSUtil* { return new RecordingOSUtil(); }),
          m_proxies([this](KXSnapOSUtil* a_osUtil, SMVolSnapInfo*, KXSnapEngine* a_engine, bool a_borrowed) {
              ++m_script.made;
              m_script.osUtil = a_osUtil;
              m_script.engine = a_engine;
              m_script.borrowed = a_borrowed;
              return std::make_unique<ScriptedPRDMProxy>(m_script);
          })
    {
    }
    // An execute job whose first snapshot (id 1) carries the request; bound
    // to the handler with an OS utility of the application type it asks for.
    void bind(const std::string& a_id, const std::string& a_message)
    {
        // The job is built afresh, so replies and records of an earlier bind are gone.
        m_job = jobOf(5, placeEngine(), 2);
        m_job.setSnapOpType(SM_OP_EXECUTE);
        // This record has the right type but the wrong snapshot and stands first in the list, so a
        // search by type alone would pick it.
        m_job.addMetaData(metaData(60, 2, "{\"other\":1}"), true);  // of the second snapshot
        m_job.addMetaData(metaData(61, 1, a_id), true);
        // An empty message means no record at all, not a record with empty text.
        if (!a_message.empty())
            m_job.addMetaData(metaData(60, 1, a_message), true);
        // A failed ASSERT leaves bind but not the calling test, which goes on with an unbound
        // handler.
        ASSERT_TRUE(m_handler->initialize(SM_OP_EXECUTE, "x", m_job));
    }
    // The texts of the type-60 records of snapshot 1, in list order.
    std::vector<std::string> replies()
    {
        std::vector<std::string> out;
        // The const reference selects the const iterators, as this only reads the job.
        const SMVolSnapInfo& job = m_job;
        for (auto r = job.metaDataListBegin(); r != job.metaDataListEnd(); ++r)
            if (r->getMetaDataType() == 60 && r->getRefType() == 2 && r->getRefId() == 1)
                out.push_back(r->getMetaData());
        return out;
    }
    // A function that returns a value cannot use ASSERT, so text that does not parse is reported
    // and the object is returned all the same.
    static jsonxx::Object parsed(const std::string& a_text)
    {
        jsonxx::Object object;
        EXPECT_TRUE(object.parse(a_text)) << a_text;
        return object;
    }

    ScopedOSUtilMaker m_osUtils;
    PRDMScript m_script;
    // Declared after m_script, so it is destroyed first and its lambda is gone before the script
    // it writes to.
    ScopedPRDMProxyMaker m_proxies;
    SMVolSnapInfo m_job;
};

TEST_F(PRDMTest, EachRequestIdRunsItsOperationAndTheOutcomeGoesBackAsRtrn)
{
    struct Case {
        const char* id;
        bool ok;
        const char* reply;
        const char* wantCall;
    };
    const Case kCases[] = {
        {"1000", true, "{\"HbaL\":\"h1|\",\"IscL\":\"\"}", "1000 {\"vm\":\"a\"}"},
        {"1001", true, "{\"GdlO\":\"x\"}", "1001 {\"vm\":\"a\"}"},
        {"1002", true, "", "1002 {\"vm\":\"a\"}"},
        {"1000", false, "{\"HbaL\":\"\"}", "1000 {\"vm\":\"a\"}"},   // the operation refuses
        {"1001", false, "not json", "1001 {\"vm\":\"a\"}"},
    };
    for (const Case& c : kCases) {
        m_script = PRDMScript();
        m_script.ok = c.ok;
        m_script.reply = c.reply;
        bind(c.id, "{\"vm\":\"a\"}");
        // The call succeeds even when the operation refuses, because the request was answered; the
        // refusal travels in Rtrn.
        EXPECT_TRUE(m_handler->execSnapHandlerOp()) << c.id;
        EXPECT_EQ(m_script.calls, (std::vector<std::string>{c.wantCall}));
        // Stops the test before replies()[0] is read from an empty list.
        ASSERT_EQ(replies().size(), 1u);
        jsonxx::Object reply = parsed(replies()[0]);
        EXPECT_TRUE(reply.has<jsonxx::Boolean>("Rtrn"));
        EXPECT_EQ(reply.get<jsonxx::Boolean>("Rtrn"), c.ok) << c.id;
        jsonxx::Object given;
        // The reply keeps the proxy's own keys and gains Rtrn. The first row has two keys, so
        // three are wanted; the empty text and "not json" do not parse, so Rtrn stands alone and
        // one is wanted.
        const size_t want = given.parse(c.reply) ? given.size() + 1 : 1;
        EXPECT_EQ(reply.size(), want) << c.id;
        EXPECT_EQ(m_script.made, 1);
        // The proxy works with the handler's own OS utility and engine, and the flag tells it that
        // they are borrowed.
        EXPECT_TRUE(m_script.borrowed);
        EXPECT_EQ(m_script.osUtil, m_handler->snapOSUtil());
        EXPECT_EQ(m_script.engine, m_handler->snapEngine());
    }
}

TEST_F(PRDMTest, AnUnknownRequestIdRepliesRtrnFalseAlone)
{
    bind("1003", "{\"vm\":\"a\"}");
    // An unknown id is still answered, so the call returns true, but no operation of the proxy is
    // reached.
    EXPECT_TRUE(m_handler->execSnapHandlerOp());
    EXPECT_EQ(replies(), (std::vector<std::string>{"{\"Rtrn\":false}"}));
    EXPECT_EQ(levelOf(m_log, "Invalid request ID-[1003] provided."), -1);
    EXPECT_TRUE(m_script.calls.empty());
}

TEST_F(PRDMTest, TheLaterMessageIsTakenAndTheReplyReplacesTheFirstRecord)
{
    bind("1002", "{\"n\":1}");
    // Snapshot 1 now has two messages. The request is read from the later one, while the reply
    // goes into the first, so {"n":1} is overwritten and {"n":2} stays as it was.
    m_job.addMetaData(metaData(60, 1, "{\"n\":2}"), true);
    EXPECT_TRUE(m_handler->execSnapHandlerOp());
    EXPECT_EQ(m_script.calls, (std::vector<std::string>{"1002 {\"n\":2}"}));
    EXPECT_EQ(replies(), (std::vector<std::string>{"{\"Rtrn\":true}", "{\"n\":2}"}));
}

TEST_F(PRDMTest, AMissingIdOrMessageTakesNothingUp)
{
    struct Case {
        const char* id;
        const char* message;
        const char* line;
    };
    // In the first row the other snapshot's message is present and must not be used instead. In
    // the second the id record exists but its text is empty.
    const Case kCases[] = {
        {"1000", "", "Failed to get the remote request details. ID-[1000], Msg-[]"},
        {"", "{}", "Failed to get the remote request details. ID-[], Msg-[{}]"},
    };
    for (const Case& c : kCases) {
        m_log.clear();
        m_script = PRDMScript();
        bind(c.id, c.message);
        // Counted after bind, so an added reply record would show up as a difference.
        const int records = m_job.numOfMetaData();
        // Unlike an unknown id, an incomplete request makes the call itself fail, and nothing is
        // written back.
        EXPECT_FALSE(m_handler->execSnapHandlerOp()) << c.line;
        EXPECT_EQ(levelOf(m_log, c.line), -1);
        EXPECT_EQ(m_job.numOfMetaData(), records);
        EXPECT_TRUE(m_script.calls.empty());
    }
}

TEST_F(PRDMTest, AnOSUtilityOfAnotherApplicationTypeRefuses)
{
    bind("1000", "{}");
    m_job.setSnapOpType(SM_OP_PREPARE);   // no longer a proxy request: the job's own type
    m_job.setAppTypeId(33);
    // A second initialize is needed because the change of type and application takes effect when
    // the handler is bound.
    ASSERT_TRUE(m_handler->initialize(SM_OP_EXECUTE, "x", m_job));
    EXPECT_FALSE(m_handler->execSnapHandlerOp());
    EXPECT_EQ(levelOf(m_log, "Found non virtual server utility object initialized. AppType-[33]"), -1);
    EXPECT_EQ(levelOf(m_log, "Unable to proceed as virtual server utility functions are required to process RDM "
                             "operations"),
              -1);
    // The application type is checked before a proxy is made, and the message keeps its text.
    EXPECT_EQ(m_script.made, 0);
    EXPECT_EQ(replies(), (std::vector<std::string>{"{}"}));
}

TEST_F(PRDMTest, TheRealHandlerAnswersAnUnreadableRequestFalse)
{
    // A null maker in this scope overrides the fixture's, so the real proxy handler is used.
    ScopedPRDMProxyMaker none(nullptr);
    // "{}" is valid JSON without the fields the operation needs, so the real handler refuses it
    // and the reply carries false.
    bind("1001", "{}");
    EXPECT_TRUE(m_handler->execSnapHandlerOp());
    EXPECT_EQ(replies(), (std::vector<std::string>{"{\"Rtrn\":false}"}));
    EXPECT_EQ(levelOf(m_log, "Failed to parse information from input-[{}]"), -1);
}

TEST_F(PRDMTest, AMessageWithoutItsIdIsLoggedMaskedOrByLength)
{
    struct Case {
        const char* message;
        const char* line;
    };
    // A message that parses is logged with the value of "pass" masked and the rest intact. One
    // that does not parse cannot be masked by key, so its length is logged: the second text has 21
    // characters.
    const Case kCases[] = {
        {"{\"pass\":\"Zq7,Xw9\",\"n\":1}", "Msg-[{\"pass\":******,\"n\":1}]"},
        {"pass:Zq7,Xw9 not json", "Msg-[(21 characters)]"},
    };
    for (const Case& c : kCases) {
        m_log.clear();
        bind("", c.message);
        EXPECT_FALSE(m_handler->execSnapHandlerOp());
        EXPECT_TRUE(m_log.contains(c.line)) << c.message;
        // Looks for the part after the comma, which would remain if masking stopped at the first
        // comma inside the value.
        EXPECT_FALSE(m_log.contains("Xw9")) << c.message;
    }
}

} // namespace
