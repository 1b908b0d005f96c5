// The fixture of the record store tests: both stores (SQLite and
// PostgreSQL) from one table of cases. PostgreSQL runs as a throw-away
// cluster of the test process, started through scripts/fleet.
#ifndef LXFB_TEST_STORE_FIXTURE_H
#define LXFB_TEST_STORE_FIXTURE_H

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include "TempDir.h"
#include "fleet.h"
#include "store/group_rollup.h"
#include "store/postgres/pg_connection.h"
#include "store/record_reader.h"
#include "store/record_store.h"
#include "tool_test_helpers.h"

namespace lxfb_test {

using lxfb_server::StoreResult;
using Outcome = StoreResult::Outcome;
constexpr int64_t kHourMs = 3600 * 1000;
constexpr int64_t kDayMs = 24 * kHourMs;
constexpr int64_t kNow = 1767225600000;  // 2026-01-01T00:00:00Z

enum class Kind { kSqlite, kPostgres };
std::string KindName(const ::testing::TestParamInfo<Kind>& info);

// One cluster for the whole test process, stopped at exit.
Fleet& SharedPostgres();

// Protocol strings are bytes: NUL and invalid UTF-8 must survive too.
lxfb::upload::Record StoreRecord(uint64_t sequence, const std::string& module);
lxfb::upload::Batch MakeBatch(const std::string& guid, uint64_t batch_id,
                              const std::vector<uint64_t>& sequences,
                              const std::string& module = "mod");

class StoreTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override;

    // Runs SQL on the test's database: PostgreSQL as the administrator, or the
    // SQLite file; "" or the error.
    std::string Sql(const std::string& sql);
    void Admin(const std::string& sql) { ASSERT_EQ(Sql(sql), ""); }

    std::unique_ptr<lxfb_server::RecordStore> Open(const lxfb_server::StoreOptions& options = {});
    std::vector<lxfb_server::StoredRecord> Rows(const lxfb_server::RecordFilter& filter = {});

    // Makes the database refuse every record of machine "poison", the way a
    // value beyond its limits would be refused.
    void RefusePoison();

    // Writes `batches` as one group on a writer of its own, as the committer
    // would (the status tables after); results in `pending`. `prepare` may
    // make the SQLite connection fail first.
    void WriteGroup(const std::vector<lxfb::upload::Batch>& batches,
                    std::vector<lxfb_server::PendingBatch>& pending,
                    const std::vector<std::string>& identities = {},
                    const std::function<void(sqlite3*)>& prepare = nullptr);

    lxtest::TempDir dir_;
    std::string db_;
    uint64_t copy_fallbacks_ = 0;  // of the last WriteGroup on PostgreSQL
    std::string schema_;           // PostgreSQL: the test's own schema
};

// A session of the test's own on the PostgreSQL database `url`, named
// `application` in pg_stat_activity when given; null (and a test failure)
// when it cannot connect.
lxfb_server::PgConnection TestSession(const std::string& url, const std::string& application = "");

// True once a session of `application` waits on a lock, as `watcher` (a
// connection of the test's own) sees it; false when none does by `deadline`.
bool WaitsOnALock(PGconn* watcher, const std::string& application,
                  std::chrono::steady_clock::time_point deadline);
// True when a session of `application` is waiting on a lock right now.
bool WaitingOnALock(PGconn* watcher, const std::string& application);

}  // namespace lxfb_test

#endif
