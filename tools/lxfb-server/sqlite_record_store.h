#ifndef LXFB_SERVER_SQLITE_RECORD_STORE_H
#define LXFB_SERVER_SQLITE_RECORD_STORE_H

#include <memory>
#include <mutex>
#include <string>

#include "record_store.h"
#include "sqlite_handles.h"

namespace lxfb_server {

// The embedded store: one SQLite file in WAL mode, one transaction per batch.
class SqliteRecordStore : public RecordStore {
 public:
  static std::unique_ptr<SqliteRecordStore> Open(const std::string& path,
                                                 std::string& error);

  StoreResult Store(const lxfb::upload::Batch& batch, const std::string& client_subject,
                    int64_t received_unix_ms) override;
  bool Ping(std::string& error) override;
  bool Dashboard(const DashboardQuery& query, DashboardSnapshot& out,
                 std::string& error) override;

 private:
  SqliteRecordStore() = default;

  StoreResult InsertAll(const lxfb::upload::Batch& batch,
                        const std::string& client_subject, int64_t received_unix_ms);

  std::mutex write_mutex_;  // guards db_ and insert_: one writer transaction at a time
  SqliteDb db_;
  SqliteStatement insert_;

  // WAL lets the status page read while a batch is being written.
  std::mutex read_mutex_;  // guards reader_
  SqliteDb reader_;
};

}  // namespace lxfb_server

#endif
