// An append-only log file shared by threads and processes, rotated by size.
#ifndef LX_LOG_FILE_H
#define LX_LOG_FILE_H

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>

#include "UniqueFd.h"

namespace lx {

// When a write leaves the file at kRotateBytes or more, the file is renamed
// to "<path>.1" (older copies move to ".2" .. ".<kKeptFiles>", the oldest is
// dropped) and a fresh file is started.
constexpr off_t kRotateBytes = 10 * 1024 * 1024;
constexpr int kKeptFiles = 3;

class LogFile {
public:
    // Creates the missing parent folders and opens `path` for appending.
    static std::unique_ptr<LogFile> Open(const std::string& path);

    // Writes `line` with a single write(2). Returns the bytes written or -1.
    long Append(const std::string& line);

    void SetRotation(off_t maxBytes, int keptFiles);

private:
    LogFile(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    void RotateIfNeeded();
    void RotateLocked();

    const std::string path_;
    std::mutex mutex_;
    UniqueFd fd_;                       // guarded by mutex_
    off_t rotateBytes_ = kRotateBytes;  // guarded by mutex_
    int keptFiles_ = kKeptFiles;        // guarded by mutex_
};

}  // namespace lx

#endif  // LX_LOG_FILE_H
