#include "store/record_database.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "store/record_columns.h"
#include "store/record_identity.h"

namespace lxfb_server {
namespace {

// PRAGMA user_version: 0 is the first layout (records only), 1 adds the
// index on the received time and the status page's small tables, 2 keys
// records by (GUID, stream, sequence), gives each its day and adds the
// owners of GUIDs.
constexpr int kSchemaVersion = 2;

// The records table `name` of schema `version`. Its unique key is what
// makes a batch sent twice land once: (guid, sequence) at first, from
// version 2 on (guid, stream_id, sequence), each record with its day.
// Sequence numbers and batch ids are unsigned 64-bit on the wire; they are
// kept bit for bit in SQLite's signed INTEGER.
std::string RecordsTableSql(const char* create, int version) {
    const bool keyed_by_stream = version >= 2;
    std::string sql = std::string(create) +
                      " ("
                      " id INTEGER PRIMARY KEY,"
                      " guid TEXT NOT NULL,";
    if (keyed_by_stream) sql += " stream_id INTEGER NOT NULL,";
    sql += " sequence INTEGER NOT NULL,";
    if (keyed_by_stream) sql += " day INTEGER NOT NULL,";
    sql += " batch_id INTEGER NOT NULL,";
    sql += PropertyColumnsSql("TEXT");
    sql +=
        " blob BLOB,"
        " file_name TEXT,"
        " file_content BLOB,"
        " accepted_unix_ms INTEGER,"
        " client_subject TEXT,"
        " received_unix_ms INTEGER NOT NULL,";
    sql += keyed_by_stream ? " UNIQUE (guid, stream_id, sequence));" : " UNIQUE (guid, sequence));";
    return sql;
}

// The first layout's table, for a database that has none yet.
std::string RecordsTableSql() { return RecordsTableSql("CREATE TABLE IF NOT EXISTS records", 0); }

// Kept up to date by every commit, so the status page never scans records.
// The backfill makes a database of the first layout whole.
const char kVersion1Sql[] =
    "CREATE INDEX IF NOT EXISTS records_received ON records (received_unix_ms);"
    "CREATE TABLE IF NOT EXISTS machines ("
    " guid TEXT PRIMARY KEY,"
    " last_received_unix_ms INTEGER NOT NULL,"
    " records INTEGER NOT NULL,"
    " client_subject TEXT) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS machines_last_received"
    " ON machines (last_received_unix_ms);"
    "CREATE TABLE IF NOT EXISTS module_hours ("
    " hour_start_unix_ms INTEGER NOT NULL,"
    " has_module INTEGER NOT NULL,"
    " module_id TEXT NOT NULL,"  // '' when has_module is 0
    " records INTEGER NOT NULL,"
    " PRIMARY KEY (hour_start_unix_ms, has_module, module_id)) WITHOUT ROWID;"
    // A bare column beside MAX() takes its value from the row holding the maximum.
    "INSERT OR IGNORE INTO machines"
    " SELECT guid, MAX(received_unix_ms), COUNT(*), client_subject"
    " FROM records GROUP BY guid;"
    "INSERT OR IGNORE INTO module_hours"
    " SELECT received_unix_ms / 3600000 * 3600000, module_id IS NOT NULL,"
    " COALESCE(module_id, ''), COUNT(*) FROM records GROUP BY 1, 2, 3;"
    "PRAGMA user_version = 1;";

// Records move to a table keyed by (GUID, stream, sequence); what was stored
// before had no stream (0). The day of each row is its acceptance day, as
// RecordDay computes it, so that retention and the PostgreSQL partitions
// agree.
std::string Version2Sql() {
    std::string columns = "batch_id";
    for (const PropertyColumn& column : kPropertyColumns) {
        columns += std::string(", ") + column.name;
    }
    columns +=
        ", blob, file_name, file_content, accepted_unix_ms, client_subject, received_unix_ms";
    std::string sql =
        RecordsTableSql("CREATE TABLE records_v2", 2) +
        "INSERT INTO records_v2 (id, guid, stream_id, sequence, day, " + columns +
        ")"
        " SELECT id, guid, 0, sequence,"
        " CASE WHEN accepted_unix_ms >= 86400000 AND accepted_unix_ms / 86400000 <= " +
        std::to_string(kLastDay) + " THEN accepted_unix_ms / 86400000 ELSE 0 END, " + columns +
        " FROM records;"
        "DROP TABLE records;"
        "ALTER TABLE records_v2 RENAME TO records;"
        "CREATE INDEX records_received ON records (received_unix_ms);"
        "CREATE INDEX records_day ON records (day);"
        "CREATE TABLE guid_owners ("
        " guid TEXT PRIMARY KEY,"
        " owner TEXT NOT NULL,"
        " first_unix_ms INTEGER NOT NULL) WITHOUT ROWID;"
        "PRAGMA user_version = 2;";
    return sql;
}

bool Execute(sqlite3* db, const std::string& sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) {
        return true;
    }
    error = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return false;
}

int UserVersion(sqlite3* db) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &raw, nullptr) != SQLITE_OK) {
        return -1;
    }
    SqliteStatement statement(raw);
    return sqlite3_step(raw) == SQLITE_ROW ? sqlite3_column_int(raw, 0) : -1;
}

// In one write transaction, so two servers starting on one file migrate once.
bool Migrate(sqlite3* db, std::string& error) {
    if (!Execute(db, "BEGIN IMMEDIATE", error)) return false;
    bool ok = Execute(db, RecordsTableSql(), error);
    const int version = ok ? UserVersion(db) : -1;
    if (ok && version > kSchemaVersion) {
        error = "the database has schema version " + std::to_string(version) +
                ", newer than this server knows (" + std::to_string(kSchemaVersion) + ")";
        ok = false;
    }
    if (ok && version < 1) ok = Execute(db, kVersion1Sql, error);
    if (ok && version < 2) ok = Execute(db, Version2Sql(), error);
    if (!ok && version >= 0 && version < kSchemaVersion) {
        error = "cannot upgrade the database from schema version " + std::to_string(version) +
                " (left unchanged): " + error;
    }
    if (ok) return Execute(db, "COMMIT", error);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

// SQLite makes its -wal and -shm files with the mode of the database file,
// so creating that one owner-only keeps all three private. An existing file
// is left alone: closing a descriptor of it would drop every POSIX lock this
// process holds on it, also those of its other open connections, and
// another process could then take the file for its own and remove the WAL
// under them.
bool CreatePrivately(const std::string& path, std::string& error) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) return true;
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    close(fd);
    return true;
}

}  // namespace

std::string SqliteBytes(sqlite3_stmt* statement, int column) {
    const void* data = sqlite3_column_blob(statement, column);
    const int size = sqlite3_column_bytes(statement, column);
    if (data == nullptr || size <= 0) return {};
    return std::string(static_cast<const char*>(data), static_cast<size_t>(size));
}

SqliteStatement Prepare(sqlite3* db, const char* sql, std::string& error) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        sqlite3_finalize(raw);
        return nullptr;
    }
    return SqliteStatement(raw);
}

SqliteDb OpenRecordDatabase(const std::string& path, OpenMode mode, std::string& error) {
    if (mode == OpenMode::kReadWrite && !CreatePrivately(path, error)) return nullptr;
    const int flags = mode == OpenMode::kReadWrite ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    SqliteDb db(raw);  // a handle comes back even when the open fails
    if (rc != SQLITE_OK) {
        error = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        return nullptr;
    }
    sqlite3_busy_timeout(db.get(), 5000);
    if (mode == OpenMode::kReadOnly) return db;
    // synchronous=FULL: a batch is acknowledged only once it survives a crash.
    // The page size applies to a new file only. The largest one: a record
    // with its file takes about 2.4 KiB, and every page costs a WAL frame (two
    // writes) at the commit and a read and a write at the checkpoint.
    if (!Execute(db.get(),
                 "PRAGMA page_size=65536; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                 " PRAGMA cache_size=-32768;",
                 error) ||
        !Migrate(db.get(), error)) {
        return nullptr;
    }
    return db;
}

}  // namespace lxfb_server
