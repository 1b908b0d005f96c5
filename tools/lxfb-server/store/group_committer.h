#ifndef LXFB_SERVER_GROUP_COMMITTER_H
#define LXFB_SERVER_GROUP_COMMITTER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/group_commit_queue.h"
#include "store/group_writer.h"
#include "store/store_metrics.h"

namespace lxfb_server {

// The commit mechanism every store shares: a queue of submitted batches and
// one thread per writer, each taking what queued up while it was busy and
// committing it as one transaction. Answers go out as soon as a group is
// committed; the status page's tables follow in a transaction of their own,
// for the groups of up to kRollupInterval at once (at once when the queue is
// empty), so a crash loses at most that much of the status counts, never a
// record. A writer that lost its database reconnects with a growing pause;
// while no writer is connected, Submit answers kBusy at once. Losing the
// database and regaining it are logged once each.
class GroupCommitter {
public:
    using LogEvent = std::function<void(const std::string& message)>;

    // `log_event` null writes "lxfb-server: ..." to standard error.
    GroupCommitter(const GroupCommitQueue::Limits& limits,
                   std::vector<std::unique_ptr<GroupWriter>> writers, const char* thread_name,
                   LogEvent log_event);
    ~GroupCommitter();  // finishes queued work, then joins
    GroupCommitter(const GroupCommitter&) = delete;
    GroupCommitter& operator=(const GroupCommitter&) = delete;

    // Connects the writers that can be connected now (none with
    // `try_connect` false), so that a store whose database is up takes its
    // first batch; then starts the threads, which keep trying the others.
    // `unreachable` says why not when `try_connect` is false.
    void Start(bool try_connect, const std::string& unreachable = "");
    void Submit(PendingBatch& pending);
    // False with the last connection error when no writer is connected.
    bool AnyWriterUp(std::string& error);
    // Waits, at most `limit`, until the status tables hold every batch
    // answered before the call.
    void WaitForRollups(std::chrono::milliseconds limit);

    const StoreMetrics& metrics() const { return metrics_; }

private:
    void Run(size_t index);
    // Connects writer `index`; false with `error` set.
    bool ConnectWriter(size_t index, std::string& error);
    // Records whether writer `index` has a connection; the queue refuses work
    // while none has. A connection made after the database was found
    // unreachable logs its return.
    void SetWriterUp(size_t index, bool up, const std::string& error);
    // A connection attempt failed: the database is logged lost, once.
    void NoteUnreachable(const std::string& error);
    // Answers every queued batch busy while no connection is up.
    void RefuseQueuedWhileDown(const std::string& error);
    bool PauseUnlessClosing(std::chrono::milliseconds pause);
    void AnswerAll(std::vector<PendingBatch*>& group, const std::string& error);
    // Writes what `pending` holds for thread `index` and marks its groups
    // rolled up, whether or not the database took them.
    void FlushRollup(size_t index, GroupWriter& writer, GroupRollup& pending, bool connected);
    void Log(const std::string& message) const;

    GroupCommitQueue queue_;
    std::vector<std::unique_ptr<GroupWriter>> writers_;  // writers_[i]: thread i only
    const char* const thread_name_;
    const LogEvent log_event_;
    StoreMetrics metrics_;
    std::vector<std::thread> threads_;

    std::mutex mutex_;  // guards everything below
    std::condition_variable closing_cv_;
    std::condition_variable rolled_up_cv_;
    std::vector<bool> writer_up_;
    std::vector<bool> writer_was_up_;  // had a connection before: the next is a reconnect
    size_t writers_up_ = 0;
    std::string last_error_;
    bool closing_ = false;
    bool database_lost_logged_ = false;  // since lost_at_, until a connection is made
    std::chrono::steady_clock::time_point lost_at_{};
    // Per thread: groups answered, and groups whose rollup was written (or given up).
    std::vector<uint64_t> answered_;
    std::vector<uint64_t> rolled_up_;
};

// libpq's messages span lines (one per host of a multi-host URL); a log line
// and a health answer want one.
std::string OneLine(const std::string& text);

}  // namespace lxfb_server

#endif
