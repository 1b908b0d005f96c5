#include "plugin_log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "LxUtil.h"

namespace obrix_host {
namespace {

constexpr const char* kPluginLogFile = "/var/log/Lumorandix/LxccCore/LxFeedBack.log";
constexpr const char* kLevelNames[] = {"EMERG", "ALERT",  "CRIT", "ERROR",
                                       "WARN",  "NOTICE", "INFO", "DEBUG"};
constexpr size_t kReadChunk = 64 * 1024;

bool ParseNumber(const std::string& text, size_t begin, size_t end, long& out) {
    if (begin >= end) return false;
    long value = 0;
    for (size_t i = begin; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9' || value > 1000000000L) return false;
        value = value * 10 + (text[i] - '0');
    }
    out = value;
    return true;
}

// Opens `path` for reading when it is a regular file; its inode in `inode`.
lx::UniqueFd OpenRegular(const std::string& path, ino_t& inode) {
    lx::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    struct stat st {};
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    inode = st.st_ino;
    return fd;
}

}  // namespace

std::string PluginLogPath() { return LxProductPath(kPluginLogFile); }

bool ParsePluginLogLine(const std::string& line, PluginLogLine& out) {
    const size_t open = line.find(" [");
    if (open == std::string::npos) return false;
    const size_t colon = line.find(':', open);
    const size_t close = line.find("] ", open);
    if (colon == std::string::npos || close == std::string::npos || colon > close) return false;
    if (!ParseNumber(line, open + 2, colon, out.pid) ||
        !ParseNumber(line, colon + 1, close, out.tid)) {
        return false;
    }
    const size_t level_begin = close + 2;
    const size_t level_end = line.find(' ', level_begin);
    if (level_end == std::string::npos) return false;
    const std::string level = line.substr(level_begin, level_end - level_begin);
    out.level = -1;
    for (int i = 0; i < 8; ++i) {
        if (level == kLevelNames[i]) out.level = i;
    }
    const size_t text_begin = line.find(": ", level_end);
    if (out.level < 0 || text_begin == std::string::npos) return false;
    out.text = line.substr(text_begin + 2);
    while (!out.text.empty() && (out.text.back() == '\r' || out.text.back() == '\n')) {
        out.text.pop_back();
    }
    return true;
}

PluginLogFollower::PluginLogFollower(std::string path, long pid)
    : path_(std::move(path)), pid_(pid) {
    struct stat st {};
    if (stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        start_inode_ = st.st_ino;
        start_size_ = st.st_size;
    }
}

bool PluginLogFollower::Watch() {
    if (inotify_.valid()) return true;
    const size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash);
    lx::UniqueFd fd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!fd.valid() ||
        inotify_add_watch(fd.get(), folder.c_str(),
                          IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        return false;
    }
    inotify_ = std::move(fd);
    return true;
}

bool PluginLogFollower::OpenCurrent() {
    if (!started_ && start_inode_ != 0) {
        // The file of the start, at its end then; rotated meanwhile, it is "<log>.1".
        for (const std::string& candidate : {path_, path_ + ".1"}) {
            ino_t inode = 0;
            lx::UniqueFd fd = OpenRegular(candidate, inode);
            if (fd.valid() && inode == start_inode_ &&
                lseek(fd.get(), start_size_, SEEK_SET) >= 0) {
                started_ = true;
                file_ = std::move(fd);
                file_inode_ = inode;
                return true;
            }
        }
    }
    // A file that was not there at the start holds nothing older than this run
    // but lines of other processes, which are skipped.
    ino_t inode = 0;
    lx::UniqueFd fd = OpenRegular(path_, inode);
    if (!fd.valid()) return false;
    started_ = true;
    file_ = std::move(fd);
    file_inode_ = inode;
    return true;
}

void PluginLogFollower::ReadAvailable(std::vector<PluginLogLine>& lines) {
    char chunk[kReadChunk];
    for (;;) {
        const ssize_t n = read(file_.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        partial_.append(chunk, static_cast<size_t>(n));
    }
    size_t begin = 0;
    for (size_t nl; (nl = partial_.find('\n', begin)) != std::string::npos; begin = nl + 1) {
        PluginLogLine line;
        if (ParsePluginLogLine(partial_.substr(begin, nl - begin), line) && line.pid == pid_) {
            lines.push_back(std::move(line));
        }
    }
    partial_.erase(0, begin);
}

void PluginLogFollower::ReadNew(std::vector<PluginLogLine>& lines) {
    // Watch before reading, so that no write between the two goes unnoticed.
    Watch();
    if (!file_.valid() && !OpenCurrent()) return;
    ReadAvailable(lines);
    struct stat st {};
    if (stat(path_.c_str(), &st) == 0 && st.st_ino != file_inode_) {
        // Rotated: the rest of the old file was read above; go on in the new one.
        file_.reset();
        partial_.clear();
        if (OpenCurrent()) ReadAvailable(lines);
    }
}

bool PluginLogFollower::WaitForWrites(std::chrono::steady_clock::time_point deadline) {
    if (!Watch()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    pollfd ready{inotify_.get(), POLLIN, 0};
    const int timeout = left.count() > 60000 ? 60000 : static_cast<int>(left.count());
    if (poll(&ready, 1, timeout) > 0) {
        char events[4096];
        while (read(inotify_.get(), events, sizeof events) > 0) {
        }
    }
    return true;
}

}  // namespace obrix_host
