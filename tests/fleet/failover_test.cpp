// PostgreSQL that survives losing its primary: two nodes under Patroni with
// synchronous replication (scripts/fleet --ha), two receivers on a
// multi-host URL, lxfb-load sending. The primary's Patroni and PostgreSQL
// are SIGKILLed mid-run; every record lxfb-load got a 2xx for must be stored
// exactly once on the node that took over, and the time until the
// receivers store again is printed.
#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fleet.h"
#include "tool_test_helpers.h"
#include "upload_client.h"

namespace lxfb_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kReceivers = 2;
constexpr int kRecords = 16000;

// Records the receivers stored so far, summed over their /metrics; -1 when
// one does not answer.
double StoredRecords(const Fleet& fleet) {
    double total = 0;
    for (int i = 1; i <= kReceivers; ++i) {
        const std::string port = fleet.Var("LXFB_FLEET_METRICS_PORT_" + std::to_string(i));
        const GetResult metrics = Get("http://127.0.0.1:" + port + "/metrics");
        if (metrics.status != 200) return -1;
        bool found = false;
        for (const std::string& line : Lines(metrics.body)) {
            const std::string name = "lxfb_records_stored_total ";
            if (line.rfind(name, 0) == 0) {
                total += std::stod(line.substr(name.size()));
                found = true;
            }
        }
        if (!found) return -1;
    }
    return total;
}

// Whether the fleet failed for want of Patroni or etcd (nothing to test
// here), rather than through a fault of ours.
bool HaPartsMissing(const std::string& failure) {
    return failure.find("not installed") != std::string::npos ||
           failure.find("etcd did not start") != std::string::npos;
}

TEST(Failover, PrimaryKilledUnderLoadLosesAndDuplicatesNoAcknowledgedRecord) {
    Fleet::Options options;
    options.receivers = kReceivers;
    options.ha = true;
    options.pg_nodes = 2;
    Fleet fleet(options);
    if (!fleet.started() && HaPartsMissing(fleet.failure())) {
        GTEST_SKIP() << "Patroni or etcd cannot start here: " << fleet.failure();
    }
    ASSERT_TRUE(fleet.started()) << fleet.failure();

    ChildProcess load({LXFB_LOAD_PATH,
                       "--url",
                       fleet.url(),
                       "--ca",
                       fleet.Var("LXFB_FLEET_CA"),
                       "--cert",
                       fleet.Var("LXFB_FLEET_CLIENT_CERT"),
                       "--machines",
                       "200",
                       "--records",
                       std::to_string(kRecords),
                       "--rate",
                       "1600",
                       "--connections",
                       "4",
                       "--drain",
                       "60s",
                       "--check-db",
                       fleet.db(),
                       "--json",
                       "--quiet"});

    // A quarter of the run stored, then the primary goes.
    const auto started = Clock::now();
    while (StoredRecords(fleet) < kRecords / 4 && Clock::now() - started < 60s) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_GE(StoredRecords(fleet), kRecords / 4) << "the fleet did not store before the fault";
    std::string killed;
    ASSERT_EQ(fleet.Command("kill-primary", {}, &killed), "");
    const auto kill_time = Clock::now();

    // Stored again: the count moves after it has stood still (what was in
    // flight at the kill may still be counted just after it).
    double last = StoredRecords(fleet);
    bool stalled = false;
    std::optional<double> resumed_after;
    while (!resumed_after && Clock::now() - kill_time < 90s) {
        std::this_thread::sleep_for(100ms);
        const double now = StoredRecords(fleet);
        if (now == last) stalled = true;
        if (stalled && now > last) {
            resumed_after = std::chrono::duration<double>(Clock::now() - kill_time).count();
        }
        last = now;
    }
    ASSERT_TRUE(resumed_after) << "the receivers did not store again after the fail-over";
    std::string primary;
    fleet.Command("primary", {}, &primary);
    std::cout << "primary node " << killed.substr(0, killed.find('\n')) << " killed; node "
              << primary.substr(0, primary.find('\n'))
              << " took over; receivers stored again after " << *resumed_after << " s\n";

    // lxfb-load retries until all it sent is answered, then checks the database.
    ASSERT_EQ(load.WaitExit(180s), 0);
    nlohmann::json report;
    for (const lxtest::OutputLine& line : load.OutputLines(lxtest::Stream::kOut)) {
        report = nlohmann::json::parse(line.text, nullptr, false);
    }
    ASSERT_TRUE(report.is_object()) << "no report from lxfb-load";
    std::cout << "lxfb-load: " << report["records_delivered"] << " acknowledged, answers "
              << report["answers"].dump() << ", " << report["retries"] << " retries, "
              << report["duplicates_reported"] << " resent records already stored\n";
    EXPECT_EQ(report["records_delivered"], kRecords) << report.dump();
    EXPECT_TRUE(report["check"]["ok"]) << report.dump();
    EXPECT_EQ(report["check"]["stored_records"], kRecords) << report.dump();
}

}  // namespace
}  // namespace lxfb_test
