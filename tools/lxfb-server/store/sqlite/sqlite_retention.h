#ifndef LXFB_SERVER_SQLITE_RETENTION_H
#define LXFB_SERVER_SQLITE_RETENTION_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "store/record_store.h"
#include "store/sqlite/sqlite_handles.h"

namespace lxfb_server {

// Removes the records of days past the retention from a thread and a
// connection of its own, in small transactions, so the committer waits at
// most for one chunk. A record's day is its acceptance day; undated records
// go by the day they were received.
class SqliteRetention {
public:
    static std::unique_ptr<SqliteRetention> Start(const std::string& path,
                                                  const StoreOptions& options, std::string& error);
    ~SqliteRetention();

    // One pass now; false with `error` set.
    bool RunOnce(std::string& error);

private:
    explicit SqliteRetention(const StoreOptions& options) : options_(options) {}
    void Loop();

    const StoreOptions options_;
    std::mutex run_mutex_;  // guards db_: one pass at a time
    SqliteDb db_;
    SqliteStatement delete_chunk_;

    std::mutex mutex_;  // guards stopping_
    std::condition_variable stop_cv_;
    bool stopping_ = false;
    std::thread thread_;
};

// The oldest dated day kept and the file's bytes in use.
bool ReadSqliteStorage(sqlite3* db, StorageSnapshot& out, std::string& error);

}  // namespace lxfb_server

#endif
