#include "ops/server_metrics.h"

#include <gtest/gtest.h>

#include "exposition_check.h"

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
  const lxfb_test::Exposition parsed = lxfb_test::ParseExposition(metrics.Exposition(4096, 3));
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
      {"lxfb_http_request_duration_seconds_bucket{le=\"0.0025\"}", 1},
      {"lxfb_http_request_duration_seconds_bucket{le=\"+Inf\"}", 2},
      {"lxfb_db_commit_duration_seconds_count", 1},
      {"lxfb_tls_handshake_failures_total{reason=\"timeout\"}", 1},
      {"lxfb_connections_refused_total{limit=\"peer\"}", 1},
      {"lxfb_connection_timeouts_total{phase=\"head\"}", 1},
      {"lxfb_connections_open", 1},
      {"lxfb_inflight_bytes", 4096},
      {"lxfb_request_log_dropped_total", 3},
  };
  for (const auto& [series, value] : expected) {
    ASSERT_TRUE(parsed.samples.count(series)) << series;
    EXPECT_EQ(parsed.samples.at(series), value) << series;
  }
  EXPECT_EQ(parsed.types.at("lxfb_http_request_duration_seconds"), "histogram");
  EXPECT_EQ(metrics.AnswersByStatus(), (std::map<int, uint64_t>{{200, 2}, {503, 1}, {599, 1}}));
}

}  // namespace
}  // namespace lxfb_server
