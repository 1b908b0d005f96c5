/*
 * Passes batches in arrival order from submitters to committers through one deque under one mutex.
 * Taking a group counts the caller as busy until Complete, so every group taken has to be
 * completed once, or idle committers go on deferring to it. The queue holds bare pointers: a batch
 * must live until its done is called.
 */
#include "store/group_commit_queue.h"

namespace lxfb_server {

size_t BatchPayloadBytes(const lxfb::upload::Batch& batch) {
    size_t bytes = 0;
    for (const lxfb::upload::Record& record : batch.records()) {
        bytes += record.blob().size() + record.file_content().size();
    }
    return bytes;
}

void GroupCommitQueue::Submit(PendingBatch& pending) {
    // Measured before the lock, so a large batch does not hold up others, and before a committer
    // can see it.
    pending.payload_bytes = BatchPayloadBytes(*pending.batch);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!closed_ && accepting_) {
            queue_.push_back(&pending);
            if (WorkForAnIdleCommitterLocked()) work_cv_.notify_one();
            return;
        }
        pending.result = StoreResult();
        pending.result.outcome = StoreResult::Outcome::kBusy;
        pending.result.error = closed_ ? "the store is closing" : refusal_;
    }
    // Runs on the submitting thread with the mutex released, so done may use the queue again.
    pending.done(pending);
}

bool GroupCommitQueue::WorkForAnIdleCommitterLocked() const {
    // With spill_batches 8 and one committer busy, seven queued batches wait for it and the eighth
    // wakes another. With none busy, one batch is enough.
    return !queue_.empty() && (busy_committers_ == 0 || queue_.size() >= limits_.spill_batches);
}

void GroupCommitQueue::MoveGroupLocked(std::vector<PendingBatch*>& group) {
    group.clear();
    size_t records = 0;
    size_t bytes = 0;
    while (!queue_.empty()) {
        const PendingBatch& next = *queue_.front();
        const size_t next_records = static_cast<size_t>(next.batch->records_size());
        const size_t next_bytes = next.payload_bytes;
        // With limits_.records 1000, a batch of 1200 still goes, alone. After one of 600, a batch
        // of 500 would make 1100 and stays at the front for the next group.
        if (!group.empty() &&
            (group.size() == limits_.batches || records + next_records > limits_.records ||
             bytes + next_bytes > limits_.bytes)) {
            break;
        }
        records += next_records;
        bytes += next_bytes;
        group.push_back(queue_.front());
        queue_.pop_front();
    }
    ++busy_committers_;
    // Another committer may take what is left at once.
    if (WorkForAnIdleCommitterLocked()) work_cv_.notify_one();
}

bool GroupCommitQueue::TakeGroup(std::vector<PendingBatch*>& group) {
    std::unique_lock<std::mutex> lock(mutex_);
    // After Close a thread may still wait here while a busy one has the remaining work; Complete
    // wakes it once the queue is drained.
    work_cv_.wait(lock,
                  [this] { return WorkForAnIdleCommitterLocked() || (closed_ && queue_.empty()); });
    if (queue_.empty()) return false;
    MoveGroupLocked(group);
    return true;
}

bool GroupCommitQueue::TakeGroupIfDue(std::vector<PendingBatch*>& group) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!WorkForAnIdleCommitterLocked()) return false;
    MoveGroupLocked(group);
    return true;
}

bool GroupCommitQueue::TryTakeGroup(std::vector<PendingBatch*>& group) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) return false;
    MoveGroupLocked(group);
    return true;
}

void GroupCommitQueue::Complete(const std::vector<PendingBatch*>& group) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --busy_committers_;
        // Batches too few to spill while this committer was busy may be due now.
        if (WorkForAnIdleCommitterLocked()) work_cv_.notify_one();
        // Closing and drained: the idle committers may end.
        if (closed_ && queue_.empty()) work_cv_.notify_all();
    }
    // Outside the lock: a `done` hands the answer on, and may free its batch.
    for (PendingBatch* pending : group) pending->done(*pending);
}

void GroupCommitQueue::SetAcceptingWork(bool accepting, const std::string& refusal) {
    std::lock_guard<std::mutex> lock(mutex_);
    accepting_ = accepting;
    refusal_ = refusal;
}

void GroupCommitQueue::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    work_cv_.notify_all();
}

}  // namespace lxfb_server
