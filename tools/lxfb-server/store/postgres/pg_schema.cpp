#include "store/postgres/pg_schema.h"

#include <cstdlib>

#include "store/postgres/pg_connection.h"
#include "store/record_columns.h"
#include "store/record_identity.h"

namespace lxfb_server {
namespace {

constexpr int kSchemaVersion = 2;
// pg_advisory_xact_lock key: "lxfbschm" read as a number.
const char kLockSql[] = "SELECT pg_advisory_xact_lock(7816223657089427821)";

// The records table of schema `version`, column for column the SQLite
// store's. The strings of the protocol are bytes, not checked text (they may
// hold NUL or invalid UTF-8), so they are bytea here and kept bit for bit.
// Unsigned 64-bit numbers are kept bit for bit in bigint. From version 2 on,
// records are keyed by (GUID, stream, sequence) and partitioned by their day
// (RecordDay): a record and every resend of it carry the same day, so the
// day inside the key never lets a resend in twice. id keeps the order of
// arrival for dump (a partitioned table takes no identity column here).
std::string RecordsTableSql(int version) {
    const bool keyed_by_stream = version >= 2;
    std::string sql = "CREATE TABLE records (";
    sql += keyed_by_stream ? " id bigint NOT NULL DEFAULT nextval('records_arrival'),"
                           : " id bigint GENERATED ALWAYS AS IDENTITY,";
    sql += " guid bytea NOT NULL,";
    if (keyed_by_stream) sql += " stream_id bigint NOT NULL,";
    sql += " sequence bigint NOT NULL,";
    if (keyed_by_stream) sql += " day integer NOT NULL,";
    sql += " batch_id bigint NOT NULL,";
    sql += PropertyColumnsSql("bytea");
    sql +=
        " blob bytea,"
        " file_name bytea,"
        " file_content bytea,"
        " accepted_unix_ms bigint,"
        " client_subject bytea,"
        " received_unix_ms bigint NOT NULL,";
    sql += keyed_by_stream
               ? " PRIMARY KEY (guid, stream_id, sequence, day)) PARTITION BY RANGE (day);"
               : " PRIMARY KEY (guid, sequence));";
    sql += "CREATE INDEX records_received ON records (received_unix_ms, id);";
    return sql;
}

// The columns every version has beyond the key, as a list for INSERT ... SELECT.
std::string CarriedColumns() {
    std::string columns = "batch_id";
    for (const PropertyColumn& column : kPropertyColumns) {
        columns += std::string(", ") + column.name;
    }
    return columns +
           ", blob, file_name, file_content, accepted_unix_ms, client_subject, received_unix_ms";
}

// The rollup tables serve the status page; module_hours has a row per
// writing connection (its backend pid), so receivers committing at once
// never wait for each other's row.
std::string Version1Sql() {
    return RecordsTableSql(1) +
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
}

// Rows of earlier versions had no stream (0). Days without a partition of
// their own (a clock far off) land in records_default; undated records in
// records_undated. lxfb_day_partition makes a day's partition, taking over
// the rows the default partition holds for it.
std::string Version2Sql() {
    const std::string columns = CarriedColumns();
    const std::string day =
        "CASE WHEN accepted_unix_ms >= 86400000 AND accepted_unix_ms / 86400000 <= " +
        std::to_string(kLastDay) + " THEN (accepted_unix_ms / 86400000)::integer ELSE 0 END";
    return "ALTER TABLE records RENAME TO records_v1;"
           "ALTER INDEX records_received RENAME TO records_v1_received;"
           "ALTER TABLE records_v1 RENAME CONSTRAINT records_pkey TO records_v1_pkey;"
           "CREATE SEQUENCE records_arrival;" +
           RecordsTableSql(2) +
           "CREATE TABLE records_default PARTITION OF records DEFAULT;"
           "CREATE TABLE records_undated PARTITION OF records FOR VALUES FROM (0) TO (1);"
           "CREATE FUNCTION lxfb_day_partition(d integer) RETURNS void LANGUAGE plpgsql AS $f$"
           " DECLARE name text := 'records_' || to_char(date '1970-01-01' + d, 'YYYYMMDD');"
           " BEGIN"
           " PERFORM pg_advisory_xact_lock(7816223657089427822);"
           " IF to_regclass(name) IS NOT NULL THEN RETURN; END IF;"
           " EXECUTE format('CREATE TABLE %I (LIKE records)', name);"
           " EXECUTE format('INSERT INTO %I SELECT * FROM records_default WHERE day = %s', name, "
           "d);"
           " DELETE FROM records_default WHERE day = d;"
           " EXECUTE format('ALTER TABLE records ATTACH PARTITION %I FOR VALUES FROM (%s) TO (%s)',"
           " name, d, d + 1);"
           " END $f$;"
           "SELECT lxfb_day_partition(d) FROM (SELECT DISTINCT " +
           day +
           " AS d FROM records_v1) AS days WHERE d > 0;"
           "INSERT INTO records (id, guid, stream_id, sequence, day, " +
           columns +
           ")"
           " SELECT id, guid, 0, sequence, " +
           day + ", " + columns +
           " FROM records_v1;"
           "SELECT setval('records_arrival', COALESCE(max(id), 0) + 1, false) FROM records_v1;"
           "DROP TABLE records_v1;"
           "CREATE TABLE guid_owners ("
           " guid bytea PRIMARY KEY,"
           " owner bytea NOT NULL,"
           " first_unix_ms bigint NOT NULL);"
           "INSERT INTO schema_version VALUES (2);";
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
    bool ok = true;
    if (version < 1) ok = ExecPg(connection, Version1Sql().c_str(), error);
    if (ok && version < 2) ok = ExecPg(connection, Version2Sql().c_str(), error);
    if (!ok && version > 0) {
        error = "cannot upgrade the database from schema version " + std::to_string(version) +
                " (left unchanged): " + error;
    }
    return ok;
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
