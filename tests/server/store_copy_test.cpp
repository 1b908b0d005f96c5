// The PostgreSQL writer's bulk path: the look-up that decides what to copy,
// and a resend committed by another receiver while the copy waits for it.
#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <libpq-fe.h>

#include "store/postgres/pg_connection.h"
#include "store/postgres/pg_group_writer.h"
#include "store/record_identity.h"
#include "store_fixture.h"

namespace lxfb_test {
namespace {

// batch, stream, day, low, high
using Range = std::array<int64_t, 5>;

TEST(PgSequenceRangesTest, ABatchsRunsOfSequencesShareARangePerStreamAndDay) {
    const int64_t today = kNow / kDayMs;
    const int64_t d = lxfb_server::RecordDay(StoreRecord(1, "mod"));  // the records' own day
    lxfb::upload::Batch streams = MakeBatch("g", 1, {3, 1, 2});
    streams.mutable_records(2)->set_stream_id(7);
    lxfb::upload::Batch days = MakeBatch("g", 2, {10, 11});
    days.mutable_records(1)->set_accepted_unix_ms(kNow + kDayMs);
    days.mutable_records(0)->set_accepted_unix_ms(kNow);
    struct Case {
        const char* what;
        lxfb::upload::Batch batch;
        std::vector<Range> ranges;
    } cases[] = {
        {"a run", MakeBatch("g", 1, {5, 4, 6}), {{1, 0, d, 4, 6}}},
        {"a gap of 32 shares the range", MakeBatch("g", 1, {1, 33}), {{1, 0, d, 1, 33}}},
        {"a wider gap does not", MakeBatch("g", 1, {1, 34}), {{1, 0, d, 1, 1}, {1, 0, d, 34, 34}}},
        {"one per stream", streams, {{1, 0, d, 1, 3}, {1, 7, d, 2, 2}}},
        {"one per day", days, {{1, 0, today, 10, 10}, {1, 0, today + 1, 11, 11}}},
        // Compared as the database compares bigint: the top half is negative.
        {"the largest sequences",
         MakeBatch("g", 1, {UINT64_MAX, 100, 1}),
         {{1, 0, d, -1, 1}, {1, 0, d, 100, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lxfb_server::PendingBatch pending;
        pending.batch = &c.batch;
        std::vector<lxfb_server::PgGroupWriter::SequenceRange> found;
        lxfb_server::PgGroupWriter::FindSequenceRanges({&pending}, found);
        std::vector<Range> ranges;
        for (const auto& r : found) ranges.push_back({r.batch, r.stream, r.day, r.low, r.high});
        EXPECT_EQ(ranges, c.ranges);
    }
}

class PostgresCopyTest : public StoreTest {};

TEST_P(PostgresCopyTest, AResendCommittedByAnotherReceiverMeanwhileIsCountedOnce) {
    ASSERT_TRUE(Open());
    std::string error;
    lxfb_server::PgConnection other = TestSession(db_, "other");
    lxfb_server::PgConnection watcher = TestSession(db_);
    ASSERT_TRUE(other && watcher);
    // Another receiver is storing record 2 of "g" and has not committed: the
    // writer's look-up cannot see it, so its COPY meets it in the key.
    const lxfb::upload::Record second = StoreRecord(2, "mod");
    const std::string day = std::to_string(lxfb_server::RecordDay(second));
    ASSERT_TRUE(lxfb_server::ExecPg(
        other.get(),
        ("BEGIN; INSERT INTO records (guid, stream_id, sequence, day, batch_id, received_unix_ms)"
         " VALUES ('g', 0, 2, " +
         day + ", 1, 1)")
            .c_str(),
        error))
        << error;
    const std::vector<lxfb::upload::Batch> batches = {MakeBatch("f", 1, {1}),
                                                      MakeBatch("g", 1, {1, 2, 3})};
    std::vector<lxfb_server::PendingBatch> pending;
    std::thread writer([&] { WriteGroup(batches, pending); });
    const bool waiting = WaitsOnALock(watcher.get(), "lxfb-server",
                                      std::chrono::steady_clock::now() + std::chrono::seconds(30));
    const bool committed = lxfb_server::ExecPg(other.get(), "COMMIT", error);
    writer.join();
    ASSERT_TRUE(waiting);
    ASSERT_TRUE(committed) << error;
    ASSERT_EQ(pending[0].result.outcome, Outcome::kCommitted) << pending[0].result.error;
    ASSERT_EQ(pending[1].result.outcome, Outcome::kCommitted) << pending[1].result.error;
    EXPECT_EQ(pending[0].result.stored, 1u);
    EXPECT_EQ(pending[1].result.stored, 2u);
    EXPECT_EQ(pending[1].result.duplicates, 1u);
    EXPECT_EQ(copy_fallbacks_, 1u);
    EXPECT_EQ(Rows().size(), 4u);
    auto store = Open();
    lxfb_server::DashboardSnapshot snapshot;
    ASSERT_TRUE(store->Dashboard({kNow, 24, 10}, snapshot, error)) << error;
    EXPECT_EQ(snapshot.total_records, 3u);  // the other's row was never counted by a writer
}

// An owner reset that arrives while a group of that machine is being
// written waits for the group: the records go in under the owner they were
// checked against, and the reset comes after them.
TEST_P(PostgresCopyTest, AnOwnerResetWaitsForTheGroupItsOwnerIsWriting) {
    auto store = Open();
    ASSERT_TRUE(store);
    ASSERT_EQ(store->Store(MakeBatch("g", 1, {1}), "", kNow).outcome, Outcome::kCommitted);
    std::string error;
    lxfb_server::PgConnection other = TestSession(db_);
    lxfb_server::PgConnection resetter = TestSession(db_, "reset");
    lxfb_server::PgConnection watcher = TestSession(db_);
    ASSERT_TRUE(other && resetter && watcher);
    // An uncommitted row of another session holds the writer in its COPY,
    // after it has read the owner.
    const std::string day = std::to_string(lxfb_server::RecordDay(StoreRecord(3, "mod")));
    ASSERT_TRUE(lxfb_server::ExecPg(
        other.get(),
        ("BEGIN; INSERT INTO records (guid, stream_id, sequence, day, batch_id, received_unix_ms)"
         " VALUES ('g', 0, 3, " +
         day + ", 9, 1)")
            .c_str(),
        error))
        << error;
    const std::vector<lxfb::upload::Batch> batches = {MakeBatch("g", 2, {2, 3})};
    std::vector<lxfb_server::PendingBatch> pending;
    std::thread writer([&] { WriteGroup(batches, pending); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const bool writerHeld = WaitsOnALock(watcher.get(), "lxfb-server", deadline);
    ASSERT_TRUE(PQsendQuery(resetter.get(), "DELETE FROM guid_owners WHERE guid = 'g'"));
    bool resetWaits = false, resetDone = false;
    while (!resetWaits && !resetDone && std::chrono::steady_clock::now() < deadline) {
        resetWaits = WaitingOnALock(watcher.get(), "reset");
        resetDone = PQconsumeInput(resetter.get()) == 1 && PQisBusy(resetter.get()) == 0;
    }
    const bool committed = lxfb_server::ExecPg(other.get(), "COMMIT", error);
    writer.join();
    while (PGresult* result = PQgetResult(resetter.get())) PQclear(result);
    ASSERT_TRUE(writerHeld);
    ASSERT_TRUE(committed) << error;
    EXPECT_TRUE(resetWaits);
    EXPECT_FALSE(resetDone) << "the reset landed between the owner check and the copy";
    ASSERT_EQ(pending[0].result.outcome, Outcome::kCommitted) << pending[0].result.error;
    EXPECT_EQ(pending[0].result.stored + pending[0].result.duplicates, 2u);
}

TEST_P(PostgresCopyTest, RecordsTwiceInAGroupOrStoredBeforeAreCopiedOnce) {
    auto store = Open();
    ASSERT_TRUE(store);
    ASSERT_EQ(store->Store(MakeBatch("g", 1, {2, 40}), "", kNow).outcome, Outcome::kCommitted);
    // 2 and 40 are stored; 3 is in two batches of the group; 5 twice in one.
    const std::vector<lxfb::upload::Batch> batches = {
        MakeBatch("g", 2, {1, 2, 3, 40}), MakeBatch("g", 3, {3, 5, 5}), MakeBatch("h", 1, {2})};
    std::vector<lxfb_server::PendingBatch> pending;
    WriteGroup(batches, pending);
    const uint32_t stored[] = {2, 1, 1};
    for (size_t i = 0; i < batches.size(); ++i) {
        ASSERT_EQ(pending[i].result.outcome, Outcome::kCommitted) << pending[i].result.error;
        EXPECT_EQ(pending[i].result.stored, stored[i]) << i;
        EXPECT_EQ(pending[i].result.duplicates,
                  static_cast<uint32_t>(batches[i].records_size()) - stored[i])
            << i;
    }
    EXPECT_EQ(Rows().size(), 6u);
    // Resends known beforehand are no reason to leave the bulk path.
    EXPECT_EQ(copy_fallbacks_, 0u);
}

INSTANTIATE_TEST_SUITE_P(Only, PostgresCopyTest, ::testing::Values(Kind::kPostgres), KindName);

}  // namespace
}  // namespace lxfb_test
