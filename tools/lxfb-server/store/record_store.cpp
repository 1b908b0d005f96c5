/*
 * Chooses the database backend from the form of `db` and builds the blocking Store on top of the
 * asynchronous Submit. A string without a PostgreSQL scheme is taken as an SQLite file path.
 */
#include "store/record_store.h"

#include <condition_variable>
#include <mutex>

#include "store/postgres/pg_connection.h"
#include "store/postgres/pg_record_store.h"
#include "store/sqlite/sqlite_record_store.h"

namespace lxfb_server {

StoreResult RecordStore::Store(const lxfb::upload::Batch& batch, const std::string& client_subject,
                               int64_t received_unix_ms, const std::string& client_identity) {
    // These locals and `pending` live in this stack frame and the callback refers to them, so
    // Store must not return before `done` has run.
    std::mutex mutex;  // guards finished
    std::condition_variable finished_cv;
    bool finished = false;
    PendingBatch pending;
    pending.batch = &batch;
    pending.client_subject = &client_subject;
    pending.client_identity = &client_identity;
    pending.received_unix_ms = received_unix_ms;
    pending.done = [&](PendingBatch&) {
        // Notified under the lock: the waiter cannot return, and take the
        // condition variable with it, before the notification is through.
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        finished_cv.notify_one();
    };
    // The mutex is not held here, because `done` may run on this very thread inside Submit and
    // would deadlock locking it again.
    Submit(pending);
    std::unique_lock<std::mutex> lock(mutex);
    // The flag covers a `done` that ran before the wait began, as well as spurious wakeups.
    finished_cv.wait(lock, [&finished] { return finished; });
    return std::move(pending.result);
}

int64_t StoreClockNow(const StoreOptions& options) {
    if (options.clock) return options.clock();
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool IsPostgresUrl(const std::string& db) {
    return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

std::string PrintableDbName(const std::string& db) {
    return IsPostgresUrl(db) ? RedactPgUrl(db) : db;
}

std::unique_ptr<RecordStore> OpenRecordStore(const std::string& db, std::string& error) {
    return OpenRecordStore(db, StoreOptions(), error);
}

std::unique_ptr<RecordStore> OpenRecordStore(const std::string& db, const StoreOptions& options,
                                             std::string& error) {
    if (IsPostgresUrl(db)) return PgRecordStore::Open(db, options, error);
    return SqliteRecordStore::Open(db, options, error);
}

}  // namespace lxfb_server
