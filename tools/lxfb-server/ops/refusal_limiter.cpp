#include "ops/refusal_limiter.h"

namespace lxfb_server {
namespace {

// The shared allowance of peers past the bound.
const char kOverflow[] = "*";

}  // namespace

RefusalLimiter::RefusalLimiter(size_t burst, std::chrono::milliseconds window, size_t max_peers)
    : burst_(burst), window_(window), max_peers_(max_peers) {}

std::optional<uint64_t> RefusalLimiter::Admit(const std::string& peer, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = peers_.find(peer);
    if (it == peers_.end()) {
        if (peers_.size() >= max_peers_) {
            // Peers whose window is over and who have nothing held back are
            // forgotten; a flood of new addresses shares one allowance.
            for (auto old = peers_.begin(); old != peers_.end();) {
                const bool idle =
                    now - old->second.window_start >= window_ && old->second.held_back == 0;
                old = idle ? peers_.erase(old) : std::next(old);
            }
        }
        const std::string key = peers_.size() >= max_peers_ ? std::string(kOverflow) : peer;
        it = peers_.try_emplace(key, Peer{now, 0, 0}).first;
    }
    Peer& state = it->second;
    if (now - state.window_start >= window_) {
        state.window_start = now;
        state.lines = 0;
    }
    if (state.lines >= burst_) {
        ++state.held_back;
        return std::nullopt;
    }
    ++state.lines;
    const uint64_t held_back = state.held_back;
    state.held_back = 0;
    return held_back;
}

}  // namespace lxfb_server
