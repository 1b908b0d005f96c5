#include "store/postgres/pg_group_sql.h"

#include "store/record_columns.h"

namespace lxfb_server {
namespace {

// ", <prefix>schema_id, ..., <prefix>module_ver"
std::string PropertyNames(const char* prefix) {
    std::string names;
    for (const PropertyColumn& column : kPropertyColumns) {
        names += std::string(", ") + prefix + column.name;
    }
    return names;
}

// ", $first::bytea[], ..." for the nine properties.
std::string PropertyArrays(int first) {
    std::string arrays;
    for (size_t i = 0; i < kPropertyColumns.size(); ++i) {
        arrays += ", $" + std::to_string(first + static_cast<int>(i)) + "::bytea[]";
    }
    return arrays;
}

}  // namespace

std::string PgClaimOwnersSql() {
    // In GUID order, as every writer locks rows, so that writers never
    // deadlock; of two identities new to one GUID in a group the first wins.
    return "INSERT INTO guid_owners (guid, owner, first_unix_ms)"
           " SELECT c.guid, c.owner, c.received"
           " FROM unnest($1::bytea[], $2::bytea[], $3::bigint[]) WITH ORDINALITY"
           " AS c(guid, owner, received, n) ORDER BY c.guid, c.n"
           " ON CONFLICT (guid) DO NOTHING";
}

// $4 batch ids, $5 client subjects: per batch. From $6 on, per record: the
// index of its batch (from 1), stream, sequence, day, the nine properties,
// blob, file name, file content, accepted time.
std::string PgInsertRecordsSql() {
    const std::string properties = PropertyNames("");
    const std::string selected = PropertyNames("r.");
    // A record takes its batch's columns by subscript: a join of the records
    // with their batches was planned as a nested loop that read every record
    // once per batch.
    return "INSERT INTO records (guid, stream_id, sequence, day, batch_id" + properties +
           ", blob, file_name, file_content, accepted_unix_ms, client_subject, received_unix_ms)"
           " SELECT ($1::bytea[])[r.batch], r.stream_id, r.sequence, r.day::integer,"
           " ($4::bigint[])[r.batch]" +
           selected +
           ", r.blob, r.file_name, r.file_content, r.accepted_unix_ms,"
           " ($5::bytea[])[r.batch], ($3::bigint[])[r.batch]"
           " FROM unnest($6::bigint[], $7::bigint[], $8::bigint[], $9::bigint[]" +
           PropertyArrays(10) +
           ", $19::bytea[], $20::bytea[], $21::bytea[], $22::bigint[])"
           " AS r(batch, stream_id, sequence, day" +
           properties +
           ", blob, file_name, file_content, accepted_unix_ms)"
           // The batches whose GUID this identity owns, found once per
           // statement: a sub-query per batch, one index look-up each (a join
           // would let the planner scan every owner when its statistics are
           // stale).
           " WHERE r.batch = ANY (ARRAY(SELECT u.n"
           " FROM unnest($1::bytea[], $2::bytea[]) WITH ORDINALITY AS u(guid, owner, n)"
           " WHERE (SELECT o.owner FROM guid_owners o WHERE o.guid = u.guid) = u.owner))"
           " ON CONFLICT (guid, stream_id, sequence, day) DO NOTHING"
           " RETURNING guid, stream_id, sequence";
}

std::string PgExistingRecordsSql() {
    // A range scan of the primary key per range: one index descent for a
    // batch's run of sequences rather than one per record.
    return "SELECT r.batch, x.stream_id, x.sequence, x.day"
           " FROM unnest($2::bigint[], $3::bigint[], $4::bigint[], $5::bigint[], $6::bigint[])"
           " AS r(batch, stream_id, day, low, high)"
           " CROSS JOIN LATERAL (SELECT x.stream_id, x.sequence, x.day FROM records x"
           " WHERE x.guid = ($1::bytea[])[r.batch] AND x.stream_id = r.stream_id"
           " AND x.sequence BETWEEN r.low AND r.high AND x.day = r.day::integer) AS x";
}

std::string PgCopyRecordsSql() {
    return "COPY records (guid, stream_id, sequence, day, batch_id" + PropertyNames("") +
           ", blob, file_name, file_content, accepted_unix_ms, client_subject, received_unix_ms)"
           " FROM STDIN (FORMAT binary)";
}

std::string PgReadOwnersSql() {
    return "SELECT guid, owner FROM guid_owners WHERE guid = ANY($1::bytea[])";
}

std::string PgRollupSql() {
    return "WITH hours AS ("
           " INSERT INTO module_hours AS h"
           " (hour_start_unix_ms, has_module, module_id, writer, records)"
           " SELECT u.hour, u.has <> 0, u.module, pg_backend_pid(), u.records"
           " FROM unnest($1::bigint[], $2::bigint[], $3::bytea[], $4::bigint[])"
           " AS u(hour, has, module, records)"
           " ON CONFLICT (hour_start_unix_ms, has_module, module_id, writer)"
           " DO UPDATE SET records = h.records + EXCLUDED.records)"
           " INSERT INTO machines AS m (guid, last_received_unix_ms, records, client_subject)"
           " SELECT * FROM unnest($5::bytea[], $6::bigint[], $7::bigint[], $8::bytea[])"
           " ON CONFLICT (guid) DO UPDATE SET"
           " last_received_unix_ms ="
           " GREATEST(m.last_received_unix_ms, EXCLUDED.last_received_unix_ms),"
           " records = m.records + EXCLUDED.records,"
           " client_subject = COALESCE(EXCLUDED.client_subject, m.client_subject)";
}

}  // namespace lxfb_server
