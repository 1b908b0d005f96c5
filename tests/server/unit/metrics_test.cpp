#include "ops/server_metrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "exposition_check.h"
#include "store/store_metrics.h"

namespace lxfb_server {
namespace {

TEST(ServerMetrics, ExpositionIsValidTextFormatWithTheCounts) {
  ServerMetrics metrics;
  metrics.CountAnswer(200);
  metrics.CountAnswer(200);
  metrics.CountAnswer(503);
  metrics.CountAnswer(42);  // out of range: counted, not lost
  metrics.CountBatch(9, 1, 300, 1000);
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
  store.ConnectionUp(false);
  store.ConnectionUp(false);
  store.ConnectionLost();
  store.ConnectFailed();
  store.ConnectionUp(true);
  store.SetAvailable(true);
  store.ObserveGroup(3, 120);
  store.ObserveQueueWait(0.003);
  const lxfb_test::Exposition parsed =
      lxfb_test::ParseExposition(metrics.Exposition(4096, 3, &store.collectable()));
  EXPECT_TRUE(parsed.errors.empty()) << parsed.errors.front();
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
    ASSERT_TRUE(parsed.samples.count(series)) << series;
    EXPECT_EQ(parsed.samples.at(series), value) << series;
  }
  EXPECT_EQ(parsed.types.at("lxfb_http_request_duration_seconds"), "histogram");
  EXPECT_EQ(metrics.AnswersByStatus(), (std::map<int, uint64_t>{{200, 2}, {503, 1}, {599, 1}}));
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
      if (sample.first.rfind(prefix, 0) != 0 || sample.first.find("+Inf") != std::string::npos) {
        continue;
      }
      bounds.push_back(std::stod(sample.first.substr(prefix.size())));
    }
    std::sort(bounds.begin(), bounds.end());
    ASSERT_GT(bounds.size(), 10u) << histogram;
    for (size_t i = 1; i < bounds.size(); ++i) {
      if (bounds[i] <= 0.002 || bounds[i - 1] >= 0.05) continue;
      EXPECT_LE(bounds[i] / bounds[i - 1], 1.5) << histogram << " " << bounds[i - 1] << " -> "
                                                 << bounds[i];
    }
  }
  const std::string help = metrics.Exposition(0, 0);
  EXPECT_NE(help.find("# HELP lxfb_db_commit_duration_seconds Time a batch spent in the database: "
                      "its group's whole round trip"),
            std::string::npos);
}

}  // namespace
}  // namespace lxfb_server
