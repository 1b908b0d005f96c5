#include "spool_segment.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "spool_frame.h"

namespace lxfb {

std::string segmentName(uint64_t number) {
    char name[64];
    std::snprintf(name, sizeof name, "spool-%016" PRIx64 ".seg", number);
    return name;
}

bool parseSegmentName(const std::string& name, uint64_t* number) {
    if (name.size() != 26 || name.compare(0, 6, "spool-") != 0 || name.compare(22, 4, ".seg") != 0)
        return false;
    uint64_t value = 0;
    for (size_t i = 6; i < 22; ++i) {
        const char c = name[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else return false;
        value = (value << 4) | static_cast<uint64_t>(digit);
    }
    *number = value;
    return value != 0;
}

SpoolSegment::~SpoolSegment() {
    if (base_ != nullptr) ::munmap(base_, capacity_);
}

namespace {

// The staging image of a new segment: allocated (a store into a mapped
// memory file that is full would be a SIGBUS), mapped and made present.
int makeImage(SpoolFiles& files, const std::string& path, size_t capacity, char** base) {
    lx::UniqueFd fd;
    int error = files.create(path, &fd);
    if (error != 0) return error;
    error = files.allocate(fd.get(), capacity);
    if (error == 0) error = files.map(fd.get(), capacity, true, base);
    if (error == 0) {
        // Pages of a memory file are never written back, so once present
        // they stay writable: no store into them faults again.
        ::madvise(*base, capacity, MADV_POPULATE_WRITE);
        return 0;
    }
    files.unlink(path);
    return error;
}

}  // namespace

int SpoolSegment::create(SpoolFiles& files, const std::string& dir, const std::string& stagingDir,
                         uint64_t number, size_t capacity, std::shared_ptr<SpoolSegment>* out,
                         const char** failed, int* stagingError) {
    auto segment = std::shared_ptr<SpoolSegment>(new SpoolSegment());
    segment->number_ = number;
    segment->path_ = joinPath(dir, segmentName(number));
    segment->capacity_ = capacity;
    *stagingError = 0;
    lx::UniqueFd fd;
    int error = files.create(segment->path_, &fd);
    if (error != 0) {
        *failed = "create";
        return error;
    }
    // Every block is allocated now: the frames always find room on disk, and
    // a store into a mapping of the file can never meet a full disk (which
    // would be a SIGBUS, not an error code).
    const char* step = "allocate";
    error = files.allocate(fd.get(), capacity);
    if (error == 0 && !stagingDir.empty()) {
        // The committer opens the file again to write to it.
        fd.reset();
        const std::string image = joinPath(stagingDir, segmentName(number));
        *stagingError = makeImage(files, image, capacity, &segment->base_);
        if (*stagingError == 0) {
            segment->staged_ = true;
            segment->stagingPath_ = image;
        }
    }
    const bool staged = segment->staged_;
    if (error == 0 && !staged && !fd) {
        step = "open";
        error = files.open(segment->path_, true, &fd);
    }
    if (error == 0 && !staged) {
        step = "map";
        error = files.map(fd.get(), capacity, true, &segment->base_);
    }
    if (error == 0) {
        const std::string header = segmentHeader();
        std::memcpy(segment->base_, header.data(), header.size());
        if (!staged) {
            step = "sync";
            error = files.sync(segment->base_, header.size());
            if (error == 0) error = files.syncFile(fd.get());
            if (error == 0) {
                step = "sync the folder of";
                error = files.syncFolder(dir);
            }
        }
    }
    if (error != 0) {
        *failed = step;
        files.unlink(segment->path_);
        return error;  // the mapping goes with the segment
    }
    segment->used_ = kSegmentHeaderSize;
    segment->committedTo_ = kSegmentHeaderSize;
    // A staged segment's header is on disk only once the first pass wrote it.
    segment->syncedTo_ = staged ? 0 : kSegmentHeaderSize;
    segment->copiedTo_ = kSegmentHeaderSize;
    *out = std::move(segment);
    return 0;
}

void SpoolSegment::dropImage(SpoolFiles& files) {
    if (stagingPath_.empty()) return;
    files.unlink(stagingPath_);
    stagingPath_.clear();
}

int SpoolSegment::recover(SpoolFiles& files, const std::string& path, uint64_t number,
                          size_t maxPayload, std::shared_ptr<SpoolSegment>* out,
                          SegmentScan* scan) {
    lx::UniqueFd fd;
    int error = files.open(path, false, &fd);
    if (error != 0) return error == ELOOP ? ENOTSUP : error;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return ENOTSUP;
    auto segment = std::shared_ptr<SpoolSegment>(new SpoolSegment());
    segment->number_ = number;
    segment->path_ = path;
    segment->recovered_ = true;
    segment->capacity_ = static_cast<size_t>(st.st_size);
    if (segment->capacity_ > 0) {
        error = files.map(fd.get(), segment->capacity_, false, &segment->base_);
        if (error != 0) return error;
        *scan = scanSegment(segment->base_, segment->capacity_, maxPayload);
        segment->frames_ = scan->frames;
    }
    segment->used_ = segment->committedTo_ = segment->syncedTo_ = scan->end;
    segment->sealedEnd_.store(scan->end);
    segment->sealed_.store(true);
    *out = std::move(segment);
    return 0;
}

int SpoolSegment::trim(SpoolFiles& files, size_t used) const {
    lx::UniqueFd fd;
    int error = files.open(path_, true, &fd);
    if (error == 0) error = files.truncate(fd.get(), used);
    return error;
}

}  // namespace lxfb
