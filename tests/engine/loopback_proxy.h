// A minimal HTTP proxy on 127.0.0.1 that understands only CONNECT and
// demands Basic credentials, for testing the engine's proxy settings.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lxfb_test {

class ConnectProxy {
public:
    ConnectProxy(std::string user, std::string password);
    ~ConnectProxy();

    int port() const { return port_; }
    int tunnels() const { return tunnels_.load(); }
    int refusals() const { return refusals_.load(); }

private:
    void acceptLoop();
    void serve(int client);

    const std::string expectedAuthorization_;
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
