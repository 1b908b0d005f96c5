#ifndef LXFB_SERVER_SQLITE_RECORD_STORE_H
#define LXFB_SERVER_SQLITE_RECORD_STORE_H

#include <memory>
#include <mutex>
#include <string>

#include "store/group_committer.h"
#include "store/record_store.h"
#include "store/sqlite/sqlite_handles.h"

namespace lxfb_server {

class SqliteCheckpointer;
class SqliteRetention;

// The embedded store: one SQLite file in WAL mode. One committer thread owns
// the writing connection and commits whatever batches have queued up while it
// was busy as one transaction.
class SqliteRecordStore : public RecordStore {
public:
    static std::unique_ptr<SqliteRecordStore> Open(const std::string& path,
                                                   const StoreOptions& options, std::string& error);
    ~SqliteRecordStore() override;

    void Submit(PendingBatch& pending) override;
    bool Ping(std::string& error) override;
    bool Dashboard(const DashboardQuery& query, DashboardSnapshot& out,
                   std::string& error) override;
    bool Storage(StorageSnapshot& out, std::string& error) override;
    bool Maintain(std::string& error) override;

private:
    SqliteRecordStore() = default;

    // Watches the committer's writing connection, so it outlives it.
    std::unique_ptr<SqliteCheckpointer> checkpointer_;
    std::unique_ptr<GroupCommitter> committer_;
    std::unique_ptr<SqliteRetention> retention_;  // with --retention-days only

    // WAL lets the status page read while a group is being written.
    std::mutex read_mutex_;  // guards reader_
    SqliteDb reader_;
};

}  // namespace lxfb_server

#endif
