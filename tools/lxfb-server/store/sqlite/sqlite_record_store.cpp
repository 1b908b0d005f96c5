#include "store/sqlite/sqlite_record_store.h"

#include "store/record_database.h"
#include "store/sqlite/sqlite_checkpointer.h"
#include "store/sqlite/sqlite_dashboard.h"
#include "store/sqlite/sqlite_group_writer.h"
#include "store/sqlite/sqlite_retention.h"

namespace lxfb_server {
namespace {

// One transaction is bounded so that a burst cannot build a huge one.
// One committer: nothing to spill to.
constexpr GroupCommitQueue::Limits kGroupLimits = {4096, 20000, 64u << 20, 1};

}  // namespace

std::unique_ptr<SqliteRecordStore> SqliteRecordStore::Open(const std::string& path,
                                                           const StoreOptions& options,
                                                           std::string& error) {
    std::unique_ptr<SqliteRecordStore> store(new SqliteRecordStore());
    std::vector<std::unique_ptr<GroupWriter>> writers;
    std::unique_ptr<SqliteGroupWriter> writer = SqliteGroupWriter::Open(path, error);
    if (!writer) return nullptr;
    store->checkpointer_ = SqliteCheckpointer::Start(path, error);
    if (!store->checkpointer_) return nullptr;
    store->checkpointer_->Watch(writer->connection());
    writers.push_back(std::move(writer));
    store->reader_ = OpenRecordDatabase(path, OpenMode::kReadOnly, error);
    if (!store->reader_) return nullptr;
    if (options.retention_days > 0) {
        store->retention_ = SqliteRetention::Start(path, options, error);
        if (!store->retention_) return nullptr;
    }
    store->committer_ = std::make_unique<GroupCommitter>(kGroupLimits, std::move(writers),
                                                         "lxfb-commit", options.log_event);
    store->committer_->Start(true);
    return store;
}

SqliteRecordStore::~SqliteRecordStore() {
    retention_.reset();
    committer_.reset();
    checkpointer_.reset();
}

void SqliteRecordStore::Submit(PendingBatch& pending) { committer_->Submit(pending); }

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
    committer_->WaitForRollups(kRollupWait);
    std::lock_guard<std::mutex> lock(read_mutex_);
    return ReadDashboard(reader_.get(), query, out, error);
}

bool SqliteRecordStore::Storage(StorageSnapshot& out, std::string& error) {
    std::lock_guard<std::mutex> lock(read_mutex_);
    return ReadSqliteStorage(reader_.get(), out, error);
}

bool SqliteRecordStore::Maintain(std::string& error) {
    return !retention_ || retention_->RunOnce(error);
}

}  // namespace lxfb_server
