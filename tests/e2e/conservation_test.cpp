// Conservation: every record the host hands over ends up as exactly one row,
// through server outages and a finalize/initialize of the plug-in in the
// middle. The plug-in runs in this process (its static core, the code that
// ships) so its monitor and the engine can both run on a shortened clock;
// the engine is still the signed library, loaded after its signature check.
//
// LXFB_E2E_CONSERVATION_RECORDS sets the number of records (default 20000).
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "CommandTable.h"
#include "Lifecycle.h"
#include "Notify.h"
#include "ObrixFBEMsg.pb.h"
#include "ServiceThreads.h"
#include "feedback_server.h"
#include "product_root.h"

namespace lxfb_e2e {
namespace {

constexpr int kSendCommand = 0x20004;
constexpr int kFailing = 1212;
constexpr int kWorking = 1213;
constexpr unsigned kMonitorDivisor = 100;
constexpr const char* kEngineTimeScale = "0.01";

// What the plug-in told the host.
class Notifications {
public:
    static void record(int code, const void*, int) {
        std::lock_guard<std::mutex> lock(mu_);
        ++counts_[code == kFailing ? 0 : code == kWorking ? 1 : 2];
        changed_.notify_all();
    }
    static int count(int code) {
        std::lock_guard<std::mutex> lock(mu_);
        return counts_[code == kFailing ? 0 : code == kWorking ? 1 : 2];
    }
    static bool waitFor(int code, int atLeast, milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mu_);
        const int slot = code == kFailing ? 0 : 1;
        return changed_.wait_for(lock, timeout, [&] { return counts_[slot] >= atLeast; });
    }

private:
    static std::mutex mu_;
    static std::condition_variable changed_;  // signalled under mu_ on every notification
    static int counts_[3];                    // guarded by mu_: 1212, 1213, others
};
std::mutex Notifications::mu_;
std::condition_variable Notifications::changed_;
int Notifications::counts_[3] = {0, 0, 0};

size_t recordsWanted() {
    const char* text = std::getenv("LXFB_E2E_CONSERVATION_RECORDS");
    const long n = text != nullptr ? std::atol(text) : 0;
    return n > 0 ? static_cast<size_t>(n) : 20000;
}

LxPluginHandler sendHandler() {
    for (const LxPluginHandlerEntry& entry : lum::obrix::handlerArr)
        if (entry.id == kSendCommand) return entry.handler;
    return nullptr;
}

class Conservation : public ::testing::Test {
protected:
    void SetUp() override {
        root_.writeSettings(server_.port(), GeneralSettings(), "client.pem", 6);
        // A spool of a few hundred records: an outage fills it, so records go
        // through the plug-in's retry queue as well as through the spool.
        writeFile(root_.engineDir() + "/lxfbeng.conf", "spool_cap = 16K\n");
        writeFile(root_.dir() + "/attachment.txt", "a file attached to every hundredth record\n");
        setenv("LUMORANDIX_ROOT", root_.root().c_str(), 1);
        setenv("LXFB_ENGINE_TEST_TIME_SCALE", kEngineTimeScale, 1);
        lum::obrix::setMonitorTimeDivisorForTesting(kMonitorDivisor);
        lum::obrix::setNotificationCallback(&Notifications::record);
        send_ = sendHandler();
        ASSERT_NE(send_, nullptr);
    }

    void TearDown() override {
        lum::obrix::pluginFinalize();
        lum::obrix::setMonitorTimeDivisorForTesting(1);
    }

    void initialize() {
        const size_t started = root_.countInLog("end to start service");
        ASSERT_EQ(lum::obrix::pluginInitialize(), 0);
        // Records sent before the worker has the engine's context would be
        // refused for good (not queued): wait for it as a careful host would.
        ASSERT_TRUE(root_.waitForLog("end to start service", started + 1, milliseconds(60000)));
    }

    // Sends record `i`; its module id names it. Answers the plug-in's result.
    int sendRecord(size_t i) {
        lum::obrix::FbFeedBack record;
        record.set_module_name("conservation");
        record.set_module_id("rec-" + std::to_string(i));
        record.set_module_version("1.0");
        record.set_blob_data("blob of record " + std::to_string(i));
        if (i % 100 == 0) record.set_file_path(root_.dir() + "/attachment.txt");
        const std::string bytes = record.SerializeAsString();
        return send_(kSendCommand, bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr);
    }

    // Sends records [from, to); every result must be 0 or a refusal after
    // which the plug-in queued the record.
    void sendRange(size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const int result = sendRecord(i);
            if (result == 0) continue;
            ++queued_;
            ASSERT_TRUE(result == -12 || result == -14 || result == -15)
                << "record " << i << " refused with " << result << ", not queued";
        }
    }

    // The server goes away while records keep coming; the spool fills, the
    // plug-in queues what the engine refuses, and the server returns once the
    // monitor has retried in vain. (Whether this outage says 1212 anew depends
    // on whether the spool already overflowed since the last success, so the
    // test counts 1212 over the whole run.)
    void outage(size_t from, size_t to) {
        const int working = Notifications::count(kWorking);
        server_.stop();
        sendRange(from, to);
        // A few of the monitor's retries fail as well before the server returns.
        const size_t failedSends = root_.countInLog("sendFbData failed");
        ASSERT_TRUE(root_.waitForLog("sendFbData failed", failedSends + 3, milliseconds(60000)));
        server_.start();
        ASSERT_TRUE(Notifications::waitFor(kWorking, working + 1, milliseconds(120000)));
    }

    ProductRoot root_;
    FeedbackServer server_{root_};
    LxPluginHandler send_ = nullptr;
    size_t queued_ = 0;
};

TEST_F(Conservation, EveryRecordIsStoredExactlyOnceThroughOutagesAndARestart) {
    const size_t n = recordsWanted();
    const size_t quarter = n / 4;
    const size_t outageRecords = std::min<size_t>(200, quarter / 4);
    initialize();

    sendRange(0, quarter);
    outage(quarter, quarter + outageRecords);
    sendRange(quarter + outageRecords, 2 * quarter);

    // Finalize with records in the engine's spool and the plug-in's queue.
    server_.stop();
    sendRange(2 * quarter, 2 * quarter + outageRecords);
    lum::obrix::pluginFinalize();
    server_.start();
    initialize();
    sendRange(2 * quarter + outageRecords, 3 * quarter);

    outage(3 * quarter, 3 * quarter + outageRecords);
    sendRange(3 * quarter + outageRecords, n);

    ASSERT_TRUE(server_.waitForRecords(n, milliseconds(480000)))
        << server_.storedRecords() << " of " << n;
    lum::obrix::pluginFinalize();

    const std::vector<nlohmann::json> rows = server_.rows();
    std::set<std::string> names;
    std::set<std::pair<std::string, uint64_t>> keys;
    for (const nlohmann::json& row : rows) {
        names.insert(row["module_id"].get<std::string>());
        keys.emplace(row["guid"], row["sequence"].get<uint64_t>());
    }
    EXPECT_EQ(rows.size(), n);
    EXPECT_EQ(keys.size(), n) << "a (guid, sequence) was stored twice";
    EXPECT_EQ(names.size(), n) << "a record was stored twice or not at all";
    EXPECT_TRUE(names.count("rec-0") == 1 && names.count("rec-" + std::to_string(n - 1)) == 1);
    EXPECT_GT(queued_, 0u) << "no record went through the retry queue";
    EXPECT_GE(Notifications::count(kFailing), 1) << "the host never heard that feedback fails";
    RecordProperty("records", static_cast<int>(n));
    RecordProperty("queued", static_cast<int>(queued_));
}

}  // namespace
}  // namespace lxfb_e2e
