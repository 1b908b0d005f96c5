// The monitor thread: draining the retry queue in order, backing off and
// re-applying the proxy after a failure, following proxy changes, and
// stopping within its stated times. The pauses run 30 times faster here.
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "EngineServiceFixture.h"
#include "EngineSettings.h"
#include "FeedbackWrapper.h"
#include "LxUtil.h"
#include "DeadLetters.h"
#include "RetryFile.h"
#include "RetryQueue.h"
#include "SendFeedback.h"
#include "ServiceThreads.h"

using namespace lum::obrix;
using namespace lxfbtest;
using std::chrono::milliseconds;

namespace {

// Integer division gives a pass of 33333 us and a back-off of 100000 us.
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
    // The monitor is joined before the base class tears down, so it cannot be using the engine at
    // that point. This also covers a test that a failed ASSERT ended before its own stopMonitor.
    void TearDown() override {
        stopMonitor();
        EngineServiceTest::TearDown();
    }
    void startMonitor() {
        // Comes before the thread is created because an earlier stopMonitor has requested a stop,
        // and a test may start the monitor more than once.
        allowServiceThreads();
        monitor = new Thread(fbeErrorMonitorService, nullptr, false, 0);
    }
    // Stops and joins the monitor; how long the join took.
    milliseconds stopMonitor() {
        // Makes a second call harmless: tests stop the monitor themselves and TearDown calls this
        // again.
        if (monitor == nullptr) return milliseconds(0);
        auto start = std::chrono::steady_clock::now();
        // The request must precede the join, since the monitor loops until it is told to stop. The
        // Thread is deleted only after the join, when nothing runs on it any more.
        requestServiceStop();
        monitor->join();
        delete monitor;
        monitor = nullptr;
        return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    }
    // Waits for at least count calls, so the monitor may have made more by the time the caller
    // looks. The last call counted may also still be in progress within its send; tests stop the
    // monitor before they judge the result.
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
    // Queued before the monitor starts, so the order is settled and no record can be taken while
    // others are still being added.
    for (const char* name : {"one", "two", "three"}) addFeedbackDataToQueue(recordNamed(name));
    startMonitor();
    waitForCalls("LX_FB_sendFbData", 3);
    stopMonitor();
    std::vector<std::string> schemas;
    // Each attempt sets the schema property once, to the module name, so these values list the
    // records in the order they were tried.
    for (const auto& call : callsTo(journalSince(mark), "LX_FB_setHandleProp"))
        if (call.number("prop") == LX_FB_HANDLE_PROP_SCHEMA_ID)
            schemas.push_back(call.bytes("value"));
    // The explicit lengths keep the trailing NUL: "one" and its NUL are 4 bytes, "three" and its
    // NUL 6.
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
    // Four sends give three gaps to measure.
    waitForCalls("LX_FB_sendFbData", 4);
    stopMonitor();
    Journal run = journalSince(mark);
    std::vector<long long> sendTimes;
    size_t proxySetsBetween = 0;
    for (const auto& call : run) {
        if (call.function == "LX_FB_sendFbData") {
            // Proxy calls ahead of the first send are not judged; from then on the counter covers
            // just the stretch since the previous send.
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
        // The lower bound is the scaled back-off, 100000 us. The upper one adds 2 s, which leaves
        // room for a slow machine.
        EXPECT_GE(sendTimes[i] - sendTimes[i - 1], kBackOffUs) << i;
        EXPECT_LT(sendTimes[i] - sendTimes[i - 1], kBackOffUs + 2000000) << i;
    }
    EXPECT_EQ(g_FBEErrorQueue.size(), 1u) << "the record in hand was queued again, not lost";
}

TEST_F(ServiceThreadsTest, ProxyChangeIsAppliedOnTheNextPass) {
    startMonitor();
    proxyChangeCallback(nullptr);
    // The flag going down shows that the monitor has taken up the change. The proxy calls are
    // counted only after the join, when that pass is complete and its calls are in the journal.
    Journal journal =
        waitForJournal(root.journalPath(), [&](const Journal&) { return !g_proxyChanged.load(); });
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
    // One scaled pass is 33 ms, so the limit is 1033 ms, of which 1000 ms is slack for scheduling.
    EXPECT_LE(took.count(), kPassUs / 1000 + 1000);
}

// The pauses the monitor made, as the observer saw them.
struct PauseEvents {
    std::mutex mutex;
    std::condition_variable changed;
    int backOffsBegun = 0;                // guarded by mutex
    std::vector<bool> backOffsEndedFull;  // guarded by mutex
    std::function<void()> onBackOff;      // run on the monitor thread as a back-off begins
} g_pauses;

void observePause(milliseconds length, bool ended, bool full) {
    // The length is the nominal one, before the divisor: 3000 ms matches whether the test runs at
    // divisor 30 or 1. Other pauses, such as the one between passes, are ignored.
    if (length != milliseconds(3000)) return;
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> lock(g_pauses.mutex);
        if (ended) {
            g_pauses.backOffsEndedFull.push_back(full);
        } else {
            ++g_pauses.backOffsBegun;
            // Copied under the mutex but run after its release. The action sends a record, and
            // holding the mutex for that long would block a test waiting in waitForBackOffs.
            action = g_pauses.onBackOff;
        }
    }
    g_pauses.changed.notify_all();
    if (action) action();
}

class ObservedMonitorTest : public ServiceThreadsTest {
protected:
    void SetUp() override {
        ServiceThreadsTest::SetUp();
        setMonitorPauseObserverForTesting(observePause);
    }
    void TearDown() override {
        // The base class stops the monitor first, so no pause can be reported while the observer
        // and its action are being removed.
        ServiceThreadsTest::TearDown();
        setMonitorPauseObserverForTesting(nullptr);
        std::lock_guard<std::mutex> lock(g_pauses.mutex);
        g_pauses.onBackOff = nullptr;
    }
    // Another record is sent (and accepted) as each back-off begins.
    static void letOtherRecordsFlowDuringBackOffs() {
        std::lock_guard<std::mutex> lock(g_pauses.mutex);
        // Runs on the monitor thread. The record has no blob or path, so scripts that refuse
        // LX_FB_addFbData leave it alone.
        g_pauses.onBackOff = [] {
            FbFeedBack other = recordNamed("flowing");
            sendFeedBack(other);
        };
    }
    bool waitForBackOffs(int count) {
        std::unique_lock<std::mutex> lock(g_pauses.mutex);
        // Gives up after 30 s and returns false. The test is for at least count, since further
        // back-offs may begin before the waiter wakes.
        return g_pauses.changed.wait_for(lock, std::chrono::seconds(30),
                                         [&] { return g_pauses.backOffsBegun >= count; });
    }
};

// Finalize does not wait out a pause: stopped mid-back-off (the real 3 s),
// the monitor cuts the pause short and leaves without another engine call.
TEST_F(ObservedMonitorTest, AStopEndsTheBackOffAtOnce) {
    // At divisor 30 a back-off lasts 100 ms and could run out before the stop arrives; the full 3
    // s lets the stop land inside it.
    setMonitorTimeDivisorForTesting(1);
    root.setScript(EngineScript().refuse("LX_FB_sendFbData"));
    addFeedbackDataToQueue(recordNamed("stubborn"));
    startMonitor();
    ASSERT_TRUE(waitForBackOffs(1));
    // Read once the back-off has begun, when the refused send is already journaled. No onBackOff
    // action is set here, so nothing else adds calls during the pause.
    const size_t callsBeforeStop = root.journal().size();
    stopMonitor();
    {
        std::lock_guard<std::mutex> lock(g_pauses.mutex);
        EXPECT_EQ(g_pauses.backOffsEndedFull, std::vector<bool>{false})
            << "the pause was cut short";
    }
    EXPECT_EQ(root.journal().size(), callsBeforeStop) << "no proxy applied, no record tried";
    EXPECT_EQ(g_FBEErrorQueue.size(), 1u) << "the record in hand was queued again, not lost";
    EXPECT_EQ(logCount("fbeErrorMonitorService monitor thread exit"), 1u);
}

// Must hold for any engine: the plug-in sees the file is gone, and that
// other records go through meanwhile.
TEST_F(ObservedMonitorTest, AVanishedFileIsDeadLetteredAfterThreeRefusalsWhileOthersFlow) {
    FbFeedBack working = recordNamed("working");
    ASSERT_EQ(sendFeedBack(working), 0);
    root.setScript(EngineScript().refuse("LX_FB_addFbData", "kind=4"));
    FbFeedBack vanished = recordNamed("vanished");
    vanished.set_file_path(root.root() + "/report-that-was-removed");
    // This direct send is the first of the three refusals; the monitor makes the other two.
    EXPECT_NE(sendFeedBack(vanished), 0);
    letOtherRecordsFlowDuringBackOffs();
    startMonitor();
    ASSERT_TRUE(root.waitForLog("addDeadLetter record of vanished refused 3 times"));
    stopMonitor();

    const std::string deadLetters = root.engineDir() + "/workdir/dead-letters";
    struct stat info {};
    ASSERT_EQ(stat(deadLetters.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::vector<std::string> letters;
    // The dead letters use the same encoding as the retry file, so the same decoder reads them,
    // and each entry is a whole serialized record.
    ASSERT_TRUE(decodeRetryFile(readFile(deadLetters), letters));
    ASSERT_EQ(letters.size(), 1u);
    EXPECT_EQ(letters[0], vanished.SerializeAsString());
    EXPECT_EQ(g_FBEDeadLetterCount.load(), 1u);
    EXPECT_EQ(logCount("addDeadLetter record of vanished"), 1u) << "logged once";
    // The working and flowing records carry no data, so each of these calls is an attempt at the
    // vanished one: one direct and two by the monitor.
    EXPECT_EQ(callsTo(root.journal(), "LX_FB_addFbData").size(), 3u) << "three attempts";
    EXPECT_TRUE(g_FBEErrorQueue.empty());
    for (int code : NotificationLog::codes()) EXPECT_NE(code, 1212);
    size_t accepted = 0;
    for (const auto& call : callsTo(root.journal(), "LX_FB_sendFbData"))
        accepted += call.number("result") == 0;
    // One from the working record and at least two from those sent during back-offs.
    EXPECT_GE(accepted, 3u) << "the working record and the others flowing meanwhile";
}

// Strikes only for refusals no later attempt can change, however many
// other records the engine takes meanwhile: a spool that drains slowly
// refuses healthy records between accepting others, and they must not end
// in the dead letters.
TEST_F(ObservedMonitorTest, OnlyRefusalsOfTheRecordItselfAreStrikes) {
    // The status decides, not the data kind: for a blob, -10 and -9 are strikes while -14, -12,
    // -15 and -21 are not. For a path, -11 is a strike whether or not the file exists.
    const struct {
        const char* name;
        const char* kind;  // the data kind the engine refuses
        int status;
        bool missingFile;
        bool deadLettered;
    } cases[] = {
        {"blob-too-large", "kind=1", -10, false, true},
        {"file-missing", "kind=4", -11, true, true},
        {"file-unreadable-to-the-engine", "kind=4", -11, false, true},
        {"value-too-large", "kind=1", -9, false, true},
        {"spool-full", "kind=1", -14, false, false},
        {"service-stopped", "kind=1", -12, false, false},
        {"disk-write", "kind=1", -15, false, false},
        {"out-of-memory", "kind=1", -21, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter runs on from case to case, so each one is judged by the difference.
        const uint64_t deadBefore = g_FBEDeadLetterCount.load();
        {
            std::lock_guard<std::mutex> lock(g_pauses.mutex);
            // Reset while no monitor runs, so that waitForBackOffs below counts the pauses of this
            // case alone.
            g_pauses.backOffsBegun = 0;
        }
        root.setScript(EngineScript().refuse("LX_FB_addFbData", c.kind, c.status));
        FbFeedBack record = recordNamed(c.name);
        // The record carries the kind of data that the script refuses, otherwise the refusal would
        // not be reached.
        if (std::string(c.kind) == "kind=1") record.set_blob_data("bytes");
        const std::string file = root.root() + "/" + c.name;
        if (!c.missingFile) writeFile(file, "report");
        if (std::string(c.kind) == "kind=4") record.set_file_path(file);
        // The engine's status comes back unchanged. This send already counts as the first refusal,
        // before the monitor starts.
        EXPECT_EQ(sendFeedBack(record), c.status);
        letOtherRecordsFlowDuringBackOffs();
        startMonitor();
        if (c.deadLettered) {
            EXPECT_TRUE(root.waitForLog(std::string("addDeadLetter record of ") + c.name +
                                        " refused 3 times"));
        } else {
            // Two back-offs beyond kPoisonStrikes: had these refusals been strikes, the record
            // would have left the queue by then.
            EXPECT_TRUE(waitForBackOffs(kPoisonStrikes + 2));
        }
        stopMonitor();
        EXPECT_EQ(g_FBEDeadLetterCount.load() - deadBefore, c.deadLettered ? 1u : 0u);
        size_t stillQueued = 0;
        // takeAll empties the queue and leaves the entries to the caller to delete. Without this a
        // healthy record would be retried in the next case, under a script meant for another.
        for (QueuedRecord* entry : g_FBEErrorQueue.takeAll()) {
            stillQueued += entry->record.module_name() == c.name;
            delete entry;
        }
        EXPECT_EQ(stillQueued, c.deadLettered ? 0u : 1u) << "a healthy record keeps its place";
    }
}

// Each failed retry applies the system proxy again; the host hears of it
// only when that proxy changed, not once per back-off.
TEST_F(ObservedMonitorTest, RetriesThatChangeNoProxyRaiseNoProxyNotification) {
    root.setScript(EngineScript().refuse("LX_FB_sendFbData"));
    addFeedbackDataToQueue(recordNamed("waiting"));
    // Cleared after the start-up and the queueing, so that the final check sees just what is
    // raised from here on.
    NotificationLog::clear();
    const auto proxySets = [](const Journal& journal) {
        size_t sets = 0;
        for (const auto& call : callsTo(journal, "LX_FB_setCtxOpt"))
            sets += call.number("opt") == 3;
        return sets;
    };
    // Setting up the engine may already have applied the proxy, so the wait is for two calls more
    // than at this point.
    const size_t before = proxySets(root.journal());
    startMonitor();
    waitForJournal(root.journalPath(),
                   [&](const Journal& journal) { return proxySets(journal) >= before + 2; });
    stopMonitor();
    EXPECT_GE(proxySets(root.journal()), before + 2)
        << "the proxy was applied again after back-offs";
    for (int code : NotificationLog::codes()) EXPECT_NE(code, 1236);
}

// An engine that refuses everything is failing, not the record: no strikes.
TEST_F(ObservedMonitorTest, ARecordRefusedWhileNothingGoesThroughKeepsCycling) {
    // No action is set for the back-offs, so no other record is accepted between the attempts.
    // That is the difference from the tests above, where refusals of one record stood out against
    // successes of others.
    root.setScript(EngineScript().refuse("LX_FB_sendFbData"));
    addFeedbackDataToQueue(recordNamed("waiting"));
    startMonitor();
    ASSERT_TRUE(waitForBackOffs(kPoisonStrikes + 2));
    stopMonitor();
    EXPECT_EQ(g_FBEDeadLetterCount.load(), 0u);
    EXPECT_EQ(g_FBEErrorQueue.size(), 1u);
}

TEST_F(ServiceThreadsTest, EveryRecordArrivesWhileSendersAndTheMonitorRace) {
    constexpr int kSenders = 4, kRecordsEach = 25, kRefused = 30;
    // The first 30 sends are refused, whichever thread makes them, and later ones are accepted.
    // The 100 records therefore need 130 sends, with the refused ones coming back through the
    // queue.
    root.setScript(EngineScript().refuse("LX_FB_sendFbData", "to=" + std::to_string(kRefused)));
    startMonitor();
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([s] {
            // s is captured by value because the outer loop changes it while earlier threads are
            // still running.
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
    // The last accepted send is journalled before its handle is destroyed, so
    // the handle count is read only once the monitor has stopped.
    journal = root.journal();
    // Exactly 100: fewer would mean a lost record, more would mean one delivered twice.
    EXPECT_EQ(accepted(journal), static_cast<size_t>(kSenders * kRecordsEach));
    // Refused attempts are included, so a handle left open on a failure path would show up here.
    EXPECT_EQ(callsTo(journal, "LX_FB_createHandle").size(),
              callsTo(journal, "LX_FB_destroyHandle").size());
    EXPECT_TRUE(g_FBEErrorQueue.empty());
}

TEST(ServiceThreadsWithoutEngine, NothingStarts) {
    ASSERT_EQ(g_fbe, nullptr);
    EXPECT_EQ(startFbeService(), -1);
    EXPECT_EQ(g_fbeThread, nullptr);
    // Called directly on the test's own thread: without an engine it must return at once instead
    // of entering its loop, or the test would hang.
    EXPECT_EQ(fbeErrorMonitorService(nullptr), nullptr);
}

}  // namespace
