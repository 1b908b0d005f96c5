#ifndef LXFB_SERVER_RECORD_STORE_H
#define LXFB_SERVER_RECORD_STORE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lxfb_upload.pb.h"

namespace prometheus {
class Collectable;
}

namespace lxfb_server {

struct StoreResult {
    enum class Outcome {
        kCommitted,  // every record is stored (newly or from before)
        kBusy,       // the database is locked, unreachable, or the commit's fate
                     // is unknown: nothing is acknowledged, try again
        kTooBig,     // a value exceeds the database's limits: never storable
        kForbidden,  // the GUID belongs to another client identity: stored nowhere
        kFailed,     // anything else (disk full, I/O error)
    };
    Outcome outcome = Outcome::kFailed;
    uint32_t stored = 0;
    uint32_t duplicates = 0;
    std::string error;
    std::string owner;          // kForbidden: the identity that owns the GUID
    int64_t commit_micros = 0;  // time spent committing, for the metrics
};

// The owner identity of a client without a certificate: such clients share
// it, as clients sharing one certificate do.
constexpr char kAnonymousIdentity[] = "anonymous";

// One batch on its way into a store. Whoever submits it keeps it, its batch
// and its client subject alive until `done` has been called.
struct PendingBatch {
    const lxfb::upload::Batch* batch = nullptr;
    const std::string* client_subject = nullptr;
    // Who may write under the batch's GUID: the certificate's issuer and
    // subject (see PeerIdentity); null or "" is kAnonymousIdentity.
    const std::string* client_identity = nullptr;
    int64_t received_unix_ms = 0;
    size_t payload_bytes = 0;  // BatchPayloadBytes(*batch), set when queued
    std::chrono::steady_clock::time_point queued_at{};  // set by Submit, for the metrics
    StoreResult result;
    // Called once `result` is set: after COMMIT (or ROLLBACK) on one of the
    // store's threads, or at once on the submitting thread when the store
    // refuses work. It may destroy the PendingBatch; nothing touches it after.
    std::function<void(PendingBatch&)> done;
};

struct DashboardQuery {
    int64_t now_unix_ms = 0;
    int hours = 24;
    int newest_machines = 10;
};

struct DashboardSnapshot {
    struct HourModule {
        int64_t hour_start_unix_ms;
        std::optional<std::string> module_id;  // nullopt: records without one
        uint64_t records;
    };
    std::vector<HourModule> hourly;  // last `hours` hours, per module, oldest first
    struct Machine {
        std::string guid;
        int64_t last_received_unix_ms;
        uint64_t records;
        std::string client_subject;
    };
    std::vector<Machine> newest_machines;  // most recently heard from first
    uint64_t total_records = 0;
    uint64_t distinct_guids = 0;
};

// How far the stored records reach, for the status page and /metrics.
struct StorageSnapshot {
    std::optional<int32_t> oldest_day;  // days since 1970 (UTC) of the oldest dated record kept
    uint64_t bytes = 0;                 // on disk, records and their indexes
};

// How long the status page waits for the counts of batches already answered.
constexpr std::chrono::milliseconds kRollupWait{2000};

// Where the server keeps its records. Every method may be called from any
// thread at any time.
class RecordStore {
public:
    virtual ~RecordStore() = default;

    // Queues every record of `pending.batch` for insertion and returns at once;
    // a (GUID, stream, sequence) already present counts as a duplicate. The
    // first identity to store under a GUID owns it; a batch of another identity
    // is kForbidden. `pending.done`
    // runs after COMMIT (or ROLLBACK); batches submitted at the same time may
    // share a transaction, so no thread waits for a commit.
    virtual void Submit(PendingBatch& pending) = 0;

    // Submit, then wait for the result.
    StoreResult Store(const lxfb::upload::Batch& batch, const std::string& client_subject,
                      int64_t received_unix_ms, const std::string& client_identity = "");

    // Whether the database answers (for /healthz); `error` says why not.
    virtual bool Ping(std::string& error) = 0;

    // What the status page shows; false with `error` set when it cannot be read.
    virtual bool Dashboard(const DashboardQuery& query, DashboardSnapshot& out,
                           std::string& error) = 0;

    // The oldest day kept and the bytes used; false with `error` set.
    virtual bool Storage(StorageSnapshot& out, std::string& error) = 0;

    // One maintenance pass now: partitions made ahead, days past the retention
    // removed. The store runs it by itself too, every hour and at start.
    virtual bool Maintain(std::string& error) = 0;

    // The store's own series for /metrics (its connection pool and queue);
    // null when it has none. Lives as long as the store.
    virtual const prometheus::Collectable* metrics() const { return nullptr; }
};

struct StoreOptions {
    int database_connections = 4;  // PostgreSQL: connections (committer threads) per store
    int retention_days = 0;        // keep records of this many days (UTC) up to today; 0: all
    // Milliseconds since 1970 for maintenance (which day it is); tests set it.
    std::function<int64_t()> clock;

    // Told when the database is lost and when it answers again, from any of
    // the store's threads; null writes "lxfb-server: ..." to standard error.
    std::function<void(const std::string& message)> log_event;
};

// The day `unix_ms` falls on, in days since 1970 (UTC).
inline int32_t DayOf(int64_t unix_ms) {
    return static_cast<int32_t>(unix_ms >= 0 ? unix_ms / 86400000 : (unix_ms + 1) / 86400000 - 1);
}
int64_t StoreClockNow(const StoreOptions& options);

// Opens the store `db` names: a postgresql:// (or postgres://) URL, or else the
// path of an SQLite file, created when missing. Null with `error` set on
// failure.
std::unique_ptr<RecordStore> OpenRecordStore(const std::string& db, std::string& error);
std::unique_ptr<RecordStore> OpenRecordStore(const std::string& db, const StoreOptions& options,
                                             std::string& error);

// The identity a batch writes under, never empty.
inline const std::string& IdentityOf(const PendingBatch& pending) {
    static const std::string anonymous = kAnonymousIdentity;
    return pending.client_identity != nullptr && !pending.client_identity->empty()
               ? *pending.client_identity
               : anonymous;
}

bool IsPostgresUrl(const std::string& db);
// `db` fit for messages: a URL's password is masked.
std::string PrintableDbName(const std::string& db);

}  // namespace lxfb_server

#endif
