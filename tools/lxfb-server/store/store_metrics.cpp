#include "store/store_metrics.h"

#include "common/metric_builders.h"

namespace lxfb_server {
namespace {

// A group holds 1 to a few hundred batches (the store's limits).
const prometheus::Histogram::BucketBoundaries kGroupBatches = {1, 2, 4, 8, 16, 32, 64, 128, 256};
const prometheus::Histogram::BucketBoundaries kGroupRecords = {1,    10,   50,   100,   250,  500,
                                                               1000, 2500, 5000, 10000, 20000};
// A batch waits about one group's commit when the committers are busy (a
// few ms), far longer only when the database falls behind.
const prometheus::Histogram::BucketBoundaries kQueueWait = {
    0.0001, 0.00025, 0.0005, 0.001, 0.002, 0.004, 0.006, 0.008, 0.01, 0.015,
    0.02,   0.03,    0.05,   0.075, 0.1,   0.25,  0.5,   1,     2.5,  5};

}  // namespace

StoreMetrics::StoreMetrics(size_t configured_connections) {
    prometheus::Registry& registry = *registry_;
    NewGauge(registry, "lxfb_db_pool_connections_configured",
             "Database connections the store keeps (one committer thread each).")
        ->Set(static_cast<double>(configured_connections));
    connections_ = NewGauge(registry, "lxfb_db_pool_connections",
                            "Database connections of the store that are up now.");
    available_ = NewGauge(registry, "lxfb_db_available",
                          "1 while the store has a database connection and takes batches, 0 while "
                          "it answers 503.");
    connects_ = NewCounter(registry, "lxfb_db_pool_connects_total",
                           "Database connections made, reconnects included.");
    reconnects_ = NewCounter(registry, "lxfb_db_pool_reconnects_total",
                             "Database connections made again after one was lost.");
    lost_ = NewCounter(registry, "lxfb_db_pool_connections_lost_total",
                       "Database connections lost or dropped as dead.");
    connect_errors_ = NewCounter(registry, "lxfb_db_pool_connect_errors_total",
                                 "Attempts to connect to the database that failed.");
    group_batches_ = NewHistogram(
        registry, "lxfb_db_group_batches",
        "Batches per group: the batches one transaction commits together.", kGroupBatches);
    group_records_ = NewHistogram(
        registry, "lxfb_db_group_records",
        "Records per group: the records one transaction commits together.", kGroupRecords);
    queue_wait_ = NewHistogram(registry, "lxfb_db_queue_wait_seconds",
                               "Time a batch waited in the store's queue for a committer, from "
                               "being handed to the store until its group was taken.",
                               kQueueWait);
    available_->Set(0);
}

void StoreMetrics::ConnectionUp(bool again) {
    connections_->Increment();
    connects_->Increment();
    if (again) reconnects_->Increment();
}

void StoreMetrics::ConnectionLost() {
    connections_->Decrement();
    lost_->Increment();
}

void StoreMetrics::ConnectFailed() { connect_errors_->Increment(); }

void StoreMetrics::SetAvailable(bool available) { available_->Set(available ? 1 : 0); }

void StoreMetrics::ObserveGroup(size_t batches, size_t records) {
    group_batches_->Observe(static_cast<double>(batches));
    group_records_->Observe(static_cast<double>(records));
}

void StoreMetrics::ObserveQueueWait(double seconds) { queue_wait_->Observe(seconds); }

}  // namespace lxfb_server
