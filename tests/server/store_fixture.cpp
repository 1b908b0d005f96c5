/*
 * Gives a test a fresh database of the kind its parameter names, and helpers that reach it through
 * db_, a file path for SQLite and a connection URL for PostgreSQL. SetUp fills db_ first; Open,
 * Rows and WriteGroup then go through the server's own code, while Sql talks to the database
 * directly. WriteGroup drives a group writer without a store, so a test sees the result of each
 * batch in a group.
 */
#include "store_fixture.h"

#include <libpq-fe.h>

#include "store/postgres/pg_connection.h"
#include "store/postgres/pg_group_writer.h"
#include "store/sqlite/sqlite_group_writer.h"
#include "test_records.h"

namespace lxfb_test {

std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
    return info.param == Kind::kSqlite ? "Sqlite" : "Postgres";
}

Fleet& SharedPostgres() {
    static Fleet fleet(Fleet::Options{});
    return fleet;
}

lxfb::upload::Record StoreRecord(uint64_t sequence, const std::string& module) {
    lxfb::upload::Record record = FullRecord(sequence);
    // The length is explicit because the string would otherwise end at the NUL: six letters, NUL,
    // 0xff and the dash make 9 bytes, and sequence 7 makes it 10.
    record.set_schema_id(std::string("schema\0\xff-", 9) + std::to_string(sequence));
    record.set_module_id(module);
    return record;
}

lxfb::upload::Batch MakeBatch(const std::string& guid, uint64_t batch_id,
                              const std::vector<uint64_t>& sequences, const std::string& module) {
    lxfb::upload::Batch batch;
    batch.set_guid(guid);
    batch.set_batch_id(batch_id);
    for (uint64_t sequence : sequences) *batch.add_records() = StoreRecord(sequence, module);
    return batch;
}

void StoreTest::SetUp() {
    if (GetParam() == Kind::kSqlite) {
        db_ = dir_.file("records.sqlite");
        return;
    }
    Fleet& postgres = SharedPostgres();
    if (!postgres.started()) {
        GTEST_SKIP() << "PostgreSQL cannot be started here: " << postgres.failure();
    }
    // A schema of its own per test keeps the tests of this process apart.
    static int schemas = 0;
    schema_ = "test_" + std::to_string(++schemas);
    // Runs while db_ is still empty, which sends Sql to the cluster's own URL; the URL set next
    // already relies on the schema.
    Admin("CREATE SCHEMA " + schema_);
    // %3D is an equals sign escaped for the URL, so in the first test a session on db_ starts with
    // -csearch_path=test_1 and unqualified table names resolve in that schema.
    db_ = postgres.db() + "?options=-csearch_path%3D" + schema_;
}

std::string StoreTest::Sql(const std::string& sql) {
    if (GetParam() == Kind::kSqlite) {
        sqlite3* db = nullptr;
        if (sqlite3_open(db_.c_str(), &db) != SQLITE_OK) return "cannot open";
        char* message = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
        std::string error = rc == SQLITE_OK ? "" : (message != nullptr ? message : "failed");
        sqlite3_free(message);
        sqlite3_close(db);
        return error;
    }
    std::string error;
    lxfb_server::PgConnection admin =
        lxfb_server::ConnectPg(db_.empty() ? SharedPostgres().db() : db_, error);
    if (!admin) return error;
    if (!lxfb_server::ExecPg(admin.get(), sql.c_str(), error)) return error;
    return "";
}

// A failed open is a non-fatal failure and returns null, so callers assert on the pointer before
// using it.
std::unique_ptr<lxfb_server::RecordStore> StoreTest::Open(
    const lxfb_server::StoreOptions& options) {
    std::string error;
    auto store = lxfb_server::OpenRecordStore(db_, options, error);
    EXPECT_TRUE(store) << error;
    return store;
}

std::vector<lxfb_server::StoredRecord> StoreTest::Rows(const lxfb_server::RecordFilter& filter) {
    std::vector<lxfb_server::StoredRecord> rows;
    const std::string error = lxfb_server::ForEachStoredRecord(
        db_, filter, [&](const lxfb_server::StoredRecord& r) { rows.push_back(r); });
    EXPECT_EQ(error, "");
    return rows;
}

// The trigger hangs on the records table, so that table must exist before the call.
void StoreTest::RefusePoison() {
    if (GetParam() == Kind::kSqlite) {
        Admin(
            "CREATE TRIGGER refuse BEFORE INSERT ON records"
            " WHEN NEW.guid = 'poison'"
            " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    } else {
        // The function returns NEW because a BEFORE trigger that returns null would silently drop
        // the row.
        Admin(
            "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
            " IF NEW.guid = 'poison'::bytea THEN"
            " RAISE EXCEPTION 'refused' USING ERRCODE = '54000'; END IF;"
            " RETURN NEW; END $$;"
            "CREATE TRIGGER refuse BEFORE INSERT ON records"
            " FOR EACH ROW EXECUTE FUNCTION refuse()");
    }
}

void StoreTest::WriteGroup(const std::vector<lxfb::upload::Batch>& batches,
                           std::vector<lxfb_server::PendingBatch>& pending,
                           const std::vector<std::string>& identities,
                           const std::function<void(sqlite3*)>& prepare) {
    // Static, so that client_subject in the caller's pending entries stays valid after the return.
    static const std::string subject;
    // Sized in full before the loop, because group holds pointers into pending and growth would
    // move the elements. The entries also point into batches and identities, which must live as
    // long as those pointers are used.
    pending.assign(batches.size(), {});
    std::vector<lxfb_server::PendingBatch*> group;
    for (size_t i = 0; i < batches.size(); ++i) {
        pending[i].batch = &batches[i];
        pending[i].client_subject = &subject;
        // identities may be shorter than batches; the batches beyond it carry a null identity.
        pending[i].client_identity = i < identities.size() ? &identities[i] : nullptr;
        pending[i].received_unix_ms = kNow;
        group.push_back(&pending[i]);
    }
    std::string error;
    lxfb_server::GroupRollup rollup;
    if (GetParam() == Kind::kSqlite) {
        auto writer = lxfb_server::SqliteGroupWriter::Open(db_, error);
        ASSERT_TRUE(writer) << error;
        if (prepare) prepare(writer->connection());
        writer->Write(group, rollup);
        if (!rollup.empty()) {
            EXPECT_TRUE(writer->WriteRollup(rollup, error)) << error;
        }
    } else {
        lxfb_server::PgGroupWriter writer(db_);
        ASSERT_TRUE(writer.Connect(error)) << error;
        writer.Write(group, rollup);
        copy_fallbacks_ = writer.copy_fallbacks();
        if (!rollup.empty()) {
            EXPECT_TRUE(writer.WriteRollup(rollup, error)) << error;
        }
    }
}

lxfb_server::PgConnection TestSession(const std::string& url, const std::string& application) {
    std::string error;
    lxfb_server::PgConnection session = lxfb_server::ConnectPg(url, error);
    if (session && !application.empty() &&
        !lxfb_server::ExecPg(session.get(),
                             ("SET application_name = '" + application + "'").c_str(), error)) {
        // Dropping the session sends a failed rename down the same path as a failed connect: one
        // test failure and a null result.
        session.reset();
    }
    if (!session) ADD_FAILURE() << "no test session: " << error;
    return session;
}

bool WaitingOnALock(PGconn* watcher, const std::string& application) {
    const std::string query = "SELECT 1 FROM pg_stat_activity WHERE application_name = '" +
                              application + "' AND wait_event_type = 'Lock'";
    lxfb_server::PgResult waits(PQexec(watcher, query.c_str()));
    return PQntuples(waits.get()) >= 1;
}

bool WaitsOnALock(PGconn* watcher, const std::string& application,
                  std::chrono::steady_clock::time_point deadline) {
    // The watcher must not be inside a transaction block: PostgreSQL keeps the activity it read
    // first until the transaction ends, so polling would repeat one answer. A deadline already
    // past gives false without a query.
    while (std::chrono::steady_clock::now() < deadline)
        if (WaitingOnALock(watcher, application)) return true;
    return false;
}

}  // namespace lxfb_test
