#ifndef LXFB_SERVER_GROUP_COMMITTER_H
#define LXFB_SERVER_GROUP_COMMITTER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/group_commit_queue.h"
#include "store/group_writer.h"

namespace lxfb_server {

// The commit mechanism every store shares: a queue of submitted batches and
// one thread per writer, each taking what queued up while it was busy and
// committing it as one transaction. Answers go out as soon as a group is
// committed; the status page's tables follow in a transaction of their own,
// for the groups of up to kRollupInterval at once (at once when the queue is
// empty), so a crash loses at most that much of the status counts, never a
// record.
// A writer that lost its database reconnects with a growing pause; while no
// writer is connected, Submit answers kBusy at once.
class GroupCommitter {
 public:
  GroupCommitter(const GroupCommitQueue::Limits& limits,
                 std::vector<std::unique_ptr<GroupWriter>> writers, const char* thread_name);
  ~GroupCommitter();  // finishes queued work, then joins
  GroupCommitter(const GroupCommitter&) = delete;
  GroupCommitter& operator=(const GroupCommitter&) = delete;

  // Starts the threads; every writer given is connected.
  void Start();
  void Submit(PendingBatch& pending) { queue_.Submit(pending); }
  // False with the last connection error when no writer is connected.
  bool AnyWriterUp(std::string& error);
  // Waits, at most `limit`, until the status tables hold every batch
  // answered before the call.
  void WaitForRollups(std::chrono::milliseconds limit);

 private:
  void Run(size_t index);
  void SetWriterUp(size_t index, bool up, const std::string& error);
  bool PauseUnlessClosing(std::chrono::milliseconds pause);
  void AnswerAll(std::vector<PendingBatch*>& group, const std::string& error);
  // Writes what `pending` holds for thread `index` and marks its groups
  // rolled up, whether or not the database took them.
  void FlushRollup(size_t index, GroupWriter& writer, GroupRollup& pending, bool connected);

  GroupCommitQueue queue_;
  std::vector<std::unique_ptr<GroupWriter>> writers_;  // writers_[i]: thread i only
  const char* const thread_name_;
  std::vector<std::thread> threads_;

  std::mutex mutex_;  // guards everything below
  std::condition_variable closing_cv_;
  std::condition_variable rolled_up_cv_;
  std::vector<bool> writer_up_;
  size_t writers_up_ = 0;
  std::string last_error_;
  bool closing_ = false;
  // Per thread: groups answered, and groups whose rollup was written (or given up).
  std::vector<uint64_t> answered_;
  std::vector<uint64_t> rolled_up_;
};

}  // namespace lxfb_server

#endif
