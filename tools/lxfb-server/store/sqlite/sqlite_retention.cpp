#include "store/sqlite/sqlite_retention.h"

#include <cstdio>

#include "common/thread_name.h"
#include "store/record_database.h"

namespace lxfb_server {
namespace {

// Rows per transaction: a few milliseconds of the write lock.
constexpr int kChunkRows = 2000;
constexpr std::chrono::hours kPassInterval{1};

// ?1: the first day kept; ?2: the first receiving time kept (undated rows).
const char kDeleteChunkSql[] =
    "DELETE FROM records WHERE id IN (SELECT id FROM records"
    " WHERE day BETWEEN 1 AND ?1 - 1 UNION ALL"
    " SELECT id FROM records WHERE day = 0 AND received_unix_ms < ?2 LIMIT ?3)";

bool Int64Of(sqlite3* db, const char* sql, int64_t& value, bool& is_null, std::string& error) {
    SqliteStatement statement = Prepare(db, sql, error);
    if (!statement) return false;
    if (sqlite3_step(statement.get()) != SQLITE_ROW) {
        error = sqlite3_errmsg(db);
        return false;
    }
    is_null = sqlite3_column_type(statement.get(), 0) == SQLITE_NULL;
    value = sqlite3_column_int64(statement.get(), 0);
    return true;
}

}  // namespace

std::unique_ptr<SqliteRetention> SqliteRetention::Start(const std::string& path,
                                                        const StoreOptions& options,
                                                        std::string& error) {
    std::unique_ptr<SqliteRetention> retention(new SqliteRetention(options));
    retention->db_ = OpenRecordDatabase(path, OpenMode::kReadWrite, error);
    if (!retention->db_) return nullptr;
    retention->delete_chunk_ = Prepare(retention->db_.get(), kDeleteChunkSql, error);
    if (!retention->delete_chunk_) return nullptr;
    retention->thread_ = std::thread([r = retention.get()] { r->Loop(); });
    return retention;
}

SqliteRetention::~SqliteRetention() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stop_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SqliteRetention::Loop() {
    NameThisThread("lxfb-retention");
    for (;;) {
        std::string error;
        if (!RunOnce(error)) {
            std::fprintf(stderr, "lxfb-server: removing records past the retention failed: %s\n",
                         error.c_str());
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (stop_cv_.wait_for(lock, kPassInterval, [this] { return stopping_; })) return;
    }
}

bool SqliteRetention::RunOnce(std::string& error) {
    std::lock_guard<std::mutex> lock(run_mutex_);
    const int32_t first_kept = DayOf(StoreClockNow(options_)) - (options_.retention_days - 1);
    sqlite3_stmt* chunk = delete_chunk_.get();
    for (;;) {
        {
            std::lock_guard<std::mutex> stop(mutex_);
            if (stopping_) return true;
        }
        sqlite3_bind_int(chunk, 1, first_kept);
        sqlite3_bind_int64(chunk, 2, static_cast<int64_t>(first_kept) * 86400000);
        sqlite3_bind_int(chunk, 3, kChunkRows);
        const int rc = sqlite3_step(chunk);
        sqlite3_reset(chunk);
        if (rc != SQLITE_DONE) {
            error = sqlite3_errmsg(db_.get());
            return false;
        }
        if (sqlite3_changes(db_.get()) < kChunkRows) return true;
    }
}

bool ReadSqliteStorage(sqlite3* db, StorageSnapshot& out, std::string& error) {
    out = StorageSnapshot();
    int64_t oldest = 0;
    int64_t pages = 0;
    int64_t free_pages = 0;
    int64_t page_size = 0;
    bool is_null = false;
    bool ignored = false;
    if (!Int64Of(db, "SELECT min(day) FROM records WHERE day > 0", oldest, is_null, error) ||
        !Int64Of(db, "PRAGMA page_count", pages, ignored, error) ||
        !Int64Of(db, "PRAGMA freelist_count", free_pages, ignored, error) ||
        !Int64Of(db, "PRAGMA page_size", page_size, ignored, error)) {
        return false;
    }
    if (!is_null) out.oldest_day = static_cast<int32_t>(oldest);
    out.bytes = static_cast<uint64_t>((pages - free_pages) * page_size);
    return true;
}

}  // namespace lxfb_server
