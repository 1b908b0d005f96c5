/*
 * Routes each read request to the PostgreSQL or SQLite implementation, chosen by the form of `db`,
 * and returns that implementation's error string. Each result first passes through Explained,
 * which leaves success ("") alone and may replace a failure with a hint that the schema is too
 * old. No state is kept between calls.
 */
#include "store/record_reader.h"

#include "store/record_columns.h"
#include "store/record_store.h"

namespace lxfb_server {

// The order is a contract with code that reads columns by position: guid is 0, the nine properties
// take 4 to 12, blob is 13 and received_unix_ms is 18. The text ends at the table name, so a WHERE
// or ORDER BY can follow.
std::string SelectRecordsSql() {
    std::string sql = "SELECT guid, stream_id, sequence, batch_id";
    for (const PropertyColumn& column : kPropertyColumns) {
        sql += std::string(", ") + column.name;
    }
    return sql +
           ", blob, file_name, file_content, accepted_unix_ms, client_subject,"
           " received_unix_ms FROM records";
}

namespace {

// The schema this reader knows; an older database says so instead of
// failing on a missing column.
constexpr int kReaderSchemaVersion = 2;

// The version is looked up only after a failure, so a successful read costs no extra query.
// Version 1 replaces the error with the upgrade hint; version 2 or an unreadable one (-1) keeps
// the original.
std::string Explained(const std::string& db, std::string error) {
    if (error.empty()) return error;
    const int version = IsPostgresUrl(db) ? PgSchemaVersion(db) : SqliteSchemaVersion(db);
    if (version < 0 || version >= kReaderSchemaVersion) return error;
    return "the database has schema version " + std::to_string(version) +
           " of an earlier server; lxfb-server serve upgrades it when it starts on it";
}

}  // namespace

std::string ForEachStoredRecord(const std::string& db, const RecordFilter& filter,
                                const std::function<void(const StoredRecord&)>& visit) {
    return Explained(db, IsPostgresUrl(db) ? ForEachPgRecord(db, filter, visit)
                                           : ForEachSqliteRecord(db, filter, visit));
}

std::string ReadRecordStats(const std::string& db, RecordStats& stats) {
    return Explained(db, IsPostgresUrl(db) ? ReadPgStats(db, stats) : ReadSqliteStats(db, stats));
}

std::string GuidOwnerCommand(const std::string& db, const std::string& guid, bool reset,
                             std::optional<GuidOwner>& owner) {
    return Explained(db, IsPostgresUrl(db) ? PgGuidOwner(db, guid, reset, owner)
                                           : SqliteGuidOwner(db, guid, reset, owner));
}

std::string ForEachGuidSummary(const std::string& db, const std::string& from,
                               const std::string& to,
                               const std::function<void(const GuidSummary&)>& visit) {
    return Explained(db, IsPostgresUrl(db) ? ForEachPgGuidSummary(db, from, to, visit)
                                           : ForEachSqliteGuidSummary(db, from, to, visit));
}

}  // namespace lxfb_server
