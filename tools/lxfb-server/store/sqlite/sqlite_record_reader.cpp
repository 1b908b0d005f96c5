/*
 * Answers questions about a record database file: its records, statistics, per-GUID summaries,
 * schema version and GUID owners. The functions open their own connections by path, read-only
 * except when an owner is reset. Apart from the owner lookup they go through Query, which binds,
 * steps and hands rows to a callback; functions that return a string give an empty one for
 * success. Rows reach the callback as they are stepped, so a caller may have seen some before an
 * error comes back.
 */
#include <limits>

#include "store/record_database.h"
#include "store/record_reader.h"

namespace lxfb_server {
namespace {

std::optional<std::string> OptionalBytes(sqlite3_stmt* s, int column) {
    if (sqlite3_column_type(s, column) == SQLITE_NULL) return std::nullopt;
    return SqliteBytes(s, column);
}

// Reads by position, so the order here must match the select list of SelectRecordsSql, with as
// many property columns as record.properties has entries. The casts restore unsigned values that
// were stored as int64: -1 comes back as 2^64 - 1.
StoredRecord ReadRow(sqlite3_stmt* s) {
    StoredRecord record;
    int column = 0;
    record.guid = SqliteBytes(s, column++);
    record.stream_id = static_cast<uint64_t>(sqlite3_column_int64(s, column++));
    record.sequence = static_cast<uint64_t>(sqlite3_column_int64(s, column++));
    record.batch_id = static_cast<uint64_t>(sqlite3_column_int64(s, column++));
    for (auto& property : record.properties) property = OptionalBytes(s, column++);
    record.blob = OptionalBytes(s, column++);
    record.file_name = OptionalBytes(s, column++);
    record.file_content = OptionalBytes(s, column++);
    if (sqlite3_column_type(s, column) != SQLITE_NULL) {
        record.accepted_unix_ms = sqlite3_column_int64(s, column);
    }
    ++column;
    record.client_subject = OptionalBytes(s, column++);
    record.received_unix_ms = sqlite3_column_int64(s, column);
    return record;
}

// Runs `sql` after `bind`, handing each row to `row`; returns "" or the error.
std::string Query(const std::string& path, const std::string& sql,
                  const std::function<void(sqlite3_stmt*)>& bind,
                  const std::function<void(sqlite3_stmt*)>& row) {
    std::string error;
    SqliteDb db = OpenRecordDatabase(path, OpenMode::kReadOnly, error);
    if (!db) return error;
    SqliteStatement statement = Prepare(db.get(), sql.c_str(), error);
    if (!statement) return error;
    bind(statement.get());
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) row(statement.get());
    if (rc != SQLITE_DONE) return sqlite3_errmsg(db.get());
    return {};
}

// NULLs form one group, so records without the value are counted under nullopt, which SQLite sorts
// first. The column name goes into the SQL as text because a parameter cannot stand for a column;
// the callers here pass literals.
std::string CountsPer(const std::string& path, const char* column, ValueCounts& counts) {
    return Query(
        path, std::string("SELECT ") + column + ", COUNT(*) FROM records GROUP BY 1 ORDER BY 1",
        [](sqlite3_stmt*) {},
        [&](sqlite3_stmt* s) {
            counts.emplace_back(OptionalBytes(s, 0),
                                static_cast<uint64_t>(sqlite3_column_int64(s, 1)));
        });
}

}  // namespace

std::string ForEachSqliteRecord(const std::string& path, const RecordFilter& filter,
                                const std::function<void(const StoredRecord&)>& visit) {
    // An unset time or limit binds a value that lets every row through (a
    // negative LIMIT is none); the GUID picks the statement, so that its index
    // is used.
    const std::string sql = SelectRecordsSql() + (filter.guid ? " WHERE guid = ?1 AND" : " WHERE") +
                            " received_unix_ms >= ?2 ORDER BY id LIMIT ?3";
    return Query(
        path, sql,
        [&](sqlite3_stmt* s) {
            if (filter.guid) {
                sqlite3_bind_text64(s, 1, filter.guid->data(), filter.guid->size(), SQLITE_STATIC,
                                    SQLITE_UTF8);
            }
            sqlite3_bind_int64(s, 2,
                               filter.since_unix_ms.value_or(std::numeric_limits<int64_t>::min()));
            // LIMIT is a signed 64-bit value: an unset limit becomes 2^64 - 1, which exceeds 2^63
            // - 1 and binds as -1. A limit of 10 binds as 10, and 0 yields no rows.
            const uint64_t limit = filter.limit.value_or(std::numeric_limits<uint64_t>::max());
            sqlite3_bind_int64(s, 3,
                               limit > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                                   ? -1
                                   : static_cast<int64_t>(limit));
        },
        [&](sqlite3_stmt* s) { visit(ReadRow(s)); });
}

std::string ReadSqliteStats(const std::string& path, RecordStats& stats) {
    // COUNT(DISTINCT) takes one expression, so pairs of GUID and stream are counted through a
    // subquery: streams 1 and 2 of one GUID and stream 1 of another give 3. SUM over nothing but
    // NULLs is NULL; COALESCE on each sum keeps one empty column from voiding the other.
    const std::string totals =
        "SELECT COUNT(*), COUNT(DISTINCT guid),"
        " (SELECT COUNT(*) FROM (SELECT DISTINCT guid, stream_id FROM records)),"
        " COALESCE(SUM(LENGTH(blob)), 0) + COALESCE(SUM(LENGTH(file_content)), 0)"
        " FROM records";
    std::string error = Query(
        path, totals, [](sqlite3_stmt*) {},
        [&](sqlite3_stmt* s) {
            stats.records = static_cast<uint64_t>(sqlite3_column_int64(s, 0));
            stats.distinct_guids = static_cast<uint64_t>(sqlite3_column_int64(s, 1));
            stats.streams = static_cast<uint64_t>(sqlite3_column_int64(s, 2));
            stats.bytes = static_cast<uint64_t>(sqlite3_column_int64(s, 3));
        });
    if (!error.empty()) return error;
    // CountsPer appends to its list and does not clear it, so stats should come in empty. After an
    // error the parts read before it stay filled.
    error = CountsPer(path, "module_id", stats.per_module_id);
    if (!error.empty()) return error;
    return CountsPer(path, "schema_id", stats.per_schema_id);
}

std::string ForEachSqliteGuidSummary(const std::string& path, const std::string& from,
                                     const std::string& to,
                                     const std::function<void(const GuidSummary&)>& visit) {
    return Query(
        path, kGuidSummarySql,
        [&](sqlite3_stmt* s) {
            sqlite3_bind_text64(s, 1, from.data(), from.size(), SQLITE_STATIC, SQLITE_UTF8);
            sqlite3_bind_text64(s, 2, to.data(), to.size(), SQLITE_STATIC, SQLITE_UTF8);
        },
        [&](sqlite3_stmt* s) {
            visit({SqliteBytes(s, 0), static_cast<uint64_t>(sqlite3_column_int64(s, 1)),
                   static_cast<uint64_t>(sqlite3_column_int64(s, 2)),
                   static_cast<uint64_t>(sqlite3_column_int64(s, 3)),
                   static_cast<uint64_t>(sqlite3_column_int64(s, 4))});
        });
}

int SqliteSchemaVersion(const std::string& path) {
    // -1 stands for a failed open or query; a database whose version was not set reports 0.
    int version = -1;
    const std::string error = Query(
        path, "PRAGMA user_version", [](sqlite3_stmt*) {},
        [&](sqlite3_stmt* s) { version = sqlite3_column_int(s, 0); });
    return error.empty() ? version : -1;
}

// Looks up a GUID's owner and, with reset, deletes the row so that the next client to send the
// GUID can claim it. A GUID without an owner is no error: owner stays empty. If a step after the
// read fails, owner may be filled although an error is returned.
std::string SqliteGuidOwner(const std::string& path, const std::string& guid, bool reset,
                            std::optional<GuidOwner>& owner) {
    owner.reset();
    std::string error;
    // Read and release in one write transaction: no batch slips in between.
    SqliteDb db =
        OpenRecordDatabase(path, reset ? OpenMode::kReadWrite : OpenMode::kReadOnly, error);
    if (!db) return error;
    if (reset &&
        sqlite3_exec(db.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return sqlite3_errmsg(db.get());
    }
    SqliteStatement read =
        Prepare(db.get(), "SELECT owner, first_unix_ms FROM guid_owners WHERE guid = ?1", error);
    // Early returns after BEGIN need no ROLLBACK: the statements are declared after db and so are
    // finalized first, and closing the connection undoes what was not committed.
    if (!read) return error;
    sqlite3_bind_text64(read.get(), 1, guid.data(), guid.size(), SQLITE_STATIC, SQLITE_UTF8);
    const int rc = sqlite3_step(read.get());
    if (rc == SQLITE_ROW) {
        owner = GuidOwner{SqliteBytes(read.get(), 0), sqlite3_column_int64(read.get(), 1)};
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return sqlite3_errmsg(db.get());
    // After a row the select has not reached SQLITE_DONE and is still open, so it is ended before
    // the delete and the COMMIT.
    read.reset();
    if (!reset) return {};
    SqliteStatement remove = Prepare(db.get(), "DELETE FROM guid_owners WHERE guid = ?1", error);
    if (!remove) return error;
    sqlite3_bind_text64(remove.get(), 1, guid.data(), guid.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (sqlite3_step(remove.get()) != SQLITE_DONE) return sqlite3_errmsg(db.get());
    remove.reset();
    if (sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return sqlite3_errmsg(db.get());
    }
    return {};
}

}  // namespace lxfb_server
