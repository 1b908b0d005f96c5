// An append-only log file shared by threads and processes, rotated by size.
//
// Only the log's writer thread appends (LogWriter.h); the size it tracks for
// rotation is resynchronised with fstat once per batch, so lines appended by
// other processes count too.
#ifndef LX_LOG_FILE_H
#define LX_LOG_FILE_H

#include <sys/types.h>
#include <sys/uio.h>

#include <atomic>
#include <memory>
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
    // Creates the missing parent folders and opens `path` for appending,
    // mode 0600. The folder must be a real directory owned by the process's
    // user, and the file a regular file that is not a symbolic link: the log
    // holds record contents and identifiers, and is written by a privileged
    // service. Null when any of that fails.
    static std::unique_ptr<LogFile> Open(const std::string& path);

    // Appends the `count` lines in `lines` (whole lines, in order), rotating
    // between two lines when one leaves the file at the rotation size.
    // False when some bytes could not be written. Writer thread only.
    bool Append(const struct iovec* lines, size_t count);

    void SetRotation(off_t maxBytes, int keptFiles);

private:
    LogFile(std::string name, UniqueFd folder, UniqueFd fd, off_t size)
        : name_(std::move(name)), folder_(std::move(folder)), fd_(std::move(fd)), size_(size) {}
    bool WriteAll(const struct iovec* lines, size_t count);
    void ResyncSize();
    void Rotate();

    const std::string name_;  // the file's name inside folder_
    const UniqueFd folder_;   // the folder, checked at open; renames stay inside it
    UniqueFd fd_;             // writer thread only
    off_t size_;              // writer thread only: the file's size as last known
    std::atomic<off_t> rotateBytes_{kRotateBytes};
    std::atomic<int> keptFiles_{kKeptFiles};
};

}  // namespace lx

#endif  // LX_LOG_FILE_H
