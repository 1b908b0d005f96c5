#include "bounded_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "UniqueFd.h"

namespace obrix_host {

std::string ReadAllBounded(const std::string& path, size_t limit, std::string& content) {
    // Standard input ("-") is read, never closed.
    const lx::UniqueFd opened(path == "-" ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = path == "-" ? STDIN_FILENO : opened.get();
    if (fd < 0) return "cannot open " + path + ": " + std::strerror(errno);
    content.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return "cannot read " + path + ": " + std::strerror(errno);
        if (n == 0) return {};
        if (static_cast<size_t>(n) > limit - content.size()) {
            return path + " is larger than " + std::to_string(limit) + " bytes";
        }
        content.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace obrix_host
