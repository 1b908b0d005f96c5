/*
 * Counts open connections in total and per peer under one mutex, and ties each count to a movable
 * slot. AdmitTotal hands out the slot, AdmitPeer on it may add the peer's share, and destroying it
 * takes back just what was counted. Slots hold a plain pointer, so the limits must outlive them.
 */
#include "http/connection_limits.h"

#include <utility>

namespace lxfb_server {

// Clearing the source's pointer keeps its destructor from releasing the same place again.
ConnectionSlot::ConnectionSlot(ConnectionSlot&& other) noexcept
    : limits_(std::exchange(other.limits_, nullptr)), peer_(std::move(other.peer_)) {}

ConnectionSlot& ConnectionSlot::operator=(ConnectionSlot&& other) noexcept {
    if (this != &other) {
        Release();
        limits_ = std::exchange(other.limits_, nullptr);
        peer_ = std::move(other.peer_);
    }
    return *this;
}

ConnectionSlot::~ConnectionSlot() { Release(); }

bool ConnectionSlot::AdmitPeer(const std::string& peer) {
    // A slot remembers one peer, so a second admission is refused.
    if (limits_ == nullptr || !peer_.empty()) return false;
    if (!limits_->AdmitPeer(peer)) return false;
    peer_ = peer;
    return true;
}

void ConnectionSlot::Release() {
    if (limits_ != nullptr) limits_->Release(peer_);
    limits_ = nullptr;
    peer_.clear();
}

ConnectionSlot ConnectionLimits::AdmitTotal() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (total_ >= max_total_) return ConnectionSlot();
    ++total_;
    return ConnectionSlot(this);
}

size_t ConnectionLimits::open() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
}

bool ConnectionLimits::AdmitPeer(const std::string& peer) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t& count = per_peer_[peer];
    if (count >= max_per_peer_) return false;
    ++count;
    return true;
}

void ConnectionLimits::Release(const std::string& peer) {
    std::lock_guard<std::mutex> lock(mutex_);
    --total_;
    if (peer.empty()) return;
    const auto it = per_peer_.find(peer);
    // Dropping a peer at zero keeps the map from growing with every address seen.
    if (it != per_peer_.end() && --it->second == 0) per_peer_.erase(it);
}

}  // namespace lxfb_server
