// Small POSIX file helpers with the error handling done once.
#pragma once

#include <cstddef>
#include <string>

namespace lxfb {

// Writes everything or fails (errno kept); retries on EINTR and short writes.
bool writeAll(int fd, const void* data, size_t size);

// Reads a regular file of at most `limit` bytes; a FIFO, device or socket in
// its place is refused at once (kUnreadable), never waited on.
enum class ReadStatus { kOk, kMissing, kUnreadable, kTooLarge };
ReadStatus readFileLimited(const std::string& path, size_t limit, std::string* out);

// Where readRegularFile puts what it reads: the caller's buffer while the
// bytes fit, otherwise the string (which then holds all of them).
class ReadInto {
public:
    ReadInto(char* buffer, size_t capacity, std::string* large)
        : buffer_(buffer), capacity_(capacity), large_(large) {}
    const char* data() const { return inLarge_ ? large_->data() : buffer_; }
    size_t size() const { return used_; }

private:
    friend ReadStatus readRegularFile(const std::string& path, size_t limit, ReadInto* into);
    char* room(size_t bytes);
    void finish();

    char* buffer_;
    size_t capacity_;
    std::string* large_;
    size_t used_ = 0;
    bool inLarge_ = false;
};

// readFileLimited's checks with the fewest system calls: open, fstat, one
// read of one byte more than the file holds (a short count is the end, so
// no second read looks for it), close.
ReadStatus readRegularFile(const std::string& path, size_t limit, ReadInto* into);

// Replaces dir/name atomically and durably: temporary file, fsync, rename,
// fsync of the directory.
bool replaceFileDurably(const std::string& dir, const std::string& name, const std::string& bytes);

bool fsyncDirectory(const std::string& dir);

std::string joinPath(const std::string& dir, const std::string& name);
std::string parentDirectory(const std::string& path);

}  // namespace lxfb
