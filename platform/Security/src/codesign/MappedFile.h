// One open descriptor and one read-only mapping of a file: every check of a
// code object reads these bytes, so all answers describe one snapshot of one
// inode even when the name is replaced meanwhile.
#ifndef LX_SECURITY_MAPPED_FILE_H
#define LX_SECURITY_MAPPED_FILE_H

#include "ByteView.h"

#include <cstddef>
#include <memory>
#include <string>

namespace lxsec {

// Owns a file descriptor.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    [[nodiscard]] int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// Files larger than this are refused rather than mapped.
inline constexpr uint64_t kMaxMappedFileSize = uint64_t(8) << 30;

class MappedFile {
public:
    enum class OpenResult { kOk, kNotFound, kNotRegular, kTooLarge, kMapFailed };

    // Opens `path` once and maps its whole content.
    static OpenResult open(const std::string& path, std::unique_ptr<MappedFile>& out);

    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    ByteView bytes() const { return ByteView(static_cast<const uint8_t*>(base_), size_); }
    const std::string& path() const { return path_; }

private:
    MappedFile(FileDescriptor fd, void* base, size_t size, std::string path)
        : fd_(std::move(fd)), base_(base), size_(size), path_(std::move(path)) {}

    FileDescriptor fd_;
    void* base_;   // null for an empty file
    size_t size_;
    std::string path_;
};

}  // namespace lxsec

#endif  // LX_SECURITY_MAPPED_FILE_H
