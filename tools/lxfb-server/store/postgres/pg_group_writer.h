#ifndef LXFB_SERVER_PG_GROUP_WRITER_H
#define LXFB_SERVER_PG_GROUP_WRITER_H

#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "store/group_writer.h"
#include "store/postgres/pg_copy_rows.h"
#include "store/postgres/pg_handles.h"
#include "store/postgres/pg_params.h"

namespace lxfb_server {

// One connection of the PostgreSQL store's pool and the thread's buffers:
// writes a group of batches as one transaction. First by binary COPY, the
// database's bulk-load path: one round trip (libpq's pipeline mode) for
// BEGIN, the claim of the group's GUIDs, their owners and which records are
// stored already; then the new records by COPY and COMMIT. Should anything
// but the connection fail there (a resend committed meanwhile by another
// receiver, a record the database refuses, a conflict), the transaction is
// rolled back and the group goes again in one round trip: BEGIN, the claim,
// one prepared INSERT ... ON CONFLICT DO NOTHING of every record, the
// owners, COMMIT. When that INSERT fails, the same statements run again for
// one batch at a time, so that a batch the database refuses fails alone.
// Not thread-safe: each committer thread has its own.
class PgGroupWriter : public GroupWriter {
public:
    // `ensure_schema`, when given, runs before each connect and must succeed
    // first (the store creates or upgrades the schema once it is reached).
    explicit PgGroupWriter(std::string url,
                           std::function<bool(std::string&)> ensure_schema = nullptr)
        : url_(std::move(url)), ensure_schema_(std::move(ensure_schema)) {}

    bool connected() const { return connection_ != nullptr; }
    // Tests: runs on the new connection just before Connect enters pipeline
    // mode, so that a fault there can be staged.
    void SetBeforePipelineForTest(std::function<void(PGconn*)> hook) {
        before_pipeline_ = std::move(hook);
    }
    // Connects, prepares the statements and enters pipeline mode.
    bool Connect(std::string& error) override;
    // False when the server has closed the connection meanwhile (it restarted)
    // or is closing it: the connection is dropped, so no group is lost to it.
    bool Alive() override;

    // A batch the database refuses fails alone; on a lost connection every
    // batch is answered kBusy (its COMMIT outcome may be unknown) and the
    // connection is dropped.
    void Write(const std::vector<PendingBatch*>& group, GroupRollup& rollup) override;
    bool WriteRollup(const GroupRollup& rollup, std::string& error) override;

    // Which batch each stored key belongs to: the keys come back in the order
    // the records went in, so one walk finds them; should the order differ,
    // they are looked up instead. A record twice in the batches counts for its
    // first. Sets `stored[i]` to the newly stored records of batches[i].
    using StoredKey = std::tuple<std::string_view, uint64_t, uint64_t>;  // GUID, stream, sequence
    static void MatchStored(const std::vector<StoredKey>& keys,
                            const std::vector<PendingBatch*>& batches,
                            std::vector<std::vector<const lxfb::upload::Record*>>& stored);

    // The runs of sequences the COPY path looks up: per batch (index from 1),
    // stream and day, sequences no more than a small gap apart share one.
    struct SequenceRange {
        int64_t batch, stream, day, low, high;
    };
    static void FindSequenceRanges(const std::vector<PendingBatch*>& batches,
                                   std::vector<SequenceRange>& ranges);

private:
    enum class Attempt { kCommitted, kSplit, kBatchRefused, kRetry, kFailedAll, kFallBack };
    // The COPY path; kFallBack when the database refused something in it
    // (the transaction is rolled back, the connection is ready for TryOnce).
    Attempt TryCopy(const std::vector<PendingBatch*>& batches, StoreResult& failure);
    // Sends BEGIN, the claim, the owners' query and the look-up of stored
    // records for `batches`, and a sync.
    bool SendCopyChecks(const std::vector<PendingBatch*>& batches);
    // Picks the records to copy from the look-up's answer into rows_ and
    // stored_ (new to the database and the first of their key in the group).
    void PickNewRecords(const std::vector<PendingBatch*>& batches, const PGresult* existing);
    // Copies rows_ and commits; kFallBack after a refusal (rolled back).
    Attempt CopyAndCommit(StoreResult& failure);
    Attempt TryOnce(const std::vector<PendingBatch*>& batches, bool as_one_group, size_t& refused,
                    StoreResult& failure);
    // Sends the claim, the insert and the owners' query for `batches`.
    bool SendStatements(const std::vector<PendingBatch*>& batches);
    // Reads the answers of SendStatements; false when one failed.
    bool ReadAnswers(const std::vector<PendingBatch*>& batches, size_t first, bool& lost,
                     PgResult& error);
    void Drop();

    const std::string url_;
    const std::function<bool(std::string&)> ensure_schema_;
    std::function<void(PGconn*)> before_pipeline_;
    PgConnection connection_;
    PgParams params_;
    PgParams check_params_;  // the look-up of stored records
    PgCopyRows rows_;
    std::vector<SequenceRange> ranges_;
    std::vector<PendingBatch*> one_;  // a batch on its own
    // Per batch of the attempt: newly stored records; the owner of its GUID.
    std::vector<std::vector<const lxfb::upload::Record*>> stored_;
    std::vector<std::string> owners_;
};

}  // namespace lxfb_server

#endif
