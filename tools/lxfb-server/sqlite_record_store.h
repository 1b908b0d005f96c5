#ifndef LXFB_SERVER_SQLITE_RECORD_STORE_H
#define LXFB_SERVER_SQLITE_RECORD_STORE_H

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "group_commit_queue.h"
#include "group_rollup.h"
#include "record_store.h"
#include "sqlite_handles.h"

namespace lxfb_server {

// The embedded store: one SQLite file in WAL mode. One committer thread owns
// the writing connection and commits whatever batches have queued up as one
// transaction, each batch under its own savepoint.
class SqliteRecordStore : public RecordStore {
 public:
  static std::unique_ptr<SqliteRecordStore> Open(const std::string& path,
                                                 std::string& error);
  ~SqliteRecordStore() override;

  StoreResult Store(const lxfb::upload::Batch& batch, const std::string& client_subject,
                    int64_t received_unix_ms) override;
  bool Ping(std::string& error) override;
  bool Dashboard(const DashboardQuery& query, DashboardSnapshot& out,
                 std::string& error) override;

 private:
  SqliteRecordStore();

  void CommitLoop();
  void CommitGroup(const std::vector<PendingBatch*>& group);
  StoreResult InsertBatch(const PendingBatch& pending);
  void AddToRollup(const PendingBatch& pending);  // once its savepoint is released
  bool WriteRollup(std::string& error, int& rc);

  GroupCommitQueue queue_;

  // Used by the committer thread only.
  SqliteDb db_;
  SqliteStatement insert_;
  SqliteStatement upsert_machine_;
  SqliteStatement upsert_module_hour_;
  GroupRollup rollup_;
  std::vector<const lxfb::upload::Record*> batch_stored_;  // newly stored, this batch
  std::thread committer_;

  // WAL lets the status page read while a group is being written.
  std::mutex read_mutex_;  // guards reader_
  SqliteDb reader_;
};

}  // namespace lxfb_server

#endif
