#ifndef LXFB_SERVER_PG_RECORD_STORE_H
#define LXFB_SERVER_PG_RECORD_STORE_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "store/group_committer.h"
#include "store/postgres/pg_handles.h"
#include "store/record_store.h"

namespace lxfb_server {

// The shared store of a fleet of receivers: a PostgreSQL database reached
// through a small pool of connections, one committer thread each (see
// GroupCommitter). A thread of its own makes partitions ahead and applies
// the retention, on a connection of its own.
class PgRecordStore : public RecordStore {
 public:
  static std::unique_ptr<PgRecordStore> Open(const std::string& url,
                                             const StoreOptions& options, std::string& error);
  ~PgRecordStore() override;

  void Submit(PendingBatch& pending) override;
  bool Ping(std::string& error) override;
  bool Dashboard(const DashboardQuery& query, DashboardSnapshot& out,
                 std::string& error) override;
  bool Storage(StorageSnapshot& out, std::string& error) override;
  bool Maintain(std::string& error) override;

 private:
  PgRecordStore(std::string url, const StoreOptions& options);

  bool ReconnectReaderLocked(std::string& error);
  bool ReaderLocked(std::string& error);  // a usable reader_, reconnected if need be
  void MaintenanceLoop();

  const std::string url_;
  const StoreOptions options_;
  std::unique_ptr<GroupCommitter> committer_;

  std::mutex read_mutex_;  // guards reader_ (health checks, status page)
  PgConnection reader_;

  std::mutex maintain_mutex_;  // one maintenance pass at a time
  std::mutex stop_mutex_;      // guards stopping_
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::thread maintenance_;
};

}  // namespace lxfb_server

#endif
