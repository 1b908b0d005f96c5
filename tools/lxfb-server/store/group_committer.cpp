/*
 * Runs one thread per writer, each looping through connect, take a group, write it, answer its
 * batches and, at intervals, write the pending status counts. Connection state sits under one
 * mutex: when the last writer goes down the queue starts refusing work, and the first to return
 * opens it again. That mutex may be held while calling the queue, which takes its own, so the lock
 * order is committer, then queue. Log events are also sent with it held, so a log callback must
 * not call back into the committer.
 */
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

// Line breaks become "; " and the indentation after them goes, while a final break adds nothing:
// "a\n\tb\n" gives "a; b".
std::string OneLine(const std::string& text) {
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') {
            line += text[i];
            continue;
        }
        while (i + 1 < text.size() && (text[i + 1] == '\t' || text[i + 1] == ' ')) ++i;
        if (i + 1 < text.size()) line += "; ";
    }
    return line;
}

// metrics_ is sized from the member writers_, which is declared earlier and already holds the
// moved vector. The per-writer vectors below share its index.
GroupCommitter::GroupCommitter(const GroupCommitQueue::Limits& limits,
                               std::vector<std::unique_ptr<GroupWriter>> writers,
                               const char* thread_name, LogEvent log_event)
    : queue_(limits),
      writers_(std::move(writers)),
      thread_name_(thread_name),
      log_event_(std::move(log_event)),
      metrics_(writers_.size()) {
    writer_up_.assign(writers_.size(), false);
    writer_was_up_.assign(writers_.size(), false);
    answered_.assign(writers_.size(), 0);
    rolled_up_.assign(writers_.size(), 0);
}

GroupCommitter::~GroupCommitter() {
    {
        // Set under the mutex, so a thread between checking the flag and going to sleep cannot
        // miss the wake-up. It ends reconnect pauses; closing the queue ends the waits for work.
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    closing_cv_.notify_all();
    queue_.Close();
    for (std::thread& thread : threads_) thread.join();
}

void GroupCommitter::Start(bool try_connect, const std::string& unreachable) {
    std::string unavailable = unreachable;
    for (size_t i = 0; i < writers_.size() && try_connect; ++i) {
        // One failure ends the loop, so a database that is down costs startup a single attempt;
        // the threads try again themselves.
        if (!ConnectWriter(i, unavailable)) break;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (writers_up_ == 0) last_error_ = OneLine(unavailable);
    }
    std::string ignored;
    if (!AnyWriterUp(ignored)) {
        NoteUnreachable(unavailable);
        std::lock_guard<std::mutex> lock(mutex_);
        // The queue accepts work by default, and SetWriterUp returns early for a writer that was
        // never up, so the refusal has to be set here.
        queue_.SetAcceptingWork(false, "database unavailable: " + last_error_);
        metrics_.SetAvailable(false);
    }
    for (size_t i = 0; i < writers_.size(); ++i) threads_.emplace_back([this, i] { Run(i); });
}

void GroupCommitter::Submit(PendingBatch& pending) {
    pending.queued_at = std::chrono::steady_clock::now();
    queue_.Submit(pending);
}

bool GroupCommitter::AnyWriterUp(std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (writers_up_ > 0) return true;
    error = "database unavailable: " + last_error_;
    return false;
}

void GroupCommitter::WaitForRollups(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A copy, because answered_ keeps growing under load and the wait might otherwise not end.
    // With target {3, 5} and rolled_up_ {3, 4}, it waits for thread 1 alone. Running into the
    // limit is not reported to the caller.
    const std::vector<uint64_t> target = answered_;
    rolled_up_cv_.wait_for(lock, limit, [&] {
        for (size_t i = 0; i < target.size(); ++i) {
            if (rolled_up_[i] < target[i]) return false;
        }
        return true;
    });
}

void GroupCommitter::Log(const std::string& message) const {
    if (log_event_) {
        log_event_(message);
    } else {
        std::fprintf(stderr, "lxfb-server: %s\n", message.c_str());
    }
}

bool GroupCommitter::ConnectWriter(size_t index, std::string& error) {
    if (!writers_[index]->Connect(error)) {
        metrics_.ConnectFailed();
        NoteUnreachable(error);
        SetWriterUp(index, false, error);
        return false;
    }
    SetWriterUp(index, true, "");
    return true;
}

void GroupCommitter::NoteUnreachable(const std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Updated on each failure, even when the loss is already logged, so health answers show the
    // latest reason.
    last_error_ = OneLine(error);
    if (database_lost_logged_) return;
    database_lost_logged_ = true;
    lost_at_ = std::chrono::steady_clock::now();
    Log("database unavailable: " + last_error_ + "; reconnecting");
}

void GroupCommitter::SetWriterUp(size_t index, bool up, const std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error.empty()) last_error_ = OneLine(error);
    // Comes before the check for an unchanged state, since a writer still marked up may have
    // reconnected after a logged loss.
    if (up && database_lost_logged_) {
        database_lost_logged_ = false;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - lost_at_).count();
        char text[64];
        std::snprintf(text, sizeof text, "database available again after %.1f s", seconds);
        Log(text);
    }
    // Counts follow changes only: Run reports a writer up again after a quick reconnect, and that
    // must not raise writers_up_ twice.
    if (writer_up_[index] == up) return;
    writer_up_[index] = up;
    if (up) {
        ++writers_up_;
        metrics_.ConnectionUp(writer_was_up_[index]);
        writer_was_up_[index] = true;
    } else {
        --writers_up_;
        metrics_.ConnectionLost();
    }
    if (writers_up_ == 0) {
        queue_.SetAcceptingWork(false, "database unavailable: " + last_error_);
        metrics_.SetAvailable(false);
    } else if (up && writers_up_ == 1) {
        queue_.SetAcceptingWork(true, "");
        metrics_.SetAvailable(true);
    }
}

void GroupCommitter::RefuseQueuedWhileDown(const std::string& error) {
    // Whoever queued before the last connection went down is answered now
    // instead of waiting for the database to come back.
    std::vector<PendingBatch*> group;
    for (;;) {
        {
            // Checked again for each group, as another thread may have connected meanwhile and can
            // commit the rest.
            std::lock_guard<std::mutex> lock(mutex_);
            if (writers_up_ > 0) return;
        }
        if (!queue_.TryTakeGroup(group)) return;
        AnswerAll(group, "database unavailable: " + OneLine(error));
    }
}

bool GroupCommitter::PauseUnlessClosing(std::chrono::milliseconds pause) {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for returns the value of closing_, so true from here means the whole pause went by.
    return !closing_cv_.wait_for(lock, pause, [this] { return closing_; });
}

void GroupCommitter::AnswerAll(std::vector<PendingBatch*>& group, const std::string& error) {
    for (PendingBatch* pending : group) {
        pending->result = StoreResult();
        pending->result.outcome = StoreResult::Outcome::kBusy;
        pending->result.error = error;
    }
    // Ends the busy count that taking the group began. The pointers in group must not be used
    // afterwards.
    queue_.Complete(group);
}

void GroupCommitter::FlushRollup(size_t index, GroupWriter& writer, GroupRollup& pending,
                                 bool connected) {
    uint64_t answered = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only this thread raises its own count, and it has already appended those groups to
        // pending, so the number matches what is flushed.
        answered = answered_[index];
    }
    if (!pending.empty()) {
        pending.Finish();
        std::string error;
        if (!connected || !writer.WriteRollup(pending, error)) {
            // Only the status page's counts miss these groups; the records are stored.
            Log("status counts of recent groups not written: " +
                (connected ? OneLine(error) : std::string("no database connection")));
        }
        pending.Clear();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Advanced even after a failed write, or WaitForRollups would sit out its limit over
        // counts that will not come.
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
    bool connected = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connected = writer_up_[index];
    }
    for (;;) {
        if (!connected) {
            std::string error;
            if (!ConnectWriter(index, error)) {
                RefuseQueuedWhileDown(error);
                if (!PauseUnlessClosing(pause)) {
                    // Closing: the queue refuses new work; answer what is left.
                    while (queue_.TryTakeGroup(group)) AnswerAll(group, "the store is closing");
                    FlushRollup(index, writer, pending, false);
                    return;
                }
                // The pauses run 100, 200, 400, 800, 1600 and then 2000 ms, until a connection
                // resets them.
                pause = std::min(pause * 2, kMaxReconnectPause);
                continue;
            }
            connected = true;
            pause = kFirstReconnectPause;
        }
        // Nothing waiting: the status tables catch up before the thread sleeps.
        if (!queue_.TakeGroupIfDue(group)) {
            FlushRollup(index, writer, pending, connected);
            last_flush = std::chrono::steady_clock::now();
            // False means closed and drained. The flush just above left nothing pending, so the
            // thread can end.
            if (!queue_.TakeGroup(group)) return;
        }
        const auto taken = std::chrono::steady_clock::now();
        size_t records = 0;
        for (const PendingBatch* batch : group) {
            records += static_cast<size_t>(batch->batch->records_size());
            metrics_.ObserveQueueWait(
                std::chrono::duration<double>(taken - batch->queued_at).count());
        }
        metrics_.ObserveGroup(group.size(), records);
        // A connection the database closed while idle (a restart) is made again
        // before the group is trusted to it.
        if (!writer.Alive()) {
            std::string error;
            if (writer.Connect(error)) {
                // The writer is still marked up, so SetWriterUp will see no change; the loss and
                // the reconnect are entered in the metrics here.
                metrics_.ConnectionLost();
                metrics_.ConnectionUp(true);
                SetWriterUp(index, true, "");
            } else {
                metrics_.ConnectFailed();
                NoteUnreachable(error);
                SetWriterUp(index, false, error);  // counts the loss
            }
        }
        // Called even when the reconnect failed: this loop sets no results itself, so Complete
        // relies on Write for them.
        writer.Write(group, rollup);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Raised before Complete, so a caller that has its answer and then calls
            // WaitForRollups finds this group in its target.
            ++answered_[index];
        }
        queue_.Complete(group);
        if (!writer.Alive()) {
            connected = false;
            SetWriterUp(index, false, "lost the database connection");
        }
        pending.Append(rollup);
        // A steady load never reaches the idle flush above, so the interval forces one. A lost
        // connection flushes at once, which gives the pending counts up and releases waiters.
        if (!connected || std::chrono::steady_clock::now() - last_flush >= kRollupInterval) {
            FlushRollup(index, writer, pending, connected);
            last_flush = std::chrono::steady_clock::now();
        }
    }
}

}  // namespace lxfb_server
