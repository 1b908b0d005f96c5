// Stores whose database fails under them: SQLite rolling a transaction back
// on its own, PostgreSQL conflicts, failures at connect, a database gone at
// shutdown, and passwords kept out of messages.
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <libpq-fe.h>

#include "store/postgres/pg_connection.h"
#include "store/postgres/pg_group_writer.h"
#include "store/record_database.h"
#include "store/record_store.h"
#include "store_fixture.h"

namespace lxfb_test {
namespace {

// Every batch is committed with its rows or refused without them, and the
// status counts hold exactly what is stored, however the group ended.
void ExpectResultsMatchTheRows(StoreTest& test, const std::vector<lxfb::upload::Batch>& batches,
                               const std::vector<lxfb_server::PendingBatch>& pending,
                               const std::vector<lxfb_server::StoredRecord>& rows,
                               lxfb_server::RecordStore& store) {
    size_t stored = 0;
    for (size_t i = 0; i < batches.size(); ++i) {
        size_t present = 0;
        for (const auto& row : rows) present += row.guid == batches[i].guid() ? 1 : 0;
        if (pending[i].result.outcome == Outcome::kCommitted) {
            EXPECT_EQ(present, pending[i].result.stored) << batches[i].guid();
            stored += pending[i].result.stored;
        } else {
            EXPECT_EQ(present, 0u) << batches[i].guid() << ": " << pending[i].result.error;
        }
    }
    EXPECT_EQ(rows.size(), stored);
    lxfb_server::DashboardSnapshot snapshot;
    std::string error;
    ASSERT_TRUE(store.Dashboard({kNow, 24, 10}, snapshot, error)) << error;
    EXPECT_EQ(snapshot.total_records, rows.size());
    (void)test;
}

class SqliteFaultTest : public StoreTest {};

TEST_P(SqliteFaultTest, ATransactionSqliteRollsBackItselfIsWrittenAgainBatchByBatch) {
    ASSERT_TRUE(Open());
    // What SQLITE_FULL or an I/O error may do: the whole transaction is gone.
    Admin(
        "CREATE TRIGGER roll_back BEFORE INSERT ON records WHEN NEW.guid = 'poison'"
        " BEGIN SELECT RAISE(ROLLBACK, 'rolled back'); END");
    const std::vector<lxfb::upload::Batch> batches = {
        MakeBatch("a", 1, {1, 2}), MakeBatch("poison", 1, {1}), MakeBatch("b", 1, {1})};
    std::vector<lxfb_server::PendingBatch> pending;
    WriteGroup(batches, pending);
    EXPECT_EQ(pending[0].result.outcome, Outcome::kCommitted) << pending[0].result.error;
    EXPECT_NE(pending[1].result.outcome, Outcome::kCommitted);
    EXPECT_EQ(pending[2].result.outcome, Outcome::kCommitted) << pending[2].result.error;
    auto store = Open();
    ExpectResultsMatchTheRows(*this, batches, pending, Rows(), *store);
    EXPECT_EQ(Rows().size(), 3u);
}

TEST_P(SqliteFaultTest, ARecordRefusedInsideItsBatchTakesBackThatBatchAloneWithItsClaim) {
    ASSERT_TRUE(Open());
    // The second record of "mixed" is refused after its first was written.
    Admin(
        "CREATE TRIGGER refuse BEFORE INSERT ON records"
        " WHEN NEW.guid = 'mixed' AND NEW.sequence = 2"
        " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const std::vector<lxfb::upload::Batch> batches = {
        MakeBatch("a", 1, {1, 2}), MakeBatch("mixed", 1, {1, 2, 3}), MakeBatch("a", 2, {3}),
        MakeBatch("b", 1, {1})};
    std::vector<lxfb_server::PendingBatch> pending;
    // The third batch comes from another certificate than "a"'s owner.
    WriteGroup(batches, pending, {"one", "one", "two", "one"});
    EXPECT_EQ(pending[0].result.outcome, Outcome::kCommitted) << pending[0].result.error;
    EXPECT_EQ(pending[0].result.stored, 2u);
    EXPECT_EQ(pending[1].result.outcome, Outcome::kFailed);
    EXPECT_NE(pending[1].result.error.find("refused"), std::string::npos);
    EXPECT_EQ(pending[2].result.outcome, Outcome::kForbidden);
    EXPECT_EQ(pending[3].result.outcome, Outcome::kCommitted) << pending[3].result.error;
    std::vector<std::string> guids;
    for (const auto& row : Rows()) guids.push_back(row.guid);
    EXPECT_EQ(guids, (std::vector<std::string>{"a", "a", "b"}));

    // Nor is the refused batch's claim of its GUID kept.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db_.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    lxfb_server::SqliteDb db(raw);
    sqlite3_stmt* query = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(raw, "SELECT guid FROM guid_owners ORDER BY guid", -1, &query, nullptr),
        SQLITE_OK);
    lxfb_server::SqliteStatement statement(query);
    std::vector<std::string> owned;
    while (sqlite3_step(query) == SQLITE_ROW) owned.push_back(lxfb_server::SqliteBytes(query, 0));
    EXPECT_EQ(owned, (std::vector<std::string>{"a", "b"}));
}

TEST_P(SqliteFaultTest, AFullDatabaseLeavesNothingHalfCommittedOrCountedTwice) {
    ASSERT_TRUE(Open());
    lxfb::upload::Batch huge = MakeBatch("huge", 1, {1});
    huge.mutable_records(0)->set_blob(std::string(4u << 20, 'x'));
    const std::vector<lxfb::upload::Batch> batches = {MakeBatch("a", 1, {1, 2}), huge,
                                                      MakeBatch("b", 1, {1})};
    std::vector<lxfb_server::PendingBatch> pending;
    WriteGroup(batches, pending, {}, [](sqlite3* db) {
        // Room for the small batches, not for 4 MiB.
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA max_page_count = 40", nullptr, nullptr, nullptr),
                  SQLITE_OK);
    });
    EXPECT_NE(pending[1].result.outcome, Outcome::kCommitted);
    auto store = Open();
    ExpectResultsMatchTheRows(*this, batches, pending, Rows(), *store);
    // Sent again once there is room, each batch is stored once in all.
    for (size_t i = 0; i < batches.size(); ++i) {
        const StoreResult retried = store->Store(batches[i], "", kNow);
        ASSERT_EQ(retried.outcome, Outcome::kCommitted) << retried.error;
    }
    lxfb_server::DashboardSnapshot snapshot;
    std::string error;
    ASSERT_TRUE(store->Dashboard({kNow, 24, 10}, snapshot, error)) << error;
    EXPECT_EQ(snapshot.total_records, 4u);
    EXPECT_EQ(Rows().size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Only, SqliteFaultTest, ::testing::Values(Kind::kSqlite), KindName);

class PostgresFaultTest : public StoreTest {
protected:
    // The records of machine "conflict" fail with SQLSTATE 40001 the first
    // `times` times they are inserted (a sequence is not rolled back).
    void ConflictFirst(int times) {
        Admin(
            "CREATE SEQUENCE conflicts;"
            "CREATE FUNCTION conflict() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
            " IF NEW.guid = 'conflict'::bytea AND nextval('conflicts') <= " +
            std::to_string(times) +
            " THEN RAISE EXCEPTION 'could not serialize' USING ERRCODE = '40001'; END IF;"
            " RETURN NEW; END $$;"
            "CREATE TRIGGER conflict BEFORE INSERT ON records"
            " FOR EACH ROW EXECUTE FUNCTION conflict()");
    }
};

TEST_P(PostgresFaultTest, SerializationFailuresAreRetriedUntilTheRetriesRunOut) {
    ASSERT_TRUE(Open());
    ConflictFirst(3);
    auto store = Open();
    const StoreResult retried = store->Store(MakeBatch("conflict", 1, {1}), "", kNow);
    ASSERT_EQ(retried.outcome, Outcome::kCommitted) << retried.error;
    EXPECT_EQ(retried.stored, 1u);

    Admin("ALTER SEQUENCE conflicts RESTART; ALTER SEQUENCE conflicts MAXVALUE 1000000");
    Admin("SELECT setval('conflicts', 1, false)");
    Admin(
        "CREATE OR REPLACE FUNCTION conflict() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
        " IF NEW.guid = 'conflict'::bytea THEN"
        " RAISE EXCEPTION 'could not serialize' USING ERRCODE = '40001'; END IF;"
        " RETURN NEW; END $$");
    const StoreResult exhausted = store->Store(MakeBatch("conflict", 2, {2}), "", kNow);
    EXPECT_EQ(exhausted.outcome, Outcome::kBusy);
    EXPECT_NE(exhausted.error.find("could not serialize"), std::string::npos) << exhausted.error;
    EXPECT_EQ(Rows().size(), 1u);
    // The store goes on with other machines.
    EXPECT_EQ(store->Store(MakeBatch("fine", 1, {1}), "", kNow).outcome, Outcome::kCommitted);
}

TEST_P(PostgresFaultTest, ADeadlockWithAnotherTransactionIsRetriedAndStoresOnce) {
    ASSERT_TRUE(Open());
    std::string error;
    lxfb_server::PgConnection other = TestSession(db_, "other");
    // Statistics are read once per transaction: a connection of its own watches.
    lxfb_server::PgConnection watcher = TestSession(db_);
    ASSERT_TRUE(other && watcher);
    // Each waiting session looks for a cycle once its own deadlock_timeout has
    // passed; the other's is long, so the store's is the one that finds it, however
    // late a loaded machine runs the store's check.
    ASSERT_TRUE(lxfb_server::ExecPg(other.get(), "SET deadlock_timeout = '60s'", error)) << error;
    // The other transaction claims "b" first; the store's group claims "a",
    // then waits for "b"; the other then wants "a": a deadlock.
    ASSERT_TRUE(lxfb_server::ExecPg(
        other.get(), "BEGIN; INSERT INTO guid_owners VALUES ('b', 'anonymous', 1)", error))
        << error;
    const std::vector<lxfb::upload::Batch> batches = {MakeBatch("a", 1, {1, 2}),
                                                      MakeBatch("b", 1, {1})};
    std::vector<lxfb_server::PendingBatch> pending;
    std::thread writer([&] { WriteGroup(batches, pending); });
    const bool waiting = WaitsOnALock(watcher.get(), "lxfb-server",
                                      std::chrono::steady_clock::now() + std::chrono::seconds(30));
    // The store's transaction waited first, so its deadlock check finds the
    // cycle and the database aborts it; the other goes on.
    const bool other_went_on = lxfb_server::ExecPg(
        other.get(), "INSERT INTO guid_owners VALUES ('a', 'anonymous', 1)", error);
    lxfb_server::ExecPg(other.get(), other_went_on ? "COMMIT" : "ROLLBACK", error);
    writer.join();
    ASSERT_TRUE(waiting);
    EXPECT_TRUE(other_went_on) << error;
    for (const auto& p : pending) {
        EXPECT_EQ(p.result.outcome, Outcome::kCommitted) << p.result.error;
    }
    EXPECT_EQ(pending[0].result.stored, 2u);
    EXPECT_EQ(pending[1].result.stored, 1u);
    EXPECT_EQ(Rows().size(), 3u);
}

TEST_P(PostgresFaultTest, AStatementThatCannotBePreparedFailsTheConnectClearly) {
    ASSERT_TRUE(Open());
    Admin("ALTER TABLE guid_owners RENAME TO guid_owners_gone");
    lxfb_server::PgGroupWriter writer(db_);
    std::string error;
    EXPECT_FALSE(writer.Connect(error));
    EXPECT_FALSE(writer.connected());
    EXPECT_NE(error.find("guid_owners"), std::string::npos) << error;
    // A store opened on it takes no work and says why.
    auto store = Open();
    ASSERT_TRUE(store);
    const StoreResult refused = store->Store(MakeBatch("g", 1, {1}), "", kNow);
    EXPECT_EQ(refused.outcome, Outcome::kBusy);
    EXPECT_NE(refused.error.find("guid_owners"), std::string::npos) << refused.error;
    EXPECT_FALSE(store->Ping(error));
}

TEST_P(PostgresFaultTest, AConnectionThatCannotEnterPipelineModeFailsTheConnectClearly) {
    ASSERT_TRUE(Open());
    lxfb_server::PgGroupWriter writer(db_);
    // A command still running on the connection: libpq keeps it out of
    // pipeline mode.
    writer.SetBeforePipelineForTest(
        [](PGconn* connection) { ASSERT_EQ(PQsendQuery(connection, "SELECT 1"), 1); });
    std::string error;
    EXPECT_FALSE(writer.Connect(error));
    EXPECT_FALSE(writer.connected());
    EXPECT_NE(error.find("pipeline mode"), std::string::npos) << error;
    // The next connect, without the fault, is a working writer.
    writer.SetBeforePipelineForTest(nullptr);
    ASSERT_TRUE(writer.Connect(error)) << error;
    std::vector<lxfb::upload::Batch> batches = {MakeBatch("g", 1, {1, 2})};
    lxfb_server::PendingBatch pending;
    const std::string subject;
    pending.batch = &batches[0];
    pending.client_subject = &subject;
    pending.received_unix_ms = kNow;
    lxfb_server::GroupRollup rollup;
    writer.Write({&pending}, rollup);
    EXPECT_EQ(pending.result.outcome, Outcome::kCommitted) << pending.result.error;
    EXPECT_EQ(pending.result.stored, 2u);
}

TEST_P(PostgresFaultTest, ClosingWhileTheDatabaseIsGoneAnswersEveryBatchAndEnds) {
    auto store = Open();
    ASSERT_TRUE(store);
    // The database stops taking connections, and drops the store's ones.
    const std::string url = SharedPostgres().db();
    const size_t slash = url.rfind('/');
    std::string error;
    lxfb_server::PgConnection admin =
        lxfb_server::ConnectPg(url.substr(0, slash) + "/postgres", error);
    ASSERT_TRUE(admin) << error;
    ASSERT_TRUE(lxfb_server::ExecPg(
        admin.get(),
        ("ALTER DATABASE " + url.substr(slash + 1) + " ALLOW_CONNECTIONS false").c_str(), error))
        << error;
    ASSERT_TRUE(lxfb_server::ExecPg(admin.get(),
                                    "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                    " WHERE application_name = 'lxfb-server'"
                                    " AND pid <> pg_backend_pid()",
                                    error))
        << error;
    const StoreResult refused = store->Store(MakeBatch("g", 1, {1}), "", kNow);
    EXPECT_EQ(refused.outcome, Outcome::kBusy);
    const auto started = std::chrono::steady_clock::now();
    store.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    ASSERT_TRUE(lxfb_server::ExecPg(
        admin.get(),
        ("ALTER DATABASE " + url.substr(slash + 1) + " ALLOW_CONNECTIONS true").c_str(), error))
        << error;
}

TEST(PgMatchStoredTest, KeysOutOfOrderAreLookedUpAndCountForTheirFirstBatch) {
    lxfb::upload::Batch a = MakeBatch("a", 1, {1, 2});
    lxfb::upload::Batch b = MakeBatch("b", 1, {1});
    lxfb::upload::Batch again = MakeBatch("a", 2, {2, 3});
    const std::string subject;
    std::vector<lxfb_server::PendingBatch> pending(3);
    const lxfb::upload::Batch* batches[] = {&a, &b, &again};
    std::vector<lxfb_server::PendingBatch*> group;
    for (size_t i = 0; i < 3; ++i) {
        pending[i].batch = batches[i];
        pending[i].client_subject = &subject;
        group.push_back(&pending[i]);
    }
    using Key = lxfb_server::PgGroupWriter::StoredKey;
    struct Case {
        const char* what;
        std::vector<Key> keys;
        std::vector<size_t> stored;
    } cases[] = {
        {"in order", {Key{"a", 0, 1}, Key{"a", 0, 2}, Key{"b", 0, 1}, Key{"a", 0, 3}}, {2, 1, 1}},
        {"reversed", {Key{"a", 0, 3}, Key{"b", 0, 1}, Key{"a", 0, 2}, Key{"a", 0, 1}}, {2, 1, 1}},
        {"a duplicate before", {Key{"b", 0, 1}, Key{"a", 0, 3}}, {0, 1, 1}},
        {"nothing new", {}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<const lxfb::upload::Record*>> stored;
        lxfb_server::PgGroupWriter::MatchStored(c.keys, group, stored);
        ASSERT_EQ(stored.size(), 3u);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(stored[i].size(), c.stored[i]) << i;
    }
}

TEST_P(PostgresFaultTest, NoDatabasePasswordReachesAMessage) {
    struct Case {
        std::string url;
        std::string redacted;
    } cases[] = {
        {"postgresql://lxfb:s3cr%40t@127.0.0.1:1/db", "postgresql://lxfb:***@127.0.0.1:1/db"},
        {"postgres://u:s3cret@h/db?sslmode=require&password=s3cret",
         "postgres://u:***@h/db?sslmode=require&password=***"},
        {"postgresql://h/db?password=s3cret", "postgresql://h/db?password=***"},
        {"postgresql://u@h:5/db", "postgresql://u@h:5/db"},
        {"postgresql://h/db?application_name=a@b:c", "postgresql://h/db?application_name=a@b:c"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lxfb_server::RedactPgUrl(c.url), c.redacted);
        EXPECT_EQ(lxfb_server::PrintableDbName(c.url), c.redacted);
    }
    // A refused login names the server, never the password it was given:
    // not in answers, health, nor the log.
    std::string db = SharedPostgres().db();
    db.insert(db.find('@'), ":s3cret-Pw");
    std::vector<std::string> logged;
    std::mutex logged_mutex;
    lxfb_server::StoreOptions options;
    options.database_connections = 1;
    options.log_event = [&](const std::string& message) {
        std::lock_guard<std::mutex> lock(logged_mutex);
        logged.push_back(message);
    };
    std::string error;
    auto store = lxfb_server::OpenRecordStore(db + "?connect_timeout=5", options, error);
    ASSERT_TRUE(store) << error;
    const StoreResult refused = store->Store(MakeBatch("g", 1, {1}), "", kNow);
    EXPECT_EQ(refused.outcome, Outcome::kBusy);
    EXPECT_EQ(refused.error.find("s3cret-Pw"), std::string::npos) << refused.error;
    EXPECT_FALSE(store->Ping(error));
    EXPECT_EQ(error.find("s3cret-Pw"), std::string::npos) << error;
    store.reset();
    std::lock_guard<std::mutex> lock(logged_mutex);
    EXPECT_FALSE(logged.empty());
    for (const std::string& line : logged)
        EXPECT_EQ(line.find("s3cret-Pw"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Only, PostgresFaultTest, ::testing::Values(Kind::kPostgres), KindName);

}  // namespace
}  // namespace lxfb_test
