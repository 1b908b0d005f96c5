#include "store/postgres/pg_schema.h"

#include <cstdlib>

#include "store/postgres/pg_connection.h"
#include "store/record_columns.h"

namespace lxfb_server {
namespace {

constexpr int kSchemaVersion = 1;
// pg_advisory_xact_lock key: "lxfbschm" read as a number.
const char kLockSql[] = "SELECT pg_advisory_xact_lock(7816223657089427821)";

// The records table of the SQLite store, column for column. The strings of
// the protocol are bytes, not checked text (they may hold NUL or invalid
// UTF-8), so they are bytea here and kept bit for bit. Unsigned 64-bit
// numbers are kept bit for bit in bigint. The rollup tables serve the status
// page; module_hours has a row per writing connection (its backend pid), so
// receivers committing at once never wait for each other's row.
std::string Version1Sql() {
  std::string sql =
      "CREATE TABLE records ("
      " id bigint GENERATED ALWAYS AS IDENTITY,"
      " guid bytea NOT NULL,"
      " sequence bigint NOT NULL,"
      " batch_id bigint NOT NULL,";
  sql += PropertyColumnsSql("bytea");
  sql +=
      " blob bytea,"
      " file_name bytea,"
      " file_content bytea,"
      " accepted_unix_ms bigint,"
      " client_subject bytea,"
      " received_unix_ms bigint NOT NULL,"
      " PRIMARY KEY (guid, sequence));"
      "CREATE INDEX records_received ON records (received_unix_ms, id);"
      "CREATE TABLE machines ("
      " guid bytea PRIMARY KEY,"
      " last_received_unix_ms bigint NOT NULL,"
      " records bigint NOT NULL,"
      " client_subject bytea);"
      "CREATE INDEX machines_last_received ON machines (last_received_unix_ms);"
      "CREATE TABLE module_hours ("
      " hour_start_unix_ms bigint NOT NULL,"
      " has_module boolean NOT NULL,"
      " module_id bytea NOT NULL,"  // '' when has_module is false
      " writer integer NOT NULL,"
      " records bigint NOT NULL,"
      " PRIMARY KEY (hour_start_unix_ms, has_module, module_id, writer));"
      "INSERT INTO schema_version VALUES (1);";
  return sql;
}

bool Migrate(PGconn* connection, std::string& error) {
  if (!ExecPg(connection, kLockSql, error) ||
      !ExecPg(connection, "CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL)",
              error)) {
    return false;
  }
  PgResult current(PQexec(connection, "SELECT COALESCE(MAX(version), 0) FROM schema_version"));
  if (PQresultStatus(current.get()) != PGRES_TUPLES_OK || PQntuples(current.get()) != 1) {
    error = PgError(connection, current.get());
    return false;
  }
  const int version = std::atoi(PQgetvalue(current.get(), 0, 0));
  if (version > kSchemaVersion) {
    error = "the database has schema version " + std::to_string(version) +
            ", newer than this server knows (" + std::to_string(kSchemaVersion) + ")";
    return false;
  }
  if (version < 1 && !ExecPg(connection, Version1Sql().c_str(), error)) return false;
  return true;
}

}  // namespace

bool MigratePgSchema(PGconn* connection, std::string& error) {
  // Notices such as "relation already exists, skipping" are not for the log.
  PgResult quiet(PQexec(connection, "SET client_min_messages = warning"));
  if (!ExecPg(connection, "BEGIN", error)) return false;
  if (Migrate(connection, error) && ExecPg(connection, "COMMIT", error)) return true;
  std::string ignored;
  ExecPg(connection, "ROLLBACK", ignored);
  return false;
}

}  // namespace lxfb_server
