/*
 * Serves the writes, reads and upkeep of the PostgreSQL store on separate connections. Submit
 * hands a batch to committer_, whose writers get EnsureSchema as a callback; health checks,
 * storage figures and the dashboard share reader_ under read_mutex_; each maintenance pass
 * connects afresh. Whoever reaches the database first, be it Open, a writer or a maintenance pass,
 * sets up the schema under schema_mutex_. Destruction ends the maintenance thread and then the
 * committer, while the members they use still exist.
 */
#include "store/postgres/pg_record_store.h"

#include <algorithm>
#include <cstdio>

#include "store/group_rollup.h"
#include "store/postgres/pg_binary.h"
#include "store/postgres/pg_connection.h"
#include "store/postgres/pg_params.h"
#include "store/postgres/pg_group_writer.h"
#include "store/postgres/pg_maintenance.h"
#include "store/postgres/pg_schema.h"
#include "common/thread_name.h"

namespace lxfb_server {
namespace {

// A group's look-up is sent in one round trip; its answers (a few bytes per
// batch) must fit the socket buffers, and a transaction stays bounded. A
// second connection joins only once 32 batches wait: every session more on
// the database costs each record more (lock and WAL contention, smaller
// COPYs), so one busy connection with large groups stores more per CPU
// second and, measured with 1 to 4 receivers, at least as fast.
constexpr GroupCommitQueue::Limits kGroupLimits = {256, 20000, 64u << 20, 32};
// Partitions are made kPartitionDaysAhead days ahead, so many hourly passes can fail before a day
// lacks its own.
constexpr std::chrono::hours kMaintenanceInterval{1};

std::string Bytes(const PGresult* result, int row, int column) {
    return std::string(PQgetvalue(result, row, column),
                       static_cast<size_t>(PQgetlength(result, row, column)));
}

// Expects an eight-byte binary value, which is why the sums in the queries below are cast: sum()
// over bigint yields numeric.
int64_t Int64(const PGresult* result, int row, int column) {
    return ReadPgInt64(PQgetvalue(result, row, column));
}

// Runs `sql` with binary parameters and results; null with `error` set.
PgResult Query(PGconn* connection, const char* sql, PgParams& params, std::string& error) {
    const char* const* values = params.values();
    PgResult result(PQexecParams(connection, sql, params.count(), nullptr, values, params.lengths(),
                                 params.formats(), 1));
    if (PQresultStatus(result.get()) == PGRES_TUPLES_OK) return result;
    error = PgError(connection, result.get());
    return nullptr;
}

}  // namespace

PgRecordStore::PgRecordStore(std::string url, const StoreOptions& options)
    : url_(std::move(url)), options_(options) {}

std::unique_ptr<PgRecordStore> PgRecordStore::Open(const std::string& url,
                                                   const StoreOptions& options,
                                                   std::string& error) {
    std::unique_ptr<PgRecordStore> store(new PgRecordStore(url, options));
    // What answers now is set up now, so that a receiver whose database is up
    // takes its first request; what does not, the committers keep trying.
    std::string unavailable;
    // The reason goes to unavailable and not to error: a database that is down does not make Open
    // fail, and the text is passed on to the committer below.
    store->reader_ = ConnectPg(url, unavailable);
    if (store->reader_) {
        std::lock_guard<std::mutex> lock(store->schema_mutex_);
        if (!store->MigrateLocked(store->reader_.get(), error)) return nullptr;
    }
    const size_t count = static_cast<size_t>(std::max(options.database_connections, 1));
    std::vector<std::unique_ptr<GroupWriter>> writers;
    for (size_t i = 0; i < count; ++i) {
        // The callback holds a bare pointer to the store, so the writers must be gone before the
        // store's members are; the destructor sees to that.
        writers.push_back(std::make_unique<PgGroupWriter>(
            url, [s = store.get()](std::string& e) { return s->EnsureSchema(e); }));
    }
    store->committer_ = std::make_unique<GroupCommitter>(kGroupLimits, std::move(writers),
                                                         "lxfb-commit", options.log_event);
    store->committer_->Start(store->reader_ != nullptr, unavailable);
    store->maintenance_ = std::thread([s = store.get()] { s->MaintenanceLoop(); });
    return store;
}

// The caller holds schema_mutex_. schema_ready_ is set only after a successful migration, so a
// failed one is tried again by the next EnsureSchema.
bool PgRecordStore::MigrateLocked(PGconn* connection, std::string& error) {
    if (!MigratePgSchema(connection, error)) return false;
    // Without today's partitions records still land (in the default one):
    // a failure here is the maintenance thread's to repeat, not fatal.
    std::string partitions;
    if (!MaintainPgPartitions(connection, DayOf(StoreClockNow(options_)), options_.retention_days,
                              partitions)) {
        std::fprintf(stderr, "lxfb-server: partition maintenance failed: %s\n",
                     OneLine(partitions).c_str());
    }
    schema_ready_ = true;
    return true;
}

bool PgRecordStore::EnsureSchema(std::string& error) {
    // Held through connecting and migrating: the first caller does the work while others wait,
    // then find schema_ready_ set or, after a failure, try for themselves.
    std::lock_guard<std::mutex> lock(schema_mutex_);
    if (schema_ready_) return true;
    PgConnection connection = ConnectPg(url_, error);
    if (!connection) return false;
    if (!MigrateLocked(connection.get(), error)) {
        std::fprintf(stderr, "lxfb-server: database schema not ready: %s\n",
                     OneLine(error).c_str());
        return false;
    }
    return true;
}

PgRecordStore::~PgRecordStore() {
    {
        // Set under the mutex, so that the thread cannot test the flag, miss the notification and
        // sleep on for the rest of the hour.
        std::lock_guard<std::mutex> lock(stop_mutex_);
        stopping_ = true;
    }
    stop_cv_.notify_all();
    // A pass already running is finished first, so this can take as long as its statements do.
    if (maintenance_.joinable()) maintenance_.join();
    // Reset by hand: schema_mutex_ and schema_ready_ are declared after committer_ and would
    // otherwise be destroyed before it, though its writers may still call EnsureSchema.
    committer_.reset();
}

void PgRecordStore::Submit(PendingBatch& pending) { committer_->Submit(pending); }

void PgRecordStore::MaintenanceLoop() {
    NameThisThread("lxfb-maintain");
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(stop_mutex_);
            // wait_for returns the predicate: true means stop, false that the interval has passed.
            // Waiting comes first because setting up the schema already includes a pass. The lock
            // ends with this block, so the destructor can set stopping_ while Maintain runs.
            if (stop_cv_.wait_for(lock, kMaintenanceInterval, [this] { return stopping_; })) return;
        }
        std::string error;
        if (!Maintain(error)) {
            std::fprintf(stderr, "lxfb-server: partition maintenance failed: %s\n",
                         OneLine(error).c_str());
        }
    }
}

bool PgRecordStore::Maintain(std::string& error) {
    // Done before maintain_mutex_ is taken, so schema_mutex_ and maintain_mutex_ are not held
    // together.
    if (!EnsureSchema(error)) return false;
    std::lock_guard<std::mutex> lock(maintain_mutex_);
    PgConnection connection = ConnectPg(url_, error);
    return connection && MaintainPgPartitions(connection.get(), DayOf(StoreClockNow(options_)),
                                              options_.retention_days, error);
}

bool PgRecordStore::Storage(StorageSnapshot& out, std::string& error) {
    if (!committer_->AnyWriterUp(error)) return false;
    std::lock_guard<std::mutex> lock(read_mutex_);
    return ReaderLocked(error) && ReadPgStorage(reader_.get(), out, error);
}

bool PgRecordStore::ReaderLocked(std::string& error) {
    // PQstatus gives the state libpq last saw and does not ask the server, so a connection dropped
    // since may pass here and show only when a query fails.
    if (reader_ && PQstatus(reader_.get()) == CONNECTION_OK) return true;
    return ReconnectReaderLocked(error);
}

bool PgRecordStore::ReconnectReaderLocked(std::string& error) {
    // The assignment closes the old connection. After a failed attempt reader_ is null, and the
    // next caller tries again.
    reader_ = ConnectPg(url_, error);
    return reader_ != nullptr;
}

bool PgRecordStore::Ping(std::string& error) {
    if (!committer_->AnyWriterUp(error)) return false;
    std::lock_guard<std::mutex> lock(read_mutex_);
    // error may keep the text of this first try even when the second one succeeds; the return
    // value decides.
    if (reader_ && ExecPg(reader_.get(), "SELECT 1", error)) return true;
    // Once more on a new connection: the old one may predate a restart.
    return ReconnectReaderLocked(error) && ExecPg(reader_.get(), "SELECT 1", error);
}

bool PgRecordStore::Dashboard(const DashboardQuery& query, DashboardSnapshot& out,
                              std::string& error) {
    out = DashboardSnapshot();
    // Rounds down to the start of the current hour, which counts as one of the hours asked for: at
    // 5.4 hours with query.hours 3, the range is hours 3, 4 and 5. Zero or less gives the current
    // hour alone.
    const int64_t last_hour = query.now_unix_ms / kHourMs * kHourMs;
    const int64_t first_hour = last_hour - (query.hours > 0 ? query.hours - 1 : 0) * kHourMs;
    // No wait for a connect timeout while the committers know it is down.
    if (!committer_->AnyWriterUp(error)) return false;
    // Waits before read_mutex_ is taken, so that Ping and Storage are not held up meanwhile.
    committer_->WaitForRollups(kRollupWait);
    std::lock_guard<std::mutex> lock(read_mutex_);
    if (!ReaderLocked(error)) return false;
    PGconn* connection = reader_.get();
    PgParams params;
    params.AddInt64(first_hour);
    params.AddInt64(last_hour);
    // module_hours has a row per writing connection; the sum merges them into one count per hour
    // and module.
    PgResult hours = Query(connection,
                           "SELECT hour_start_unix_ms, has_module, module_id, sum(records)::bigint"
                           " FROM module_hours WHERE hour_start_unix_ms BETWEEN $1 AND $2"
                           " GROUP BY 1, 2, 3 ORDER BY 1, 2, 3",
                           params, error);
    if (!hours) return false;
    for (int row = 0; row < PQntuples(hours.get()); ++row) {
        DashboardSnapshot::HourModule hour{Int64(hours.get(), row, 0), std::nullopt,
                                           static_cast<uint64_t>(Int64(hours.get(), row, 3))};
        // A binary boolean is one byte, 0 or 1. It tells records without a module, whose module_id
        // stays unset, from those with an empty one.
        if (*PQgetvalue(hours.get(), row, 1) != 0) hour.module_id = Bytes(hours.get(), row, 2);
        out.hourly.push_back(std::move(hour));
    }

    // Numbering starts again at $1 for the next statement.
    params.Clear();
    params.AddInt64(query.newest_machines);
    PgResult machines = Query(connection,
                              "SELECT guid, last_received_unix_ms, records, client_subject"
                              " FROM machines ORDER BY last_received_unix_ms DESC, guid LIMIT $1",
                              params, error);
    if (!machines) return false;
    for (int row = 0; row < PQntuples(machines.get()); ++row) {
        // A NULL client_subject has length 0 and so becomes an empty string.
        out.newest_machines.push_back({Bytes(machines.get(), row, 0), Int64(machines.get(), row, 1),
                                       static_cast<uint64_t>(Int64(machines.get(), row, 2)),
                                       Bytes(machines.get(), row, 3)});
    }

    params.Clear();
    // Adds up the rollup rows instead of counting records. MaintainPgPartitions leaves machines
    // alone, so these totals still include records whose partitions were dropped.
    PgResult totals =
        Query(connection, "SELECT count(*), COALESCE(sum(records), 0)::bigint FROM machines",
              params, error);
    if (!totals || PQntuples(totals.get()) != 1) return false;
    out.distinct_guids = static_cast<uint64_t>(Int64(totals.get(), 0, 0));
    out.total_records = static_cast<uint64_t>(Int64(totals.get(), 0, 1));
    return true;
}

}  // namespace lxfb_server
