#include "store/sqlite/sqlite_group_writer.h"

#include <chrono>
#include <string>

#include "store/record_columns.h"
#include "store/record_database.h"

namespace lxfb_server {
namespace {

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

const char kUpsertMachineSql[] =
    "INSERT INTO machines (guid, last_received_unix_ms, records, client_subject)"
    " VALUES (?1, ?2, ?3, ?4) ON CONFLICT (guid) DO UPDATE SET"
    " last_received_unix_ms = MAX(last_received_unix_ms, excluded.last_received_unix_ms),"
    " records = records + excluded.records,"
    " client_subject = COALESCE(excluded.client_subject, client_subject)";

const char kUpsertModuleHourSql[] =
    "INSERT INTO module_hours (hour_start_unix_ms, has_module, module_id, records)"
    " VALUES (?1, ?2, ?3, ?4) ON CONFLICT DO UPDATE SET"
    " records = records + excluded.records";

// Text and blobs stay owned by the batch for the whole statement step.
int BindText(sqlite3_stmt* s, int index, bool present, std::string_view text) {
  if (!present) return sqlite3_bind_null(s, index);
  // A null pointer would bind NULL, not an empty text.
  return sqlite3_bind_text64(s, index, text.empty() ? "" : text.data(), text.size(), SQLITE_STATIC,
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

StoreResult Failure(sqlite3* db, int rc) {
  StoreResult result;
  result.outcome = OutcomeOf(rc);
  result.error = rc == SQLITE_TOOBIG ? sqlite3_errstr(rc) : sqlite3_errmsg(db);
  return result;
}

int Exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// Steps a statement that returns no rows and leaves it ready for the next use.
int StepOnce(sqlite3_stmt* statement) {
  const int rc = sqlite3_step(statement);
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return rc;
}

}  // namespace

std::unique_ptr<SqliteGroupWriter> SqliteGroupWriter::Open(const std::string& path,
                                                           std::string& error) {
  std::unique_ptr<SqliteGroupWriter> writer(new SqliteGroupWriter());
  writer->db_ = OpenRecordDatabase(path, OpenMode::kReadWrite, error);
  if (!writer->db_) return nullptr;
  sqlite3* db = writer->db_.get();
  writer->insert_ = Prepare(db, InsertSql().c_str(), error);
  if (!writer->insert_) return nullptr;
  writer->upsert_machine_ = Prepare(db, kUpsertMachineSql, error);
  if (!writer->upsert_machine_) return nullptr;
  writer->upsert_module_hour_ = Prepare(db, kUpsertModuleHourSql, error);
  if (!writer->upsert_module_hour_) return nullptr;
  return writer;
}

void SqliteGroupWriter::Write(const std::vector<PendingBatch*>& group) {
  const auto started = std::chrono::steady_clock::now();
  sqlite3* db = db_.get();
  const auto fail_all = [&](const StoreResult& failure) {
    for (PendingBatch* pending : group) pending->result = failure;
  };
  const int begin = Exec(db, "BEGIN IMMEDIATE");
  if (begin != SQLITE_OK) return fail_all(Failure(db, begin));

  rollup_.Clear();
  for (PendingBatch* pending : group) {
    // A batch that fails is undone alone; the rest of the group goes on.
    int rc = Exec(db, "SAVEPOINT batch");
    pending->result = rc == SQLITE_OK ? InsertBatch(*pending) : Failure(db, rc);
    if (pending->result.outcome == StoreResult::Outcome::kCommitted) {
      rc = Exec(db, "RELEASE batch");
      if (rc == SQLITE_OK) {
        AddToRollup(*pending);
        continue;
      }
      pending->result = Failure(db, rc);
    }
    Exec(db, "ROLLBACK TO batch");
    Exec(db, "RELEASE batch");
  }
  rollup_.Finish();

  std::string error;
  int rc = SQLITE_OK;
  if (!WriteRollup(error, rc)) {
    StoreResult failure = Failure(db, rc);
    failure.error = error;
    Exec(db, "ROLLBACK");
    return fail_all(failure);
  }
  rc = Exec(db, "COMMIT");
  if (rc != SQLITE_OK) {
    const StoreResult failure = Failure(db, rc);
    Exec(db, "ROLLBACK");
    return fail_all(failure);
  }
  const int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
  for (PendingBatch* pending : group) pending->result.commit_micros = micros;
}

StoreResult SqliteGroupWriter::InsertBatch(const PendingBatch& pending) {
  const lxfb::upload::Batch& batch = *pending.batch;
  const std::string& subject = *pending.client_subject;
  StoreResult result;
  result.outcome = StoreResult::Outcome::kCommitted;
  batch_stored_.clear();
  sqlite3* db = db_.get();
  sqlite3_stmt* insert = insert_.get();
  for (const lxfb::upload::Record& record : batch.records()) {
    if (BindRecord(insert, batch, record, subject, pending.received_unix_ms) != SQLITE_OK) {
      // Binding fails only on sizes beyond SQLite's limits.
      sqlite3_reset(insert);
      sqlite3_clear_bindings(insert);
      return Failure(db, SQLITE_TOOBIG);
    }
    const int rc = StepOnce(insert);
    if (rc != SQLITE_DONE) return Failure(db, rc);
    if (sqlite3_changes(db) == 1) {
      ++result.stored;
      batch_stored_.push_back(&record);
    } else {
      ++result.duplicates;
    }
  }
  return result;
}

void SqliteGroupWriter::AddToRollup(const PendingBatch& pending) {
  for (const lxfb::upload::Record* record : batch_stored_) {
    rollup_.AddStored(pending.received_unix_ms, record->has_module_id(), record->module_id(),
                      1);
  }
  rollup_.AddBatch(pending.batch->guid(), pending.received_unix_ms, pending.result.stored,
                   *pending.client_subject);
}

bool SqliteGroupWriter::WriteRollup(std::string& error, int& rc) {
  sqlite3* db = db_.get();
  sqlite3_stmt* machine = upsert_machine_.get();
  for (const GroupRollup::Machine& m : rollup_.machines()) {
    BindText(machine, 1, true, m.guid);
    sqlite3_bind_int64(machine, 2, m.last_received_unix_ms);
    sqlite3_bind_int64(machine, 3, static_cast<int64_t>(m.records));
    BindText(machine, 4, m.has_client_subject, m.client_subject);
    if ((rc = StepOnce(machine)) != SQLITE_DONE) {
      error = sqlite3_errmsg(db);
      return false;
    }
  }
  sqlite3_stmt* hour = upsert_module_hour_.get();
  for (const GroupRollup::ModuleHour& h : rollup_.module_hours()) {
    sqlite3_bind_int64(hour, 1, h.hour_start_unix_ms);
    sqlite3_bind_int(hour, 2, h.has_module ? 1 : 0);
    BindText(hour, 3, true, h.module_id);
    sqlite3_bind_int64(hour, 4, static_cast<int64_t>(h.records));
    if ((rc = StepOnce(hour)) != SQLITE_DONE) {
      error = sqlite3_errmsg(db);
      return false;
    }
  }
  rc = SQLITE_OK;
  return true;
}

}  // namespace lxfb_server
