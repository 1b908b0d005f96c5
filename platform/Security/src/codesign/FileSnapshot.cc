#include "FileSnapshot.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lxsec {

AnonymousMemory::~AnonymousMemory() {
    if (base_ != nullptr) ::munmap(base_, size_);
}

bool AnonymousMemory::reserve(size_t size) {
    if (size == 0) return true;
    void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return false;
    base_ = base;
    size_ = size;
    return true;
}

FileSnapshot::OpenResult FileSnapshot::open(const std::string& path,
                                            std::unique_ptr<FileSnapshot>& out) {
    std::unique_ptr<FileSnapshot> snapshot(new FileSnapshot());
    // O_NONBLOCK: a FIFO under the name must not stall the open; it is
    // refused as not regular right after.
    snapshot->fd_ = lx::UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!snapshot->fd_.valid()) return OpenResult::kNotFound;
    struct stat st;
    if (::fstat(snapshot->fd_.get(), &st) != 0) return OpenResult::kNotFound;
    if (!S_ISREG(st.st_mode)) return OpenResult::kNotRegular;
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > kMaxCodeFileSize)
        return OpenResult::kTooLarge;
    snapshot->size_ = static_cast<uint64_t>(st.st_size);
    if (!snapshot->memory_.reserve(static_cast<size_t>(snapshot->size_)))
        return OpenResult::kNoMemory;
    snapshot->path_ = path;
    out = std::move(snapshot);
    return OpenResult::kOk;
}

bool FileSnapshot::readAt(uint64_t offset, size_t length, uint8_t* out) const {
    uint64_t end;
    if (!checkedAdd(offset, length, end) || end > size_) return false;
    size_t done = 0;
    while (done < length) {
        ssize_t n =
            ::pread(fd_.get(), out + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // the file shrank or cannot be read
        done += static_cast<size_t>(n);
    }
    return true;
}

bool FileSnapshot::load(uint64_t offset, uint64_t length) {
    uint64_t end;
    if (!checkedAdd(offset, length, end) || end > size_) return false;
    // One earlier range must cover the whole request: after [0, 8), asking for [2, 6) reads
    // nothing.
    for (const auto& range : loaded_)
        if (range.first <= offset && end <= range.second) return true;
    if (!readAt(offset, static_cast<size_t>(length), memory_.data() + offset)) return false;
    // Recorded only after a complete read, so a failed range is not taken for loaded.
    loaded_.emplace_back(offset, end);
    return true;
}

}  // namespace lxsec
