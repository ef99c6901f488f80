/*
 * Runs eight threads, each with its own job, against one shared fake server, log and key set. Each
 * thread repeats look-ups, configuration and metadata writes and credential views through two
 * kinds of object, and counts failed steps in its own slot. The main thread reads counters and
 * jobs only after joining every thread.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ArrayKeys.h"
#include "CaptureLog.h"
#include "FakeMMSnapService.h"
#include "KXSOSnapInfov2.h"
#include "ScopedEnv.h"
#include "SnapJob.h"
#include "SnapMsgXformer.h"

// Plug-in threads of eight jobs use the array and metadata operations at
// once; run under ThreadSanitizer this shows they share nothing unguarded.
namespace {

TEST(SnapInfoArrayThreads, EightJobsAtOnce)
{
    ScopedEnv env{{"TRELVO_LOCAL_MODE", nullptr}};
    ArrayKeys keys;
    CaptureLog log;
    FakeMMSnapService server;
    // The three callbacks may run in several threads at once, so they capture nothing and write
    // only to their arguments. They are installed before the first thread starts.
    server.onGetArrayInfo = [](const std::string&, QLArrayInfo& a_array, MMSnapReply&) {
        int num = a_array.getArrayNum() ? a_array.getArrayNum() : 7;
        SnapMsgXformer::arraySM2QL(SnapJob::netAppHost(num, "array" + std::to_string(num)), a_array);
        a_array.setArrayConfigsStr("configs");
        return true;
    };
    // Host 21 also falls within the numbers asked for below: round 13 requests 8 + 13 = 21, which
    // must not add a second record.
    server.onGetControlHostInfoByArrayId = [](const char* a_id, SMControlHostInfo& a_host, MMSnapReply&) {
        a_host = SnapJob::netAppHost(21, a_id);
        return true;
    };
    server.onGetArrayConfigs = [](SMControlHostInfo& a_host, MMSnapReply&) {
        a_host.setReserveFieldStr("configs");
        return true;
    };

    constexpr int kThreads = 8;
    // Both vectors get their full size here, so the elements the threads refer to never move.
    std::vector<SMVolSnapInfo> jobs(kThreads, SnapJob::basic());
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while threads run.
        threads.emplace_back([&, t] {
            SMVolSnapInfo& job = jobs[t];
            SnapJob::snapOf(job, 7).setControlHostId(7);
            for (int round = 0; round < 20; ++round) {
                KXSOSnapInfov2 info(job, 7, EvEvent(812));
                KXSOSnapInfo first(job, 8, EvEvent(812));
                std::string text;
                // Each comparison adds 0 or 1, so a failed step is counted and the round
                // continues.
                failures[t] += info.getArrayInfoByArrayNum(text) != 0;
                failures[t] += info.getArrayInfoByArrayNum(8 + round, text) != 0;
                char buffer[1024];
                short len = sizeof(buffer);
                failures[t] += info.getArrayInfo(buffer, len) != 0;
                failures[t] += first.setArrayInfo("array01") != 0;
                unsigned int wide = sizeof(buffer);
                failures[t] += first.getArrayInfoByArrayNumber(21, buffer, wide) != 0;
                failures[t] += info.updateArrayConfigValueStr("key", "value", 0) != 0;
                std::string value;
                failures[t] += !info.getArrayConfigValueStrv2("key", value);
                failures[t] += info.addMetaData(2, 40, 7, "meta") != 0;
                failures[t] += !info.getMetaDataExBuf32v2(2, 40, 7, value, 0);
                KXSO::SnapArrayInfo* view = nullptr;
                failures[t] += info.getSnapArrayInfov2(view) != 0;
                info.releaseSnapArrayInfov2(view);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0) << "job " << t;
        // One record per array number (7, 8 to 27), however many objects asked.
        EXPECT_EQ(jobs[t].numOfControlHost(), 21) << "job " << t;
    }
}

} // namespace
