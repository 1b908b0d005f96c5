#include "store/sqlite/sqlite_record_store.h"

#include "store/record_database.h"
#include "store/sqlite/sqlite_dashboard.h"
#include "common/thread_name.h"

namespace lxfb_server {
namespace {

// One transaction is bounded so that a burst cannot build a huge one.
// One committer: nothing to spill to.
constexpr GroupCommitQueue::Limits kGroupLimits = {4096, 20000, 64u << 20, 1};

}  // namespace

SqliteRecordStore::SqliteRecordStore() : queue_(kGroupLimits) {}

std::unique_ptr<SqliteRecordStore> SqliteRecordStore::Open(const std::string& path,
                                                           std::string& error) {
  std::unique_ptr<SqliteRecordStore> store(new SqliteRecordStore());
  store->writer_ = SqliteGroupWriter::Open(path, error);
  if (!store->writer_) return nullptr;
  store->reader_ = OpenRecordDatabase(path, OpenMode::kReadOnly, error);
  if (!store->reader_) return nullptr;
  store->committer_ = std::thread([s = store.get()] {
    NameThisThread("lxfb-commit");
    std::vector<PendingBatch*> group;
    while (s->queue_.TakeGroup(group)) {
      s->writer_->Write(group);
      s->queue_.Complete(group);
    }
  });
  return store;
}

SqliteRecordStore::~SqliteRecordStore() {
  queue_.Close();
  if (committer_.joinable()) committer_.join();
}

void SqliteRecordStore::Submit(PendingBatch& pending) { queue_.Submit(pending); }

bool SqliteRecordStore::Ping(std::string& error) {
  std::lock_guard<std::mutex> lock(read_mutex_);
  const int rc =
      sqlite3_exec(reader_.get(), "SELECT 1 FROM records LIMIT 1", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return true;
  error = sqlite3_errmsg(reader_.get());
  return false;
}

bool SqliteRecordStore::Dashboard(const DashboardQuery& query, DashboardSnapshot& out,
                                  std::string& error) {
  std::lock_guard<std::mutex> lock(read_mutex_);
  return ReadDashboard(reader_.get(), query, out, error);
}

}  // namespace lxfb_server
