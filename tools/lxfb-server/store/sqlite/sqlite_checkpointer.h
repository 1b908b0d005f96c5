#ifndef LXFB_SERVER_SQLITE_CHECKPOINTER_H
#define LXFB_SERVER_SQLITE_CHECKPOINTER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "store/sqlite/sqlite_handles.h"

namespace lxfb_server {

// Copies the WAL back into the database file from a thread and a connection
// of its own, so that the committer does not stop for it: a checkpoint of a
// full WAL took as long as three group commits, and every answer queued
// behind it waited. A passive checkpoint takes no write lock; the committer
// goes on appending meanwhile. At the size where SQLite would checkpoint on
// the committer's thread, the committer still does, but finds most of the
// WAL copied already; that pass ends with nothing appended, so the WAL
// starts over.
class SqliteCheckpointer {
public:
    static std::unique_ptr<SqliteCheckpointer> Start(const std::string& path, std::string& error);
    // Closes its connection; when it is the file's last, SQLite checkpoints
    // what is left and removes the WAL.
    ~SqliteCheckpointer();
    SqliteCheckpointer(const SqliteCheckpointer&) = delete;
    SqliteCheckpointer& operator=(const SqliteCheckpointer&) = delete;

    // Takes over the checkpoints of the writing connection `writer`, which
    // must be closed before this object is destroyed.
    void Watch(sqlite3* writer);

    // Waits until `passes` passes have ended; false at the timeout.
    bool WaitForPasses(uint64_t passes, std::chrono::milliseconds timeout);

private:
    SqliteCheckpointer() = default;
    static int OnCommit(void* self, sqlite3* db, const char* name, int wal_pages);
    void Loop();

    SqliteDb db_;  // used by the thread alone
    // Set by Watch before the writer commits, read by its thread alone.
    int due_pages_ = 0;
    int backstop_pages_ = 0;

    // WAL frames the last pass found copied back; written by whoever
    // checkpointed, read by the writer's thread.
    std::atomic<int> copied_frames_{0};

    std::mutex mutex_;  // guards due_, running_, stopping_ and passes_
    std::condition_variable cv_;
    bool due_ = false;
    bool running_ = false;
    bool stopping_ = false;
    uint64_t passes_ = 0;
    std::thread thread_;
};

}  // namespace lxfb_server

#endif
