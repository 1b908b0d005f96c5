/*
 * Writes groups of upload batches, and their summary counts, through one SQLite connection with
 * statements prepared once in Open. Write falls back in steps: the whole group in one transaction,
 * then again with a savepoint per batch, then one transaction per batch. InsertBatch does the work
 * in all three: it checks the GUID's owner, inserts the records and lists the newly stored ones in
 * stored_. Write turns the lists of committed batches into a rollup, and WriteRollup adds a rollup
 * to the machine and hour tables in a transaction of its own.
 */
#include "store/sqlite/sqlite_group_writer.h"

#include <chrono>
#include <string>

#include "store/record_columns.h"
#include "store/record_database.h"
#include "store/record_identity.h"

namespace lxfb_server {
namespace {

// Builds the column list and its placeholders side by side: five fixed columns, one per entry of
// kPropertyColumns, then six more, so two properties would give 5 + 2 + 6 = 13. BindRecord binds
// by position and must follow the same order. OR IGNORE turns a record whose key is already stored
// into a skipped row, not an error.
std::string InsertSql() {
    std::string columns = "guid, stream_id, sequence, day, batch_id";
    std::string values = "?, ?, ?, ?, ?";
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

const char kClaimOwnerSql[] =
    "INSERT OR IGNORE INTO guid_owners (guid, owner, first_unix_ms) VALUES (?1, ?2, ?3)";
const char kReadOwnerSql[] = "SELECT owner FROM guid_owners WHERE guid = ?1";

// Adds new counts to what is stored. A row with 10 records last received at 500, given 3 more from
// 400, ends at 13 and 500; a NULL client_subject keeps the one already there.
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
    return sqlite3_bind_text64(s, index, text.empty() ? "" : text.data(), text.size(),
                               SQLITE_STATIC, SQLITE_UTF8);
}

int BindBlob(sqlite3_stmt* s, int index, bool present, const std::string& bytes) {
    if (!present) return sqlite3_bind_null(s, index);
    return sqlite3_bind_blob64(s, index, bytes.data(), bytes.size(), SQLITE_STATIC);
}

// Binds in the column order of InsertSql. Unsigned 64-bit values are stored as the int64 of the
// same bits, so 2^64 - 1 goes in as -1, and a cast back restores it.
int BindRecord(sqlite3_stmt* s, const lxfb::upload::Batch& batch,
               const lxfb::upload::Record& record, const std::string& subject,
               int64_t received_unix_ms) {
    int index = 1;
    int rc = BindText(s, index++, true, batch.guid());
    rc |= sqlite3_bind_int64(s, index++, static_cast<int64_t>(StreamOf(record)));
    rc |= sqlite3_bind_int64(s, index++, static_cast<int64_t>(record.sequence()));
    rc |= sqlite3_bind_int(s, index++, RecordDay(record));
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

// Extended result codes keep their primary code in the low byte: 517 (SQLITE_BUSY_SNAPSHOT) & 0xff
// is 5, SQLITE_BUSY.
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
    // InsertBatch passes SQLITE_TOOBIG for any failed bind, so that text comes from the code
    // itself. Other codes use the connection's last message, which must be read before another
    // call on the connection replaces it.
    result.error = rc == SQLITE_TOOBIG ? sqlite3_errstr(rc) : sqlite3_errmsg(db);
    return result;
}

int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// Steps a statement that returns no rows and leaves it ready for the next use.
int StepOnce(sqlite3_stmt* statement) {
    const int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    // Drops the pointers bound with SQLITE_STATIC, which may dangle once the batch is gone.
    sqlite3_clear_bindings(statement);
    return rc;
}

bool InTransaction(sqlite3* db) { return sqlite3_get_autocommit(db) == 0; }

int64_t MicrosSince(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 started)
        .count();
}

}  // namespace

std::unique_ptr<SqliteGroupWriter> SqliteGroupWriter::Open(const std::string& path,
                                                           std::string& error) {
    std::unique_ptr<SqliteGroupWriter> writer(new SqliteGroupWriter());
    writer->db_ = OpenRecordDatabase(path, OpenMode::kReadWrite, error);
    if (!writer->db_) return nullptr;
    sqlite3* db = writer->db_.get();
    for (const auto& [statement, sql] :
         {std::pair{&writer->insert_, InsertSql()},
          std::pair{&writer->claim_owner_, std::string(kClaimOwnerSql)},
          std::pair{&writer->read_owner_, std::string(kReadOwnerSql)},
          std::pair{&writer->upsert_machine_, std::string(kUpsertMachineSql)},
          std::pair{&writer->upsert_module_hour_, std::string(kUpsertModuleHourSql)}}) {
        *statement = Prepare(db, sql.c_str(), error);
        if (!*statement) return nullptr;
    }
    return writer;
}

void SqliteGroupWriter::Write(const std::vector<PendingBatch*>& group, GroupRollup& rollup) {
    const auto started = std::chrono::steady_clock::now();
    rollup.Clear();
    stored_.resize(group.size());
    if (!WriteTogether(group)) {
        for (size_t i = 0; i < group.size(); ++i) WriteAlone(*group[i], i);
    }
    const int64_t micros = MicrosSince(started);
    for (size_t i = 0; i < group.size(); ++i) {
        PendingBatch& pending = *group[i];
        if (pending.result.outcome != StoreResult::Outcome::kCommitted) continue;
        pending.result.commit_micros = micros;
        for (const lxfb::upload::Record* record : stored_[i]) {
            rollup.AddStored(pending.received_unix_ms, record->has_module_id(), record->module_id(),
                             1);
        }
        rollup.AddBatch(pending.batch->guid(), pending.received_unix_ms, pending.result.stored,
                        *pending.client_subject);
    }
    rollup.Finish();
}

bool SqliteGroupWriter::WriteTogether(const std::vector<PendingBatch*>& group) {
    sqlite3* db = db_.get();
    const int begin = Exec(db, "BEGIN IMMEDIATE");
    if (begin != SQLITE_OK) {
        const StoreResult failure = Failure(db, begin);
        for (PendingBatch* pending : group) pending->result = failure;
        return true;  // nothing began, so every answer is final
    }
    switch (WriteWithoutSavepoints(group)) {
    case Pass::kWritten:
        return Commit();
    case Pass::kRolledBack:
        return false;
    case Pass::kRefused:
        break;
    }
    // Undone whole and begun again: this time each batch under a savepoint.
    Exec(db, "ROLLBACK");
    if (Exec(db, "BEGIN IMMEDIATE") != SQLITE_OK) return false;
    for (size_t i = 0; i < group.size(); ++i) {
        PendingBatch& pending = *group[i];
        // A batch that fails is undone alone; the rest of the group goes on.
        int rc = Exec(db, "SAVEPOINT batch");
        pending.result = rc == SQLITE_OK ? InsertBatch(pending, i) : Failure(db, rc);
        // A lost transaction takes the earlier batches' rows with it, though their results say
        // kCommitted, so the whole group must be written again.
        if (!InTransaction(db)) return false;
        if (pending.result.outcome == StoreResult::Outcome::kCommitted) {
            rc = Exec(db, "RELEASE batch");
            if (rc == SQLITE_OK) continue;
            pending.result = Failure(db, rc);
            if (!InTransaction(db)) return false;
        }
        stored_[i].clear();
        // ROLLBACK TO undoes the batch's rows and its owner claim but leaves the savepoint open;
        // RELEASE then removes it, so that the next batch starts outside it.
        Exec(db, "ROLLBACK TO batch");
        Exec(db, "RELEASE batch");
        if (!InTransaction(db)) return false;
    }
    return Commit();
}

// A savepoint costs more than its statement: each one that changes pages an
// earlier batch of the transaction changed (the last leaf of the table and of
// every index) copies them into a statement journal, a temporary file. Almost
// every group stores or refuses its batches without a failure to undo, so
// the group is tried without savepoints first.
SqliteGroupWriter::Pass SqliteGroupWriter::WriteWithoutSavepoints(
    const std::vector<PendingBatch*>& group) {
    sqlite3* db = db_.get();
    for (size_t i = 0; i < group.size(); ++i) {
        PendingBatch& pending = *group[i];
        pending.result = InsertBatch(pending, i);
        if (!InTransaction(db)) return Pass::kRolledBack;
        // A foreign GUID is refused before anything of its batch is written.
        if (pending.result.outcome != StoreResult::Outcome::kCommitted &&
            pending.result.outcome != StoreResult::Outcome::kForbidden) {
            return Pass::kRefused;
        }
    }
    return Pass::kWritten;
}

bool SqliteGroupWriter::Commit() {
    sqlite3* db = db_.get();
    if (Exec(db, "COMMIT") == SQLITE_OK) return true;
    // A failed COMMIT, such as a busy one, can leave the transaction open, and the next BEGIN
    // would then fail.
    if (InTransaction(db)) Exec(db, "ROLLBACK");
    return false;
}

void SqliteGroupWriter::WriteAlone(PendingBatch& pending, size_t index) {
    sqlite3* db = db_.get();
    int rc = Exec(db, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) {
        pending.result = Failure(db, rc);
        stored_[index].clear();
        return;
    }
    pending.result = InsertBatch(pending, index);
    if (pending.result.outcome == StoreResult::Outcome::kCommitted && InTransaction(db)) {
        rc = Exec(db, "COMMIT");
        if (rc == SQLITE_OK) return;
        pending.result = Failure(db, rc);
    } else if (pending.result.outcome == StoreResult::Outcome::kCommitted) {
        // The inserts succeeded but their transaction is gone, so kCommitted must not stand.
        // SQLITE_ABORT maps to kFailed, and the message is set by hand because the connection's
        // last one need not describe this.
        pending.result = Failure(db, SQLITE_ABORT);
        pending.result.error = "the transaction was rolled back";
    }
    stored_[index].clear();
    if (InTransaction(db)) Exec(db, "ROLLBACK");
}

// Claims the GUID for this client or, if it is taken, compares the recorded owner with it. The
// claim belongs to the surrounding transaction, so it is undone with the batch, and a later batch
// of the group already sees it. On false, refusal holds either a database error or kForbidden with
// the owner found.
bool SqliteGroupWriter::OwnerAllows(const PendingBatch& pending, StoreResult& refusal) {
    sqlite3* db = db_.get();
    const std::string& guid = pending.batch->guid();
    const std::string& identity = IdentityOf(pending);
    sqlite3_stmt* claim = claim_owner_.get();
    BindText(claim, 1, true, guid);
    BindText(claim, 2, true, identity);
    sqlite3_bind_int64(claim, 3, pending.received_unix_ms);
    int rc = StepOnce(claim);
    if (rc != SQLITE_DONE) {
        refusal = Failure(db, rc);
        return false;
    }
    // 1 means the claim was inserted; an ignored insert leaves 0, and the owner has to be read.
    if (sqlite3_changes(db) == 1) return true;
    sqlite3_stmt* read = read_owner_.get();
    BindText(read, 1, true, guid);
    rc = sqlite3_step(read);
    // Read before the next step, which invalidates the column values. That step should end at
    // SQLITE_DONE, and an error from either step ends up in done.
    std::string owner = rc == SQLITE_ROW ? SqliteBytes(read, 0) : std::string();
    const int done = rc == SQLITE_ROW ? sqlite3_step(read) : rc;
    sqlite3_reset(read);
    sqlite3_clear_bindings(read);
    if (done != SQLITE_DONE) {
        refusal = Failure(db, done);
        return false;
    }
    if (owner == identity) return true;
    refusal = StoreResult();
    refusal.outcome = StoreResult::Outcome::kForbidden;
    refusal.error = "the GUID belongs to another client certificate";
    refusal.owner = std::move(owner);
    return false;
}

// Needs an open transaction and leaves undoing to the caller: after a failure the rows inserted so
// far are still there. kCommitted is provisional until the caller's COMMIT succeeds. The pointers
// put in stored_ lead into the batch, which must live until Write has built the rollup.
StoreResult SqliteGroupWriter::InsertBatch(const PendingBatch& pending, size_t index) {
    const lxfb::upload::Batch& batch = *pending.batch;
    const std::string& subject = *pending.client_subject;
    std::vector<const lxfb::upload::Record*>& stored = stored_[index];
    stored.clear();
    StoreResult result;
    if (!OwnerAllows(pending, result)) return result;
    result.outcome = StoreResult::Outcome::kCommitted;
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
        // OR IGNORE ends with SQLITE_DONE either way, so the change count tells a new row from a
        // duplicate. A batch of three records with one already stored gives stored 2 and
        // duplicates 1.
        if (sqlite3_changes(db) == 1) {
            ++result.stored;
            stored.push_back(&record);
        } else {
            ++result.duplicates;
        }
    }
    return result;
}

// Opens its own transaction, so that of Write must have ended. rc carries the first failure past
// both loops: SQLITE_OK from BEGIN or SQLITE_DONE from an upsert lets the next step run, anything
// else skips the remaining rows and the COMMIT.
bool SqliteGroupWriter::WriteRollup(const GroupRollup& rollup, std::string& error) {
    sqlite3* db = db_.get();
    // The counts need not survive a power loss: no fsync of their own (the
    // next group's commit makes them durable).
    Exec(db, "PRAGMA synchronous=NORMAL");
    int rc = Exec(db, "BEGIN IMMEDIATE");
    sqlite3_stmt* machine = upsert_machine_.get();
    for (const GroupRollup::Machine& m : rollup.machines()) {
        if (rc != SQLITE_OK && rc != SQLITE_DONE) break;
        BindText(machine, 1, true, m.guid);
        sqlite3_bind_int64(machine, 2, m.last_received_unix_ms);
        sqlite3_bind_int64(machine, 3, static_cast<int64_t>(m.records));
        BindText(machine, 4, m.has_client_subject, m.client_subject);
        rc = StepOnce(machine);
    }
    sqlite3_stmt* hour = upsert_module_hour_.get();
    for (const GroupRollup::ModuleHour& h : rollup.module_hours()) {
        if (rc != SQLITE_OK && rc != SQLITE_DONE) break;
        sqlite3_bind_int64(hour, 1, h.hour_start_unix_ms);
        sqlite3_bind_int(hour, 2, h.has_module ? 1 : 0);
        // Bound as text even without a module: has_module marks that case, and a NULL in a unique
        // key would not conflict with an earlier row, so the count would not be added to it.
        BindText(hour, 3, true, h.module_id);
        sqlite3_bind_int64(hour, 4, static_cast<int64_t>(h.records));
        rc = StepOnce(hour);
    }
    if (rc == SQLITE_OK || rc == SQLITE_DONE) rc = Exec(db, "COMMIT");
    const bool ok = rc == SQLITE_OK;
    if (!ok) error = sqlite3_errmsg(db);
    if (InTransaction(db)) Exec(db, "ROLLBACK");
    // Restored after the transaction has ended, since SQLite does not change this setting inside
    // one; the group commits that follow rely on it for their fsync.
    Exec(db, "PRAGMA synchronous=FULL");
    return ok;
}

}  // namespace lxfb_server
