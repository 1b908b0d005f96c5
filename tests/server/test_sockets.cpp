/*
 * Opens loopback TCP connections for the tests and inspects them from outside the server. A
 * connection's local port is the link between the two sides: LocalPort reads it here, and
 * PeerProcessSocketOption looks for the server process's socket that has it as peer port. The two
 * close checks differ in what they do with unread data: one leaves it queued, the other discards
 * it.
 */
#include "test_sockets.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace lxfb_test {
namespace {

sockaddr_in Loopback(const std::string& address, int port) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(port));
    // Only dotted IPv4 text passes, so a host name such as "localhost" throws.
    if (inet_pton(AF_INET, address.c_str(), &in.sin_addr) != 1) {
        throw std::invalid_argument("not an IPv4 address: " + address);
    }
    return in;
}

// Returns -1 for a descriptor that is not a connected IPv4 socket, which lets the /proc scan below
// try files and pipes as well.
int PeerPort(int fd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return -1;
    if (peer.ss_family != AF_INET) return -1;
    return ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
}

}  // namespace

lx::UniqueFd ConnectTcp(int port, const std::string& source) {
    lx::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return lx::UniqueFd();
    // Port 0 lets the kernel choose a free local port while the address stays fixed.
    const sockaddr_in from = Loopback(source, 0);
    const sockaddr_in to = Loopback("127.0.0.1", port);
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        return lx::UniqueFd();
    }
    return fd;
}

int LocalPort(int fd) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return -1;
    return ntohs(local.sin_port);
}

bool ClosedByPeerNow(int fd) {
    char byte;
    const ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // Queued data hides a close: with one byte unread the peek returns 1 and the connection still
    // counts as open.
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

bool ClosedByPeerWithin(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd readable = {fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, which decides whether
        // to go on.
        if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return true;
    }
}

int PeerProcessSocketOption(pid_t pid, int client_port, int level, int name) {
    lx::UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd.get() < 0) return -1;
    const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(fd_dir.c_str());
    if (dir == nullptr) return -1;
    int value = -1;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int target = std::atoi(entry->d_name);
        // The copy refers to the same open socket, so getsockopt sees the options the other
        // process set.
        lx::UniqueFd copy(static_cast<int>(syscall(SYS_pidfd_getfd, pidfd.get(), target, 0)));
        if (copy.get() < 0 || PeerPort(copy.get()) != client_port) continue;
        int option = 0;
        socklen_t length = sizeof option;
        if (getsockopt(copy.get(), level, name, &option, &length) == 0) value = option;
        break;
    }
    closedir(dir);
    return value;
}

}  // namespace lxfb_test
