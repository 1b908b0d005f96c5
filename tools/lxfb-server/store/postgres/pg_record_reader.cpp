/*
 * Reads records, statistics, GUID summaries, the schema version and GUID owners from PostgreSQL,
 * and can release an owner. Each entry point opens its own connection from the URL and closes it
 * on return; apart from PgSchemaVersion, they build statements and pass them to Stream, which
 * hands every row to a callback. There an empty returned string means success. Rows reach the
 * callback before a later error is known, so a caller may have seen part of the data when an error
 * comes back.
 */
#include <cstdlib>
#include <limits>

#include "store/postgres/pg_binary.h"
#include "store/postgres/pg_connection.h"
#include "store/postgres/pg_params.h"
#include "store/record_reader.h"

namespace lxfb_server {
namespace {

// The length comes from libpq and not from a terminating NUL, since bytea values may hold zero
// bytes.
std::string Bytes(const PGresult* r, int row, int column) {
    return std::string(PQgetvalue(r, row, column),
                       static_cast<size_t>(PQgetlength(r, row, column)));
}

std::optional<std::string> OptionalBytes(const PGresult* r, int row, int column) {
    if (PQgetisnull(r, row, column)) return std::nullopt;
    return Bytes(r, row, column);
}

int64_t Int64(const PGresult* r, int row, int column) {
    return ReadPgInt64(PQgetvalue(r, row, column));
}

// Reads columns by position, so the order here must match the select list of SelectRecordsSql().
// Unsigned numbers are kept in signed bigint columns and the cast restores them: a stored -1
// becomes 18446744073709551615.
StoredRecord ReadRow(const PGresult* r, int row) {
    StoredRecord record;
    int column = 0;
    record.guid = Bytes(r, row, column++);
    record.stream_id = static_cast<uint64_t>(Int64(r, row, column++));
    record.sequence = static_cast<uint64_t>(Int64(r, row, column++));
    record.batch_id = static_cast<uint64_t>(Int64(r, row, column++));
    for (auto& property : record.properties) property = OptionalBytes(r, row, column++);
    record.blob = OptionalBytes(r, row, column++);
    record.file_name = OptionalBytes(r, row, column++);
    record.file_content = OptionalBytes(r, row, column++);
    if (!PQgetisnull(r, row, column)) record.accepted_unix_ms = Int64(r, row, column);
    // Stepped outside the test, so that a NULL does not shift the columns after it.
    ++column;
    record.client_subject = OptionalBytes(r, row, column++);
    record.received_unix_ms = Int64(r, row, column);
    return record;
}

// Runs `sql` with binary parameters and results, handing over the rows one
// at a time as they arrive, so a large dump is never held in memory.
std::string Stream(PGconn* connection, const std::string& sql, PgParams& params,
                   const std::function<void(const PGresult*, int)>& row) {
    const char* const* values = params.values();
    // Single-row mode can be chosen only between sending the query and reading its first result.
    if (PQsendQueryParams(connection, sql.c_str(), params.count(), nullptr, values,
                          params.lengths(), params.formats(), 1) != 1 ||
        PQsetSingleRowMode(connection) != 1) {
        return PgError(connection, nullptr);
    }
    std::string error;
    // Read up to the terminating null even after an error, or the connection would not take the
    // next statement, and ReadPgStats sends several on one connection. The PGRES_TUPLES_OK that
    // ends the rows carries none itself; of several errors the first is kept.
    while (PgResult result{PQgetResult(connection)}) {
        const ExecStatusType status = PQresultStatus(result.get());
        if (status == PGRES_SINGLE_TUPLE) {
            row(result.get(), 0);
        } else if (status != PGRES_TUPLES_OK && error.empty()) {
            error = PgError(connection, result.get());
        }
    }
    return error;
}

// The column name is pasted into the SQL, so it must be a fixed name, as in ReadPgStats. Groups
// are appended to counts, the one for NULL first.
std::string CountsPer(PGconn* connection, const char* column, ValueCounts& counts) {
    PgParams none;
    return Stream(connection,
                  std::string("SELECT ") + column +
                      ", count(*) FROM records GROUP BY 1 ORDER BY 1 NULLS FIRST",
                  none, [&](const PGresult* r, int row) {
                      counts.emplace_back(OptionalBytes(r, row, 0),
                                          static_cast<uint64_t>(Int64(r, row, 1)));
                  });
}

}  // namespace

std::string ForEachPgRecord(const std::string& url, const RecordFilter& filter,
                            const std::function<void(const StoredRecord&)>& visit) {
    std::string error;
    PgConnection connection = ConnectPg(url, error);
    if (!connection) return error;
    PgParams params;
    // Without a start time the smallest int64 lets every row through, so $1 is always in use and
    // the GUID can be $2 in either case.
    params.AddInt64(filter.since_unix_ms.value_or(std::numeric_limits<int64_t>::min()));
    std::string sql = SelectRecordsSql() + " WHERE received_unix_ms >= $1";
    if (filter.guid) {
        params.AddBytes(*filter.guid);
        sql += " AND guid = $2";
    }
    // id puts records received in the same millisecond in order of arrival.
    sql += " ORDER BY received_unix_ms, id";
    // A limit beyond int64 does not fit the parameter and could not be reached anyway, so it is
    // left out. The placeholder takes its number from the count after adding: $3 with a GUID, $2
    // without.
    if (filter.limit &&
        *filter.limit <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        params.AddInt64(static_cast<int64_t>(*filter.limit));
        sql += " LIMIT $" + std::to_string(params.count());
    }
    return Stream(connection.get(), sql, params,
                  [&](const PGresult* r, int row) { visit(ReadRow(r, row)); });
}

std::string ReadPgStats(const std::string& url, RecordStats& stats) {
    std::string error;
    PgConnection connection = ConnectPg(url, error);
    if (!connection) return error;
    PgParams none;
    // An empty table still gives one row, in which sum() is NULL and COALESCE makes it 0. This
    // statement and the two counts after it see separate snapshots, so records committed in
    // between can make the counts per module differ from stats.records.
    error = Stream(connection.get(),
                   "SELECT count(*), count(DISTINCT guid),"
                   " (SELECT count(*) FROM (SELECT DISTINCT guid, stream_id FROM records) AS s),"
                   " (COALESCE(sum(octet_length(blob)), 0) +"
                   " COALESCE(sum(octet_length(file_content)), 0))::bigint FROM records",
                   none, [&](const PGresult* r, int row) {
                       stats.records = static_cast<uint64_t>(Int64(r, row, 0));
                       stats.distinct_guids = static_cast<uint64_t>(Int64(r, row, 1));
                       stats.streams = static_cast<uint64_t>(Int64(r, row, 2));
                       stats.bytes = static_cast<uint64_t>(Int64(r, row, 3));
                   });
    if (!error.empty()) return error;
    error = CountsPer(connection.get(), "module_id", stats.per_module_id);
    if (!error.empty()) return error;
    return CountsPer(connection.get(), "schema_id", stats.per_schema_id);
}

std::string ForEachPgGuidSummary(const std::string& url, const std::string& from,
                                 const std::string& to,
                                 const std::function<void(const GuidSummary&)>& visit) {
    std::string error;
    PgConnection connection = ConnectPg(url, error);
    if (!connection) return error;
    PgParams params;
    params.AddBytes(from);
    params.AddBytes(to);
    return Stream(connection.get(), kGuidSummarySql, params, [&](const PGresult* r, int row) {
        visit({Bytes(r, row, 0), static_cast<uint64_t>(Int64(r, row, 1)),
               static_cast<uint64_t>(Int64(r, row, 2)), static_cast<uint64_t>(Int64(r, row, 3)),
               static_cast<uint64_t>(Int64(r, row, 4))});
    });
}

// Gives -1 when the connection or the query fails, for instance where there is no schema_version
// table, and 0 when that table is empty. PQexec returns text, hence atoi and not ReadPgInt64.
int PgSchemaVersion(const std::string& url) {
    std::string error;
    PgConnection connection = ConnectPg(url, error);
    if (!connection) return -1;
    PgResult result(
        PQexec(connection.get(), "SELECT COALESCE(max(version), 0) FROM schema_version"));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) != 1) return -1;
    return std::atoi(PQgetvalue(result.get(), 0, 0));
}

std::string PgGuidOwner(const std::string& url, const std::string& guid, bool reset,
                        std::optional<GuidOwner>& owner) {
    // Cleared first, so that no owner together with an empty error means the GUID has none. guid
    // is the primary key, so at most one row arrives; with reset it tells who held the GUID until
    // now.
    owner.reset();
    std::string error;
    PgConnection connection = ConnectPg(url, error);
    if (!connection) return error;
    PgParams params;
    params.AddBytes(guid);
    // DELETE ... RETURNING reads and releases at once.
    const std::string sql =
        reset ? "DELETE FROM guid_owners WHERE guid = $1 RETURNING owner, first_unix_ms"
              : "SELECT owner, first_unix_ms FROM guid_owners WHERE guid = $1";
    return Stream(connection.get(), sql, params, [&](const PGresult* r, int row) {
        owner = GuidOwner{Bytes(r, row, 0), Int64(r, row, 1)};
    });
}

}  // namespace lxfb_server
