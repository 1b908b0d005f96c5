#ifndef LXFB_SERVER_REQUEST_LOG_H
#define LXFB_SERVER_REQUEST_LOG_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "cli/serve_options.h"
#include "ops/refusal_limiter.h"

namespace lxfb_server {

// What one answered request leaves in the request log.
struct RequestLogEntry {
    int64_t unix_ms = 0;  // when the answer was sent
    std::string peer;     // "address:port" of the client (behind a proxy: the real one)
    std::string method;
    std::string path;
    int status = 0;
    size_t bytes = 0;                // request body as received
    std::optional<size_t> records;   // records in the batch, once decoded
    std::optional<uint32_t> stored;  // with duplicates, once committed
    uint32_t duplicates = 0;
    std::string guid;            // the batch's, else the X-Lxfb-Guid header's
    double latency_ms = 0;       // first byte of the request to the answer
    std::string client_subject;  // "" without a client certificate
    // Why a 4xx or 5xx was answered (the first line of its body), or why a
    // connection was refused without an answer.
    std::string reason;
    // Set for a connection refused without an answer: "handshake" (limits,
    // PROXY header, TLS), "head" or "body"; status is then 0.
    std::string phase;
    uint64_t held_back = 0;  // the peer's refusal lines left out before this one
};

// One line without its newline: "key=value" text after the time, the peer,
// the method, the path and the status (for a refused connection: the time,
// the peer and "refused"), or a JSON object.
std::string FormatRequestLine(const RequestLogEntry& entry, LogFormat format);

// Writes request lines to standard error from a thread of its own, so that
// a slow reader of stderr (a full pipe, a stalled journal) never holds up the
// connections. Lines wait in a bounded queue; when it is full, new lines are
// dropped and counted rather than waited for.
class RequestLog {
public:
    RequestLog(LogFormat format, bool quiet, size_t max_queued_lines = 10000);
    ~RequestLog();  // writes what is queued, then stops
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    void Write(const RequestLogEntry& entry);
    // A connection refused without an answer; `peer_address` (without the
    // port) is what the lines are limited by.
    void Refused(RequestLogEntry entry, const std::string& peer_address,
                 RefusalLimiter::Clock::time_point now = RefusalLimiter::Clock::now());
    bool enabled() const { return !quiet_; }
    uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    void Drain();

    const LogFormat format_;
    const bool quiet_;
    const size_t max_queued_lines_;
    std::atomic<uint64_t> dropped_{0};
    RefusalLimiter refusals_;
    std::mutex mutex_;  // guards queue_ and stopping_
    std::condition_variable queued_cv_;
    std::deque<std::string> queue_;
    bool stopping_ = false;
    std::thread writer_;  // only when not quiet
};

}  // namespace lxfb_server

#endif
