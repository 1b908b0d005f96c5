#ifndef LXFB_SERVER_STORE_METRICS_H
#define LXFB_SERVER_STORE_METRICS_H

#include <prometheus/collectable.h>
#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <cstddef>
#include <memory>

namespace lxfb_server {

// What a store's connection pool and committers show on /metrics: how many
// connections are up, how often they were lost and made again, and how the
// queued batches fare before and inside the database. Thread-safe.
class StoreMetrics {
public:
    explicit StoreMetrics(size_t configured_connections);

    // A committer's connection was made; `again` when that committer had one
    // before (a reconnect).
    void ConnectionUp(bool again);
    void ConnectionLost();  // one that was up was lost or dropped
    void ConnectFailed();   // an attempt that got no connection
    // Whether any connection is up (the store takes work).
    void SetAvailable(bool available);
    // One group taken by a committer: its batches and records.
    void ObserveGroup(size_t batches, size_t records);
    // A batch's wait in the queue, from Submit to a committer taking it.
    void ObserveQueueWait(double seconds);

    const prometheus::Collectable& collectable() const { return *registry_; }

private:
    std::shared_ptr<prometheus::Registry> registry_ = std::make_shared<prometheus::Registry>();
    prometheus::Gauge* connections_;
    prometheus::Gauge* available_;
    prometheus::Counter* connects_;
    prometheus::Counter* reconnects_;
    prometheus::Counter* lost_;
    prometheus::Counter* connect_errors_;
    prometheus::Histogram* group_batches_;
    prometheus::Histogram* group_records_;
    prometheus::Histogram* queue_wait_;
};

}  // namespace lxfb_server

#endif
