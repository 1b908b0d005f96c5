/*
 * Keeps the day partitions of the records table within a window: makes those of the coming days,
 * drops those past the retention and measures what is stored. Both entry points list the dated
 * partitions through DatedPartitions and rely on its oldest-first order to stop early. No
 * transaction is opened here, so on a connection without one each statement commits by itself: a
 * pass that fails halfway keeps what it has done, and the next pass carries on from there.
 */
#include "store/postgres/pg_maintenance.h"

#include <vector>

#include "store/postgres/pg_binary.h"
#include "store/postgres/pg_connection.h"
#include "store/postgres/pg_params.h"

namespace lxfb_server {
namespace {

constexpr int kChunkRows = 5000;

// The dated partitions and their days, oldest first.
const char kDatedPartitionsSql[] =
    "SELECT c.relname, (to_date(substr(c.relname, 9), 'YYYYMMDD') - date '1970-01-01')::bigint"
    " FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid"
    " WHERE i.inhparent = 'records'::regclass AND c.relname ~ '^records_[0-9]{8}$'"
    " ORDER BY 2";

// Results come back in binary, so a number read with ReadPgInt64 must be a bigint in the SQL.
// values() runs before the call because it fills the arrays behind lengths() and formats(), and
// C++ does not fix the order in which arguments are evaluated.
PgResult Run(PGconn* connection, const std::string& sql, PgParams& params, std::string& error) {
    const char* const* values = params.values();
    PgResult result(PQexecParams(connection, sql.c_str(), params.count(), nullptr, values,
                                 params.lengths(), params.formats(), 1));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) return result;
    error = PgError(connection, result.get());
    return nullptr;
}

struct Partition {
    std::string name;
    int32_t day;
};

bool DatedPartitions(PGconn* connection, std::vector<Partition>& out, std::string& error) {
    PgParams none;
    PgResult rows = Run(connection, kDatedPartitionsSql, none, error);
    if (!rows) return false;
    for (int row = 0; row < PQntuples(rows.get()); ++row) {
        out.push_back({PQgetvalue(rows.get(), row, 0),
                       static_cast<int32_t>(ReadPgInt64(PQgetvalue(rows.get(), row, 1)))});
    }
    return true;
}

// Quotes a name for SQL text, where no parameter can stand. libpq allocates the copy and PQfreemem
// releases it; on failure the result is empty, and the statement built from it is a syntax error.
std::string Identifier(PGconn* connection, const std::string& name) {
    char* quoted = PQescapeIdentifier(connection, name.data(), name.size());
    std::string text = quoted != nullptr ? quoted : "";
    PQfreemem(quoted);
    return text;
}

// Deletes the rows `where` picks from `table` in transactions of kChunkRows.
bool DeleteInChunks(PGconn* connection, const char* table, const char* where, int64_t bound,
                    std::string& error) {
    const std::string sql = std::string("DELETE FROM ") + table +
                            " WHERE ctid = ANY(ARRAY(SELECT ctid FROM " + table + " WHERE " +
                            where + " LIMIT " + std::to_string(kChunkRows) + "))";
    for (;;) {
        PgParams params;
        params.AddInt64(bound);
        PgResult deleted = Run(connection, sql, params, error);
        if (!deleted) return false;
        // Fewer rows than the limit means no match was left: 12000 rows go as 5000, 5000 and 2000.
        // An exact multiple costs one more, empty pass.
        if (std::atoi(PQcmdTuples(deleted.get())) < kChunkRows) return true;
    }
}

}  // namespace

bool MaintainPgPartitions(PGconn* connection, int32_t today, int retention_days,
                          std::string& error) {
    for (int32_t day = today - 1; day <= today + kPartitionDaysAhead; ++day) {
        PgParams params;
        // The value travels as eight bytes, so $1 is typed bigint first and then narrowed to the
        // function's integer.
        params.AddInt64(day);
        if (!Run(connection, "SELECT lxfb_day_partition($1::bigint::integer)", params, error)) {
            return false;
        }
    }
    if (retention_days <= 0) return true;
    // Today counts as a kept day: with today 20000 and a retention of 30, first_kept is 19971 and
    // day 19970 is the newest to go.
    const int32_t first_kept = today - (retention_days - 1);
    std::vector<Partition> partitions;
    if (!DatedPartitions(connection, partitions, error)) return false;
    for (const Partition& partition : partitions) {
        if (partition.day >= first_kept) break;
        // A partition goes whole: no row-by-row delete, no table bloat.
        if (!ExecPg(connection,
                    ("DROP TABLE IF EXISTS " + Identifier(connection, partition.name)).c_str(),
                    error)) {
            return false;
        }
    }
    // The default partition is cleared by day. Undated rows all have day 0, so they go by time of
    // arrival, compared with midnight UTC at the start of first_kept.
    return DeleteInChunks(connection, "records_default", "day BETWEEN 1 AND $1::bigint - 1",
                          first_kept, error) &&
           DeleteInChunks(connection, "records_undated", "received_unix_ms < $1::bigint",
                          static_cast<int64_t>(first_kept) * 86400000, error);
}

bool ReadPgStorage(PGconn* connection, StorageSnapshot& out, std::string& error) {
    out = StorageSnapshot();
    PgParams none;
    PgResult bytes = Run(connection,
                         "SELECT COALESCE(sum(pg_total_relation_size(inhrelid)), 0)::bigint"
                         " FROM pg_inherits WHERE inhparent = 'records'::regclass",
                         none, error);
    if (!bytes || PQntuples(bytes.get()) != 1) return false;
    out.bytes = static_cast<uint64_t>(ReadPgInt64(PQgetvalue(bytes.get(), 0, 0)));
    std::vector<Partition> partitions;
    if (!DatedPartitions(connection, partitions, error)) return false;
    // Partitions made ahead may be empty, so the oldest day is that of the first partition holding
    // a row.
    for (const Partition& partition : partitions) {
        PgResult any =
            Run(connection, "SELECT 1 FROM " + Identifier(connection, partition.name) + " LIMIT 1",
                none, error);
        if (!any) return false;
        if (PQntuples(any.get()) == 1) {
            out.oldest_day = partition.day;
            break;
        }
    }
    PgResult stray =
        Run(connection, "SELECT min(day)::bigint FROM records_default WHERE day > 0", none, error);
    if (!stray || PQntuples(stray.get()) != 1) return false;
    // min() over no rows is NULL, which leaves the day found above; otherwise the earlier of the
    // two wins.
    if (!PQgetisnull(stray.get(), 0, 0)) {
        const auto day = static_cast<int32_t>(ReadPgInt64(PQgetvalue(stray.get(), 0, 0)));
        if (!out.oldest_day || day < *out.oldest_day) out.oldest_day = day;
    }
    return true;
}

}  // namespace lxfb_server
