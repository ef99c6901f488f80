/*
 * Tests the engine methods that pass a request object to the plug-in: inventory, report and prune.
 * A handler set on the plug-in's control plays the plug-in; it casts the raw object of the call to
 * the type that method hands over, fills or reads it and returns an answer. The method turns
 * answer 1 into 60500, 2 into 60501 and the other tested answers into success. Calls stay recorded
 * in the control, so a test that needs an exact count resets it after loading.
 */
#include <gtest/gtest.h>

#include "CaptureLog.h"
#include "DFMReportInfo.h"
#include "DataSetDetailsInfo.h"
#include "DataSetMemberPruneInfo.h"
#include "DataSetPruneInfo.h"
#include "EngineTestSupport.h"
#include "FXErrorUtil.h"
#include "SMDFMReportInfo.h"
#include "SMDataSetAndMemberPruneInfo.h"
#include "SMVolSnapInfo2.h"
#include "StorageServicePruneInfo.h"
#include "VolSnapArrayInfo.h"

namespace {

const EvEvent kEvent(91);

// Captures the log from before the engine is loaded, so tests look at the last line or clear the
// log first.
class EngineRequestTest : public ::testing::Test {
protected:
    EnginePtr load(const std::string& a_variant) { return loadTestEngine(m_home, a_variant, kEvent); }
    TestEngineControl& control() { return testEngineControl("libKxTestEngine"); }

    EngineHome m_home;
    CaptureLog m_log;
};

// Fills all three lists, with two data sets, one member and two relations, so that the operation
// type alone decides which list goes to the plug-in. The status -5 is a marker that shows whether
// a call wrote the status.
SMDataSetAndMemberPruneInfo pruneRequest(int a_opType)
{
    SMDataSetAndMemberPruneInfo r;
    r.setJobId(7);
    r.setOpType(a_opType);
    r.setOpStatus(-5);
    r.addDataSet(SMDataSetOpInfo(1, 7, 50, "e1", "n1"));
    r.addDataSet(SMDataSetOpInfo(2, 7, 50, "e2", "n2"));
    r.addDataSetMember(SMDataSetMemberOpInfo(1, 100, "m", "m"));
    r.addStorageService(SMRelationOpInfo(50, 500, 7, "r", "r", "n500"));
    r.addStorageService(SMRelationOpInfo(51, 500, 7, "r2", "r2", "n500b"));  // shares node 500
    return r;
}

} // namespace

TEST_F(EngineRequestTest, InventoryCallMapsTheAnswerOntoTheStatus)
{
    EnginePtr engine = load("libKxTestEngine");
    struct Case {
        int answer;
        int code;
    };
    const Case kCases[] = {{0, 0}, {1, 60500}, {2, 60501}, {3, 0}, {-1, 0}};
    for (const Case& c : kCases) {
        SMVolSnapInfo2 request;
        request.setStatus(-9);
        // Captures the row by reference and is called only while getArrayInfo runs in this round,
        // so the reference stays valid. It adds a pool before answering, even when the answer
        // means failure.
        control().setHandler("getArrayInfo", [&](TestEngineCall& a_call) {
            auto* inventory = static_cast<KXSO::VolSnapArrayInfo*>(a_call.object);
            int id = 0;
            inventory->addStoragePool(0, 1, "pool", &id);
            return c.answer;
        });
        CRoError error = engine->getArrayInfo(request);
        EXPECT_EQ(FXErrorUtil::GetMM(error), c.code) << c.answer;
        EXPECT_EQ(request.getStatus(), c.code) << c.answer;
        EXPECT_EQ(request.getStoragePoolCount(), 1) << c.answer;  // what the plug-in added stays
    }
    ASSERT_FALSE(control().calls().empty());
    EXPECT_NE(control().calls().back().osUtil, nullptr);
}

TEST_F(EngineRequestTest, MissingEntryPointsGive60424AndTouchNothing)
{
    EnginePtr engine = load("libKxTestEngineBare");
    SMVolSnapInfo2 inventory;
    inventory.setStatus(-9);
    CRoError error = engine->getArrayInfo(inventory);
    EXPECT_EQ(FXErrorUtil::GetMM(error), 60424);
    EXPECT_EQ(error.AsString(eErrorOutputMessage), "Unable link to function kxso_'getArrayInfo'. ");
    EXPECT_EQ(inventory.getStatus(), -9);
    ASSERT_FALSE(m_log.lines().empty());
    EXPECT_EQ(m_log.lines().back().text, "Function pointer kxso_'getArrayInfo' is failed  to load for this engine");
    EXPECT_EQ(m_log.lines().back().function, "KXSnapEngine::getArrayInfo");

    SMDFMReportInfo report;
    // The method and its entry point have different names: the message must name
    // getDFMDataSetInfo.
    error = engine->getDFMReportInfo(report);
    EXPECT_EQ(FXErrorUtil::GetMM(error), 60424);
    EXPECT_EQ(error.AsString(eErrorOutputMessage), "Unable link to function kxso_'getDFMDataSetInfo'. ");

    // The entry point is resolved before the list is looked at.
    SMDataSetAndMemberPruneInfo prune;
    // The list is empty, which alone would end in success. Getting 60424 therefore proves the
    // order, and the status stays at -5.
    prune.setOpType(3);
    prune.setOpStatus(-5);
    error = engine->pruneDataSetsAndMembers(prune);
    EXPECT_EQ(FXErrorUtil::GetMM(error), 60424);
    EXPECT_EQ(error.AsString(eErrorOutputMessage), "Unable link to function kxso_'pruneStorageServices'. ");
    EXPECT_EQ(prune.getOpStatus(), -5);
    EXPECT_EQ(m_log.lines().back().text,
              "Function pointer kxso_'pruneStorageServices' is failed  to load for this engine");
}

TEST_F(EngineRequestTest, ReportCallKeepsWhatThePluginAdded)
{
    EnginePtr engine = load("libKxTestEngine");
    SMDFMReportInfo request;
    request.setJobId(12);
    // Builds two data sets without nodes, hence the null array and count 0. Each round asks for
    // memory, fills it, adds it and gives it back with the same count. The names are read after
    // the memory is freed, so the report must keep its own copy.
    control().setHandler("getDFMDataSetInfo", [](TestEngineCall& a_call) {
        auto* report = static_cast<KXSO::DFMReportInfo*>(a_call.object);
        for (int i = 0; i < 2; ++i) {
            KXSO::DataSetDetailsInfo* details = nullptr;
            KXSO::DataSetNodeInfo** nodes = nullptr;
            report->getDFMDataSetMemory(details);
            details->setDataSetName(i == 0 ? "first" : "second");
            report->addDFMDataSet(details, nodes, 0);
            report->freeDFMDataSetMemory(details, nodes, 0);
        }
        return 2;
    });
    // Answer 2 is an error, yet both added data sets stay in the request.
    CRoError error = engine->getDFMReportInfo(request);
    EXPECT_EQ(FXErrorUtil::GetMM(error), 60501);
    ASSERT_EQ(request.numOfDataSetDetails(), 2);
    EXPECT_EQ(request.getDataSetDetailsList()[1].getDataSetName(), "second");

    for (int answer : {5, -1, 0}) {
        control().setResult("getDFMDataSetInfo", answer);
        // Without its handler the entry point gives the answer set above; the handler would keep
        // returning 2.
        control().setHandler("getDFMDataSetInfo", nullptr);
        EXPECT_FALSE(engine->getDFMReportInfo(request).IsError()) << answer;
    }
}

TEST_F(EngineRequestTest, PruneOperationTypeChoosesTheList)
{
    EnginePtr engine = load("libKxTestEngine");
    struct Case {
        int opType;
        const char* entry;
        int count;
    };
    const Case kCases[] = {{1, "pruneDataSets", 2}, {2, "pruneDataSetMembers", 1}, {3, "pruneStorageServices", 2}};
    for (const Case& c : kCases) {
        // Drops the version call of the load and the previous round's call, so entries() must hold
        // exactly one name.
        control().reset();
        SMDataSetAndMemberPruneInfo request = pruneRequest(c.opType);
        std::vector<int> seen;
        control().setHandler(c.entry, [&](TestEngineCall& a_call) {
            // The object is an array of pointers whose type depends on the list, so the cast must
            // follow the operation type.
            if (c.opType == 1) {
                auto** objects = static_cast<KXSO::DataSetPruneInfo**>(a_call.object);
                for (int i = 0; i < a_call.count; ++i)
                    seen.push_back(objects[i]->getDataSetId());
                // Written to the plug-in's view of data set 2 and expected back at index 1 of the
                // request, so errors of single objects travel back even though the call answers 1.
                objects[1]->setError(9, "gone");
            } else if (c.opType == 2) {
                auto** objects = static_cast<KXSO::DataSetMemberPruneInfo**>(a_call.object);
                seen.push_back(objects[0]->getDataSetMemberId());
            } else {
                auto** objects = static_cast<KXSO::StorageServicePruneInfo**>(a_call.object);
                for (int i = 0; i < a_call.count; ++i)
                    seen.push_back(objects[i]->getSMRelationId());  // both present the first relation of node 500
            }
            return 1;
        });
        CRoError error = engine->pruneDataSetsAndMembers(request);
        EXPECT_EQ(FXErrorUtil::GetMM(error), 60500) << c.entry;
        EXPECT_EQ(request.getOpStatus(), 60500) << c.entry;
        EXPECT_EQ(control().entries(), std::vector<std::string>{c.entry});
        EXPECT_EQ(control().calls()[0].count, c.count) << c.entry;
        if (c.opType == 1) {
            EXPECT_EQ(seen, (std::vector<int>{1, 2}));
            EXPECT_EQ(request.DataSetAt(1).getErrorCode(), 9);
        } else if (c.opType == 3) {
            EXPECT_EQ(seen, (std::vector<int>{50, 50}));
        }
    }
}

TEST_F(EngineRequestTest, PruneEdges)
{
    EnginePtr engine = load("libKxTestEngine");
    control().reset();  // forget the version call of the load

    // An unknown operation type: no look-up, no plug-in call.
    for (int opType : {0, 4}) {
        // 0 and 4 lie just outside the valid types 1 to 3. Unlike a missing entry point, this does
        // write the status.
        SMDataSetAndMemberPruneInfo request = pruneRequest(opType);
        m_log.clear();
        CRoError error = engine->pruneDataSetsAndMembers(request);
        EXPECT_EQ(FXErrorUtil::GetMM(error), 60267);
        EXPECT_EQ(request.getOpStatus(), 60267);
        EXPECT_EQ(m_log.texts(), std::vector<std::string>{"Unknown operation type"});
    }
    EXPECT_TRUE(control().calls().empty());

    // An empty list: success, no call, status untouched.
    SMDataSetAndMemberPruneInfo empty;
    empty.setOpType(2);
    empty.setOpStatus(-5);
    EXPECT_FALSE(engine->pruneDataSetsAndMembers(empty).IsError());
    EXPECT_EQ(empty.getOpStatus(), -5);
    EXPECT_TRUE(control().calls().empty());

    // Any answer but 1 and 2 is success and sets the success code.
    control().setResult("pruneDataSets", 5);
    SMDataSetAndMemberPruneInfo request = pruneRequest(1);
    EXPECT_FALSE(engine->pruneDataSetsAndMembers(request).IsError());
    EXPECT_EQ(request.getOpStatus(), 0);
    control().setResult("pruneDataSets", 2);
    EXPECT_EQ(FXErrorUtil::GetMM(engine->pruneDataSetsAndMembers(request)), 60501);
}

// A list whose count a short cannot carry is refused before the plug-in.
TEST_F(EngineRequestTest, PruneListsPastAShortAreRefused)
{
    EnginePtr engine = load("libKxTestEngine");
    control().reset();
    SMDataSetAndMemberPruneInfo request;
    request.setOpType(2);
    // Gives 32768 members, one more than the 32767 a signed 16-bit count can hold. Type 2 selects
    // this list.
    for (int i = 0; i < 32768; ++i)
        request.addDataSetMember(SMDataSetMemberOpInfo(1, i, "", ""));
    CRoError error = engine->pruneDataSetsAndMembers(request);
    EXPECT_EQ(FXErrorUtil::GetMM(error), 60500);
    EXPECT_EQ(request.getOpStatus(), 60500);
    EXPECT_TRUE(control().calls().empty());

    int count = -1;
    // The helper itself has no such limit and reports 32768, so the refusal sits in
    // pruneDataSetsAndMembers. The array must go back through releaseDSMemberArray with the same
    // count.
    void* array = engine->prepareDataSetMemberArray(request, count);
    EXPECT_EQ(count, 32768);
    engine->releaseDSMemberArray(array, count);
}
