#ifndef LXFB_SERVER_PG_GROUP_WRITER_H
#define LXFB_SERVER_PG_GROUP_WRITER_H

#include <string>
#include <vector>

#include "store/group_commit_queue.h"
#include "store/group_rollup.h"
#include "store/postgres/pg_handles.h"
#include "store/postgres/pg_params.h"

namespace lxfb_server {

// One connection of the PostgreSQL store's pool and the thread's buffers:
// writes a group of batches as one transaction, sent in one round trip
// (libpq's pipeline mode): BEGIN, one prepared bulk INSERT of every record
// of the group, COMMIT. When that statement fails, the group is tried again
// with one INSERT per batch, so that a batch the database refuses fails
// alone. Not thread-safe: each committer thread has its own.
class PgGroupWriter {
 public:
  explicit PgGroupWriter(std::string url) : url_(std::move(url)) {}

  bool connected() const { return connection_ != nullptr; }
  // Connects, prepares the statement and enters pipeline mode.
  bool Connect(std::string& error);
  // False when the server has closed the connection meanwhile (it restarted)
  // or is closing it: the connection is dropped, so no group is lost to it.
  bool CheckAlive();

  // Sets the result of every batch of `group`. A batch the database refuses
  // fails alone; on a lost connection every batch is answered kBusy (its
  // COMMIT outcome may be unknown) and the connection is dropped.
  void Write(const std::vector<PendingBatch*>& group);

 private:
  enum class Attempt { kCommitted, kSplit, kBatchRefused, kRetry, kFailedAll };
  Attempt TryOnce(const std::vector<PendingBatch*>& batches, bool as_one_statement,
                  size_t& refused, StoreResult& failure);
  bool SendInsert(const PendingBatch& pending);
  bool SendGroupInsert(const std::vector<PendingBatch*>& batches);
  // The record columns from schema_id to accepted_unix_ms, as arrays.
  void AddRecordArrays(const std::vector<const PendingBatch*>& batches);
  bool CountStoredInGroup(const PGresult* result, const std::vector<PendingBatch*>& batches);
  void Drop();

  const std::string url_;
  PgConnection connection_;
  PgParams params_;
  GroupRollup machines_;          // each machine of the group once
  std::vector<uint32_t> stored_;  // per batch of the attempt
};

}  // namespace lxfb_server

#endif
