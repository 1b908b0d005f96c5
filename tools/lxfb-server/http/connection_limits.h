#ifndef LXFB_SERVER_CONNECTION_LIMITS_H
#define LXFB_SERVER_CONNECTION_LIMITS_H

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace lxfb_server {

class ConnectionLimits;

// One admitted connection; gives its places back when destroyed.
class ConnectionSlot {
public:
    ConnectionSlot() = default;
    ConnectionSlot(ConnectionSlot&& other) noexcept;
    ConnectionSlot& operator=(ConnectionSlot&& other) noexcept;
    ~ConnectionSlot();

    // Counts the connection against `peer` too; false when that peer has its
    // share already (the slot then stays counted in the total only).
    bool AdmitPeer(const std::string& peer);
    explicit operator bool() const { return limits_ != nullptr; }

private:
    friend class ConnectionLimits;
    explicit ConnectionSlot(ConnectionLimits* limits) : limits_(limits) {}
    void Release();

    ConnectionLimits* limits_ = nullptr;
    std::string peer_;  // "" until AdmitPeer succeeded
};

// Bounds the open connections in total and per peer address.
class ConnectionLimits {
public:
    ConnectionLimits(size_t max_total, size_t max_per_peer)
        : max_total_(max_total), max_per_peer_(max_per_peer) {}

    // An empty slot when max_total connections are open.
    ConnectionSlot AdmitTotal();
    size_t open() const;

private:
    friend class ConnectionSlot;
    bool AdmitPeer(const std::string& peer);
    void Release(const std::string& peer);

    const size_t max_total_;
    const size_t max_per_peer_;
    mutable std::mutex mutex_;  // guards total_ and per_peer_
    size_t total_ = 0;
    std::map<std::string, size_t> per_peer_;  // only peers with connections
};

}  // namespace lxfb_server

#endif
