#include "record_store.h"

#include "sqlite_record_store.h"

namespace lxfb_server {
namespace {

bool IsPostgresUrl(const std::string& db) {
  return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

}  // namespace

std::unique_ptr<RecordStore> OpenRecordStore(const std::string& db, std::string& error) {
  if (IsPostgresUrl(db)) {
    error = "this build has no PostgreSQL store";
    return nullptr;
  }
  return SqliteRecordStore::Open(db, error);
}

}  // namespace lxfb_server
