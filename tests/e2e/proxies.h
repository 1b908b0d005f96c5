// Proxies of the Debian packages run by a test on 127.0.0.1 with their own
// configuration in the test's folder: tinyproxy (HTTP CONNECT with basic
// authentication) and danted (SOCKS5 without authentication).
#ifndef LXFB_E2E_PROXIES_H
#define LXFB_E2E_PROXIES_H

#include <memory>
#include <string>

#include "e2e_process.h"

namespace lxfb_e2e {

// A port on 127.0.0.1 that was free a moment ago (for programs that cannot
// pick their own).
int freeLoopbackPort();
bool tinyproxyInstalled();
bool dantedInstalled();
// Waits until something accepts connections on 127.0.0.1:port.
bool waitForListening(int port, milliseconds timeout);

class LocalProxy {
public:
    virtual ~LocalProxy() = default;
    int port() const { return port_; }
    // The proxy's own log, where every tunnelled connection is named.
    std::string log() const;
    // True once the proxy accepts connections.
    bool running() const { return running_; }

protected:
    void launch(const std::vector<std::string>& argv, const std::string& logPath);

    int port_ = 0;
    bool running_ = false;
    std::string logPath_;
    std::unique_ptr<ChildProcess> process_;
};

class Tinyproxy : public LocalProxy {
public:
    // Demands `user` and `password`; not running when tinyproxy is not installed.
    Tinyproxy(const std::string& dir, const std::string& user, const std::string& password);
};

class Danted : public LocalProxy {
public:
    // Not running when danted is not installed or cannot run here.
    explicit Danted(const std::string& dir);
};

}  // namespace lxfb_e2e

#endif  // LXFB_E2E_PROXIES_H
