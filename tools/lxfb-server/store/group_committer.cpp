#include "store/group_committer.h"

#include <algorithm>
#include <cstdio>

#include "common/thread_name.h"

namespace lxfb_server {
namespace {

constexpr std::chrono::milliseconds kFirstReconnectPause{100};
constexpr std::chrono::milliseconds kMaxReconnectPause{2000};
constexpr std::chrono::milliseconds kRollupInterval{200};

}  // namespace

GroupCommitter::GroupCommitter(const GroupCommitQueue::Limits& limits,
                               std::vector<std::unique_ptr<GroupWriter>> writers,
                               const char* thread_name)
    : queue_(limits), writers_(std::move(writers)), thread_name_(thread_name) {
  writer_up_.assign(writers_.size(), true);
  writers_up_ = writers_.size();
  answered_.assign(writers_.size(), 0);
  rolled_up_.assign(writers_.size(), 0);
}

GroupCommitter::~GroupCommitter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  closing_cv_.notify_all();
  queue_.Close();
  for (std::thread& thread : threads_) thread.join();
}

void GroupCommitter::Start() {
  for (size_t i = 0; i < writers_.size(); ++i) threads_.emplace_back([this, i] { Run(i); });
}

bool GroupCommitter::AnyWriterUp(std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (writers_up_ > 0) return true;
  error = "database unavailable: " + last_error_;
  return false;
}

void GroupCommitter::WaitForRollups(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::vector<uint64_t> target = answered_;
  rolled_up_cv_.wait_for(lock, limit, [&] {
    for (size_t i = 0; i < target.size(); ++i) {
      if (rolled_up_[i] < target[i]) return false;
    }
    return true;
  });
}

void GroupCommitter::SetWriterUp(size_t index, bool up, const std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!error.empty()) last_error_ = error;
  if (writer_up_[index] == up) return;
  writer_up_[index] = up;
  if (up) {
    ++writers_up_;
  } else {
    --writers_up_;
  }
  if (writers_up_ == 0) {
    queue_.SetAcceptingWork(false, "database unavailable: " + last_error_);
  } else if (up && writers_up_ == 1) {
    queue_.SetAcceptingWork(true, "");
  }
}

bool GroupCommitter::PauseUnlessClosing(std::chrono::milliseconds pause) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !closing_cv_.wait_for(lock, pause, [this] { return closing_; });
}

void GroupCommitter::AnswerAll(std::vector<PendingBatch*>& group, const std::string& error) {
  for (PendingBatch* pending : group) {
    pending->result = StoreResult();
    pending->result.outcome = StoreResult::Outcome::kBusy;
    pending->result.error = error;
  }
  queue_.Complete(group);
}

void GroupCommitter::FlushRollup(size_t index, GroupWriter& writer, GroupRollup& pending,
                                 bool connected) {
  uint64_t answered = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    answered = answered_[index];
  }
  if (!pending.empty()) {
    pending.Finish();
    std::string error;
    if (!connected || !writer.WriteRollup(pending, error)) {
      // Only the status page's counts miss these groups; the records are stored.
      std::fprintf(stderr, "lxfb-server: status counts of %s not written: %s\n",
                   "recent groups", connected ? error.c_str() : "no database connection");
    }
    pending.Clear();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rolled_up_[index] = answered;
  }
  rolled_up_cv_.notify_all();
}

void GroupCommitter::Run(size_t index) {
  NameThisThread(thread_name_);
  GroupWriter& writer = *writers_[index];
  std::vector<PendingBatch*> group;
  GroupRollup rollup;
  GroupRollup pending;  // groups answered, not yet in the status tables
  auto last_flush = std::chrono::steady_clock::now();
  std::chrono::milliseconds pause = kFirstReconnectPause;
  bool connected = true;
  for (;;) {
    if (!connected) {
      std::string error;
      if (!writer.Connect(error)) {
        SetWriterUp(index, false, error);
        // Whoever queued before the last connection went down is answered
        // now instead of waiting for the database to come back.
        std::string ignored;
        while (!AnyWriterUp(ignored) && queue_.TryTakeGroup(group)) {
          AnswerAll(group, "database unavailable: " + error);
        }
        if (!PauseUnlessClosing(pause)) {
          // Closing: the queue refuses new work; answer what is left.
          while (queue_.TryTakeGroup(group)) AnswerAll(group, "the store is closing");
          return;
        }
        pause = std::min(pause * 2, kMaxReconnectPause);
        continue;
      }
      connected = true;
      SetWriterUp(index, true, "");
      pause = kFirstReconnectPause;
    }
    // Nothing waiting: the status tables catch up before the thread sleeps.
    if (!queue_.TakeGroupIfDue(group)) {
      FlushRollup(index, writer, pending, connected);
      last_flush = std::chrono::steady_clock::now();
      if (!queue_.TakeGroup(group)) return;
    }
    // A connection the database closed while idle (a restart) is made again
    // before the group is trusted to it.
    if (!writer.Alive()) {
      std::string error;
      if (!writer.Connect(error)) SetWriterUp(index, false, error);
    }
    writer.Write(group, rollup);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++answered_[index];
    }
    queue_.Complete(group);
    if (!writer.Alive()) {
      connected = false;
      SetWriterUp(index, false, "lost the database connection");
    }
    pending.Append(rollup);
    if (!connected || std::chrono::steady_clock::now() - last_flush >= kRollupInterval) {
      FlushRollup(index, writer, pending, connected);
      last_flush = std::chrono::steady_clock::now();
    }
  }
}

}  // namespace lxfb_server
