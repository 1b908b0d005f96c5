/*
 * Stores each batch in one transaction on a writing connection and answers health checks and
 * dashboard reads from a second, read-only one. Each connection has its own mutex, so reads do not
 * queue behind a write in progress. A batch is committed whole or rolled back whole, and records
 * the table already holds are counted as duplicates. The insert text and the binder both walk
 * kPropertyColumns, so their column order has to change together.
 */
#include "sqlite_record_store.h"

#include <chrono>
#include <string>

#include "record_columns.h"
#include "record_database.h"
#include "sqlite_dashboard.h"

namespace lxfb_server {
namespace {

// Builds names and placeholders side by side: three leading columns, one per property column, six
// trailing ones. BindRecord binds by position and relies on exactly this order.
std::string InsertSql() {
  std::string columns = "guid, sequence, batch_id";
  std::string values = "?, ?, ?";
  for (const PropertyColumn& column : kPropertyColumns) {
    columns += std::string(", ") + column.name;
    values += ", ?";
  }
  columns +=
      ", blob, file_name, file_content, accepted_unix_ms, client_subject,"
      " received_unix_ms";
  values += ", ?, ?, ?, ?, ?, ?";
  return "INSERT OR IGNORE INTO records (" + columns + ") VALUES (" + values + ")";
}

// Text and blobs stay owned by the batch for the whole statement step.
int BindText(sqlite3_stmt* s, int index, bool present, const std::string& text) {
  // A field that was not sent becomes NULL, which keeps it apart from one sent empty.
  if (!present) return sqlite3_bind_null(s, index);
  return sqlite3_bind_text64(s, index, text.data(), text.size(), SQLITE_STATIC,
                             SQLITE_UTF8);
}

int BindBlob(sqlite3_stmt* s, int index, bool present, const std::string& bytes) {
  if (!present) return sqlite3_bind_null(s, index);
  return sqlite3_bind_blob64(s, index, bytes.data(), bytes.size(), SQLITE_STATIC);
}

int BindRecord(sqlite3_stmt* s, const lxfb::upload::Batch& batch,
               const lxfb::upload::Record& record, const std::string& subject,
               int64_t received_unix_ms) {
  int index = 1;
  // The codes are OR-ed together, so the sum is good only for comparing with SQLITE_OK, not for
  // naming the error.
  int rc = BindText(s, index++, true, batch.guid());
  rc |= sqlite3_bind_int64(s, index++, static_cast<int64_t>(record.sequence()));
  rc |= sqlite3_bind_int64(s, index++, static_cast<int64_t>(batch.batch_id()));
  for (const PropertyColumn& column : kPropertyColumns) {
    rc |= BindText(s, index++, (record.*column.has)(), (record.*column.get)());
  }
  rc |= BindBlob(s, index++, record.has_blob(), record.blob());
  rc |= BindText(s, index++, record.has_file_name(), record.file_name());
  rc |= BindBlob(s, index++, record.has_file_content(), record.file_content());
  rc |= record.has_accepted_unix_ms()
            ? sqlite3_bind_int64(s, index, static_cast<int64_t>(record.accepted_unix_ms()))
            : sqlite3_bind_null(s, index);
  ++index;
  rc |= BindText(s, index++, !subject.empty(), subject);
  rc |= sqlite3_bind_int64(s, index, received_unix_ms);
  return rc;  // SQLITE_OK is 0, so any failure leaves bits set
}

StoreResult::Outcome OutcomeOf(int rc) {
  // The low byte holds the primary code. SQLITE_BUSY_SNAPSHOT, for example, is 517, and 517 & 0xff
  // is 5, SQLITE_BUSY.
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return StoreResult::Outcome::kBusy;
    case SQLITE_TOOBIG:
      return StoreResult::Outcome::kTooBig;
    default:
      return StoreResult::Outcome::kFailed;
  }
}

// sqlite3_errmsg describes the connection's latest call, so this has to run before a ROLLBACK or
// another statement replaces the text.
StoreResult Failure(sqlite3* db, int rc) {
  StoreResult result;
  result.outcome = OutcomeOf(rc);
  result.error = sqlite3_errmsg(db);
  return result;
}

}  // namespace

std::unique_ptr<SqliteRecordStore> SqliteRecordStore::Open(const std::string& path,
                                                           std::string& error) {
  std::unique_ptr<SqliteRecordStore> store(new SqliteRecordStore());
  // The read-write connection comes first because a read-only one cannot create a missing file. On
  // a failure at any step the half-built store is freed with what it had opened.
  store->db_ = OpenRecordDatabase(path, OpenMode::kReadWrite, error);
  if (!store->db_) return nullptr;
  store->insert_ = Prepare(store->db_.get(), InsertSql().c_str(), error);
  if (!store->insert_) return nullptr;
  store->reader_ = OpenRecordDatabase(path, OpenMode::kReadOnly, error);
  if (!store->reader_) return nullptr;
  return store;
}

StoreResult SqliteRecordStore::Store(const lxfb::upload::Batch& batch,
                                     const std::string& client_subject,
                                     int64_t received_unix_ms) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  // Taken after the lock, so commit_micros covers BEGIN to COMMIT but not the wait for other
  // writers.
  const auto started = std::chrono::steady_clock::now();
  // IMMEDIATE takes the write lock now, so contention shows up as busy before any row is inserted.
  const int begin = sqlite3_exec(db_.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (begin != SQLITE_OK) return Failure(db_.get(), begin);
  StoreResult result = InsertAll(batch, client_subject, received_unix_ms);
  if (result.outcome == StoreResult::Outcome::kCommitted) {
    const int commit = sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr);
    if (commit == SQLITE_OK) {
      result.commit_micros = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now() - started)
                                 .count();
      return result;
    }
    result = Failure(db_.get(), commit);
  }
  // A failed insert or a busy COMMIT leaves the transaction open, and the next BEGIN on this
  // connection would then fail.
  sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  return result;
}

bool SqliteRecordStore::Ping(std::string& error) {
  std::lock_guard<std::mutex> lock(read_mutex_);
  // Reading the table itself makes a missing one an error, while an empty one still passes.
  const int rc = sqlite3_exec(reader_.get(), "SELECT 1 FROM records LIMIT 1", nullptr,
                              nullptr, nullptr);
  if (rc == SQLITE_OK) return true;
  error = sqlite3_errmsg(reader_.get());
  return false;
}

bool SqliteRecordStore::Dashboard(const DashboardQuery& query, DashboardSnapshot& out,
                                  std::string& error) {
  std::lock_guard<std::mutex> lock(read_mutex_);
  return ReadDashboard(reader_.get(), query, out, error);
}

StoreResult SqliteRecordStore::InsertAll(const lxfb::upload::Batch& batch,
                                   const std::string& client_subject,
                                   int64_t received_unix_ms) {
  StoreResult result;
  result.outcome = StoreResult::Outcome::kCommitted;
  sqlite3_stmt* insert = insert_.get();
  for (const lxfb::upload::Record& record : batch.records()) {
    sqlite3_reset(insert);
    sqlite3_clear_bindings(insert);
    if (BindRecord(insert, batch, record, client_subject, received_unix_ms) != SQLITE_OK) {
      // Binding fails only on sizes beyond SQLite's limits.
      result = Failure(db_.get(), SQLITE_TOOBIG);
      break;
    }
    const int rc = sqlite3_step(insert);
    if (rc != SQLITE_DONE) {
      // Replacing the result also drops the counts so far, as the caller rolls those rows back.
      result = Failure(db_.get(), rc);
      break;
    }
    // A row skipped by OR IGNORE also ends in SQLITE_DONE; only the change count, 0 instead of 1,
    // tells it from a stored one.
    if (sqlite3_changes(db_.get()) == 1) {
      ++result.stored;
    } else {
      ++result.duplicates;
    }
  }
  // The bindings point into the batch, so they are dropped before the caller can free it. The
  // reset also ends the statement before COMMIT or ROLLBACK.
  sqlite3_reset(insert);
  sqlite3_clear_bindings(insert);
  return result;
}

}  // namespace lxfb_server
