/*
 * Starts a proxy program as a child process on a loopback port and notes whether it came up. Each
 * proxy's constructor picks a free port, writes a configuration naming it and then calls launch(),
 * which probes port_, so port_ must be set by then. When the program's path is empty the
 * constructor returns early, leaving port() at 0 and running() false.
 */
#include "proxies.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "product_root.h"

namespace lxfb_e2e {
namespace {

constexpr const char* kTinyproxy = LXFB_E2E_TINYPROXY;
constexpr const char* kDanted = LXFB_E2E_DANTED;

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

bool tinyproxyInstalled() { return *kTinyproxy != '\0'; }
bool dantedInstalled() { return *kDanted != '\0'; }

int freeLoopbackPort() {
    // The descriptor is closed on return, so the port is unreserved until the proxy binds it.
    lx::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    // Binding to port 0 makes the kernel choose; getsockname then overwrites `address` with the
    // chosen port, so it has to follow bind. A failure of any step gives 0.
    if (socket.get() < 0 ||
        bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

bool waitForListening(int port, milliseconds timeout) {
    // Another program's socket: try to connect until the deadline.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // A fresh socket for each try, as one whose connect failed cannot be portably reused.
        lx::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address = loopback(port);
        if (connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(50));
    }
}

std::string LocalProxy::log() const { return readFile(logPath_); }

void LocalProxy::launch(const std::vector<std::string>& argv, const std::string& logPath) {
    logPath_ = logPath;
    process_ = std::make_unique<ChildProcess>(argv, e2eChild());
    // If nothing accepts within 20 seconds, running_ stays false and the caller decides whether to
    // fail or skip.
    running_ = waitForListening(port_, milliseconds(20000));
}

// BasicAuth takes user and password separated by a space, so neither may contain one.
Tinyproxy::Tinyproxy(const std::string& dir, const std::string& user, const std::string& password) {
    if (*kTinyproxy == '\0') return;
    port_ = freeLoopbackPort();
    const std::string config = dir + "/tinyproxy.conf";
    // No ConnectPort line: CONNECT is allowed to every port, the server's included.
    writeFile(config, "Port " + std::to_string(port_) +
                          "\n"
                          "Listen 127.0.0.1\n"
                          "Timeout 60\n"
                          "MaxClients 50\n"
                          "LogLevel Info\n"
                          "LogFile \"" +
                          dir +
                          "/tinyproxy.log\"\n"
                          "PidFile \"" +
                          dir +
                          "/tinyproxy.pid\"\n"
                          "BasicAuth " +
                          user + " " + password + "\n");
    // -d keeps tinyproxy in the foreground, so process_ holds the proxy itself and not a parent
    // that has already exited.
    launch({kTinyproxy, "-d", "-c", config}, dir + "/tinyproxy.log");
}

Danted::Danted(const std::string& dir) {
    if (*kDanted == '\0') return;
    port_ = freeLoopbackPort();
    const std::string config = dir + "/danted.conf";
    // Dante checks a connection twice: the client rule admits the TCP peer, the socks rule the
    // request made over it. Both must pass, and logging connects is what puts the destination into
    // log().
    writeFile(config,
              "logoutput: " + dir +
                  "/danted.log\n"
                  "internal: 127.0.0.1 port = " +
                  std::to_string(port_) +
                  "\n"
                  "external: 127.0.0.1\n"
                  "clientmethod: none\n"
                  "socksmethod: none\n"
                  "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  log: connect disconnect\n}\n"
                  "socks pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  protocol: tcp\n  log: "
                  "connect disconnect\n}\n");
    launch({kDanted, "-f", config, "-p", dir + "/danted.pid"}, dir + "/danted.log");
}

}  // namespace lxfb_e2e
