/*
 * Registers the server's Prometheus series once and then updates them through stored pointers, so
 * that counting an event needs no lookup by name. Methods that take an enum use its value as an
 * index into an array filled by the constructor, which ties the two orders together. Answer
 * counters are instead made per status, when first needed. Exposition brings in the values kept
 * elsewhere, collects the registry, appends the store's, build and process families and serializes
 * the lot; storage figures have to be set before it runs.
 */
#include "ops/server_metrics.h"

#include <prometheus/text_serializer.h>

#include "common/metric_builders.h"
#include "ops/process_metrics.h"

#include <sstream>

namespace lxfb_server {
namespace {

// Seconds, from a quarter of a millisecond to a minute. Under load a batch's
// request and its group's round trip take a few to a few tens of ms (p50
// 10-20 ms on a busy fleet): that range is cut finely, so a quantile there
// is read off neighbouring buckets a few ms apart.
const prometheus::Histogram::BucketBoundaries kLatencyBuckets = {
    0.00025, 0.0005, 0.001, 0.002, 0.003, 0.004, 0.005, 0.006, 0.008, 0.01,
    0.012,   0.015,  0.02,  0.025, 0.03,  0.04,  0.05,  0.075, 0.1,   0.15,
    0.25,    0.5,    1,     2.5,   5,     10,    30,    60};

}  // namespace

// The registry owns what is made here, so the raw pointers stay valid as long as this object and
// are never deleted by hand.
ServerMetrics::ServerMetrics() {
    records_stored_ = NewCounter(registry_, "lxfb_records_stored_total", "Records newly stored.");
    records_duplicate_ = NewCounter(registry_, "lxfb_records_duplicate_total",
                                    "Records received again that were stored already.");
    batches_stored_ = NewCounter(registry_, "lxfb_batches_stored_total",
                                 "Batches whose transaction was committed.");
    received_bytes_ = NewCounter(registry_, "lxfb_received_bytes_total",
                                 "Bytes of batch request bodies as received (compressed).");
    guid_owner_refusals_ = NewCounter(
        registry_, "lxfb_guid_owner_refusals_total",
        "Batches refused (403) because their GUID belongs to another client certificate.");
    oldest_day_ = NewGauge(registry_, "lxfb_storage_oldest_day_timestamp_seconds",
                           "Start (UTC) of the oldest day whose records are kept; 0 when none.");
    storage_bytes_ = NewGauge(registry_, "lxfb_storage_bytes",
                              "Bytes the stored records and their indexes take on disk.");
    batch_bytes_ = NewCounter(registry_, "lxfb_batch_bytes_total",
                              "Bytes of committed batches once gzip is undone.");
    request_seconds_ =
        NewHistogram(registry_, "lxfb_http_request_duration_seconds",
                     "Time from a request's first byte to its answer.", kLatencyBuckets);
    commit_seconds_ =
        NewHistogram(registry_, "lxfb_db_commit_duration_seconds",
                     "Time a batch spent in the database: its group's whole round "
                     "trip, from BEGIN through the inserts to COMMIT's answer, retries "
                     "included; observed once per batch of the group. The wait in "
                     "the queue before is lxfb_db_queue_wait_seconds.",
                     kLatencyBuckets);
    // The family starts without any status; AnswerCounter adds them, so a status appears in a
    // scrape once it has been answered.
    answers_ = &prometheus::BuildCounter()
                    .Name("lxfb_http_responses_total")
                    .Help("Answers on the upload port by HTTP status.")
                    .Register(registry_);
    auto& handshakes = prometheus::BuildCounter()
                           .Name("lxfb_tls_handshake_failures_total")
                           .Help("Connections that ended before their TLS handshake completed.")
                           .Register(registry_);
    // Must follow the order of HandshakeFailure: kProxyHeader is 2 and has to find "proxy_header"
    // at index 2. A new enum value needs an entry here and a larger array in the header. Making
    // the counters now also shows each reason as 0 before its first event.
    handshake_failures_ = {
        &handshakes.Add({{"reason", "timeout"}}), &handshakes.Add({{"reason", "error"}}),
        &handshakes.Add({{"reason", "proxy_header"}}), &handshakes.Add({{"reason", "revoked"}})};
    auto& refused = prometheus::BuildCounter()
                        .Name("lxfb_connections_refused_total")
                        .Help("Connections closed at once because of a connection limit.")
                        .Register(registry_);
    // In the order of RefusedConnection.
    refused_ = {&refused.Add({{"limit", "total"}}), &refused.Add({{"limit", "peer"}})};
    auto& timeouts = prometheus::BuildCounter()
                         .Name("lxfb_connection_timeouts_total")
                         .Help("Connections closed because a step took too long.")
                         .Register(registry_);
    // In the order of TimedOut.
    timeouts_ = {&timeouts.Add({{"phase", "handshake"}}), &timeouts.Add({{"phase", "head"}}),
                 &timeouts.Add({{"phase", "body"}}), &timeouts.Add({{"phase", "idle"}}),
                 &timeouts.Add({{"phase", "write"}})};
    auto& unavailable = prometheus::BuildCounter()
                            .Name("lxfb_http_unavailable_responses_total")
                            .Help(
                                "503 answers on the upload port by reason: the database cannot "
                                "store now, the memory budget is spent, or failures injected "
                                "on purpose.")
                            .Register(registry_);
    // In the order of Unavailable.
    unavailable_ = {&unavailable.Add({{"reason", "database_unavailable"}}),
                    &unavailable.Add({{"reason", "memory_budget"}}),
                    &unavailable.Add({{"reason", "injected"}})};
    open_connections_ =
        NewGauge(registry_, "lxfb_connections_open", "Connections open on the upload port.");
    inflight_bytes_ = NewGauge(registry_, "lxfb_inflight_bytes",
                               "Memory held by requests in flight, as charged to their budget.");
    log_lines_dropped_ =
        NewCounter(registry_, "lxfb_request_log_dropped_total",
                   "Request log lines dropped because standard error fell behind.");
}

prometheus::Counter& ServerMetrics::AnswerCounter(int status) {
    // A status outside 100 to 599 is counted as 599, which keeps the index inside the array.
    if (status < kFirstStatus || status > kLastStatus) status = kLastStatus;
    // Status 404, for example, uses slot 304.
    std::atomic<prometheus::Counter*>& slot = by_status_[status - kFirstStatus];
    // Acquire pairs with the release store below, so a thread that sees the pointer also sees the
    // finished counter. After a status's first use, this load is all the lookup costs.
    prometheus::Counter* counter = slot.load(std::memory_order_acquire);
    if (counter != nullptr) return *counter;
    std::lock_guard<std::mutex> lock(by_status_mutex_);
    // Two threads may both have found the slot empty and come here in turn. Add returns the
    // existing counter when the labels are already known, so the second stores the same pointer
    // and no count is lost.
    counter = &answers_->Add({{"status", std::to_string(status)}});
    slot.store(counter, std::memory_order_release);
    return *counter;
}

void ServerMetrics::CountAnswer(int status) { AnswerCounter(status).Increment(); }

// Call once per committed batch: wire_bytes is the body's size as received, batch_bytes its size
// after decompression.
void ServerMetrics::CountBatch(uint32_t stored, uint32_t duplicates, size_t wire_bytes,
                               size_t batch_bytes) {
    batches_stored_->Increment();
    records_stored_->Increment(stored);
    records_duplicate_->Increment(duplicates);
    received_bytes_->Increment(static_cast<double>(wire_bytes));
    batch_bytes_->Increment(static_cast<double>(batch_bytes));
}

void ServerMetrics::ObserveRequest(double seconds) { request_seconds_->Observe(seconds); }
void ServerMetrics::ObserveCommit(double seconds) { commit_seconds_->Observe(seconds); }

void ServerMetrics::CountHandshakeFailure(HandshakeFailure why) {
    handshake_failures_[static_cast<size_t>(why)]->Increment();
}

void ServerMetrics::CountRefused(RefusedConnection why) {
    refused_[static_cast<size_t>(why)]->Increment();
}

void ServerMetrics::CountTimeout(TimedOut phase) {
    timeouts_[static_cast<size_t>(phase)]->Increment();
}

void ServerMetrics::CountUnavailable(Unavailable why) {
    unavailable_[static_cast<size_t>(why)]->Increment();
}

std::string ServerMetrics::Exposition(size_t inflight_bytes, uint64_t log_lines_dropped,
                                      const prometheus::Collectable* store) {
    // Covers the read and the increment of the dropped-lines counter below. Without it, two
    // scrapes could both add the same difference.
    std::lock_guard<std::mutex> lock(exposition_mutex_);
    inflight_bytes_->Set(static_cast<double>(inflight_bytes));
    const double dropped = static_cast<double>(log_lines_dropped);
    // A Prometheus counter can only be raised, so the running total is carried over as a
    // difference: at 5 with 7 dropped, it goes up by 2. A scrape that comes with an older, lower
    // total adds nothing.
    if (dropped > log_lines_dropped_->Value()) {
        log_lines_dropped_->Increment(dropped - log_lines_dropped_->Value());
    }
    std::ostringstream out;
    // Collect returns the families by value, so the ones appended below go into this scrape's list
    // and not into the registry.
    std::vector<prometheus::MetricFamily> families = registry_.Collect();
    if (store != nullptr) {
        for (prometheus::MetricFamily& family : store->Collect())
            families.push_back(std::move(family));
    }
    families.push_back(BuildInfo());
    for (prometheus::MetricFamily& family : CollectProcessMetrics()) {
        families.push_back(std::move(family));
    }
    prometheus::TextSerializer().Serialize(out, families);
    return out.str();
}

void ServerMetrics::CountGuidOwnerRefusal() { guid_owner_refusals_->Increment(); }

void ServerMetrics::SetStorage(const StorageSnapshot& storage) {
    // oldest_day is a count of days since 1970, and a day has 86400 seconds: day 20000 becomes
    // 1728000000.
    oldest_day_->Set(storage.oldest_day ? static_cast<double>(*storage.oldest_day) * 86400 : 0);
    storage_bytes_->Set(static_cast<double>(storage.bytes));
}

// Statuses not answered so far have an empty slot and are left out of the map. The counters are
// read one after another while requests go on, so the figures need not all belong to the same
// instant.
std::map<int, uint64_t> ServerMetrics::AnswersByStatus() const {
    std::map<int, uint64_t> answers;
    for (size_t i = 0; i < by_status_.size(); ++i) {
        if (const prometheus::Counter* counter = by_status_[i].load(std::memory_order_acquire)) {
            answers[kFirstStatus + static_cast<int>(i)] = static_cast<uint64_t>(counter->Value());
        }
    }
    return answers;
}

}  // namespace lxfb_server
