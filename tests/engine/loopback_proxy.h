// A minimal proxy on 127.0.0.1 for testing the engine's proxy settings: an
// HTTP proxy that only tunnels (CONNECT) and demands Basic credentials, a
// SOCKS5 proxy that demands user name and password, or a SOCKS4 proxy that
// checks the user id. Every tunnel leads to 127.0.0.1 only.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lxfb_test {

enum class ProxyProtocol { kHttpConnect, kSocks4, kSocks5 };

class LoopbackProxy {
public:
    LoopbackProxy(ProxyProtocol protocol, std::string user, std::string password);
    ~LoopbackProxy();

    int port() const { return port_; }
    int tunnels() const { return tunnels_.load(); }
    int refusals() const { return refusals_.load(); }

private:
    void acceptLoop();
    void serve(int client);
    void serveHttp(int client);
    void serveSocks4(int client);
    void serveSocks5(int client);
    void tunnel(int client, uint16_t port, const std::string& established);

    const ProxyProtocol protocol_;
    const std::string user_;
    const std::string password_;
    int listener_ = -1;
    int port_ = 0;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::atomic<int> tunnels_{0};
    std::atomic<int> refusals_{0};
    std::thread acceptor_;
    std::mutex mu_;
    std::vector<std::thread> workers_;  // guarded by mu_
};

}  // namespace lxfb_test
