// Record identity (GUID, stream, sequence) and the owners of GUIDs, on both
// stores.
#include <map>
#include <string>
#include <vector>

#include "store_fixture.h"

namespace lxfb_test {
namespace {

// An absent stream leaves the field unset, while 0 sets it explicitly, so a test can send both
// forms and expect them to mean the same.
lxfb::upload::Batch StreamBatch(const std::string& guid, uint64_t batch_id,
                                std::optional<uint64_t> stream,
                                const std::vector<uint64_t>& sequences) {
    lxfb::upload::Batch batch = MakeBatch(guid, batch_id, sequences);
    for (lxfb::upload::Record& record : *batch.mutable_records()) {
        if (stream) record.set_stream_id(*stream);
    }
    return batch;
}

class IdentityTest : public StoreTest {};

// The cases build on each other in one store. What counts as a duplicate follows from GUID, stream
// and sequence and not from the batch id: the second case sends sequences 1 and 2 under a new
// batch id and still gets two duplicates.
TEST_P(IdentityTest, EachStreamNumbersItsOwnRecordsAndAResendWithinOneIsADuplicate) {
    auto store = Open();
    ASSERT_TRUE(store);
    constexpr uint64_t kStreamA = 0x8000000000000001u;  // the top bit set survives too
    constexpr uint64_t kStreamB = 42;
    struct Case {
        const char* what;
        lxfb::upload::Batch batch;
        uint32_t stored;
        uint32_t duplicates;
    } cases[] = {
        {"no stream", StreamBatch("g", 1, std::nullopt, {1, 2}), 2, 0},
        {"stream 0 is no stream", StreamBatch("g", 2, 0, {1, 2}), 0, 2},
        {"a new stream reuses the numbers", StreamBatch("g", 3, kStreamA, {1, 2}), 2, 0},
        {"another stream reuses them again", StreamBatch("g", 4, kStreamB, {1, 2, 3}), 3, 0},
        {"a resend within a stream", StreamBatch("g", 3, kStreamA, {1, 2}), 0, 2},
        {"a resend overlapping new records", StreamBatch("g", 5, kStreamB, {3, 4}), 1, 1},
        {"the same stream on another machine", StreamBatch("h", 1, kStreamA, {1}), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // In batch 5, sequence 3 is already there from batch 4 and 4 is new, hence one stored and
        // one duplicate in a single committed batch.
        const StoreResult result = store->Store(c.batch, "", kNow);
        ASSERT_EQ(result.outcome, Outcome::kCommitted) << result.error;
        EXPECT_EQ(result.stored, c.stored);
        EXPECT_EQ(result.duplicates, c.duplicates);
    }
    const auto rows = Rows();
    // The stored counts of the cases add up to it: 2 + 0 + 2 + 3 + 0 + 1 + 1.
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[0].stream_id, 0u);
    EXPECT_EQ(rows[2].stream_id, kStreamA);
    EXPECT_EQ(rows[2].sequence, 1u);

    // The load tool's summary tells the streams apart.
    std::vector<lxfb_server::GuidSummary> summaries;
    // The upper bound is exclusive: machine h also has a record in kStreamA, which would make a
    // fourth summary.
    ASSERT_EQ(
        lxfb_server::ForEachGuidSummary(
            db_, "g", "h", [&](const lxfb_server::GuidSummary& s) { summaries.push_back(s); }),
        "");
    ASSERT_EQ(summaries.size(), 3u);
    std::map<uint64_t, uint64_t> last_per_stream;
    for (const auto& summary : summaries) last_per_stream[summary.stream_id] = summary.max_sequence;
    EXPECT_EQ(last_per_stream,
              (std::map<uint64_t, uint64_t>{{0, 2}, {kStreamA, 2}, {kStreamB, 4}}));
}

// An identity is the whole string, subject and issuer together, and a client without a certificate
// has one too. The intruder's refused batch with 3 and 4 comes before the owner's 3, which must
// then count as stored and not as a duplicate, so a refusal leaves nothing behind.
TEST_P(IdentityTest, AGuidBelongsToTheIdentityThatFirstStoredUnderIt) {
    auto store = Open();
    ASSERT_TRUE(store);
    const std::string machine = "subject=CN=machine-1; issuer=CN=fleet-ca";
    const std::string intruder = "subject=CN=intruder; issuer=CN=fleet-ca";
    const std::string other_ca = "subject=CN=machine-1; issuer=CN=other-ca";
    const std::string shared = "subject=CN=every-machine; issuer=CN=fleet-ca";
    struct Case {
        const char* what;
        std::string guid;
        std::string identity;
        std::vector<uint64_t> sequences;
        Outcome outcome;
        uint32_t stored;
        std::string owner;  // for kForbidden
    } cases[] = {
        {"the first batch claims the GUID", "g1", machine, {1, 2}, Outcome::kCommitted, 2, ""},
        {"another identity is refused", "g1", intruder, {3, 4}, Outcome::kForbidden, 0, machine},
        {"even with sequences already stored",
         "g1",
         intruder,
         {1},
         Outcome::kForbidden,
         0,
         machine},
        {"the same name from another CA is another identity",
         "g1",
         other_ca,
         {5},
         Outcome::kForbidden,
         0,
         machine},
        {"no certificate is an identity too", "g1", "", {6}, Outcome::kForbidden, 0, machine},
        {"the owner goes on", "g1", machine, {3}, Outcome::kCommitted, 1, ""},
        {"an anonymous client owns what it started", "g2", "", {1}, Outcome::kCommitted, 1, ""},
        {"and others may not write there", "g2", machine, {2}, Outcome::kForbidden, 0, "anonymous"},
        {"one certificate for a fleet: machine a", "fa", shared, {1}, Outcome::kCommitted, 1, ""},
        {"one certificate for a fleet: machine b", "fb", shared, {1}, Outcome::kCommitted, 1, ""},
        {"one certificate for a fleet: a again", "fa", shared, {2}, Outcome::kCommitted, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The batch id is 1 throughout, so the owner's later batch is stored under an id its GUID
        // has used before.
        const StoreResult result =
            store->Store(MakeBatch(c.guid, 1, c.sequences), "", kNow, c.identity);
        ASSERT_EQ(result.outcome, c.outcome) << result.error;
        EXPECT_EQ(result.stored, c.stored);
        EXPECT_EQ(result.owner, c.owner);
    }
    lxfb_server::RecordFilter g1;
    g1.guid = "g1";
    EXPECT_EQ(Rows(g1).size(), 3u);  // nothing of the refused batches
    // g1 has 3, g2 has 1, fa has 2 and fb has 1.
    EXPECT_EQ(Rows().size(), 7u);

    // Released by the operator, the GUID goes to the next identity that writes.
    std::optional<lxfb_server::GuidOwner> owner;
    ASSERT_EQ(lxfb_server::GuidOwnerCommand(db_, "g1", false, owner), "");
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->identity, machine);
    // With true the command releases the GUID; with false it only reports, and the read after the
    // release finds no owner.
    ASSERT_EQ(lxfb_server::GuidOwnerCommand(db_, "g1", true, owner), "");
    ASSERT_TRUE(owner);
    ASSERT_EQ(lxfb_server::GuidOwnerCommand(db_, "g1", false, owner), "");
    EXPECT_FALSE(owner);
    // The store has been open since before the release, so it must notice a change made through
    // db_ and not by itself. The intruder becomes the owner, and the former owner is then the one
    // refused.
    EXPECT_EQ(store->Store(MakeBatch("g1", 2, {9}), "", kNow, intruder).outcome,
              Outcome::kCommitted);
    EXPECT_EQ(store->Store(MakeBatch("g1", 3, {10}), "", kNow, machine).outcome,
              Outcome::kForbidden);
}

// The GUID has no owner when the group starts, so the claim of the first batch must already bind
// the second one in the same group.
TEST_P(IdentityTest, TwoIdentitiesNewToOneGuidInOneGroupLetTheFirstOwnIt) {
    ASSERT_TRUE(Open());
    // The second batch shares sequence 1 with the first and adds 3. Ownership outranks the
    // duplicate check: the batch is refused whole rather than stored in part.
    const std::vector<lxfb::upload::Batch> batches = {
        MakeBatch("new", 1, {1, 2}), MakeBatch("new", 2, {1, 3}), MakeBatch("else", 1, {1})};
    std::vector<lxfb_server::PendingBatch> pending;
    WriteGroup(batches, pending, {"subject=CN=first", "subject=CN=second", "subject=CN=second"});
    EXPECT_EQ(pending[0].result.outcome, Outcome::kCommitted) << pending[0].result.error;
    EXPECT_EQ(pending[0].result.stored, 2u);
    EXPECT_EQ(pending[1].result.outcome, Outcome::kForbidden) << pending[1].result.error;
    EXPECT_EQ(pending[1].result.owner, "subject=CN=first");
    // The same identity was refused for the GUID "new", so a refusal concerns that batch alone and
    // the rest of the group still commits.
    EXPECT_EQ(pending[2].result.outcome, Outcome::kCommitted) << pending[2].result.error;
    lxfb_server::RecordFilter only_new;
    only_new.guid = "new";
    EXPECT_EQ(Rows(only_new).size(), 2u);  // sequence 3 of the refused batch is nowhere
}

INSTANTIATE_TEST_SUITE_P(BothStores, IdentityTest,
                         ::testing::Values(Kind::kSqlite, Kind::kPostgres), KindName);

}  // namespace
}  // namespace lxfb_test
