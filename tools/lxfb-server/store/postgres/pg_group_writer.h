#ifndef LXFB_SERVER_PG_GROUP_WRITER_H
#define LXFB_SERVER_PG_GROUP_WRITER_H

#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "store/group_writer.h"
#include "store/postgres/pg_handles.h"
#include "store/postgres/pg_params.h"

namespace lxfb_server {

// One connection of the PostgreSQL store's pool and the thread's buffers:
// writes a group of batches as one transaction, sent in one round trip
// (libpq's pipeline mode): BEGIN, the claim of the group's GUIDs, one
// prepared INSERT of every record of the group, the GUIDs' owners, COMMIT.
// When the INSERT fails, the same statements run again for one batch at a
// time, so that a batch the database refuses fails alone. Not thread-safe:
// each committer thread has its own.
class PgGroupWriter : public GroupWriter {
public:
    // `ensure_schema`, when given, runs before each connect and must succeed
    // first (the store creates or upgrades the schema once it is reached).
    explicit PgGroupWriter(std::string url,
                           std::function<bool(std::string&)> ensure_schema = nullptr)
        : url_(std::move(url)), ensure_schema_(std::move(ensure_schema)) {}

    bool connected() const { return connection_ != nullptr; }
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

private:
    enum class Attempt { kCommitted, kSplit, kBatchRefused, kRetry, kFailedAll };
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
    PgConnection connection_;
    PgParams params_;
    std::vector<PendingBatch*> one_;  // a batch on its own
    // Per batch of the attempt: newly stored records; the owner of its GUID.
    std::vector<std::vector<const lxfb::upload::Record*>> stored_;
    std::vector<std::string> owners_;
};

}  // namespace lxfb_server

#endif
