#ifndef LXFB_TEST_SLOW_PEERS_H
#define LXFB_TEST_SLOW_PEERS_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tool_test_helpers.h"
#include "tls_test_client.h"

namespace lxfb_test {

// Connections that hold a server's attention as cheaply as a client can:
// ClientHellos sent a byte a second without a certificate, authenticated
// clients sending their request head a byte a second, and TCP connections
// that send nothing. Each one the server closes is opened again at once.
class SlowPeers {
public:
    struct Counts {
        int hellos = 0;
        int heads = 0;
        int idle = 0;
    };
    // `count` of each kind; hellos come from 127.0.0.2, heads from 127.0.0.3,
    // idle connections from 127.0.0.4.
    SlowPeers(int port, const TlsClientConfig& authenticated, int count);
    ~SlowPeers();  // stops the driver

    // Connections the server has closed so far, by kind.
    Counts Closed() const;

private:
    struct Slow;
    void Drive();
    void Reopen(Slow& slow);

    const int port_;
    TlsClientConfig authenticated_;
    const std::string hello_;
    std::vector<std::unique_ptr<Slow>> peers_;  // used by the driver thread only
    mutable std::mutex mutex_;                  // guards stopping_ and closed_
    std::condition_variable stop_cv_;
    bool stopping_ = false;
    Counts closed_;
    std::thread driver_;
};

}  // namespace lxfb_test

#endif
