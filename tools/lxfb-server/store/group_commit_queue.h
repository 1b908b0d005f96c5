#ifndef LXFB_SERVER_GROUP_COMMIT_QUEUE_H
#define LXFB_SERVER_GROUP_COMMIT_QUEUE_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "lxfb_upload.pb.h"
#include "store/record_store.h"

namespace lxfb_server {

// Hands submitted batches to committer threads, which take whatever has
// queued up while they were busy and commit it as one transaction: one
// durable write shared by many batches. Nobody waits for a commit but the
// committers: each batch's `done` says when it is through.
class GroupCommitQueue {
public:
    // A group holds at most this many batches, records and bytes of blobs and
    // files (but always at least one batch), so one transaction stays bounded.
    // While a committer is busy, the others leave queued work to it until
    // `spill_batches` have queued up: one commit at a time makes larger groups,
    // and more committers join only when one cannot keep up.
    struct Limits {
        size_t batches;
        size_t records;
        size_t bytes;
        size_t spill_batches;
    };
    explicit GroupCommitQueue(const Limits& limits) : limits_(limits) {}

    // Queues `pending` for a committer and returns. Completes it at once,
    // busy with `refusal`, when no committer can take work (see
    // SetAcceptingWork) or the queue is closed.
    void Submit(PendingBatch& pending);

    // For committers: blocks until work is queued or the queue is closed; moves
    // the next group into `group` (emptied first). False once closed and empty.
    bool TakeGroup(std::vector<PendingBatch*>& group);
    // Like TakeGroup but never blocks; false when nothing is queued.
    bool TryTakeGroup(std::vector<PendingBatch*>& group);
    // Like TakeGroup but never blocks; false when TakeGroup would wait.
    bool TakeGroupIfDue(std::vector<PendingBatch*>& group);
    // Calls `done` of every batch of `group`, whose results are set.
    void Complete(const std::vector<PendingBatch*>& group);

    // While false, Submit answers `refusal` without queueing (a store whose
    // database is down says so at once instead of making callers wait).
    void SetAcceptingWork(bool accepting, const std::string& refusal);
    // Committers finish what is queued; later Submit calls are refused.
    void Close();

private:
    void MoveGroupLocked(std::vector<PendingBatch*>& group);
    bool WorkForAnIdleCommitterLocked() const;

    const Limits limits_;

    std::mutex mutex_;  // guards everything below
    std::condition_variable work_cv_;
    std::deque<PendingBatch*> queue_;
    size_t busy_committers_ = 0;  // groups taken and not yet completed
    bool accepting_ = true;
    std::string refusal_;
    bool closed_ = false;
};

// Bytes a batch puts into the database beyond its fixed-size columns.
size_t BatchPayloadBytes(const lxfb::upload::Batch& batch);

}  // namespace lxfb_server

#endif
