#ifndef LXFB_SERVER_SQLITE_GROUP_WRITER_H
#define LXFB_SERVER_SQLITE_GROUP_WRITER_H

#include <memory>
#include <string>
#include <vector>

#include "store/group_commit_queue.h"
#include "store/group_rollup.h"
#include "store/sqlite/sqlite_handles.h"

namespace lxfb_server {

// The writing connection of the SQLite store and its prepared statements:
// writes a group of batches as one transaction (one fsync), each batch under
// its own savepoint so that a batch the database refuses is undone alone.
// Not thread-safe: the store's committer thread owns it.
class SqliteGroupWriter {
 public:
  static std::unique_ptr<SqliteGroupWriter> Open(const std::string& path,
                                                 std::string& error);

  // Sets the result of every batch of `group`.
  void Write(const std::vector<PendingBatch*>& group);

 private:
  SqliteGroupWriter() = default;

  StoreResult InsertBatch(const PendingBatch& pending);
  void AddToRollup(const PendingBatch& pending);  // once its savepoint is released
  bool WriteRollup(std::string& error, int& rc);

  SqliteDb db_;
  SqliteStatement insert_;
  SqliteStatement upsert_machine_;
  SqliteStatement upsert_module_hour_;
  GroupRollup rollup_;
  std::vector<const lxfb::upload::Record*> batch_stored_;  // newly stored, this batch
};

}  // namespace lxfb_server

#endif
