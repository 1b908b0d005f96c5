/*
 * Turns request entries into single log lines, as text or JSON, and writes them to standard error
 * from a background thread. Write formats in the calling thread and queues the line; Drain,
 * running on writer_, takes the whole queue at once and writes it with the lock released. Refused
 * connections pass the per-peer limiter first and then take the same path. A non-empty phase marks
 * an entry as refused and picks the shape of its line.
 */
#include "ops/request_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "common/text_encoding.h"
#include "http/worker_pool.h"

namespace lxfb_server {
namespace {

// Three decimals, so 12.34567 becomes "12.346". snprintf cuts a number too long for the buffer
// instead of overrunning it.
std::string Milliseconds(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ms);
    return text;
}

// The phase goes in unquoted, so it must be a plain word without spaces.
std::string RefusedTextLine(const RequestLogEntry& e) {
    std::string line = UtcTimestampMs(e.unix_ms) + " " + QuoteIfNeeded(e.peer) +
                       " refused phase=" + e.phase + " reason=" + QuoteIfNeeded(e.reason);
    if (!e.client_subject.empty()) line += " client=" + QuoteIfNeeded(e.client_subject);
    if (e.held_back != 0) line += " held_back=" + std::to_string(e.held_back);
    return line;
}

// Unlike the text form, this keeps its full set of keys: a missing client is null and held_back is
// written even when 0.
std::string RefusedJsonLine(const RequestLogEntry& e) {
    nlohmann::json line = {
        {"time", UtcTimestampMs(e.unix_ms)},
        {"peer", e.peer},
        {"refused", true},
        {"phase", e.phase},
        {"reason", e.reason},
        {"client", e.client_subject.empty() ? nlohmann::json() : nlohmann::json(e.client_subject)},
        {"held_back", e.held_back},
    };
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string TextLine(const RequestLogEntry& e) {
    if (!e.phase.empty()) return RefusedTextLine(e);
    std::string line = UtcTimestampMs(e.unix_ms) + " " + QuoteIfNeeded(e.peer) + " " +
                       QuoteIfNeeded(e.method) + " " + QuoteIfNeeded(e.path) + " " +
                       std::to_string(e.status) + " bytes=" + std::to_string(e.bytes);
    if (e.records) line += " records=" + std::to_string(*e.records);
    // The duplicates count means something only once the batch is committed, so it is written
    // together with stored or not at all.
    if (e.stored) {
        line +=
            " stored=" + std::to_string(*e.stored) + " duplicates=" + std::to_string(e.duplicates);
    }
    if (!e.guid.empty()) line += " guid=" + QuoteIfNeeded(e.guid);
    line += " latency_ms=" + Milliseconds(e.latency_ms);
    if (!e.client_subject.empty()) line += " client=" + QuoteIfNeeded(e.client_subject);
    if (!e.reason.empty()) line += " reason=" + QuoteIfNeeded(e.reason);
    return line;
}

std::string JsonLine(const RequestLogEntry& e) {
    if (!e.phase.empty()) return RefusedJsonLine(e);
    nlohmann::json line = {
        {"time", UtcTimestampMs(e.unix_ms)},
        {"peer", e.peer},
        {"method", e.method},
        {"path", e.path},
        {"status", e.status},
        {"bytes", e.bytes},
        {"records", e.records ? nlohmann::json(*e.records) : nlohmann::json()},
        {"stored", e.stored ? nlohmann::json(*e.stored) : nlohmann::json()},
        {"duplicates", e.stored ? nlohmann::json(e.duplicates) : nlohmann::json()},
        {"guid", e.guid.empty() ? nlohmann::json() : nlohmann::json(e.guid)},
        {"latency_ms", e.latency_ms},
        {"client", e.client_subject.empty() ? nlohmann::json() : nlohmann::json(e.client_subject)},
        {"reason", e.reason.empty() ? nlohmann::json() : nlohmann::json(e.reason)},
    };
    // Header values are the client's bytes: never let them break the line.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string FormatRequestLine(const RequestLogEntry& entry, LogFormat format) {
    return format == LogFormat::kJson ? JsonLine(entry) : TextLine(entry);
}

RequestLog::RequestLog(LogFormat format, bool quiet, size_t max_queued_lines)
    : format_(format), quiet_(quiet), max_queued_lines_(max_queued_lines) {
    if (!quiet_) {
        // Started in the constructor's body, when the mutex, the condition variable and the queue
        // that Drain uses already exist.
        writer_ = std::thread([this] {
            NameThisThread("lxfb-log");
            Drain();
        });
    }
}

RequestLog::~RequestLog() {
    if (!writer_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that Drain cannot check its condition, miss this change and then
        // sleep through the notification.
        stopping_ = true;
    }
    queued_cv_.notify_one();
    writer_.join();
}

void RequestLog::Write(const RequestLogEntry& entry) {
    if (quiet_) return;
    // Formatted before the lock is taken, so that callers hold the mutex just for the queue
    // operation.
    std::string line = FormatRequestLine(entry, format_) + "\n";
    bool was_empty = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.size() >= max_queued_lines_) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        was_empty = queue_.empty();
        queue_.push_back(std::move(line));
    }
    // The writer waits only on an empty queue; one that is writing takes
    // the line on its next turn, unwoken.
    if (was_empty) queued_cv_.notify_one();
}

void RequestLog::Refused(RequestLogEntry entry, const std::string& peer_address,
                         RefusalLimiter::Clock::time_point now) {
    // Checked before the limiter, so a quiet log does not build up per-peer state.
    if (quiet_) return;
    const std::optional<uint64_t> held_back = refusals_.Admit(peer_address, now);
    if (!held_back) return;
    // With the limiter's defaults, 25 refusals from one peer within 10 seconds give 10 lines; the
    // first one let through afterwards carries held_back=15.
    entry.held_back = *held_back;
    Write(entry);
}

void RequestLog::Drain() {
    std::string lines;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        queued_cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // Tests the queue and not stopping_, so lines still waiting at shutdown are written before
        // the thread ends.
        if (queue_.empty()) return;  // stopping, and all written
        lines.clear();
        while (!queue_.empty()) {
            lines += queue_.front();
            queue_.pop_front();
        }
        // Callers of Write can go on queueing while a slow standard error blocks this thread.
        lock.unlock();
        size_t written = 0;
        // write may take fewer bytes than offered, so the loop continues from where it stopped.
        // After an error the rest of this batch is given up and the thread goes on to the next.
        while (written < lines.size()) {
            const ssize_t n =
                ::write(STDERR_FILENO, lines.data() + written, lines.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // a closed stderr must not stop the server
            written += static_cast<size_t>(n);
        }
        lock.lock();
    }
}

}  // namespace lxfb_server
