#include "loopback_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace lxfb_test {
namespace {

std::string base64(const std::string& text) {
    // Four characters per started group of three bytes, plus the terminator that EVP_EncodeBlock
    // writes: 7 bytes need 13, and the resize below trims them to 12.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished
        // peer into an error return; a SIGPIPE would end the whole test process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool sendText(int fd, const std::string& text) { return sendAll(fd, text.data(), text.size()); }

// Reads up to the end of the request head; false when the peer goes away.
bool readHead(int fd, std::string* head) {
    // Reads byte by byte so that nothing past the blank line is consumed; what follows belongs to
    // the next request or to the tunnel.
    char c;
    while (head->size() < 16384) {
        if (::recv(fd, &c, 1, 0) != 1) return false;
        head->push_back(c);
        if (head->size() >= 4 && head->compare(head->size() - 4, 4, "\r\n\r\n") == 0) return true;
    }
    return false;
}

// The caller owns the returned descriptor; on failure it is closed here and -1 comes back.
int connectTo(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Relays until either side closes or fails, or until 30 s pass with no traffic. The end of one
// direction ends both, since there is no half-close.
void pump(int a, int b) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buffer[16384];
    for (;;) {
        if (::poll(fds, 2, 30000) <= 0) return;
        for (int i = 0; i < 2; ++i) {
            // recv() on a descriptor that is not ready would block and stall the other direction.
            // Hang-ups and errors count as ready, so that recv() reports them.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0 || !sendAll(fds[1 - i].fd, buffer, static_cast<size_t>(n))) return;
        }
    }
}

}  // namespace

LoopbackProxy::LoopbackProxy(ProxyProtocol protocol, std::string user, std::string password)
    : protocol_(protocol), user_(std::move(user)), password_(std::move(password)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one, and getsockname() below writes it back
    // into `addr`.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    int pipeFds[2];
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0 ||
        ::pipe(pipeFds) != 0)
        throw std::runtime_error("test proxy cannot listen");
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    port_ = ntohs(addr.sin_port);
    // Started last, because acceptLoop() uses the listener and the wake pipe at once.
    acceptor_ = std::thread(&LoopbackProxy::acceptLoop, this);
}

LoopbackProxy::~LoopbackProxy() {
    (void)!::write(wakeWrite_, "x", 1);
    // With the acceptor gone no new worker can be added, so the swapped list is complete. The
    // descriptors are closed only after the joins, when no thread uses them.
    acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mu_);
        workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
    ::close(listener_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

void LoopbackProxy::acceptLoop() {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    for (;;) {
        // Waits without a timeout; the byte that the destructor writes to the pipe ends the loop,
        // even if a client is waiting too.
        if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::lock_guard<std::mutex> lock(mu_);
        // Finished workers stay in the list until the destructor joins them.
        workers_.emplace_back(&LoopbackProxy::serve, this, client);
    }
}

// Owns `client`: the handshake methods just return on any outcome, and the socket is closed here
// once.
void LoopbackProxy::serve(int client) {
    switch (protocol_) {
    case ProxyProtocol::kHttpConnect:
        serveHttp(client);
        break;
    case ProxyProtocol::kSocks4:
        serveSocks4(client);
        break;
    case ProxyProtocol::kSocks5:
        serveSocks5(client);
        break;
    }
    ::close(client);
}

void LoopbackProxy::tunnel(int client, uint16_t port, const std::string& established) {
    const int server = connectTo(port);
    if (server < 0) return;
    // Counted before the success reply goes out, so a client that has seen the reply is already in
    // the count. A failed connect sends no reply; the client only sees the connection close.
    ++tunnels_;
    if (sendText(client, established)) pump(client, server);
    ::close(server);
}

void LoopbackProxy::serveHttp(int client) {
    const std::string expected =
        "Proxy-Authorization: Basic " + base64(user_ + ":" + password_) + "\r\n";
    std::string head;
    // A 407 leaves the connection open, so a client may first ask without credentials and then
    // repeat the request with them on the same socket.
    while (readHead(client, &head)) {
        unsigned port = 0;
        if (std::sscanf(head.c_str(), "CONNECT 127.0.0.1:%u HTTP/1.1", &port) != 1 ||
            port > 65535) {
            sendText(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        if (head.find(expected) == std::string::npos) {
            ++refusals_;
            sendText(client,
                     "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                     "realm=\"test\"\r\n"
                     "Content-Length: 0\r\n\r\n");
            // readHead() appends, so without this the refused request would still stand at the
            // front and be parsed again.
            head.clear();
            continue;
        }
        tunnel(client, static_cast<uint16_t>(port), "HTTP/1.1 200 Connection established\r\n\r\n");
        return;
    }
}

namespace {

bool readExactly(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        // recv() may return fewer bytes than asked for, so it repeats until the field is full.
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads a SOCKS5 string: one length byte, 0 to 255, then that many bytes.
bool readCounted(int fd, std::string* out) {
    unsigned char length;
    if (!readExactly(fd, &length, 1)) return false;
    out->resize(length);
    return length == 0 || readExactly(fd, &(*out)[0], length);
}

}  // namespace

void LoopbackProxy::serveSocks4(int client) {
    unsigned char request[8];
    // The fixed part of the request: version 4, command 1 for connect, a two-byte port and a
    // four-byte address. The user id follows, ended by a zero byte.
    if (!readExactly(client, request, sizeof request) || request[0] != 4 || request[1] != 1) return;
    std::string userId;
    char c;
    while (userId.size() < 256 && readExactly(client, &c, 1) && c != '\0') userId.push_back(c);
    // The port arrives high byte first: 0x1f 0x90 gives 31 * 256 + 144 = 8080.
    const uint16_t port = static_cast<uint16_t>(request[2] << 8 | request[3]);
    const bool loopback =
        request[4] == 127 && request[5] == 0 && request[6] == 0 && request[7] == 1;
    if (!loopback || userId != user_) {
        ++refusals_;
        // In the second byte 0x5b means refused and 0x5a granted.
        const char refused[8] = {0, 0x5b, 0, 0, 0, 0, 0, 0};
        sendAll(client, refused, sizeof refused);
        return;
    }
    // The explicit length is needed because the reply contains zero bytes, at which a plain string
    // conversion would stop.
    tunnel(client, port, std::string("\x00\x5a\x00\x00\x00\x00\x00\x00", 8));
}

// Three exchanges in fixed order: the choice of method, user name and password, then the connect
// request. Each must be read in full, or the next one would start in the middle of leftover bytes.
void LoopbackProxy::serveSocks5(int client) {
    unsigned char greeting[2];
    if (!readExactly(client, greeting, 2) || greeting[0] != 5) return;
    std::string methods(greeting[1], '\0');
    if (!methods.empty() && !readExactly(client, &methods[0], methods.size())) return;
    // Method 2 is user name and password. A client that does not offer it gets 0xff, no acceptable
    // method, and counts as a refusal.
    if (methods.find('\x02') == std::string::npos) {
        ++refusals_;
        sendAll(client, "\x05\xff", 2);
        return;
    }
    sendAll(client, "\x05\x02", 2);
    unsigned char version;
    std::string user, password;
    // This exchange has its own version number, 1, not the 5 used around it.
    if (!readExactly(client, &version, 1) || version != 1 || !readCounted(client, &user) ||
        !readCounted(client, &password))
        return;
    if (user != user_ || password != password_) {
        ++refusals_;
        sendAll(client, "\x01\x01", 2);
        return;
    }
    sendAll(client, "\x01\x00", 2);
    unsigned char request[4];
    if (!readExactly(client, request, 4) || request[0] != 5 || request[1] != 1) return;
    std::string host;
    // Address type 1 is four raw bytes and type 3 a counted name; both become text so that one
    // comparison below serves for either.
    if (request[3] == 1) {
        unsigned char ip[4];
        if (!readExactly(client, ip, 4)) return;
        host = std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) +
               "." + std::to_string(ip[3]);
    } else if (request[3] == 3) {
        if (!readCounted(client, &host)) return;
    } else {
        return;
    }
    unsigned char portBytes[2];
    if (!readExactly(client, portBytes, 2)) return;
    // Checked only after the port is read. Code 2 in the reply means not allowed by the rules; it
    // leaves refusals_ alone, which in SOCKS5 counts only failed authentication.
    if (host != "127.0.0.1" && host != "localhost") {
        sendAll(client, "\x05\x02\x00\x01\x00\x00\x00\x00\x00\x00", 10);
        return;
    }
    tunnel(client, static_cast<uint16_t>(portBytes[0] << 8 | portBytes[1]),
           std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
}

}  // namespace lxfb_test
