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
// GroupCommitter). The database need not answer when the store opens: it
// starts refusing work, and creates or upgrades the schema once the
// database is reached. A thread of its own makes partitions ahead and
// applies the retention, on a connection of its own.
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
    bool Storage(StorageSnapshot& out, std::string& error) override;
    bool Maintain(std::string& error) override;
    const prometheus::Collectable* metrics() const override {
        return &committer_->metrics().collectable();
    }

private:
    PgRecordStore(std::string url, const StoreOptions& options);

    // Creates or upgrades the schema and makes today's partitions, once per
    // store; false with `error` set.
    bool EnsureSchema(std::string& error);
    bool MigrateLocked(PGconn* connection, std::string& error);
    bool ReconnectReaderLocked(std::string& error);
    bool ReaderLocked(std::string& error);  // a usable reader_, reconnected if need be
    void MaintenanceLoop();

    const std::string url_;
    const StoreOptions options_;
    std::unique_ptr<GroupCommitter> committer_;

    std::mutex schema_mutex_;  // guards schema_ready_; held while migrating
    bool schema_ready_ = false;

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
