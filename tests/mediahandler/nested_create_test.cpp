#include <gtest/gtest.h>

#include <string>

#include "CaptureLog.h"
#include "SMVolSnapInfo.h"
#include "mediahandler/NestedCreate.h"

namespace {

// The library's own creates ask the arbiter once for the create group and
// run only on "run here": a job already past the group has nothing to do,
// a forward or an error fails with a code.
TEST(NestedCreate, RunsTheCreateOnlyWhereTheArbiterSaysRunHere)
{
    struct Case {
        const char* name;
        int engine;
        int remoteOp;
        int remoteStatus;
        int vmHost;
        bool ran, ok;
        int code;
    };
    const Case kCases[] = {
        {"fresh job", 3, 0, 0, 0, true, true, 0},
        {"snapshot taken", 3, 0x1040, 0, 0, false, true, 0},
        {"handed back", 3, 0x1050, 0, 0, false, true, 0},
        {"DDR forward", 15, 0, 0, 9, false, false, 60420},
        {"unknown sub-step", 3, 0x10F0, 0, 0, false, false, 60419},
    };
    CaptureLog quiet(-2);
    for (const Case& c : kCases) {
        SMVolSnapInfo job;
        job.setJobId(4);
        job.setSnapShotEngineId(c.engine);
        job.setRemoteOp(static_cast<MMSMRemoteOpType>(c.remoteOp));
        job.setRemoteOpStatus(static_cast<MMSMRemoteOpStatus>(c.remoteStatus));
        job.setVmHostId(c.vmHost);
        int runs = 0;
        int code = -1;
        std::string text;
        const bool ok = runNestedCreate(job, [&] { return ++runs > 0; }, code, text);
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(runs, c.ran ? 1 : 0) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_EQ(text.empty(), c.code == 0) << c.name;
    }
}

} // namespace
