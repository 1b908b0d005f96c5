// The SQLite store's intake: batches of 10 records (1 KiB blob and a 1 KiB
// attached file each, as the engine sends them) kept 64 at a time in flight
// through RecordStore::Submit, the way the receiver's connections submit.
// Beside it in the same run, its floor: the same rows put by one prepared
// INSERT into the same table, in transactions of the same size, with the
// same durability (WAL, synchronous=FULL), and nothing else.
#include <benchmark/benchmark.h>
#include <time.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "TempDir.h"
#include "store/record_columns.h"
#include "store/record_database.h"
#include "store/record_identity.h"
#include "store/record_store.h"

namespace {

constexpr int kRecordsPerBatch = 10;
// Also the number of batches in one transaction of the floor, which makes 64 * 10 = 640 rows per
// commit there.
constexpr size_t kInFlight = 64;

// Both benchmarks call this inside their timed loops, so both pay the same price for making the
// messages.
lxfb::upload::Batch MakeBatch(uint64_t machine, uint64_t batch_id) {
    lxfb::upload::Batch batch;
    batch.set_guid("bench-" + std::to_string(machine));
    batch.set_batch_id(batch_id);
    for (int i = 0; i < kRecordsPerBatch; ++i) {
        lxfb::upload::Record* record = batch.add_records();
        // Gives each batch its own range of sequences: batch 7 has 70 to 79. As long as batch ids
        // do not repeat, neither do the sequences.
        record->set_sequence(batch_id * kRecordsPerBatch + static_cast<uint64_t>(i));
        record->set_schema_id("crash");
        record->set_prod_id("lxfeedback");
        record->set_prod_ver("1.4.2");
        record->set_prod_lang_code("1033");
        record->set_prod_platform("mac");
        record->set_os_name("Mac OS X");
        record->set_os_ver("14.4.1");
        record->set_module_id("editor");
        record->set_module_ver("2.0.1");
        record->set_blob(std::string(1024, 'b'));
        record->set_file_name("diagnostics.log");
        record->set_file_content(std::string(1024, 'f'));
        record->set_accepted_unix_ms(1767225600000);
    }
    return batch;
}

// CPU time of the whole process, so work done on threads other than the caller's is counted as
// well.
double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_SqliteStore(benchmark::State& state) {
    lxtest::TempDir dir("lxfb-bench-store");
    std::string error;
    auto store = lxfb_server::OpenRecordStore(dir.file("records.sqlite"), error);
    if (!store) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::string subject = "CN=bench";
    // Slot i is batches[i] together with pending[i]. The store gets references and pointers into
    // both vectors, so they keep their size from here on.
    std::vector<lxfb::upload::Batch> batches(kInFlight);
    std::vector<lxfb_server::PendingBatch> pending(kInFlight);
    std::mutex mutex;  // guards free_slots
    std::condition_variable freed;
    std::vector<size_t> free_slots;
    for (size_t i = 0; i < kInFlight; ++i) free_slots.push_back(i);
    for (size_t i = 0; i < kInFlight; ++i) {
        pending[i].client_subject = &subject;
        // Hands the slot back. The notification is sent under the lock, so the waiting thread
        // cannot go on, and in the end destroy the condition variable, before notify_one has
        // returned. One notification is enough because only the benchmark's thread waits.
        pending[i].done = [&, i](lxfb_server::PendingBatch&) {
            std::lock_guard<std::mutex> lock(mutex);
            free_slots.push_back(i);
            freed.notify_one();
        };
    }
    uint64_t next = 0;
    const double cpu_start = CpuSeconds();
    for (auto _ : state) {
        size_t slot = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Blocks while all 64 slots are in flight, which is what holds the load at that depth.
            // The condition is tested again after each wakeup, so a spurious one does no harm.
            freed.wait(lock, [&] { return !free_slots.empty(); });
            slot = free_slots.back();
            free_slots.pop_back();
        }
        ++next;
        // The slot is free, so its old batch can be overwritten. The 1000 machines take turns:
        // batches 1 and 1001 are both from machine 1, with sequences from 10 and from 10010.
        batches[slot] = MakeBatch(next % 1000, next);
        pending[slot].batch = &batches[slot];
        pending[slot].received_unix_ms = 1767225600000;
        // Called with the mutex released, because done takes it and would deadlock if it ran on
        // this thread during the call.
        store->Submit(pending[slot]);
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waits until each slot is back: the callbacks use this function's locals, and the CPU
        // time read next should cover all the batches submitted.
        freed.wait(lock, [&] { return free_slots.size() == kInFlight; });
    }
    const double cpu = CpuSeconds() - cpu_start;
    const double records = static_cast<double>(state.iterations()) * kRecordsPerBatch;
    state.counters["records_per_s"] = benchmark::Counter(records, benchmark::Counter::kIsRate);
    state.counters["cpu_us_per_record"] = cpu / records * 1e6;
    // Destroys the store while the batches, callbacks and mutex still exist. Left to the end of
    // the scope, it would go after them, as it was declared before them.
    store.reset();
}
// With real time, the rate is records per second of wall clock, including the time this thread
// spends waiting for a slot. The default would divide by CPU time.
BENCHMARK(BM_SqliteStore)->UseRealTime()->MinTime(2.0);

// The floor: one prepared INSERT per record, kInFlight batches per
// transaction, into the same table.
void BM_FloorSqliteInsert(benchmark::State& state) {
    lxtest::TempDir dir("lxfb-bench-store");
    std::string error;
    lxfb_server::SqliteDb db = lxfb_server::OpenRecordDatabase(
        dir.file("records.sqlite"), lxfb_server::OpenMode::kReadWrite, error);
    if (!db) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::string sql = "INSERT INTO records (guid, stream_id, sequence, day, batch_id";
    std::string values = "?, ?, ?, ?, ?";
    // One column and one placeholder per property, so the two lists stay equally long. The binding
    // loop below goes through the same array and so meets the columns in the same order.
    for (const auto& column : lxfb_server::kPropertyColumns) {
        sql += std::string(", ") + column.name;
        values += ", ?";
    }
    sql +=
        ", blob, file_name, file_content, accepted_unix_ms, client_subject, received_unix_ms)"
        " VALUES (" +
        values + ", ?, ?, ?, ?, ?, ?)";
    // Prepared once and run for each row. It is declared after db and so destroyed first, as
    // SQLite wants statements finalized before their connection closes.
    lxfb_server::SqliteStatement insert = lxfb_server::Prepare(db.get(), sql.c_str(), error);
    if (!insert) {
        state.SkipWithError(error.c_str());
        return;
    }
    uint64_t next = 0;
    const double cpu_start = CpuSeconds();
    for (auto _ : state) {
        // One iteration here is a full transaction of kInFlight batches, where BM_SqliteStore
        // counts one batch. IMMEDIATE takes the write lock now instead of at the first INSERT.
        sqlite3_exec(db.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (size_t b = 0; b < kInFlight; ++b) {
            ++next;
            const lxfb::upload::Batch batch = MakeBatch(next % 1000, next);
            for (const lxfb::upload::Record& r : batch.records()) {
                sqlite3_stmt* s = insert.get();
                // SQLite numbers parameters from 1. Each bind takes the next number, so the order
                // of the calls below must be that of the columns in the statement.
                int i = 1;
                // SQLITE_STATIC tells SQLite not to copy the bytes. They belong to batch, which
                // lives until its last row has been stepped.
                sqlite3_bind_text(s, i++, batch.guid().data(),
                                  static_cast<int>(batch.guid().size()), SQLITE_STATIC);
                sqlite3_bind_int64(s, i++, 0);
                sqlite3_bind_int64(s, i++, static_cast<int64_t>(r.sequence()));
                sqlite3_bind_int(s, i++, lxfb_server::RecordDay(r));
                sqlite3_bind_int64(s, i++, static_cast<int64_t>(batch.batch_id()));
                for (const auto& column : lxfb_server::kPropertyColumns) {
                    // column.get is a pointer to one of Record's getters, called here on r.
                    const std::string& text = (r.*column.get)();
                    sqlite3_bind_text(s, i++, text.data(), static_cast<int>(text.size()),
                                      SQLITE_STATIC);
                }
                sqlite3_bind_blob(s, i++, r.blob().data(), static_cast<int>(r.blob().size()),
                                  SQLITE_STATIC);
                sqlite3_bind_text(s, i++, r.file_name().data(),
                                  static_cast<int>(r.file_name().size()), SQLITE_STATIC);
                sqlite3_bind_blob(s, i++, r.file_content().data(),
                                  static_cast<int>(r.file_content().size()), SQLITE_STATIC);
                sqlite3_bind_int64(s, i++, static_cast<int64_t>(r.accepted_unix_ms()));
                sqlite3_bind_text(s, i++, "CN=bench", -1, SQLITE_STATIC);
                sqlite3_bind_int64(s, i++, 1767225600000);
                sqlite3_step(s);
                // Needed before the next row: SQLite refuses new bindings on a statement that has
                // been stepped and not reset.
                sqlite3_reset(s);
            }
        }
        sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr);
    }
    const double cpu = CpuSeconds() - cpu_start;
    // Iterations are transactions here, hence the extra factor: 10 iterations are 10 * 64 * 10 =
    // 6400 records.
    const double records = static_cast<double>(state.iterations()) * kInFlight * kRecordsPerBatch;
    state.counters["records_per_s"] = benchmark::Counter(records, benchmark::Counter::kIsRate);
    state.counters["cpu_us_per_record"] = cpu / records * 1e6;
}
// Real time again, so that waiting for the disk at each COMMIT lowers the rate as it does for the
// store.
BENCHMARK(BM_FloorSqliteInsert)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
