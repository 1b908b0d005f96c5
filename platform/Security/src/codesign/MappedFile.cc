/*
 * Opens a regular file once, maps it privately for reading and keeps descriptor and mapping
 * together until destruction.
 */
#include "MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lxsec {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this test, a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

MappedFile::OpenResult MappedFile::open(const std::string& path, std::unique_ptr<MappedFile>& out) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // Any failure to open, such as denied permission, is also reported as kNotFound.
    if (!fd.valid()) return OpenResult::kNotFound;
    struct stat st;
    // Asks the descriptor, not the path, so type and size belong to the file being mapped.
    if (::fstat(fd.get(), &st) != 0) return OpenResult::kNotFound;
    if (!S_ISREG(st.st_mode)) return OpenResult::kNotRegular;
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > kMaxMappedFileSize)
        return OpenResult::kTooLarge;
    size_t size = static_cast<size_t>(st.st_size);
    void* base = nullptr;
    // mmap rejects a zero length, so an empty file keeps a null base, which the destructor skips.
    if (size > 0) {
        base = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (base == MAP_FAILED) return OpenResult::kMapFailed;
        // The hashes read the whole file front to back once.
        ::madvise(base, size, MADV_SEQUENTIAL);
    }
    out.reset(new MappedFile(std::move(fd), base, size, path));
    return OpenResult::kOk;
}

MappedFile::~MappedFile() {
    if (base_ != nullptr) ::munmap(base_, size_);
}

}  // namespace lxsec
