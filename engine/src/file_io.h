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

// Replaces dir/name atomically and durably: temporary file, fsync, rename,
// fsync of the directory.
bool replaceFileDurably(const std::string& dir, const std::string& name, const std::string& bytes);

bool fsyncDirectory(const std::string& dir);

std::string joinPath(const std::string& dir, const std::string& name);
std::string parentDirectory(const std::string& path);

}  // namespace lxfb
