/*
 * Feeds known events into the server's counters, renders them as metrics text and parses that text
 * back, so the assertions are on the series a scraper would read. The counts come from three
 * places: calls on the metrics object, values handed to the rendering call, and a separate store
 * collector passed in by pointer. Process figures are compared with what the operating system
 * reports, and the parser behind them is also tested alone on a fixed line.
 */
#include "ops/server_metrics.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exposition_check.h"
#include "ops/process_metrics.h"
#include "store/store_metrics.h"

namespace lxfb_server {
namespace {

TEST(ServerMetrics, ExpositionIsValidTextFormatWithTheCounts) {
    ServerMetrics metrics;
    metrics.CountAnswer(200);
    metrics.CountAnswer(200);
    metrics.CountAnswer(503);
    // The status code 42 comes out under status 599, so the sum over the status series still
    // equals the number of answers given.
    metrics.CountAnswer(42);  // out of range: counted, not lost
    // One call moves five series: 9 records stored, 1 duplicate, 300 bytes received, 1000 bytes of
    // batch, and one more batch.
    metrics.CountBatch(9, 1, 300, 1000);
    // Bucket bounds are inclusive and cumulative: 0.002 falls into le="0.002", while 3 adds
    // nothing there, so that bucket holds 1 and +Inf holds 2.
    metrics.ObserveRequest(0.002);
    metrics.ObserveRequest(3);
    metrics.ObserveCommit(0.0007);
    metrics.CountHandshakeFailure(HandshakeFailure::kTimeout);
    metrics.CountRefused(RefusedConnection::kPeer);
    metrics.CountTimeout(TimedOut::kHead);
    metrics.ConnectionOpened();
    metrics.CountUnavailable(Unavailable::kDatabase);
    metrics.CountUnavailable(Unavailable::kDatabase);
    metrics.CountUnavailable(Unavailable::kMemoryBudget);
    StoreMetrics store(4);
    // The flag tells a reconnect from a first connect. Two connects, one loss and one reconnect
    // leave 2 - 1 + 1 = 2 connections open, with 3 connects and 1 reconnect counted. The failed
    // attempt moves only the error counter.
    store.ConnectionUp(false);
    store.ConnectionUp(false);
    store.ConnectionLost();
    store.ConnectFailed();
    store.ConnectionUp(true);
    store.SetAvailable(true);
    store.ObserveGroup(3, 120);
    store.ObserveQueueWait(0.003);
    // The 4096 bytes in flight and the 3 dropped log lines are supplied by the caller at rendering
    // time, not counted by the metrics object.
    const lxfb_test::Exposition parsed =
        lxfb_test::ParseExposition(metrics.Exposition(4096, 3, &store.collectable()));
    EXPECT_TRUE(parsed.errors.empty()) << parsed.errors.front();
    // Exact comparison of doubles works here because the values are small whole numbers. The
    // "injected" reason was not counted above and must still appear, with the value 0.
    const std::map<std::string, double> expected = {
        {"lxfb_http_responses_total{status=\"200\"}", 2},
        {"lxfb_http_responses_total{status=\"503\"}", 1},
        {"lxfb_http_responses_total{status=\"599\"}", 1},
        {"lxfb_records_stored_total", 9},
        {"lxfb_records_duplicate_total", 1},
        {"lxfb_batches_stored_total", 1},
        {"lxfb_received_bytes_total", 300},
        {"lxfb_batch_bytes_total", 1000},
        {"lxfb_http_request_duration_seconds_count", 2},
        {"lxfb_http_request_duration_seconds_bucket{le=\"0.002\"}", 1},
        {"lxfb_http_request_duration_seconds_bucket{le=\"+Inf\"}", 2},
        {"lxfb_db_commit_duration_seconds_count", 1},
        {"lxfb_tls_handshake_failures_total{reason=\"timeout\"}", 1},
        {"lxfb_connections_refused_total{limit=\"peer\"}", 1},
        {"lxfb_connection_timeouts_total{phase=\"head\"}", 1},
        {"lxfb_connections_open", 1},
        {"lxfb_inflight_bytes", 4096},
        {"lxfb_request_log_dropped_total", 3},
        {"lxfb_http_unavailable_responses_total{reason=\"database_unavailable\"}", 2},
        {"lxfb_http_unavailable_responses_total{reason=\"memory_budget\"}", 1},
        {"lxfb_http_unavailable_responses_total{reason=\"injected\"}", 0},
        {"lxfb_db_pool_connections_configured", 4},
        {"lxfb_db_pool_connections", 2},
        {"lxfb_db_pool_connects_total", 3},
        {"lxfb_db_pool_reconnects_total", 1},
        {"lxfb_db_pool_connections_lost_total", 1},
        {"lxfb_db_pool_connect_errors_total", 1},
        {"lxfb_db_available", 1},
        {"lxfb_db_group_batches_sum", 3},
        {"lxfb_db_group_records_sum", 120},
        {"lxfb_db_queue_wait_seconds_count", 1},
    };
    for (const auto& [series, value] : expected) {
        // A missing series has to stop the test here, because at() on the next line would throw
        // without saying which one it was.
        ASSERT_TRUE(parsed.samples.count(series)) << series;
        EXPECT_EQ(parsed.samples.at(series), value) << series;
    }
    EXPECT_EQ(parsed.types.at("lxfb_http_request_duration_seconds"), "histogram");
    EXPECT_EQ(metrics.AnswersByStatus(), (std::map<int, uint64_t>{{200, 2}, {503, 1}, {599, 1}}));
}

TEST(ServerMetrics, ExpositionCarriesBuildInfoAndTheStandardProcessMetrics) {
    ServerMetrics metrics;
    // Both renderings read the process figures in the same way, so a descriptor used by the
    // reading itself cancels out. Only the one opened in between, and closed after the second
    // rendering, can make the difference of 1.
    const auto before = lxfb_test::ParseExposition(metrics.Exposition(0, 0));
    ASSERT_TRUE(before.errors.empty()) << before.errors.front();
    const int extra = open("/dev/null", O_RDONLY);
    ASSERT_GE(extra, 0);
    const auto after = lxfb_test::ParseExposition(metrics.Exposition(0, 0));
    close(extra);
    ASSERT_TRUE(after.errors.empty()) << after.errors.front();

    size_t build_info = 0;
    for (const auto& [series, value] : after.samples) {
        // The label values depend on the build, so the series is found by its prefix; rfind with
        // position 0 matches only at the start of the name.
        if (series.rfind("lxfb_build_info{", 0) != 0) continue;
        ++build_info;
        EXPECT_EQ(value, 1);
        EXPECT_NE(series.find("version=\""), std::string::npos) << series;
        EXPECT_NE(series.find("openssl=\""), std::string::npos) << series;
    }
    EXPECT_EQ(build_info, 1u);
    EXPECT_EQ(after.types.at("process_cpu_seconds_total"), "counter");
    for (const char* gauge :
         {"process_resident_memory_bytes", "process_virtual_memory_bytes",
          "process_start_time_seconds", "process_open_fds", "process_max_fds"}) {
        ASSERT_TRUE(after.samples.count(gauge)) << gauge;
        EXPECT_EQ(after.types.at(gauge), "gauge") << gauge;
    }
    EXPECT_EQ(after.samples.at("process_open_fds"), before.samples.at("process_open_fds") + 1);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The exposed limit is the soft one, rlim_cur, which is the one the kernel enforces.
    EXPECT_EQ(after.samples.at("process_max_fds"), static_cast<double>(limit.rlim_cur));
    EXPECT_GT(after.samples.at("process_resident_memory_bytes"), 1 << 20);
    EXPECT_GE(after.samples.at("process_virtual_memory_bytes"),
              after.samples.at("process_resident_memory_bytes"));
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // One second of slack allows for rounding in the start time. The lower bound assumes that this
    // test process has been running for less than an hour.
    EXPECT_LE(after.samples.at("process_start_time_seconds"), now + 1);
    EXPECT_GT(after.samples.at("process_start_time_seconds"), now - 3600);
}

TEST(ProcessStat, ReadsTheFieldsAfterACommandNameWithSpacesAndParentheses) {
    // Fields 3..24 of proc(5): utime 250, stime 50 ticks, start 1000 ticks
    // after boot, 8 MiB virtual, 300 pages resident.
    const std::string stat =
        "4242 (lxfb (io) 1) S 1 4242 4242 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 9 0 1000 "
        "8388608 300 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0";
    // The command name holds spaces and a ")" of its own, so the fields can be counted only from
    // the last parenthesis. With 100 ticks per second and 4096-byte pages, CPU time is (250 + 50)
    // / 100 = 3 s and the start is 1700000000 + 1000 / 100 = 1700000010.
    ProcessStat parsed;
    ASSERT_TRUE(ParseProcessStat(stat, 1700000000, 100, 4096, parsed));
    EXPECT_DOUBLE_EQ(parsed.cpu_seconds, 3.0);
    EXPECT_DOUBLE_EQ(parsed.start_time_seconds, 1700000010.0);
    EXPECT_DOUBLE_EQ(parsed.virtual_bytes, 8388608.0);
    EXPECT_DOUBLE_EQ(parsed.resident_bytes, 300.0 * 4096);
    // A line that ends before the needed fields, or has no command name in parentheses, is
    // reported by a false result.
    EXPECT_FALSE(ParseProcessStat("4242 (short) S 1 2 3", 0, 100, 4096, parsed));
    EXPECT_FALSE(ParseProcessStat("no parenthesis", 0, 100, 4096, parsed));
}

// Under load a request takes a few to a few tens of ms and p50 sits there:
// no bucket in that range may be more than 1.5 times the one below it, or a
// quantile read off the histogram is off by that much.
TEST(ServerMetrics, LatencyBucketsAreFineWhereTheLatenciesAre) {
    ServerMetrics metrics;
    const lxfb_test::Exposition parsed = lxfb_test::ParseExposition(metrics.Exposition(0, 0));
    for (const std::string histogram :
         {"lxfb_http_request_duration_seconds", "lxfb_db_commit_duration_seconds"}) {
        std::vector<double> bounds;
        const std::string prefix = histogram + "_bucket{le=\"";
        for (const auto& sample : parsed.samples) {
            if (sample.first.rfind(prefix, 0) != 0 ||
                sample.first.find("+Inf") != std::string::npos) {
                continue;
            }
            // stod stops at the quote that closes the label, so the tail of the series name does
            // no harm.
            bounds.push_back(std::stod(sample.first.substr(prefix.size())));
        }
        // Neighbours are compared below, so the bounds must be in numeric order, whatever order
        // the samples came in.
        std::sort(bounds.begin(), bounds.end());
        // Without this check a renamed or missing histogram would leave the loop below with
        // nothing to compare, and the test would pass.
        ASSERT_GT(bounds.size(), 10u) << histogram;
        for (size_t i = 1; i < bounds.size(); ++i) {
            // Skips pairs that lie wholly at or below 2 ms or at or above 50 ms; a pair that
            // straddles either edge is still checked. A step from 0.004 to 0.005 is a ratio of
            // 1.25 and passes, one from 0.005 to 0.01 is 2 and fails.
            if (bounds[i] <= 0.002 || bounds[i - 1] >= 0.05) continue;
            EXPECT_LE(bounds[i] / bounds[i - 1], 1.5)
                << histogram << " " << bounds[i - 1] << " -> " << bounds[i];
        }
    }
    const std::string help = metrics.Exposition(0, 0);
    EXPECT_NE(
        help.find("# HELP lxfb_db_commit_duration_seconds Time a batch spent in the database: "
                  "its group's whole round trip"),
        std::string::npos);
}

}  // namespace
}  // namespace lxfb_server
