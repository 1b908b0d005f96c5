// The record stores (SQLite and PostgreSQL) driven directly, from one table
// of cases for both.
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include "store/group_commit_queue.h"
#include "store/postgres/pg_connection.h"
#include "store/record_database.h"
#include "store/sqlite/sqlite_checkpointer.h"
#include "store_fixture.h"

namespace lxfb_test {
namespace {

TEST_P(StoreTest, StoresEachRecordOnceAcrossRepeatedAndOverlappingBatches) {
    auto store = Open();
    ASSERT_TRUE(store);
    const std::string guid = "6f1c2d3e-4a5b-4c6d-8e7f-001122334455";
    // The cases run in order on one database, and each relies on what the earlier ones stored:
    // batch 2 counts 3 as a duplicate because batch 1 brought it, and only 4 is new. In {5, 5} the
    // second copy is a duplicate of the first within the same batch.
    struct Case {
        const char* what;
        lxfb::upload::Batch batch;
        uint32_t stored;
        uint32_t duplicates;
    } cases[] = {
        {"first delivery", MakeBatch(guid, 1, {1, 2, 3}), 3, 0},
        {"the same batch again", MakeBatch(guid, 1, {1, 2, 3}), 0, 3},
        {"overlapping batch", MakeBatch(guid, 2, {3, 4}), 1, 1},
        {"same sequence, other machine", MakeBatch("other-guid", 1, {1}), 1, 0},
        {"one sequence twice in a batch", MakeBatch(guid, 3, {5, 5}), 1, 1},
        {"largest sequence and batch id", MakeBatch(guid, UINT64_MAX, {UINT64_MAX}), 1, 0},
        {"a batch without records", MakeBatch(guid, 4, {}), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const StoreResult result = store->Store(c.batch, "CN=host-7", kNow);
        ASSERT_EQ(result.outcome, Outcome::kCommitted) << result.error;
        EXPECT_EQ(result.stored, c.stored);
        EXPECT_EQ(result.duplicates, c.duplicates);
    }
    // Another receiver on the same database knows them all.
    auto other = Open();
    ASSERT_TRUE(other);
    // Sequences 1 to 4 came with the first batches and 5 with the batch that named it twice. The
    // second store object has seen none of them itself, so the answer has to come from the
    // database.
    const StoreResult again = other->Store(MakeBatch(guid, 1, {1, 2, 3, 4, 5}), "", kNow);
    EXPECT_EQ(again.stored, 0u);
    EXPECT_EQ(again.duplicates, 5u);

    const auto rows = Rows();
    // The stored column of the cases adds up to this: 3 + 0 + 1 + 1 + 1 + 1 + 0 = 7.
    ASSERT_EQ(rows.size(), 7u);
    // Rows come back in the order they were stored, so index 1 is sequence 2 of the first delivery
    // and index 6 the record with the largest sequence.
    const lxfb_server::StoredRecord& r = rows[1];
    const lxfb::upload::Record expected = StoreRecord(2, "mod");
    EXPECT_EQ(r.guid, guid);
    EXPECT_EQ(r.sequence, 2u);
    EXPECT_EQ(r.batch_id, 1u);
    EXPECT_EQ(r.properties[0], expected.schema_id());
    // The properties follow the column order of the records table, from schema_id at 0 to
    // module_id at 7.
    EXPECT_EQ(r.properties[7], "mod");
    EXPECT_EQ(r.blob, expected.blob());
    EXPECT_EQ(r.file_name, expected.file_name());
    EXPECT_EQ(r.file_content, expected.file_content());
    EXPECT_EQ(r.accepted_unix_ms, 1700000000002);
    EXPECT_EQ(r.client_subject, "CN=host-7");
    EXPECT_EQ(r.received_unix_ms, kNow);
    // UINT64_MAX lies beyond the signed 64-bit integers of both databases, so a store that clamped
    // the value or lost its top bit on the way in or out would fail here.
    EXPECT_EQ(rows[6].sequence, UINT64_MAX);
    EXPECT_EQ(rows[6].batch_id, UINT64_MAX);
}

TEST_P(StoreTest, ConcurrentCopiesFromSeveralReceiversAreStoredOnce) {
    std::vector<std::unique_ptr<lxfb_server::RecordStore>> receivers;
    // Two stores on one database stand for two receivers. A copy that went through the other one
    // can be recognised only with the help of the database.
    for (int i = 0; i < 2; ++i) {
        receivers.push_back(Open());
        ASSERT_TRUE(receivers.back());
    }
    constexpr int kThreadsPerReceiver = 8;
    const lxfb::upload::Batch shared = MakeBatch("shared", 1, {1, 2, 3, 4, 5});
    std::atomic<uint32_t> stored{0};
    std::atomic<uint32_t> duplicates{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2 * kThreadsPerReceiver; ++t) {
        // The thread number is captured by value because the loop changes it while threads start.
        // Everything else is captured by reference and outlives the threads, which are joined
        // below.
        threads.emplace_back([&, t] {
            lxfb_server::RecordStore& store = *receivers[t % 2];
            // Each thread also sends a machine of its own, so groups mix batches.
            const lxfb::upload::Batch own = MakeBatch("own-" + std::to_string(t), 1, {1, 2});
            for (const lxfb::upload::Batch* batch : {&shared, &own}) {
                const StoreResult result = store.Store(*batch, "", kNow);
                // The threads only add to atomic counters; the expectations are checked after the
                // join, on the test's own thread.
                if (result.outcome != Outcome::kCommitted) ++failures;
                stored += result.stored;
                duplicates += result.duplicates;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // The shared batch counts once with its 5 records, and each of the 16 threads adds 2 of its
    // own: 5 + 32 = 37.
    const uint32_t unique = 5 + 2 * 2 * kThreadsPerReceiver;
    EXPECT_EQ(stored.load(), unique);
    // Of the 16 copies of the shared batch one is stored and 15 are duplicates, 5 records each, so
    // 75. This holds whichever thread comes first.
    EXPECT_EQ(duplicates.load(), 5u * (2 * kThreadsPerReceiver - 1));
    EXPECT_EQ(Rows().size(), unique);
}

TEST_P(StoreTest, ABatchTheDatabaseRefusesFailsAloneInItsGroup) {
    ASSERT_TRUE(Open());  // creates the schema
    RefusePoison();
    // A group made by hand, so that the batches surely share a transaction.
    const std::vector<lxfb::upload::Batch> batches = {
        MakeBatch("a", 1, {1, 2}), MakeBatch("poison", 1, {1}), MakeBatch("b", 1, {1})};
    std::vector<lxfb_server::PendingBatch> pending;
    // The results come back in the order of the batches: pending[0] is \"a\", pending[1] the
    // refused one and pending[2] \"b\".
    WriteGroup(batches, pending);
    std::string error;
    EXPECT_EQ(pending[0].result.outcome, Outcome::kCommitted) << pending[0].result.error;
    EXPECT_EQ(pending[0].result.stored, 2u);
    // Which outcome the refused batch gets is left open. What matters is that its sender is not
    // told it was committed, and that its neighbours on both sides are.
    EXPECT_NE(pending[1].result.outcome, Outcome::kCommitted);
    EXPECT_NE(pending[1].result.error.find("refused"), std::string::npos)
        << pending[1].result.error;
    EXPECT_EQ(pending[2].result.outcome, Outcome::kCommitted) << pending[2].result.error;
    EXPECT_EQ(Rows().size(), 3u);

    // The status tables count what was committed, nothing of the refused batch.
    auto store = Open();
    lxfb_server::DashboardSnapshot snapshot;
    // Two records of \"a\" and one of \"b\" make 3 records from 2 machines. Counts kept from an
    // attempt that was rolled back, or added twice by a retry, would show up here.
    ASSERT_TRUE(store->Dashboard({kNow, 24, 10}, snapshot, error)) << error;
    EXPECT_EQ(snapshot.total_records, 3u);
    EXPECT_EQ(snapshot.distinct_guids, 2u);
}

TEST_P(StoreTest, DashboardComesFromWhatWasCommitted) {
    auto store = Open();
    ASSERT_TRUE(store);
    // kNow is the start of an hour, so this is 5 ms into the hour that began two hours before it.
    // The dashboard has to round it down to that start.
    const int64_t earlier = kNow - 2 * kHourMs + 5;
    ASSERT_EQ(store->Store(MakeBatch("m1", 1, {1, 2, 3}, "alpha"), "CN=one", earlier).outcome,
              Outcome::kCommitted);
    lxfb::upload::Batch without_module = MakeBatch("m2", 1, {1});
    // A record without a module is not the same as one with an empty module name: it has to come
    // back as nullopt below.
    without_module.mutable_records(0)->clear_module_id();
    ASSERT_EQ(store->Store(without_module, "", kNow).outcome, Outcome::kCommitted);
    // Sequence 3 of m1 was stored under \"alpha\" already, so this batch adds only sequence 4,
    // under \"beta\".
    ASSERT_EQ(store->Store(MakeBatch("m1", 2, {3, 4}, "beta"), "CN=one", kNow + 1).outcome,
              Outcome::kCommitted);
    // Thirty hours back lies outside the 24 hours asked for below, so this record may appear in
    // the totals but not in the hourly rows. It is also sent last, so the order of arrival cannot
    // stand in for the received time.
    ASSERT_EQ(store->Store(MakeBatch("old", 1, {1}, "alpha"), "", kNow - 30 * kHourMs).outcome,
              Outcome::kCommitted);

    lxfb_server::DashboardSnapshot snapshot;
    std::string error;
    // The request asks for the last 24 hours and at most 2 machines, one fewer than there are.
    ASSERT_TRUE(store->Dashboard({kNow + 10, 24, 2}, snapshot, error)) << error;
    // One row per hour and module: \"alpha\" two hours ago, then no module and \"beta\" in the
    // current hour. Hours ascend, and the row without a module comes ahead of the named one.
    ASSERT_EQ(snapshot.hourly.size(), 3u);
    EXPECT_EQ(snapshot.hourly[0].hour_start_unix_ms, kNow - 2 * kHourMs);
    EXPECT_EQ(snapshot.hourly[0].module_id, "alpha");
    EXPECT_EQ(snapshot.hourly[0].records, 3u);
    EXPECT_EQ(snapshot.hourly[1].hour_start_unix_ms, kNow);
    EXPECT_EQ(snapshot.hourly[1].module_id, std::nullopt);
    EXPECT_EQ(snapshot.hourly[2].module_id, "beta");
    EXPECT_EQ(snapshot.hourly[2].records, 1u);  // sequence 3 was a duplicate
    ASSERT_EQ(snapshot.newest_machines.size(), 2u);
    // Machines are ordered by when they last sent something, newest first: m1 at kNow + 1, then m2
    // at kNow. The limit of 2 cuts off \"old\".
    EXPECT_EQ(snapshot.newest_machines[0].guid, "m1");
    EXPECT_EQ(snapshot.newest_machines[0].last_received_unix_ms, kNow + 1);
    // Three records from the first batch and one from the second. The count covers what was
    // stored, not the five that were sent.
    EXPECT_EQ(snapshot.newest_machines[0].records, 4u);
    EXPECT_EQ(snapshot.newest_machines[0].client_subject, "CN=one");
    EXPECT_EQ(snapshot.newest_machines[1].guid, "m2");
    // The totals are not bound to the window: 3 + 1 + 1 + 1 = 6, with the record of \"old\"
    // included.
    EXPECT_EQ(snapshot.total_records, 6u);
    EXPECT_EQ(snapshot.distinct_guids, 3u);
    EXPECT_TRUE(store->Ping(error)) << error;
}

TEST_P(StoreTest, DumpFiltersAndShowsTextAsText) {
    auto store = Open();
    ASSERT_TRUE(store);
    lxfb::upload::Batch text = MakeBatch("g1", 1, {1});
    // Holds what makes printing hard: letters outside ASCII, quotes and a line break, which would
    // split the record over two lines if it were printed raw.
    text.mutable_records(0)->set_blob("crash in \xc3\xa9t\xc3\xa9 \"scanner\"\n");
    ASSERT_EQ(store->Store(text, "", kNow).outcome, Outcome::kCommitted);
    ASSERT_EQ(store->Store(MakeBatch("g2", 1, {1, 2, 3}), "", kNow + 1000).outcome,
              Outcome::kCommitted);
    ASSERT_EQ(store->Store(MakeBatch("g1", 2, {2}), "", kNow + 2000).outcome, Outcome::kCommitted);
    // The store is closed first, as the dump below is a process of its own that opens the database
    // itself.
    store.reset();

    // --since takes a UTC time or Unix milliseconds and includes the given moment: 00:00:01 is
    // kNow + 1000, when the g2 batch arrived, so its rows stay, while kNow + 1001 drops them.
    // --limit keeps the first rows of what the other filters leave.
    struct Case {
        std::vector<std::string> filters;
        std::vector<std::string> expected;  // "guid/sequence" in order
    } cases[] = {
        {{}, {"g1/1", "g2/1", "g2/2", "g2/3", "g1/2"}},
        {{"--guid", "g1"}, {"g1/1", "g1/2"}},
        {{"--since", "2026-01-01T00:00:01Z"}, {"g2/1", "g2/2", "g2/3", "g1/2"}},
        {{"--since", std::to_string(kNow + 1001), "--limit", "1"}, {"g1/2"}},
        {{"--guid", "g2", "--limit", "2"}, {"g2/1", "g2/2"}},
        {{"--guid", "nobody"}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> command = {LXFB_SERVER_PATH, "dump", "--db", db_};
        command.insert(command.end(), c.filters.begin(), c.filters.end());
        const ProcessResult dump = RunProcess(command);
        ASSERT_EQ(dump.exit_status, 0) << dump.err;
        std::vector<std::string> seen;
        // Takes the output apart at line breaks, one record per line. This works only because line
        // breaks inside values are escaped.
        for (size_t at = 0, nl; (nl = dump.out.find('\n', at)) != std::string::npos; at = nl + 1) {
            const std::string line = dump.out.substr(at, nl - at);
            // 5 and 10 are the lengths of the searched texts, so both positions point at the first
            // character of the value, which runs to the next space.
            const size_t guid = line.find("guid=") + 5;
            const size_t sequence = line.find(" sequence=") + 10;
            seen.push_back(line.substr(guid, line.find(' ', guid) - guid) + "/" +
                           line.substr(sequence, line.find(' ', sequence) - sequence));
            // Only this record has a text blob, shown in quotes with its accents kept, the quotes
            // escaped and the line break as \\x0a. The others have bytes that are not text, such
            // as the leading zero, and are shown in hex as a whole.
            if (seen.back() == "g1/1") {
                EXPECT_NE(line.find(" blob=\"crash in \xc3\xa9t\xc3\xa9 \\\"scanner\\\"\\x0a\" "),
                          std::string::npos)
                    << line;
            } else {
                EXPECT_NE(line.find(" blob=000120626c6f6220"), std::string::npos) << line;
            }
            EXPECT_NE(line.find(" file_content=\"file content "), std::string::npos) << line;
        }
        // Compares order as well as content, so rows that are missing, extra or out of place all
        // fail; the filters are printed to tell which case it was.
        EXPECT_EQ(seen, c.expected) << ::testing::PrintToString(c.filters);
    }

    const ProcessResult stats = RunProcess({LXFB_SERVER_PATH, "stats", "--db", db_});
    ASSERT_EQ(stats.exit_status, 0) << stats.err;
    // One record in the first batch, three from g2 and one more from g1 make 5.
    EXPECT_NE(stats.out.find("records: 5\ndistinct GUIDs: 2\n"), std::string::npos) << stats.out;
    EXPECT_NE(stats.out.find("records per module_id:\n  mod: 5\nrecords per schema_id:\n"),
              std::string::npos)
        << stats.out;
}

INSTANTIATE_TEST_SUITE_P(BothStores, StoreTest, ::testing::Values(Kind::kSqlite, Kind::kPostgres),
                         KindName);

// Submitting never waits for a commit; every batch is completed exactly
// once, and closing while one committer holds a group and another waits
// still commits what was queued, refuses what comes later and ends every
// committer.
TEST(GroupCommitQueueTest, CompletesEveryBatchOnceAndClosingFinishesQueuedWork) {
    lxfb_server::GroupCommitQueue queue({256, 20000, 1u << 20, 8});
    const lxfb::upload::Batch batch = MakeBatch("g", 1, {1});
    const std::string subject;
    // The queue keeps pointers to the pending batches, as the comparison with held shows, so these
    // objects stay in place until every committer has ended. The counter is atomic because a
    // completion may run on the other thread.
    struct Tracked {
        lxfb_server::PendingBatch pending;
        std::atomic<int> completions{0};
    };
    Tracked first, second, late;
    for (Tracked* t : {&first, &second, &late}) {
        // All three point to the same batch and subject, which pending only refers to. That
        // suffices here, since nothing is written to a database.
        t->pending.batch = &batch;
        t->pending.client_subject = &subject;
        t->pending.done = [t](lxfb_server::PendingBatch&) { ++t->completions; };
    }
    // What a committer thread does: take groups until TakeGroup says there will be no more, which
    // is once the queue is closed and empty.
    const auto commit_all = [&queue] {
        std::vector<lxfb_server::PendingBatch*> group;
        while (queue.TakeGroup(group)) {
            for (lxfb_server::PendingBatch* pending : group) {
                pending->result.outcome = Outcome::kCommitted;
            }
            queue.Complete(group);
        }
    };
    queue.Submit(first.pending);
    // No committer is running yet, so Submit has returned with the batch merely queued.
    EXPECT_EQ(first.completions.load(), 0);
    std::vector<lxfb_server::PendingBatch*> held;
    // This thread now plays the committer that holds a group while the queue is closed.
    ASSERT_TRUE(queue.TakeGroup(held));
    ASSERT_EQ(held, std::vector<lxfb_server::PendingBatch*>{&first.pending});
    std::thread idle_committer(commit_all);
    // Either committer may get this batch: the idle one at once, or this thread when it calls
    // commit_all below. The checks hold for both.
    queue.Submit(second.pending);
    queue.Close();
    queue.Submit(late.pending);
    EXPECT_EQ(late.completions.load(), 1);  // at once, on this thread
    EXPECT_EQ(late.pending.result.outcome, Outcome::kBusy);
    EXPECT_EQ(late.pending.result.error, "the store is closing");
    // A group taken before the closing is still finished in the normal way afterwards.
    held[0]->result.outcome = Outcome::kCommitted;
    queue.Complete(held);
    // Returns only if TakeGroup ends for this thread too; the join after it shows the same for the
    // idle committer.
    commit_all();
    idle_committer.join();
    for (Tracked* t : {&first, &second}) {
        EXPECT_EQ(t->completions.load(), 1);
        EXPECT_EQ(t->pending.result.outcome, Outcome::kCommitted);
    }
    // Checked again after all committers have ended, in case one of them had also picked up the
    // refused batch.
    EXPECT_EQ(late.completions.load(), 1);
}

// SQLite only: the files and the upgrade of a database of the first layout.
class SqliteStoreTest : public ::testing::Test {
protected:
    // Declared before db_, whose initial value is a path inside this directory.
    TempDir dir_;
    std::string db_ = dir_.file("records.sqlite");
};

TEST_F(SqliteStoreTest, DatabaseAndItsWalFilesAreOwnerOnly) {
    // With this mask newly created files would usually be readable by everyone, so 0600 below has
    // to be the store's own doing. The mask belongs to the whole process and is put back at the
    // end.
    const mode_t old_mask = umask(022);
    std::string error;
    {
        auto store = lxfb_server::OpenRecordStore(db_, error);
        ASSERT_TRUE(store) << error;
        ASSERT_EQ(store->Store(MakeBatch("g", 1, {1}), "", kNow).outcome, Outcome::kCommitted);
        // The -wal and -shm files exist while the database is open; SQLite normally removes them
        // when the last connection closes. So they are checked inside the block where the store is
        // alive.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            struct stat info {};
            ASSERT_EQ(stat((db_ + suffix).c_str(), &info), 0) << suffix;
            EXPECT_EQ(info.st_mode & 0777, 0600u) << db_ << suffix;
        }
    }
    umask(old_mask);
}

// Returns -1 for a file that cannot be examined, which no real size equals.
off_t FileSize(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

TEST_F(SqliteStoreTest, TheWalIsCopiedBackOffTheWritersThreadAndThenStartsOver) {
    std::string error;
    lxfb_server::SqliteDb writer =
        lxfb_server::OpenRecordDatabase(db_, lxfb_server::OpenMode::kReadWrite, error);
    ASSERT_TRUE(writer) << error;
    auto checkpointer = lxfb_server::SqliteCheckpointer::Start(db_, error);
    ASSERT_TRUE(checkpointer) << error;
    // Comes before the large commit, so that the checkpointer learns of the growth of the WAL it
    // causes.
    checkpointer->Watch(writer.get());
    auto exec = [&](const char* sql) {
        ASSERT_EQ(sqlite3_exec(writer.get(), sql, nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(writer.get());
    };
    // 20 MiB in one commit: more than makes a pass due, less than the size
    // at which the writer would checkpoint itself.
    exec("CREATE TABLE filler (b BLOB)");
    // 320 rows of 65536 bytes are 20971520 bytes, exactly 20 MiB, in a single statement and so in
    // a single commit.
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 320)"
        " INSERT INTO filler SELECT randomblob(65536) FROM n");
    ASSERT_TRUE(checkpointer->WaitForPasses(1, std::chrono::milliseconds(60000)));
    // In WAL mode a commit leaves its pages in the -wal file. The database file can reach this
    // size only when a checkpoint has copied them over.
    EXPECT_GE(FileSize(db_), 20 << 20);
    // Everything was copied back, so the next commit writes the WAL from its
    // start instead of growing it.
    const off_t wal = FileSize(db_ + "-wal");
    exec("INSERT INTO filler VALUES (x'00')");
    // SQLite starts over by overwriting the WAL from its beginning and leaves the file at its
    // length, so an unchanged size shows reuse, while appending would have made it longer.
    EXPECT_EQ(FileSize(db_ + "-wal"), wal);
}

TEST_F(SqliteStoreTest, DatabaseOfTheFirstLayoutIsUpgradedWithItsCounts) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
    // This layout has only the records table: no machines, no hourly counts, and user_version
    // still 0. The upgrade has to work out the counts from the rows. The third row was received at
    // 1 ms after the epoch, far outside the dashboard's window.
    const char* first_layout =
        "CREATE TABLE records (id INTEGER PRIMARY KEY, guid TEXT NOT NULL,"
        " sequence INTEGER NOT NULL, batch_id INTEGER NOT NULL, schema_id TEXT, prod_id TEXT,"
        " prod_ver TEXT, prod_lang_code TEXT, prod_platform TEXT, os_name TEXT, os_ver TEXT,"
        " module_id TEXT, module_ver TEXT, blob BLOB, file_name TEXT, file_content BLOB,"
        " accepted_unix_ms INTEGER, client_subject TEXT, received_unix_ms INTEGER NOT NULL,"
        " UNIQUE (guid, sequence));"
        "INSERT INTO records (guid, sequence, batch_id, module_id, client_subject,"
        " received_unix_ms) VALUES ('old', 1, 1, 'x', 'CN=a', 1767225600000),"
        " ('old', 2, 1, 'x', 'CN=b', 1767225600009), ('older', 1, 1, NULL, NULL, 1);";
    ASSERT_EQ(sqlite3_exec(db, first_layout, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    std::string error;
    auto store = lxfb_server::OpenRecordStore(db_, error);
    ASSERT_TRUE(store) << error;
    // Sequence 2 is recognised although the old row has no acceptance time and the resent record
    // has one; only sequence 3 is stored.
    EXPECT_EQ(store->Store(MakeBatch("old", 2, {2, 3}), "", kNow + 10).stored, 1u);
    lxfb_server::DashboardSnapshot snapshot;
    ASSERT_TRUE(store->Dashboard({kNow + 10, 24, 10}, snapshot, error)) << error;
    EXPECT_EQ(snapshot.total_records, 4u);
    EXPECT_EQ(snapshot.distinct_guids, 2u);
    ASSERT_EQ(snapshot.newest_machines.size(), 2u);
    // Two rows counted by the upgrade and one stored since. The subject is that of the later old
    // row, \"CN=b\"; the new batch came with an empty one, which does not replace it.
    EXPECT_EQ(snapshot.newest_machines[0].records, 3u);
    EXPECT_EQ(snapshot.newest_machines[0].client_subject, "CN=b");
    // Both rows belong to the hour of kNow and are ordered by module name: the new record under
    // \"mod\", then the two old ones under \"x\". The machine \"older\" is outside the 24 hours.
    ASSERT_EQ(snapshot.hourly.size(), 2u);
    EXPECT_EQ(snapshot.hourly[0].module_id, "mod");
    EXPECT_EQ(snapshot.hourly[1].module_id, "x");
    EXPECT_EQ(snapshot.hourly[1].records, 2u);
}

// PostgreSQL only: several receivers starting at once, and connections lost.
class PostgresStoreTest : public StoreTest {};

TEST_P(PostgresStoreTest, ReceiversStartingTogetherCreateTheSchemaOnce) {
    constexpr int kReceivers = 6;
    // Sized before the threads start, so that each thread writes only its own element and no lock
    // is needed.
    std::vector<std::unique_ptr<lxfb_server::RecordStore>> stores(kReceivers);
    std::vector<std::string> errors(kReceivers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kReceivers; ++i) {
        threads.emplace_back([&, i] { stores[i] = lxfb_server::OpenRecordStore(db_, errors[i]); });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < kReceivers; ++i) EXPECT_TRUE(stores[i]) << errors[i];
    std::string error;
    lxfb_server::PgConnection admin = lxfb_server::ConnectPg(db_, error);
    ASSERT_TRUE(admin) << error;
    lxfb_server::PgResult versions(PQexec(admin.get(), "SELECT count(*) FROM schema_version"));
    ASSERT_EQ(PQresultStatus(versions.get()), PGRES_TUPLES_OK);
    EXPECT_STREQ(PQgetvalue(versions.get(), 0, 0), "2");  // versions 1 and 2, once each
}

TEST_P(PostgresStoreTest, ALostCommitIsAnsweredBusyAndTheStoreReconnects) {
    auto store = Open();
    ASSERT_TRUE(store);
    std::string error;
    lxfb_server::PgConnection blocker = lxfb_server::ConnectPg(db_, error);
    ASSERT_TRUE(blocker) << error;
    // This lock mode holds up every writer of the table but not plain reads. It lasts until the
    // transaction ends, so the store's insert waits for as long as the test needs.
    ASSERT_TRUE(
        lxfb_server::ExecPg(blocker.get(), "BEGIN; LOCK TABLE records IN EXCLUSIVE MODE", error))
        << error;
    const lxfb::upload::Batch batch = MakeBatch("g", 1, {1, 2});
    StoreResult lost;
    // The result is written on this thread and read only after the join.
    std::thread sender([&] { lost = store->Store(batch, "", kNow); });
    // Once the store's insert waits for the lock, its connection is cut.
    bool cut = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Tries again until the insert has reached the lock, for at most 30 seconds. No row means
    // nobody is waiting yet; exactly one row means that one connection of the store was ended.
    while (!cut && std::chrono::steady_clock::now() < deadline) {
        lxfb_server::PgResult killed(
            PQexec(blocker.get(),
                   "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                   " WHERE application_name = 'lxfb-server' AND wait_event_type = 'Lock'"));
        cut = PQresultStatus(killed.get()) == PGRES_TUPLES_OK && PQntuples(killed.get()) == 1;
    }
    ASSERT_TRUE(cut);
    sender.join();
    EXPECT_EQ(lost.outcome, Outcome::kBusy) << lost.error;
    // Releases the table lock, without which the retry below would wait as the first attempt did.
    ASSERT_TRUE(lxfb_server::ExecPg(blocker.get(), "ROLLBACK", error)) << error;

    // The next call gets a new connection; nothing of the lost one was stored.
    const StoreResult retried = store->Store(batch, "", kNow);
    ASSERT_EQ(retried.outcome, Outcome::kCommitted) << retried.error;
    EXPECT_EQ(retried.stored, 2u);
}

TEST_P(PostgresStoreTest, ADatabaseRestartLosesNothing) {
    auto store = Open();
    ASSERT_TRUE(store);
    ASSERT_EQ(store->Store(MakeBatch("g", 1, {1}), "", kNow).outcome, Outcome::kCommitted);
    // The store stays open across the restart, so the connections it holds are dead when the next
    // batch arrives.
    ASSERT_EQ(SharedPostgres().RestartDatabase(), "");
    // Connections the server closed are noticed before a group is trusted to
    // them, so the first batch after the restart is stored.
    const StoreResult result = store->Store(MakeBatch("g", 2, {2, 3}), "", kNow);
    ASSERT_EQ(result.outcome, Outcome::kCommitted) << result.error;
    // One record from before the restart and two from after it.
    EXPECT_EQ(Rows().size(), 3u);
    std::string error;
    EXPECT_TRUE(store->Ping(error)) << error;
}

INSTANTIATE_TEST_SUITE_P(Only, PostgresStoreTest, ::testing::Values(Kind::kPostgres), KindName);

}  // namespace
}  // namespace lxfb_test
