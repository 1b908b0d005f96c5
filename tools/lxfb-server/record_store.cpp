#include "record_store.h"

#include "pg_connection.h"
#include "pg_record_store.h"
#include "sqlite_record_store.h"

namespace lxfb_server {

// Only the start of the string counts, and case matters; anything else is taken as an SQLite path.
bool IsPostgresUrl(const std::string& db) {
  return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

std::string PrintableDbName(const std::string& db) {
  return IsPostgresUrl(db) ? RedactPgUrl(db) : db;
}

std::unique_ptr<RecordStore> OpenRecordStore(const std::string& db, std::string& error) {
  return OpenRecordStore(db, StoreOptions(), error);
}

std::unique_ptr<RecordStore> OpenRecordStore(const std::string& db,
                                             const StoreOptions& options, std::string& error) {
  if (IsPostgresUrl(db)) return PgRecordStore::Open(db, options.database_connections, error);
  return SqliteRecordStore::Open(db, error);
}

}  // namespace lxfb_server
