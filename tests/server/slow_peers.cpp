#include "slow_peers.h"

#include <sys/socket.h>

#include <chrono>

#include "server_fixture.h"
#include "test_sockets.h"

namespace lxfb_test {

enum class SlowKind { kHello, kHead, kIdle };

struct SlowPeers::Slow {
    SlowKind kind;
    lx::UniqueFd tcp;                    // kHello, kIdle
    std::unique_ptr<TlsTestClient> tls;  // kHead
    size_t sent = 0;
};

SlowPeers::SlowPeers(int port, const TlsClientConfig& authenticated, int count)
    : port_(port), authenticated_(authenticated), hello_(ClientHelloBytes()) {
    authenticated_.source = "127.0.0.3";
    for (SlowKind kind : {SlowKind::kHello, SlowKind::kHead, SlowKind::kIdle}) {
        for (int i = 0; i < count; ++i) {
            peers_.push_back(std::make_unique<Slow>());
            peers_.back()->kind = kind;
            Reopen(*peers_.back());
        }
    }
    driver_ = std::thread([this] { Drive(); });
}

SlowPeers::~SlowPeers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stop_cv_.notify_all();
    driver_.join();
}

SlowPeers::Counts SlowPeers::Closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

void SlowPeers::Reopen(Slow& slow) {
    slow.sent = 0;
    slow.tls.reset();
    slow.tcp = lx::UniqueFd();
    switch (slow.kind) {
    case SlowKind::kHello:
        slow.tcp = ConnectTcp(port_, "127.0.0.2");
        break;
    case SlowKind::kIdle:
        slow.tcp = ConnectTcp(port_, "127.0.0.4");
        break;
    case SlowKind::kHead:
        slow.tls = std::make_unique<TlsTestClient>(port_, authenticated_);
        break;
    }
}

void SlowPeers::Drive() {
    const std::string head = BatchRequest(BatchBody("slow", 1, {1}));
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        Counts closed;
        for (auto& slow : peers_) {
            const bool gone =
                slow->tls ? slow->tls->ClosedByPeer() : ClosedByPeerNow(slow->tcp.get());
            if (gone) {
                ++(slow->kind == SlowKind::kHello  ? closed.hellos
                   : slow->kind == SlowKind::kHead ? closed.heads
                                                   : closed.idle);
                Reopen(*slow);
                continue;
            }
            if (slow->kind == SlowKind::kHello && slow->sent < hello_.size()) {
                send(slow->tcp.get(), &hello_[slow->sent++], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            } else if (slow->kind == SlowKind::kHead && slow->sent < head.size()) {
                slow->tls->Write(head.substr(slow->sent++, 1));
            }
        }
        lock.lock();
        closed_.hellos += closed.hellos;
        closed_.heads += closed.heads;
        closed_.idle += closed.idle;
        stop_cv_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; });
    }
}

}  // namespace lxfb_test
