// The monitor thread: draining the retry queue in order, backing off and
// re-applying the proxy after a failure, following proxy changes, and
// stopping within its stated times. The pauses run 30 times faster here.
#include <chrono>
#include <thread>

#include "EngineServiceFixture.h"
#include "EngineSettings.h"
#include "FeedbackWrapper.h"
#include "LxUtil.h"
#include "RetryQueue.h"
#include "SendFeedback.h"
#include "ServiceThreads.h"

using namespace lum::obrix;
using namespace lxfbtest;
using std::chrono::milliseconds;

namespace {

constexpr int kDivisor = 30;
constexpr long long kPassUs = 1000000 / kDivisor;
constexpr long long kBackOffUs = 3000000 / kDivisor;

class ServiceThreadsTest : public EngineServiceTest {
protected:
    void SetUp() override {
        EngineServiceTest::SetUp();
        setMonitorTimeDivisorForTesting(kDivisor);
        bringUpEngine();
        mark = root.journal().size();
    }
    void TearDown() override {
        stopMonitor();
        EngineServiceTest::TearDown();
    }
    void startMonitor() {
        g_serviceStopped = 0;
        monitor = new Thread(fbeErrorMonitorService, nullptr, false, 0);
    }
    // Stops and joins the monitor; how long the join took.
    milliseconds stopMonitor() {
        if (monitor == nullptr) return milliseconds(0);
        auto start = std::chrono::steady_clock::now();
        g_serviceStopped = 1;
        monitor->join();
        delete monitor;
        monitor = nullptr;
        return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    }
    Journal waitForCalls(const std::string& function, size_t count) {
        return waitForJournal(root.journalPath(), [&](const Journal& journal) {
            return callsTo(journal, function).size() >= count;
        });
    }
    static FbFeedBack recordNamed(const std::string& name) {
        FbFeedBack record;
        record.set_module_name(name);
        return record;
    }
    Thread* monitor = nullptr;
    size_t mark = 0;
};

TEST_F(ServiceThreadsTest, DrainsQueuedRecordsInOrder) {
    for (const char* name : {"one", "two", "three"}) addFeedbackDataToQueue(recordNamed(name));
    startMonitor();
    waitForCalls("LX_FB_sendFbData", 3);
    stopMonitor();
    std::vector<std::string> schemas;
    for (const auto& call : callsTo(journalSince(mark), "LX_FB_setHandleProp"))
        if (call.number("prop") == LX_FB_HANDLE_PROP_SCHEMA_ID) schemas.push_back(call.bytes("value"));
    EXPECT_EQ(schemas, (std::vector<std::string>{std::string("one\0", 4), std::string("two\0", 4),
                                                 std::string("three\0", 6)}));
    EXPECT_TRUE(g_FBEErrorQueue.empty());
    EXPECT_EQ(g_FBECount, 0u);
    EXPECT_EQ(NotificationLog::codes(), std::vector<int>{1213});
    EXPECT_EQ(logCount("fbeErrorMonitorService current count 0"), 1u);
    EXPECT_EQ(logCount("fbeErrorMonitorService start monitor thread"), 1u);
    EXPECT_EQ(logCount("fbeErrorMonitorService monitor thread exit"), 1u);
}

TEST_F(ServiceThreadsTest, RefusedRecordIsRetriedAfterABackOffWithTheProxyReapplied) {
    root.setScript(EngineScript().refuse("LX_FB_sendFbData"));
    addFeedbackDataToQueue(recordNamed("stubborn"));
    startMonitor();
    waitForCalls("LX_FB_sendFbData", 4);
    stopMonitor();
    Journal run = journalSince(mark);
    std::vector<long long> sendTimes;
    size_t proxySetsBetween = 0;
    for (const auto& call : run) {
        if (call.function == "LX_FB_sendFbData") {
            if (!sendTimes.empty()) {
                EXPECT_EQ(proxySetsBetween, 1u) << "proxy applied before retry";
            }
            sendTimes.push_back(call.number("us"));
            proxySetsBetween = 0;
        }
        if (call.function == "LX_FB_setCtxOpt" && call.number("opt") == LX_FB_CTX_OPT_PROXY_INFO)
            ++proxySetsBetween;
    }
    ASSERT_GE(sendTimes.size(), 4u);
    for (size_t i = 1; i < sendTimes.size(); ++i) {
        EXPECT_GE(sendTimes[i] - sendTimes[i - 1], kBackOffUs) << i;
        EXPECT_LT(sendTimes[i] - sendTimes[i - 1], kBackOffUs + 2000000) << i;
    }
    EXPECT_EQ(g_FBEErrorQueue.size(), 1u) << "the record in hand was queued again, not lost";
}

TEST_F(ServiceThreadsTest, ProxyChangeIsAppliedOnTheNextPass) {
    startMonitor();
    proxyChangeCallback(nullptr);
    Journal journal = waitForJournal(root.journalPath(), [&](const Journal&) {
        return !g_proxyChanged.load();
    });
    stopMonitor();
    size_t proxySets = 0;
    for (const auto& call : callsTo(journalSince(mark), "LX_FB_setCtxOpt"))
        if (call.number("opt") == LX_FB_CTX_OPT_PROXY_INFO) ++proxySets;
    EXPECT_EQ(proxySets, 1u);
}

TEST_F(ServiceThreadsTest, IdleMonitorTracesAndStopsWithinAPass) {
    startMonitor();
    EXPECT_TRUE(root.waitForLog("fbeErrorMonitorService running"));
    milliseconds took = stopMonitor();
    EXPECT_LE(took.count(), kPassUs / 1000 + 1000);
}

TEST_F(ServiceThreadsTest, StopDuringBackOffEndsAfterThePauseAndOnePass) {
    root.setScript(EngineScript().refuse("LX_FB_sendFbData"));
    addFeedbackDataToQueue(recordNamed("stubborn"));
    startMonitor();
    waitForCalls("LX_FB_sendFbData", 1);
    const long long stopUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    milliseconds took = stopMonitor();
    EXPECT_LE(took.count(), (kBackOffUs + kPassUs) / 1000 + 1000);
    for (const auto& call : callsTo(journalSince(mark), "LX_FB_sendFbData"))
        EXPECT_LT(call.number("us"), stopUs) << "no new attempt after the stop";
    EXPECT_EQ(logCount("fbeErrorMonitorService monitor thread exit"), 1u);
}

TEST_F(ServiceThreadsTest, EveryRecordArrivesWhileSendersAndTheMonitorRace) {
    constexpr int kSenders = 4, kRecordsEach = 25, kRefused = 30;
    root.setScript(EngineScript().refuse("LX_FB_sendFbData", "to=" + std::to_string(kRefused)));
    startMonitor();
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([s] {
            for (int i = 0; i < kRecordsEach; ++i) {
                FbFeedBack record = recordNamed(std::to_string(s) + "-" + std::to_string(i));
                sendFeedBack(record);
            }
        });
    for (auto& sender : senders) sender.join();
    auto accepted = [](const Journal& journal) {
        size_t count = 0;
        for (const auto& call : callsTo(journal, "LX_FB_sendFbData"))
            if (call.number("result") == 0) ++count;
        return count;
    };
    Journal journal = waitForJournal(root.journalPath(), [&](const Journal& j) {
        return accepted(j) >= kSenders * kRecordsEach;
    });
    stopMonitor();
    EXPECT_EQ(accepted(journal), static_cast<size_t>(kSenders * kRecordsEach));
    EXPECT_EQ(callsTo(journal, "LX_FB_createHandle").size(),
              callsTo(journal, "LX_FB_destroyHandle").size());
    EXPECT_TRUE(g_FBEErrorQueue.empty());
}

TEST(ServiceThreadsWithoutEngine, NothingStarts) {
    ASSERT_EQ(g_fbe, nullptr);
    EXPECT_EQ(startFbeService(), -1);
    EXPECT_EQ(g_fbeThread, nullptr);
    EXPECT_EQ(fbeErrorMonitorService(nullptr), nullptr);
}

}  // namespace
