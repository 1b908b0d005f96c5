// Databases written by the previous server version upgrade in place, once;
// a failed upgrade leaves them as they were; a newer one is refused.
#include <string>

#include "store_fixture.h"

namespace lxfb_test {
namespace {

// Schema version 1, as the previous server made it, with two machines'
// records (one accepted 2025-12-31, one without an acceptance time).
const char kSqliteVersion1[] =
    "CREATE TABLE records (id INTEGER PRIMARY KEY, guid TEXT NOT NULL,"
    " sequence INTEGER NOT NULL, batch_id INTEGER NOT NULL, schema_id TEXT, prod_id TEXT,"
    " prod_ver TEXT, prod_lang_code TEXT, prod_platform TEXT, os_name TEXT, os_ver TEXT,"
    " module_id TEXT, module_ver TEXT, blob BLOB, file_name TEXT, file_content BLOB,"
    " accepted_unix_ms INTEGER, client_subject TEXT, received_unix_ms INTEGER NOT NULL,"
    " UNIQUE (guid, sequence));"
    "CREATE INDEX records_received ON records (received_unix_ms);"
    "CREATE TABLE machines (guid TEXT PRIMARY KEY, last_received_unix_ms INTEGER NOT NULL,"
    " records INTEGER NOT NULL, client_subject TEXT) WITHOUT ROWID;"
    "CREATE INDEX machines_last_received ON machines (last_received_unix_ms);"
    "CREATE TABLE module_hours (hour_start_unix_ms INTEGER NOT NULL,"
    " has_module INTEGER NOT NULL, module_id TEXT NOT NULL, records INTEGER NOT NULL,"
    " PRIMARY KEY (hour_start_unix_ms, has_module, module_id)) WITHOUT ROWID;"
    "INSERT INTO records (guid, sequence, batch_id, module_id, blob, accepted_unix_ms,"
    " client_subject, received_unix_ms) VALUES"
    " ('old', 1, 1, 'x', x'00ff', 1767139200000, 'CN=a', 1767225600000),"
    " ('old', 2, 1, 'x', NULL, 1767139200001, 'CN=a', 1767225600000),"
    " ('undated', 1, 1, NULL, NULL, NULL, NULL, 1767225600000);"
    "INSERT INTO machines VALUES ('old', 1767225600000, 2, 'CN=a'),"
    " ('undated', 1767225600000, 1, NULL);"
    "INSERT INTO module_hours VALUES (1767225600000, 1, 'x', 2), (1767225600000, 0, '', 1);"
    "PRAGMA user_version = 1;";

const char kPgVersion1[] =
    "CREATE TABLE schema_version (version integer NOT NULL);"
    "CREATE TABLE records (id bigint GENERATED ALWAYS AS IDENTITY, guid bytea NOT NULL,"
    " sequence bigint NOT NULL, batch_id bigint NOT NULL, schema_id bytea, prod_id bytea,"
    " prod_ver bytea, prod_lang_code bytea, prod_platform bytea, os_name bytea, os_ver bytea,"
    " module_id bytea, module_ver bytea, blob bytea, file_name bytea, file_content bytea,"
    " accepted_unix_ms bigint, client_subject bytea, received_unix_ms bigint NOT NULL,"
    " PRIMARY KEY (guid, sequence));"
    "CREATE INDEX records_received ON records (received_unix_ms, id);"
    "CREATE TABLE machines (guid bytea PRIMARY KEY, last_received_unix_ms bigint NOT NULL,"
    " records bigint NOT NULL, client_subject bytea);"
    "CREATE INDEX machines_last_received ON machines (last_received_unix_ms);"
    "CREATE TABLE module_hours (hour_start_unix_ms bigint NOT NULL,"
    " has_module boolean NOT NULL, module_id bytea NOT NULL, writer integer NOT NULL,"
    " records bigint NOT NULL, PRIMARY KEY (hour_start_unix_ms, has_module, module_id, writer));"
    "INSERT INTO records (guid, sequence, batch_id, module_id, blob, accepted_unix_ms,"
    " client_subject, received_unix_ms) VALUES"
    " ('old', 1, 1, 'x', '\\x00ff', 1767139200000, 'CN=a', 1767225600000),"
    " ('old', 2, 1, 'x', NULL, 1767139200001, 'CN=a', 1767225600000),"
    " ('undated', 1, 1, NULL, NULL, NULL, NULL, 1767225600000);"
    "INSERT INTO machines VALUES ('old', 1767225600000, 2, 'CN=a'),"
    " ('undated', 1767225600000, 1, NULL);"
    "INSERT INTO module_hours VALUES (1767225600000, true, 'x', 1, 2),"
    " (1767225600000, false, '', 1, 1);"
    "INSERT INTO schema_version VALUES (1);";

class SchemaTest : public StoreTest {
protected:
    // Has to run on an empty database and before Open(), which would create the current tables
    // under the same names.
    void MakeVersion1() { Admin(GetParam() == Kind::kSqlite ? kSqliteVersion1 : kPgVersion1); }
    // SQLite has one version number, which is overwritten. PostgreSQL gets a further row beside
    // those already there, so the highest one has to count. Returns the error text of the
    // statement, empty when it worked.
    std::string SetVersion(int version) {
        return Sql(GetParam() == Kind::kSqlite
                       ? "PRAGMA user_version = " + std::to_string(version)
                       : "INSERT INTO schema_version VALUES (" + std::to_string(version) + ")");
    }
    // Opens the database expecting a refusal and returns the reason. A store that opens after all
    // fails the test here, but the caller still goes on to check the text.
    std::string OpenError() {
        std::string error;
        auto store = lxfb_server::OpenRecordStore(db_, error);
        EXPECT_FALSE(store);
        return error;
    }
};

TEST_P(SchemaTest, AVersion1DatabaseUpgradesInPlaceWithItsRecordsInNoStream) {
    MakeVersion1();
    // Before the upgrade the reading commands say what to do.
    const std::string unread =
        lxfb_server::ForEachStoredRecord(db_, {}, [](const lxfb_server::StoredRecord&) {});
    // Reading alone must not upgrade anything: the database is still at version 1 when Open()
    // comes to it below.
    EXPECT_NE(unread.find("schema version 1 of an earlier server"), std::string::npos) << unread;
    auto store = Open();
    ASSERT_TRUE(store);
    auto rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    // Version 1 has no stream_id column, so 0 is what the upgrade gives to rows that were stored
    // without one.
    for (const auto& row : rows) EXPECT_EQ(row.stream_id, 0u) << row.guid;
    // The length is given because the value starts with a zero byte, at which a plain C string
    // would end.
    EXPECT_EQ(rows[0].blob, std::string("\0\xff", 2));
    EXPECT_EQ(rows[0].client_subject, "CN=a");
    std::string error;
    lxfb_server::StorageSnapshot storage;
    ASSERT_TRUE(store->Storage(storage, error)) << error;
    ASSERT_TRUE(storage.oldest_day);
    // The day comes from the acceptance time: all three rows were received a day later, at
    // 1767225600000, which is 2026-01-01.
    EXPECT_EQ(*storage.oldest_day, lxfb_server::DayOf(1767139200000));  // 2025-12-31

    // What was stored before is still recognised: an old engine's resend is a
    // duplicate, its next record is new.
    lxfb::upload::Batch resend = MakeBatch("old", 7, {2, 3});
    // MakeBatch would date sequence 2 with 1700000000002. A true resend carries the time that is
    // already stored, so that one is set here.
    resend.mutable_records(0)->set_accepted_unix_ms(1767139200001);
    const StoreResult result = store->Store(resend, "", kNow);
    ASSERT_EQ(result.outcome, Outcome::kCommitted) << result.error;
    // Sequence 3 is the new record and sequence 2 the known one, although both arrive under batch
    // id 7, which the old rows do not have.
    EXPECT_EQ(result.stored, 1u);
    EXPECT_EQ(result.duplicates, 1u);
    lxfb::upload::Batch undated = MakeBatch("undated", 2, {1});
    // The stored row has NULL as its acceptance time. SQL does not treat NULLs as equal by
    // default, so this checks that a record without a time is still recognised.
    undated.mutable_records(0)->clear_accepted_unix_ms();
    EXPECT_EQ(store->Store(undated, "", kNow).duplicates, 1u);

    lxfb_server::DashboardSnapshot snapshot;
    ASSERT_TRUE(store->Dashboard({kNow, 24, 10}, snapshot, error)) << error;
    // Three upgraded rows and sequence 3 make 4; the two duplicates add nothing to the counts
    // carried over from version 1.
    EXPECT_EQ(snapshot.total_records, 4u);
    EXPECT_EQ(snapshot.distinct_guids, 2u);
    store.reset();

    // Opened again, nothing is migrated twice.
    ASSERT_TRUE(Open());
    EXPECT_EQ(Rows().size(), 4u);
}

TEST_P(SchemaTest, AFailedUpgradeLeavesTheDatabaseAsItWas) {
    MakeVersion1();
    // Something in the way of the last step of the upgrade.
    Admin("CREATE VIEW guid_owners AS SELECT 1 AS guid");
    const std::string error = OpenError();
    EXPECT_NE(error.find("cannot upgrade the database from schema version 1"), std::string::npos)
        << error;
    // Still version 1, every row where it was: dump cannot read it as version 2.
    EXPECT_NE(Sql("SELECT stream_id FROM records"), "");
    // Sql() returns an error text, empty on success. So the query for stream_id, a column of the
    // new version, has to fail, while this one on an old column has to work.
    EXPECT_EQ(Sql("SELECT id FROM records"), "");
    // With the obstacle gone the same database upgrades, which it could not do if the failed
    // attempt had left some of its steps behind.
    Admin("DROP VIEW guid_owners");
    ASSERT_TRUE(Open());
    EXPECT_EQ(Rows().size(), 3u);
}

TEST_P(SchemaTest, ANewerDatabaseIsRefusedAndLeftAlone) {
    ASSERT_TRUE(Open());
    // Open() has just created version 2, so 3 is the first version this server does not know.
    ASSERT_EQ(SetVersion(3), "");
    const std::string error = OpenError();
    EXPECT_NE(error.find("schema version 3, newer than this server knows (2)"), std::string::npos)
        << error;
}

INSTANTIATE_TEST_SUITE_P(BothStores, SchemaTest, ::testing::Values(Kind::kSqlite, Kind::kPostgres),
                         KindName);

}  // namespace
}  // namespace lxfb_test
