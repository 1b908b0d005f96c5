// Days past the retention go, whole; a record and its resends always share
// a day, whatever the clock says when they arrive.
#include <atomic>
#include <string>

#include "store_fixture.h"

namespace lxfb_test {
namespace {

constexpr int64_t kToday = kNow + 10 * kDayMs;  // 2026-01-11

lxfb::upload::Batch AcceptedAt(const std::string& guid, uint64_t sequence,
                               std::optional<int64_t> accepted) {
    lxfb::upload::Batch batch = MakeBatch(guid, sequence, {sequence});
    if (accepted) {
        batch.mutable_records(0)->set_accepted_unix_ms(static_cast<uint64_t>(*accepted));
    } else {
        batch.mutable_records(0)->clear_accepted_unix_ms();
    }
    return batch;
}

class RetentionTest : public StoreTest {
protected:
    lxfb_server::StoreOptions Clocked(int retention_days) {
        lxfb_server::StoreOptions options;
        options.retention_days = retention_days;
        options.clock = [this] { return clock_.load(); };
        return options;
    }
    std::atomic<int64_t> clock_{kToday};
};

TEST_P(RetentionTest, DaysBeforeTheRetentionAreRemovedAndTheRestKept) {
    auto store = Open(Clocked(5));  // keeps 2026-01-07 to 2026-01-11
    ASSERT_TRUE(store);
    struct Case {
        const char* what;
        std::optional<int64_t> accepted;
        int64_t received;
        bool kept;
    } cases[] = {
        {"accepted ten days ago", kToday - 10 * kDayMs, kToday, false},
        {"accepted on the last day before the kept ones", kToday - 5 * kDayMs + kDayMs - 1, kToday,
         false},
        {"accepted on the first day kept", kToday - 4 * kDayMs, kToday, true},
        {"accepted today", kToday, kToday, true},
        {"accepted by a clock a month ahead", kToday + 30 * kDayMs, kToday, true},
        {"undated, received long ago", std::nullopt, kToday - 9 * kDayMs, false},
        {"undated, received today", std::nullopt, kToday, true},
    };
    uint64_t sequence = 0;
    size_t kept = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const StoreResult result =
            store->Store(AcceptedAt("m", ++sequence, c.accepted), "", c.received);
        ASSERT_EQ(result.outcome, Outcome::kCommitted) << result.error;
        ASSERT_EQ(result.stored, 1u);
        if (c.kept) ++kept;
    }
    std::string error;
    ASSERT_TRUE(store->Maintain(error)) << error;
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), kept);
    sequence = 0;
    size_t row = 0;
    for (const Case& c : cases) {
        ++sequence;
        if (!c.kept) continue;
        ASSERT_LT(row, rows.size());
        EXPECT_EQ(rows[row++].sequence, sequence) << c.what;
    }
    lxfb_server::StorageSnapshot storage;
    ASSERT_TRUE(store->Storage(storage, error)) << error;
    ASSERT_TRUE(storage.oldest_day);
    EXPECT_EQ(*storage.oldest_day, lxfb_server::DayOf(kToday - 4 * kDayMs));
    EXPECT_GT(storage.bytes, 0u);

    // A day later the first kept day goes too.
    clock_ = kToday + kDayMs;
    ASSERT_TRUE(store->Maintain(error)) << error;
    EXPECT_EQ(Rows().size(), kept - 1);
    // On PostgreSQL a day whose partition was made goes as a whole partition:
    // 2026-01-10 was made ahead at the start.
    if (GetParam() == Kind::kPostgres) {
        EXPECT_EQ(Sql("SELECT 1 FROM records_20260110"), "");
    }
    clock_ = kToday + 5 * kDayMs;
    ASSERT_TRUE(store->Maintain(error)) << error;
    if (GetParam() == Kind::kPostgres) {
        EXPECT_NE(Sql("SELECT 1 FROM records_20260110"), "");
    }
    const auto left = Rows();
    ASSERT_EQ(left.size(), 1u);  // only the record from the clock ahead
    EXPECT_EQ(left[0].sequence, 5u);
}

TEST_P(RetentionTest, AResendAfterMidnightMeetsItsRecordOnItsDay) {
    auto store = Open(Clocked(2));
    ASSERT_TRUE(store);
    const int64_t midnight = kToday - kToday % kDayMs + kDayMs;
    const lxfb::upload::Batch late = AcceptedAt("m", 1, midnight - 100);
    clock_ = midnight - 50;
    ASSERT_EQ(store->Store(late, "", midnight - 50).stored, 1u);
    // The next day begins: its partitions are made, and the resend is received
    // on it.
    clock_ = midnight + 1000;
    std::string error;
    ASSERT_TRUE(store->Maintain(error)) << error;
    const StoreResult resend = store->Store(late, "", midnight + 1000);
    ASSERT_EQ(resend.outcome, Outcome::kCommitted) << resend.error;
    EXPECT_EQ(resend.duplicates, 1u);

    // A record from a clock far ahead waits outside the made days; when its
    // day's partition is made later, its resend still finds it.
    const lxfb::upload::Batch ahead = AcceptedAt("m", 2, midnight + 20 * kDayMs);
    ASSERT_EQ(store->Store(ahead, "", midnight + 1000).stored, 1u);
    clock_ = midnight + 19 * kDayMs;
    ASSERT_TRUE(store->Maintain(error)) << error;
    EXPECT_EQ(store->Store(ahead, "", clock_.load()).duplicates, 1u);
    if (GetParam() == Kind::kPostgres) {
        // Its day's partition was made ahead, and the row moved into it.
        EXPECT_EQ(Sql("DO $$ BEGIN IF (SELECT count(*) FROM records_20260201) <> 1"
                      " OR (SELECT count(*) FROM records_default) <> 0"
                      " THEN RAISE EXCEPTION 'not moved'; END IF; END $$"),
                  "");
    }
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u);  // the first record's day has passed the retention
    EXPECT_EQ(rows[0].sequence, 2u);
}

INSTANTIATE_TEST_SUITE_P(BothStores, RetentionTest,
                         ::testing::Values(Kind::kSqlite, Kind::kPostgres), KindName);

}  // namespace
}  // namespace lxfb_test
