#include "store/sqlite/sqlite_checkpointer.h"

#include <cstdio>

#include "common/thread_name.h"
#include "store/record_database.h"

namespace lxfb_server {
namespace {

// A pass is due once the WAL holds this much not yet copied back. Passes
// copy a page rewritten by many commits (the last leaf of the table and of
// each index) once each, so they are kept few.
constexpr int64_t kDueBytes = 16 << 20;
// Beyond this the committer checkpoints itself, what SQLite does by default:
// only it can finish a pass while nothing is appended, which lets the WAL
// start over. The passes before leave it little to copy.
constexpr int64_t kBackstopBytes = 64 << 20;

int PageSize(sqlite3* db) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &raw, nullptr) != SQLITE_OK) return 4096;
    SqliteStatement statement(raw);
    const int size = sqlite3_step(raw) == SQLITE_ROW ? sqlite3_column_int(raw, 0) : 0;
    return size > 0 ? size : 4096;
}

}  // namespace

std::unique_ptr<SqliteCheckpointer> SqliteCheckpointer::Start(const std::string& path,
                                                              std::string& error) {
    std::unique_ptr<SqliteCheckpointer> checkpointer(new SqliteCheckpointer());
    checkpointer->db_ = OpenRecordDatabase(path, OpenMode::kReadWrite, error);
    if (!checkpointer->db_) return nullptr;
    // This connection writes nothing, so it never checkpoints on its own.
    sqlite3_wal_autocheckpoint(checkpointer->db_.get(), 0);
    checkpointer->thread_ = std::thread([c = checkpointer.get()] { c->Loop(); });
    return checkpointer;
}

SqliteCheckpointer::~SqliteCheckpointer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SqliteCheckpointer::Watch(sqlite3* writer) {
    const int64_t page_size = PageSize(writer);
    due_pages_ = static_cast<int>(kDueBytes / page_size);
    backstop_pages_ = static_cast<int>(kBackstopBytes / page_size);
    // Replaces the writer's automatic checkpoints, which SQLite runs from
    // this same hook.
    sqlite3_wal_hook(writer, &SqliteCheckpointer::OnCommit, this);
}

int SqliteCheckpointer::OnCommit(void* self, sqlite3* db, const char* name, int wal_pages) {
    auto* checkpointer = static_cast<SqliteCheckpointer*>(self);
    int copied = checkpointer->copied_frames_.load(std::memory_order_relaxed);
    if (wal_pages < copied) copied = 0;  // the WAL started over since
    if (wal_pages >= checkpointer->backstop_pages_) {
        int frames = 0;
        int backfilled = 0;
        if (sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, &frames, &backfilled) ==
            SQLITE_OK) {
            checkpointer->copied_frames_.store(backfilled, std::memory_order_relaxed);
        }
    } else if (wal_pages - copied >= checkpointer->due_pages_) {
        {
            std::lock_guard<std::mutex> lock(checkpointer->mutex_);
            if (checkpointer->due_ || checkpointer->running_) return SQLITE_OK;
            checkpointer->due_ = true;
        }
        checkpointer->cv_.notify_one();
    }
    return SQLITE_OK;
}

bool SqliteCheckpointer::WaitForPasses(uint64_t passes, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return passes_ >= passes; });
}

void SqliteCheckpointer::Loop() {
    NameThisThread("lxfb-checkpoint");
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [this] { return due_ || stopping_; });
            if (stopping_) return;
            due_ = false;
            running_ = true;
        }
        // What the writer commits during the pass is left for a later one.
        int frames = 0;
        int backfilled = 0;
        const int rc = sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                                 &frames, &backfilled);
        if (rc == SQLITE_OK) {
            copied_frames_.store(backfilled, std::memory_order_relaxed);
        } else if (rc != SQLITE_BUSY) {
            std::fprintf(stderr, "lxfb-server: checkpoint of the WAL failed: %s\n",
                         sqlite3_errmsg(db_.get()));
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            running_ = false;
            ++passes_;
        }
        cv_.notify_all();
    }
}

}  // namespace lxfb_server
