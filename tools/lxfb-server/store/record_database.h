#ifndef LXFB_SERVER_RECORD_DATABASE_H
#define LXFB_SERVER_RECORD_DATABASE_H

#include <string>

#include "store/sqlite/sqlite_handles.h"

namespace lxfb_server {

enum class OpenMode { kReadWrite, kReadOnly };

// Opens the record database; kReadWrite creates it with its schema and puts it
// in WAL mode. Returns null with `error` set on failure.
SqliteDb OpenRecordDatabase(const std::string& path, OpenMode mode, std::string& error);

// A text or blob column's bytes ("" for NULL).
std::string SqliteBytes(sqlite3_stmt* statement, int column);

// Prepares `sql` on `db`; null with `error` set on failure.
SqliteStatement Prepare(sqlite3* db, const char* sql, std::string& error);

}  // namespace lxfb_server

#endif
