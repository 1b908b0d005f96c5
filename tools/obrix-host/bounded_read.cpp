#include "bounded_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace obrix_host {
namespace {

class FdHolder {
 public:
  explicit FdHolder(int fd) : fd_(fd) {}
  ~FdHolder() {
    if (fd_ > STDERR_FILENO) close(fd_);
  }
  FdHolder(const FdHolder&) = delete;
  FdHolder& operator=(const FdHolder&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string ReadAllBounded(const std::string& path, size_t limit, std::string& content) {
  FdHolder fd(path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return "cannot open " + path + ": " + std::strerror(errno);
  content.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd.get(), buffer, sizeof buffer);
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
