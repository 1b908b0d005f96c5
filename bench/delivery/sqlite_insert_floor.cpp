// The floor of BM_EndToEnd: the rows the server stores for that run, put
// into the same table of a fresh database (same schema, WAL,
// synchronous=FULL) by one prepared INSERT, one transaction per group of the
// size the engine's requests bring (records_per_request of BM_EndToEnd), on
// one thread, with nothing else: no TLS, HTTP, decoding, owner check or
// status counts.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "TempDir.h"
#include "store/record_columns.h"
#include "store/record_database.h"

namespace {

constexpr size_t kBytes = 1024;

// Unset, non-numeric, zero and negative values all fall back to 50000, the same default as
// BM_EndToEnd, so both runs store equally many rows.
long recordsFromEnvironment() {
    const char* text = std::getenv("LXFB_BENCH_E2E_RECORDS");
    const long value = text != nullptr ? std::atol(text) : 0;
    return value > 0 ? value : 50000;
}

// Counts the calling thread alone, which is enough here because every insert runs on the
// benchmark's own thread.
double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Builds the statement with five leading columns, the property columns and six trailing ones, and
// one placeholder for each. bindRow fills them purely by position, so a change of order or number
// here must be made there too.
std::string insertSql() {
    std::string sql = "INSERT INTO records (guid, stream_id, sequence, day, batch_id";
    std::string values = "?, ?, ?, ?, ?";
    for (const auto& column : lxfb_server::kPropertyColumns) {
        sql += std::string(", ") + column.name;
        values += ", ?";
    }
    return sql +
           ", blob, file_name, file_content, accepted_unix_ms, client_subject, received_unix_ms)"
           " VALUES (" +
           values + ", ?, ?, ?, ?, ?, ?)";
}

// Values of the length the engine sends for the rig's records.
const char* const kProperties[] = {"feedback", "lxfeedback", "1.4.2", "1033", "mac",
                                   "Linux",    "6.1",        "bench", "1.0"};

// Binds one row in the order of insertSql: 5 values, 9 properties and 6 more, 20 in all.
// SQLITE_STATIC makes SQLite keep the pointers without copying, so blob and file must stay
// unchanged until the row has been stepped.
void bindRow(sqlite3_stmt* s, uint64_t sequence, int64_t nowMs, const std::string& blob,
             const std::string* file) {
    // Static, so that the bound pointers remain valid after this function returns and the
    // statement is stepped.
    static const std::string guid = "5bffb777-772f-4061-aee6-3a47479917dd";
    static const std::string subject = "O=LxFeedBack Development,CN=demo-client";
    int i = 1;
    sqlite3_bind_text(s, i++, guid.data(), static_cast<int>(guid.size()), SQLITE_STATIC);
    sqlite3_bind_int64(s, i++, 1);
    sqlite3_bind_int64(s, i++, static_cast<int64_t>(sequence));
    // Whole days since 1970: 1,700,000,000,000 ms gives day 19675.
    sqlite3_bind_int(s, i++, static_cast<int>(nowMs / 86400000));
    // Ten consecutive rows share a batch number: sequences 0 to 9 get 0, and 10 to 19 get 1.
    sqlite3_bind_int64(s, i++, static_cast<int64_t>(sequence / 10));
    for (const char* text : kProperties) sqlite3_bind_text(s, i++, text, -1, SQLITE_STATIC);
    sqlite3_bind_blob(s, i++, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
    if (file != nullptr) {
        sqlite3_bind_text(s, i++, "attachment.log", -1, SQLITE_STATIC);
        sqlite3_bind_blob(s, i++, file->data(), static_cast<int>(file->size()), SQLITE_STATIC);
    } else {
        // Both file columns still take their turn, as NULL; skipping them would shift the values
        // that follow into the wrong columns.
        sqlite3_bind_null(s, i++);
        sqlite3_bind_null(s, i++);
    }
    sqlite3_bind_int64(s, i++, nowMs);
    sqlite3_bind_text(s, i++, subject.data(), static_cast<int>(subject.size()), SQLITE_STATIC);
    sqlite3_bind_int64(s, i++, nowMs);
}

// Arguments: attached file or not, and records per transaction.
void BM_FloorSqliteInsert(benchmark::State& state) {
    const size_t records = static_cast<size_t>(recordsFromEnvironment());
    const bool attachFile = state.range(0) != 0;
    const size_t group = static_cast<size_t>(state.range(1));
    // The same formula and length as the blob in DeliveryRig::record, and below it the same
    // attachment text, so the rows carry the same payload as the end-to-end run.
    std::string blob(kBytes, '\0');
    for (size_t i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    std::string file;
    for (int i = 0; file.size() < kBytes; ++i)
        file += "attached log line " + std::to_string(i) + "\n";
    file.resize(kBytes);
    for (auto _ : state) {
        // A fresh directory for each iteration. Locals are destroyed in reverse order, so the
        // statement goes first, then the database, and the directory last.
        lxtest::TempDir dir("lxfb-bench-floor");
        std::string error;
        lxfb_server::SqliteDb db = lxfb_server::OpenRecordDatabase(
            dir.file("records.sqlite"), lxfb_server::OpenMode::kReadWrite, error);
        // Prepare is skipped when opening failed, which leaves the message from opening in error
        // for the report below.
        lxfb_server::SqliteStatement insert =
            db ? lxfb_server::Prepare(db.get(), insertSql().c_str(), error) : nullptr;
        if (!insert) {
            state.SkipWithError(error.c_str());
            return;
        }
        // Taken once for all rows, so reading the clock is not part of the measured cost.
        const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
        const double cpuBefore = threadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        bool ok = true;
        // Each pass is one transaction. With 50000 records and groups of 890, 56 full groups hold
        // 49840 rows and a 57th takes the remaining 160; with groups of 480 there are 105
        // transactions.
        for (size_t done = 0; done < records && ok;) {
            // IMMEDIATE takes the write lock at once instead of at the first INSERT.
            ok = sqlite3_exec(db.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
            for (size_t n = 0; n < group && done < records && ok; ++n, ++done) {
                bindRow(insert.get(), done, nowMs, blob, attachFile ? &file : nullptr);
                ok = sqlite3_step(insert.get()) == SQLITE_DONE;
                // A stepped statement must be reset before values can be bound to it again. The
                // step's result is already held in ok.
                sqlite3_reset(insert.get());
            }
            // Commits only if every row of the group went in; a failure leaves ok false, which
            // ends the outer loop as well.
            ok = ok && sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = threadCpuSeconds() - cpuBefore;
        if (!ok) {
            state.SkipWithError(sqlite3_errmsg(db.get()));
            return;
        }
        // Covers the transactions alone, from the first BEGIN to the last COMMIT; opening the
        // database and preparing the statement came before the clock started.
        state.SetIterationTime(seconds);
        state.counters["records"] = static_cast<double>(records);
        state.counters["records_per_s"] = static_cast<double>(records) / seconds;
        state.counters["cpu_us_per_record"] = cpu * 1e6 / static_cast<double>(records);
    }
}
// The group sizes are those the engine's requests of at most 1 MiB of
// records bring with these records.
BENCHMARK(BM_FloorSqliteInsert)
    ->ArgNames({"file", "group"})
    ->Args({0, 890})
    ->Args({1, 480})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
