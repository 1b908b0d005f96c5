#ifndef LXFB_SERVER_PG_RECORD_STORE_H
#define LXFB_SERVER_PG_RECORD_STORE_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/group_commit_queue.h"
#include "store/postgres/pg_group_writer.h"
#include "store/postgres/pg_handles.h"
#include "store/record_store.h"

namespace lxfb_server {

// The shared store of a fleet of receivers: a PostgreSQL database reached
// through a small pool of connections, one committer thread each. Every
// committer takes what has queued up while it was busy and commits it as one
// transaction. A lost connection is made again with a growing pause; while
// no connection is up, Store answers kBusy at once and Ping fails.
class PgRecordStore : public RecordStore {
 public:
  static std::unique_ptr<PgRecordStore> Open(const std::string& url, int connections,
                                             std::string& error);
  ~PgRecordStore() override;

  void Submit(PendingBatch& pending) override;
  bool Ping(std::string& error) override;
  bool Dashboard(const DashboardQuery& query, DashboardSnapshot& out,
                 std::string& error) override;

 private:
  explicit PgRecordStore(std::string url);

  void CommitLoop(size_t index);
  // Records whether writer `index` has a connection; the queue refuses work
  // while none has.
  void SetWriterUp(size_t index, bool up, const std::string& error);
  // Sleeps for `pause` unless the store is closing; false when it is.
  bool PauseUnlessClosing(std::chrono::milliseconds pause);
  bool ReconnectReaderLocked(std::string& error);

  const std::string url_;
  GroupCommitQueue queue_;
  std::vector<std::unique_ptr<PgGroupWriter>> writers_;  // writers_[i]: thread i only
  std::vector<std::thread> committers_;

  std::mutex state_mutex_;  // guards writer_up_, writers_up_, last_error_, closing_
  std::condition_variable closing_cv_;
  std::vector<bool> writer_up_;
  size_t writers_up_ = 0;
  std::string last_error_;
  bool closing_ = false;

  std::mutex read_mutex_;  // guards reader_ (health checks, status page)
  PgConnection reader_;
};

}  // namespace lxfb_server

#endif
