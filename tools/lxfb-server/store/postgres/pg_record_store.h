#ifndef LXFB_SERVER_PG_RECORD_STORE_H
#define LXFB_SERVER_PG_RECORD_STORE_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/group_commit_queue.h"
#include "store/postgres/pg_group_writer.h"
#include "store/postgres/pg_handles.h"
#include "store/record_store.h"
#include "store/store_metrics.h"

namespace lxfb_server {

// The shared store of a fleet of receivers: a PostgreSQL database reached
// through a small pool of connections, one committer thread each. Every
// committer takes what has queued up while it was busy and commits it as one
// transaction. A lost connection is made again with a growing pause; while
// no connection is up, Store answers kBusy at once and Ping fails. The
// database need not answer when the store opens: it starts refusing work,
// and creates or upgrades the schema once the database is reached.
class PgRecordStore : public RecordStore {
 public:
  // Null with `error` set only when the database answers and refuses the
  // schema (one newer than this build's, or a failed migration).
  static std::unique_ptr<PgRecordStore> Open(const std::string& url, const StoreOptions& options,
                                             std::string& error);
  ~PgRecordStore() override;

  void Submit(PendingBatch& pending) override;
  bool Ping(std::string& error) override;
  bool Dashboard(const DashboardQuery& query, DashboardSnapshot& out,
                 std::string& error) override;
  const prometheus::Collectable* metrics() const override { return &metrics_.collectable(); }

 private:
  PgRecordStore(std::string url, const StoreOptions& options, size_t connections);

  void CommitLoop(size_t index);
  // Connects writer `index`, first making sure the schema is there; false
  // with `error` set.
  bool ConnectWriter(size_t index, std::string& error);
  // Creates or upgrades the schema once per store; false with `error` set.
  bool EnsureSchema(std::string& error);
  // Records whether writer `index` has a connection; the queue refuses work
  // while none has. A connection made after the database was found
  // unreachable logs its return.
  void SetWriterUp(size_t index, bool up, const std::string& error);
  // A connection attempt failed: the database is logged lost, once.
  void NoteUnreachable(const std::string& error);
  // Answers every queued batch busy while no connection is up.
  void RefuseQueuedWhileDown(const std::string& error);
  // Sleeps for `pause` unless the store is closing; false when it is.
  bool PauseUnlessClosing(std::chrono::milliseconds pause);
  bool ReconnectReaderLocked(std::string& error);
  void Log(const std::string& message) const;

  const std::string url_;
  const std::function<void(const std::string&)> log_event_;
  StoreMetrics metrics_;
  GroupCommitQueue queue_;
  std::vector<std::unique_ptr<PgGroupWriter>> writers_;  // writers_[i]: thread i only
  std::vector<std::thread> committers_;

  std::mutex state_mutex_;  // guards everything up to read_mutex_
  std::condition_variable closing_cv_;
  std::vector<bool> writer_up_;
  std::vector<bool> writer_was_up_;  // had a connection before: the next is a reconnect
  size_t writers_up_ = 0;
  std::string last_error_;
  bool closing_ = false;
  bool database_lost_logged_ = false;  // since lost_at_, until a connection is made
  std::chrono::steady_clock::time_point lost_at_{};

  std::mutex schema_mutex_;  // guards schema_ready_; held while migrating
  bool schema_ready_ = false;

  std::mutex read_mutex_;  // guards reader_ (health checks, status page)
  PgConnection reader_;
};

}  // namespace lxfb_server

#endif
