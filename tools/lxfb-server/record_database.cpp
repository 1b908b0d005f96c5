#include "record_database.h"

#include <string>

#include "record_columns.h"

namespace lxfb_server {
namespace {

// UNIQUE (guid, sequence) is what makes a batch sent twice land once.
// Sequence numbers and batch ids are unsigned 64-bit on the wire; they are
// kept bit for bit in SQLite's signed INTEGER.
std::string SchemaSql() {
  std::string sql =
      "CREATE TABLE IF NOT EXISTS records ("
      " id INTEGER PRIMARY KEY,"
      " guid TEXT NOT NULL,"
      " sequence INTEGER NOT NULL,"
      " batch_id INTEGER NOT NULL,";
  for (const PropertyColumn& column : kPropertyColumns) {
    sql += std::string(" ") + column.name + " TEXT,";
  }
  sql +=
      " blob BLOB,"
      " file_name TEXT,"
      " file_content BLOB,"
      " accepted_unix_ms INTEGER,"
      " client_subject TEXT,"
      " received_unix_ms INTEGER NOT NULL,"
      " UNIQUE (guid, sequence));";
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

}  // namespace

SqliteStatement Prepare(sqlite3* db, const char* sql, std::string& error) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
    sqlite3_finalize(raw);
    return nullptr;
  }
  return SqliteStatement(raw);
}

SqliteDb OpenRecordDatabase(const std::string& path, OpenMode mode,
                            std::string& error) {
  const int flags = mode == OpenMode::kReadWrite
                        ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                        : SQLITE_OPEN_READONLY;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  SqliteDb db(raw);  // a handle comes back even when the open fails
  if (rc != SQLITE_OK) {
    error = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return nullptr;
  }
  sqlite3_busy_timeout(db.get(), 5000);
  if (mode == OpenMode::kReadOnly) return db;
  // synchronous=FULL: a batch is acknowledged only once it survives a crash.
  if (!Execute(db.get(), "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", error) ||
      !Execute(db.get(), SchemaSql(), error)) {
    return nullptr;
  }
  return db;
}

}  // namespace lxfb_server
