/*
 * Ties SQLite connections and statements to unique_ptr; sqlite3_close_v2 accepts statements still
 * open and frees the connection after the last is finalized.
 */
#ifndef LXFB_SERVER_SQLITE_HANDLES_H
#define LXFB_SERVER_SQLITE_HANDLES_H

#include <sqlite3.h>

#include <memory>

namespace lxfb_server {

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct SqliteFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

using SqliteDb = std::unique_ptr<sqlite3, SqliteCloser>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteFinalizer>;

}  // namespace lxfb_server

#endif
