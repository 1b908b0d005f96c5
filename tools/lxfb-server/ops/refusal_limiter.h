#ifndef LXFB_SERVER_REFUSAL_LIMITER_H
#define LXFB_SERVER_REFUSAL_LIMITER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace lxfb_server {

// How many refusal lines one peer may leave in the log: a burst per window,
// the rest counted and reported with the peer's next line that is let
// through. A peer that hammers the port fills the log no faster than that;
// past a bounded number of peers, the ones seen since the last window share
// one allowance. Thread-safe; time is a parameter.
class RefusalLimiter {
public:
    using Clock = std::chrono::steady_clock;

    RefusalLimiter(size_t burst = 10, std::chrono::milliseconds window = std::chrono::seconds(10),
                   size_t max_peers = 4096);

    // A line for `peer` (its address, without the port) at `now` is let
    // through: the number of its lines held back since its last one; or
    // nothing when this line is to be held back too.
    std::optional<uint64_t> Admit(const std::string& peer, Clock::time_point now);

private:
    struct Peer {
        Clock::time_point window_start;
        size_t lines = 0;        // let through in this window
        uint64_t held_back = 0;  // since the last line let through
    };

    const size_t burst_;
    const std::chrono::milliseconds window_;
    const size_t max_peers_;
    std::mutex mutex_;  // guards peers_
    std::unordered_map<std::string, Peer> peers_;
};

}  // namespace lxfb_server

#endif
