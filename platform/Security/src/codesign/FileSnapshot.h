// One open descriptor per code object and the parts of its file that the
// checks parse, read once into memory owned by the object. The code pages
// are not copied: they are read through the same descriptor into a small
// buffer while they are hashed. Nothing is mapped from the file, so a file
// truncated or rewritten meanwhile makes a check fail, never the process.
#ifndef LX_SECURITY_FILE_SNAPSHOT_H
#define LX_SECURITY_FILE_SNAPSHOT_H

#include "ByteView.h"
#include "UniqueFd.h"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lxsec {

// Owns an anonymous mapping.
class AnonymousMemory {
public:
    AnonymousMemory() = default;
    AnonymousMemory(const AnonymousMemory&) = delete;
    AnonymousMemory& operator=(const AnonymousMemory&) = delete;
    ~AnonymousMemory();
    // Reserves `size` bytes that cost memory only once written.
    bool reserve(size_t size);
    uint8_t* data() const { return static_cast<uint8_t*>(base_); }

private:
    void* base_ = nullptr;
    size_t size_ = 0;
};

// Files larger than this are refused.
inline constexpr uint64_t kMaxCodeFileSize = uint64_t(8) << 30;

class FileSnapshot {
public:
    enum class OpenResult { kOk, kNotFound, kNotRegular, kTooLarge, kNoMemory };

    static OpenResult open(const std::string& path, std::unique_ptr<FileSnapshot>& out);

    // The file's size in bytes; only the loaded ranges hold its content.
    ByteView bytes() const { return ByteView(memory_.data(), size_); }
    uint64_t size() const { return size_; }
    const std::string& path() const { return path_; }

    // Reads [offset, offset + length) of the file into bytes(); false when
    // the range lies outside the file or the file no longer holds it.
    // Called while the object is set up, before it is shared.
    bool load(uint64_t offset, uint64_t length);

    // Reads `length` bytes at `offset` of the file into `out` (thread-safe).
    bool readAt(uint64_t offset, size_t length, uint8_t* out) const;

private:
    FileSnapshot() = default;

    lx::UniqueFd fd_;
    AnonymousMemory memory_;
    uint64_t size_ = 0;
    std::string path_;
    std::vector<std::pair<uint64_t, uint64_t>> loaded_;  // [begin, end) ranges read
};

}  // namespace lxsec

#endif  // LX_SECURITY_FILE_SNAPSHOT_H
