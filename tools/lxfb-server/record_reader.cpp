#include "record_reader.h"

#include "record_columns.h"
#include "record_database.h"

namespace lxfb_server {
namespace {

std::string SelectSql() {
  std::string sql = "SELECT guid, sequence, batch_id";
  for (const PropertyColumn& column : kPropertyColumns) {
    sql += std::string(", ") + column.name;
  }
  sql +=
      ", blob, file_name, file_content, accepted_unix_ms, client_subject,"
      " received_unix_ms FROM records ORDER BY id";
  return sql;
}

std::string Bytes(sqlite3_stmt* s, int column) {
  const void* data = sqlite3_column_blob(s, column);
  const int size = sqlite3_column_bytes(s, column);
  if (data == nullptr || size <= 0) return {};
  return std::string(static_cast<const char*>(data), static_cast<size_t>(size));
}

std::optional<std::string> OptionalBytes(sqlite3_stmt* s, int column) {
  if (sqlite3_column_type(s, column) == SQLITE_NULL) return std::nullopt;
  return Bytes(s, column);
}

StoredRecord ReadRow(sqlite3_stmt* s) {
  StoredRecord record;
  int column = 0;
  record.guid = Bytes(s, column++);
  record.sequence = static_cast<uint64_t>(sqlite3_column_int64(s, column++));
  record.batch_id = static_cast<uint64_t>(sqlite3_column_int64(s, column++));
  for (auto& property : record.properties) property = OptionalBytes(s, column++);
  record.blob = OptionalBytes(s, column++);
  record.file_name = OptionalBytes(s, column++);
  record.file_content = OptionalBytes(s, column++);
  if (sqlite3_column_type(s, column) != SQLITE_NULL) {
    record.accepted_unix_ms = sqlite3_column_int64(s, column);
  }
  ++column;
  record.client_subject = OptionalBytes(s, column++);
  record.received_unix_ms = sqlite3_column_int64(s, column);
  return record;
}

// Runs `sql`, handing each row to `row`; returns "" or the error.
std::string Query(const std::string& db_path, const std::string& sql,
                  const std::function<void(sqlite3_stmt*)>& row) {
  std::string error;
  SqliteDb db = OpenRecordDatabase(db_path, OpenMode::kReadOnly, error);
  if (!db) return error;
  SqliteStatement statement = Prepare(db.get(), sql.c_str(), error);
  if (!statement) return error;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) row(statement.get());
  if (rc != SQLITE_DONE) return sqlite3_errmsg(db.get());
  return {};
}

}  // namespace

std::string ForEachStoredRecord(const std::string& db_path,
                                const std::function<void(const StoredRecord&)>& visit) {
  return Query(db_path, SelectSql(), [&](sqlite3_stmt* s) { visit(ReadRow(s)); });
}

std::string ReadRecordStats(const std::string& db_path, RecordStats& stats) {
  const std::string totals =
      "SELECT COUNT(*), COUNT(DISTINCT guid),"
      " COALESCE(SUM(LENGTH(blob)), 0) + COALESCE(SUM(LENGTH(file_content)), 0)"
      " FROM records";
  std::string error = Query(db_path, totals, [&](sqlite3_stmt* s) {
    stats.records = static_cast<uint64_t>(sqlite3_column_int64(s, 0));
    stats.distinct_guids = static_cast<uint64_t>(sqlite3_column_int64(s, 1));
    stats.bytes = static_cast<uint64_t>(sqlite3_column_int64(s, 2));
  });
  if (!error.empty()) return error;
  const std::string modules =
      "SELECT module_id, COUNT(*) FROM records GROUP BY module_id ORDER BY module_id";
  return Query(db_path, modules, [&](sqlite3_stmt* s) {
    stats.per_module.emplace_back(OptionalBytes(s, 0),
                                  static_cast<uint64_t>(sqlite3_column_int64(s, 1)));
  });
}

}  // namespace lxfb_server
