#ifndef LXFB_SERVER_SQLITE_GROUP_WRITER_H
#define LXFB_SERVER_SQLITE_GROUP_WRITER_H

#include <memory>
#include <string>
#include <vector>

#include "store/group_writer.h"
#include "store/sqlite/sqlite_handles.h"

namespace lxfb_server {

// The writing connection of the SQLite store and its prepared statements:
// writes a group of batches as one transaction (one fsync); when the database
// refuses a batch, the group is written again with each batch under its own
// savepoint, so that the refused one is undone alone.
// When SQLite rolls the whole transaction back itself (disk full, an I/O
// error), the group is written again one batch per transaction, so nothing
// is left half-committed and nothing is counted that did not commit.
// Not thread-safe: the store's committer thread owns it.
class SqliteGroupWriter : public GroupWriter {
public:
    static std::unique_ptr<SqliteGroupWriter> Open(const std::string& path, std::string& error);

    bool Alive() override { return true; }
    bool Connect(std::string&) override { return true; }
    void Write(const std::vector<PendingBatch*>& group, GroupRollup& rollup) override;
    bool WriteRollup(const GroupRollup& rollup, std::string& error) override;

    // The writing connection, for tests that make it fail.
    sqlite3* connection() { return db_.get(); }

private:
    SqliteGroupWriter() = default;

    // False when SQLite rolled the transaction back on its own: nothing of
    // the group is stored, and no result is final.
    bool WriteTogether(const std::vector<PendingBatch*>& group);
    // kRefused: a batch failed after it may have written rows, and only a
    // savepoint of its own can undo it alone.
    enum class Pass { kWritten, kRefused, kRolledBack };
    Pass WriteWithoutSavepoints(const std::vector<PendingBatch*>& group);
    // False when the commit failed and the transaction is gone.
    bool Commit();
    void WriteAlone(PendingBatch& pending, size_t index);
    // The batch's records under its savepoint or transaction, after the check
    // of its GUID's owner.
    StoreResult InsertBatch(const PendingBatch& pending, size_t index);
    bool OwnerAllows(const PendingBatch& pending, StoreResult& refusal);

    SqliteDb db_;
    SqliteStatement insert_;
    SqliteStatement claim_owner_;
    SqliteStatement read_owner_;
    SqliteStatement upsert_machine_;
    SqliteStatement upsert_module_hour_;
    // Per batch of the group: its newly stored records, counted once committed.
    std::vector<std::vector<const lxfb::upload::Record*>> stored_;
};

}  // namespace lxfb_server

#endif
