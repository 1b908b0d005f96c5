#ifndef LXFB_SERVER_SERVER_METRICS_H
#define LXFB_SERVER_SERVER_METRICS_H

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "store/record_store.h"

namespace lxfb_server {

// Why a connection ended before it could carry a request.
enum class HandshakeFailure { kTimeout, kError, kProxyHeader, kRevoked };
enum class RefusedConnection { kTotal, kPeer };
enum class TimedOut { kHandshake, kHead, kBody, kIdle, kWrite };
// Why the upload port answered 503.
enum class Unavailable { kDatabase, kMemoryBudget, kInjected };

// The counters behind /metrics (Prometheus text format). Every method is
// thread-safe; the hot ones touch only atomics.
class ServerMetrics {
public:
    ServerMetrics();

    void CountAnswer(int status);
    void CountBatch(uint32_t stored, uint32_t duplicates, size_t wire_bytes, size_t batch_bytes);
    void ObserveRequest(double seconds);
    void ObserveCommit(double seconds);
    void CountHandshakeFailure(HandshakeFailure why);
    void CountRefused(RefusedConnection why);
    void CountTimeout(TimedOut phase);
    void CountGuidOwnerRefusal();
    // The store's reach, set before each scrape when it can be read.
    void SetStorage(const StorageSnapshot& storage);
    void CountUnavailable(Unavailable why);
    void ConnectionOpened() { open_connections_->Increment(); }
    void ConnectionClosed() { open_connections_->Decrement(); }

    // The exposition, with the values kept elsewhere read at this moment, and
    // the store's own series when it has some.
    std::string Exposition(size_t inflight_bytes, uint64_t log_lines_dropped,
                           const prometheus::Collectable* store = nullptr);
    // Answers given so far by status, for the status page.
    std::map<int, uint64_t> AnswersByStatus() const;

private:
    prometheus::Counter& AnswerCounter(int status);

    prometheus::Registry registry_;
    prometheus::Counter* records_stored_;
    prometheus::Counter* records_duplicate_;
    prometheus::Counter* batches_stored_;
    prometheus::Counter* received_bytes_;
    prometheus::Counter* batch_bytes_;
    prometheus::Histogram* request_seconds_;
    prometheus::Histogram* commit_seconds_;
    prometheus::Family<prometheus::Counter>* answers_;
    std::array<prometheus::Counter*, 4> handshake_failures_;
    std::array<prometheus::Counter*, 2> refused_;
    std::array<prometheus::Counter*, 5> timeouts_;
    std::array<prometheus::Counter*, 3> unavailable_;
    prometheus::Gauge* open_connections_;
    prometheus::Gauge* inflight_bytes_;
    prometheus::Counter* log_lines_dropped_;
    prometheus::Counter* guid_owner_refusals_;
    prometheus::Gauge* oldest_day_;
    prometheus::Gauge* storage_bytes_;
    std::mutex exposition_mutex_;  // one scrape at a time brings the counts up to date

    static constexpr int kFirstStatus = 100;
    static constexpr int kLastStatus = 599;
    // One counter per status, made on first use; answers_ owns them.
    std::array<std::atomic<prometheus::Counter*>, kLastStatus - kFirstStatus + 1> by_status_{};
    std::mutex by_status_mutex_;  // serializes making a status's counter
};

}  // namespace lxfb_server

#endif
