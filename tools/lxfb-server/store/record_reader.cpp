#include "store/record_reader.h"

#include "store/record_columns.h"
#include "store/record_store.h"

namespace lxfb_server {

std::string SelectRecordsSql() {
  std::string sql = "SELECT guid, stream_id, sequence, batch_id";
  for (const PropertyColumn& column : kPropertyColumns) {
    sql += std::string(", ") + column.name;
  }
  return sql +
         ", blob, file_name, file_content, accepted_unix_ms, client_subject,"
         " received_unix_ms FROM records";
}

std::string ForEachStoredRecord(const std::string& db, const RecordFilter& filter,
                                const std::function<void(const StoredRecord&)>& visit) {
  return IsPostgresUrl(db) ? ForEachPgRecord(db, filter, visit)
                           : ForEachSqliteRecord(db, filter, visit);
}

std::string ReadRecordStats(const std::string& db, RecordStats& stats) {
  return IsPostgresUrl(db) ? ReadPgStats(db, stats) : ReadSqliteStats(db, stats);
}

std::string GuidOwnerCommand(const std::string& db, const std::string& guid, bool reset,
                             std::optional<GuidOwner>& owner) {
  return IsPostgresUrl(db) ? PgGuidOwner(db, guid, reset, owner)
                           : SqliteGuidOwner(db, guid, reset, owner);
}

std::string ForEachGuidSummary(const std::string& db, const std::string& from,
                               const std::string& to,
                               const std::function<void(const GuidSummary&)>& visit) {
  return IsPostgresUrl(db) ? ForEachPgGuidSummary(db, from, to, visit)
                           : ForEachSqliteGuidSummary(db, from, to, visit);
}

}  // namespace lxfb_server
