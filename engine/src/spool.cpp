/*
 * Keeps appended records in numbered, memory-mapped segment files until they are acknowledged, and
 * finds them again after a restart. open() recovers the old segments, makes a first new one and
 * then starts the committer thread; close() stops that thread and trims the files. An append goes
 * through place(), the caller's copy and commit(), and takeNew() later follows the same frames
 * through chain_ in number order. acknowledge() only moves a position in memory, which the
 * committer writes to the cursor file before it deletes older segments. The spin lock guards the
 * append counters and the prepared queue, mu_ guards the chain, the cursor and the committer's
 * flags; where both are held, mu_ is taken first.
 */
#include "spool.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "engine_settings.h"
#include "errors.h"
#include "file_io.h"
#include "log.h"
#include "spool_frame.h"

#define LXFB_LOG_MODULE "spool"

namespace lxfb {
namespace {

constexpr char kCursorName[] = "spool.cursor";
// Two 8-byte numbers, the segment and the offset in it. cursorBytes() writes them and recover()
// reads them back at bytes 0 and 8, so the three must change together.
constexpr size_t kCursorPayload = 16;
// Numbers this high never come from counting segments up; they are damage
// (or a planted file), and recovery numbers the live segments afresh.
constexpr uint64_t kRenumberAbove = uint64_t{1} << 62;

// Sixteen zero-padded lowercase hex digits make every name 26 characters long: number 31 gives
// "spool-000000000000001f.seg". parseSegmentName() accepts this form and no other.
std::string segmentName(uint64_t number) {
    char name[64];
    std::snprintf(name, sizeof name, "spool-%016" PRIx64 ".seg", number);
    return name;
}

// The 26 characters are 6 of prefix, 16 digits and 4 of suffix. Uppercase digits are refused, so
// two different names can never yield the same number.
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
        // Sixteen digits of four bits fill the 64-bit value exactly, so the shift loses nothing:
        // "1f" at the end gives 1, then 1 * 16 + 15 = 31.
        value = (value << 4) | static_cast<uint64_t>(digit);
    }
    *number = value;
    // Zero is no segment's number: a cursor at segment 0 means that nothing has been acknowledged
    // yet, and numbering starts at 1.
    return value != 0;
}

// How far ahead of the appends the committer keeps the pages of a segment
// writable: a shared file mapping is populated read-only and written-back
// pages are write-protected again, so the first store into each page would
// otherwise fault on the caller's thread, and inside the append lock when
// that store is a frame's length.
constexpr size_t kWritableAhead = 4u << 20;

size_t pageSize() {
    static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

std::string cursorBytes(uint64_t segment, uint64_t offset) {
    std::string payload;
    putLe64(&payload, segment);
    putLe64(&payload, offset);
    return sealState(payload);
}

}  // namespace

// Runs when the last holder lets go, which may be a SpooledRecord long after the file was
// unlinked; on POSIX systems the mapping outlives the name. base_ is null when no mapping was ever
// attached.
SpoolSegment::~SpoolSegment() {
    if (base_ != nullptr) ::munmap(base_, capacity_);
}

Spool::Spool(std::string dir, SpoolLimits limits) : dir_(std::move(dir)), limits_(limits) {}

// Recovery and the first preparation run on the calling thread, before the spool is shared with
// anyone. On failure *out stays untouched and the destructor cleans up through close().
int Spool::open(const std::string& dir, const SpoolLimits& limits, std::unique_ptr<Spool>* out) {
    std::unique_ptr<Spool> spool(new Spool(dir, limits));
    const int rc = spool->recover();
    if (rc != kOk) return rc;
    // The first segment is made now, so a start on a broken disk fails here.
    spool->prepareIfNeeded();
    {
        std::lock_guard<std::mutex> lock(spool->mu_);
        // Only a disk error stops the start. With kErrSpoolFull the spool still opens, so that
        // recovered records can be read and acknowledged although no new segment could be made.
        if (spool->prepareFailure_ == kErrDiskWrite) return kErrDiskWrite;
    }
    spool->committer_ = std::thread(&Spool::commitLoop, spool.get());
    *out = std::move(spool);
    return kOk;
}

Spool::~Spool() { close(); }

// Without a cursor file both numbers stay 0, so every segment found is live and read from its
// first byte. A damaged or unreadable cursor fails the open, since the acknowledged position is
// then unknown.
int Spool::recover() {
    uint64_t cursorSegment = 0;
    uint64_t cursorOffset = 0;
    std::string bytes;
    switch (readFileLimited(joinPath(dir_, kCursorName), 64, &bytes)) {
    case ReadStatus::kMissing:
        break;
    case ReadStatus::kOk: {
        std::string payload;
        if (!openState(bytes, kCursorPayload, &payload)) {
            LXFB_LOG(kLogError, kErrSpoolCorrupt, "spool cursor in %s is damaged", dir_.c_str());
            return kErrSpoolCorrupt;
        }
        cursorSegment = getLe64(payload.data());
        cursorOffset = getLe64(payload.data() + 8);
        break;
    }
    default:
        return kErrSpoolCorrupt;
    }

    std::vector<uint64_t> numbers;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
        uint64_t number;
        if (parseSegmentName(entry.path().filename().string(), &number)) numbers.push_back(number);
    }
    if (ec) return kErrWorkDir;
    std::sort(numbers.begin(), numbers.end());
    // Such files are left over when a run ends after the cursor was replaced and before
    // writeCursorIfMoved() had unlinked the segments behind it. With the cursor at 5, files 3 and
    // 4 go and 5 stays.
    for (uint64_t number : numbers)
        if (number < cursorSegment) ::unlink(joinPath(dir_, segmentName(number)).c_str());
    numbers.erase(numbers.begin(), std::lower_bound(numbers.begin(), numbers.end(), cursorSegment));
    if (cursorSegment >= kRenumberAbove || (!numbers.empty() && numbers.back() >= kRenumberAbove)) {
        const int rc = renumberSegments(&numbers, &cursorSegment, &cursorOffset);
        if (rc != kOk) return rc;
    }

    std::lock_guard<std::mutex> lock(mu_);
    cursorSegment_ = ackSegment_ = cursorSegment;
    cursorOffset_ = ackOffset_ = cursorOffset;
    // Starts from the cursor even if its segment file is gone: with the cursor at 7 and no files,
    // the next segment is 8. A lower number would be deleted by the next recovery as already
    // acknowledged.
    lastNumber_ = cursorSegment;
    for (uint64_t number : numbers) {
        // The offset applies to the cursor's own segment alone; later ones are read from the
        // start. The ascending order matters, because recoverSegment() appends to chain_ and the
        // reader follows that order.
        const int rc = recoverSegment(number, number == cursorSegment ? cursorOffset : 0);
        if (rc != kOk) return rc;
        lastNumber_ = std::max(lastNumber_, number);
    }
    recoveredRecords_ = append_.pendingRecords;
    if (recoveredRecords_ > 0)
        LXFB_LOG(kLogInfo, 0, "spool in %s holds %zu unacknowledged records (%zu bytes)", dir_.c_str(),
                 recoveredRecords_, append_.unreadPayloadBytes);
    return kOk;
}

// The live segments (from the cursor on) get the numbers 1, 2, ... in their
// order. The cursor is moved first, so a crash part way leaves a state that
// the next recovery renumbers the same way; renaming in ascending order to
// numbers no larger than the old ones never meets a name still in use.
int Spool::renumberSegments(std::vector<uint64_t>* numbers, uint64_t* cursorSegment, uint64_t* cursorOffset) {
    LXFB_LOG(kLogWarning, kErrSpoolCorrupt,
             "spool numbering in %s is at the end of its range (cursor %" PRIx64 "), numbering %zu segments afresh",
             dir_.c_str(), *cursorSegment, numbers->size());
    // The offset has a meaning only inside the segment it was written for. If that file is
    // missing, the first survivor is a later segment with nothing acknowledged, so reading starts
    // at 0.
    const bool cursorSegmentKept = !numbers->empty() && numbers->front() == *cursorSegment;
    const uint64_t newCursorSegment = numbers->empty() ? 0 : 1;
    const uint64_t newCursorOffset = cursorSegmentKept ? *cursorOffset : 0;
    // The directory is synced first to make the deletions done by recover() durable. Once the
    // cursor says 1, an old segment that came back after a crash would count as live.
    if (!fsyncDirectory(dir_) ||
        !replaceFileDurably(dir_, kCursorName, cursorBytes(newCursorSegment, newCursorOffset))) {
        LXFB_LOG(kLogError, kErrDiskWrite, "cannot renumber the spool in %s: %s", dir_.c_str(), std::strerror(errno));
        return kErrDiskWrite;
    }
    for (size_t i = 0; i < numbers->size(); ++i) {
        const uint64_t fresh = i + 1;
        // A segment that already has its new number is left alone; segments 1 and 9 become 1 and 2
        // with a single rename.
        if ((*numbers)[i] != fresh &&
            ::rename(joinPath(dir_, segmentName((*numbers)[i])).c_str(), joinPath(dir_, segmentName(fresh)).c_str()) !=
                0) {
            LXFB_LOG(kLogError, kErrDiskWrite, "cannot renumber spool segment %" PRIx64 ": %s", (*numbers)[i],
                     std::strerror(errno));
            return kErrDiskWrite;
        }
        (*numbers)[i] = fresh;
    }
    if (!fsyncDirectory(dir_)) return kErrDiskWrite;
    *cursorSegment = newCursorSegment;
    *cursorOffset = newCursorOffset;
    return kOk;
}

// Answers kOk even for a file it has to skip, so one bad segment does not keep the others from
// being recovered. skipBelow is the offset up to which an earlier run had everything acknowledged.
int Spool::recoverSegment(uint64_t number, uint64_t skipBelow) {
    const std::string path = joinPath(dir_, segmentName(number));
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from hanging on a FIFO
    // that bears a segment's name; the S_ISREG check then turns such a file away.
    lx::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    struct stat st {};
    // Matches the largest capacity prepareIfNeeded() can ask for. With the default limits that is
    // not the 4 MiB segment size but 16 MiB plus a frame header, for a segment made to hold one
    // huge record.
    const size_t limit = std::max(limits_.segmentBytes, limits_.maxPayload + kFrameHeaderSize);
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<unsigned long long>(st.st_size) > limit) {
        LXFB_LOG(kLogError, kErrSpoolCorrupt, "spool segment %s unreadable or oversized, skipped", path.c_str());
        return kOk;
    }
    // A file of length zero holds no frame and could not be mapped either, as mmap() refuses an
    // empty range.
    if (st.st_size == 0) {
        ::unlink(path.c_str());
        return kOk;
    }
    auto segment = std::shared_ptr<SpoolSegment>(new SpoolSegment());
    segment->number_ = number;
    segment->recovered_ = true;
    segment->capacity_ = static_cast<size_t>(st.st_size);
    void* base = ::mmap(nullptr, segment->capacity_, PROT_READ, MAP_SHARED, fd.get(), 0);
    if (base == MAP_FAILED) {
        LXFB_LOG(kLogError, kErrSpoolCorrupt, "spool segment %s cannot be mapped: %s", path.c_str(),
                 std::strerror(errno));
        return kOk;
    }
    segment->base_ = static_cast<char*>(base);
    segment->fd_ = std::move(fd);
    const char* data = segment->base_;
    const size_t size = segment->capacity_;
    size_t offset = 0;
    size_t records = 0;
    size_t frameBytes = 0;
    size_t payloadBytes = 0;
    size_t uncommitted = 0;
    for (;;) {
        FrameView frame;
        const FrameStatus status = decodeFrame(data + offset, size - offset, limits_.maxPayload, &frame);
        // A zero header is where the appends of a preallocated segment ended.
        if (status == FrameStatus::kEnd) break;
        if (status == FrameStatus::kUncommitted) {
            // Placed by a thread that died before it committed the frame; its
            // caller never heard that the record was accepted.
            ++uncommitted;
            offset += frame.frameSize;
            continue;
        }
        if (status != FrameStatus::kFrame) {
            // Only a copy cut short by a crash leaves a torn tail; the records
            // before it are intact and everything written later went elsewhere.
            LXFB_LOG(kLogWarning, kErrSpoolCorrupt, "spool segment %s: %s frame at offset %zu, %zu bytes ignored",
                     path.c_str(), status == FrameStatus::kTruncated ? "torn" : "damaged", offset, size - offset);
            break;
        }
        offset += frame.frameSize;
        // Frames that end at or before the cursor are stepped over and not counted. With frames
        // ending at 100, 250 and 400 and skipBelow 250, readFrom_ becomes 250 and one record is
        // pending.
        if (offset <= skipBelow) {
            segment->readFrom_ = offset;
            continue;
        }
        ++records;
        frameBytes += frame.frameSize;
        payloadBytes += frame.payloadSize;
    }
    if (uncommitted > 0)
        LXFB_LOG(kLogWarning, kErrSpoolCorrupt, "spool segment %s: %zu frames never committed, skipped", path.c_str(),
                 uncommitted);
    // The end of the walk, not the file size, becomes the sealed end, so takeNew() never reads
    // into a torn tail or the zeros behind the last frame. Sealing at once lets the reader go on
    // to the next segment.
    segment->used_ = offset;
    segment->committedTo_ = offset;
    segment->syncedTo_ = offset;
    segment->sealedEnd_.store(offset);
    segment->sealed_.store(true);
    append_.pendingRecords += records;
    append_.pendingFrameBytes += frameBytes;
    // Pending and unread counts start out equal because the reader has taken nothing yet;
    // recovered records count against capBytes like new ones.
    append_.unreadRecords += records;
    append_.unreadPayloadBytes += payloadBytes;
    chain_.push_back(std::move(segment));
    return kOk;
}

// Only a hint for speed: on failure writableTo_ stays where it was and the appends still work. An
// empty range returns early, which happens once the window has reached the segment's end.
void Spool::makeWritable(SpoolSegment& segment, size_t from, size_t to) {
    if (to <= from) return;
    // A kernel without MADV_POPULATE_WRITE leaves the faults to the appends.
    if (::madvise(segment.base_ + from, to - from, MADV_POPULATE_WRITE) == 0)
        segment.writableTo_ = std::max(segment.writableTo_, to);
}

int Spool::makeSegment(uint64_t number, size_t capacity, std::shared_ptr<SpoolSegment>* out) {
    const std::string path = joinPath(dir_, segmentName(number));
    // O_EXCL makes an existing file an error, so a segment that may hold records is never opened
    // for new appends.
    lx::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        LXFB_LOG(kLogError, kErrDiskWrite, "cannot create spool segment %s: %s", path.c_str(), std::strerror(errno));
        return kErrDiskWrite;
    }
    // Every block is allocated now: a store into the mapping can never meet a
    // full disk (which would be a SIGBUS, not an error code).
    int error = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(capacity));
    void* base = MAP_FAILED;
    // posix_fallocate() returns its error number, whereas mmap() and fsync() report through errno;
    // error collects both kinds for the one failure path below.
    if (error == 0) {
        base = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd.get(), 0);
        if (base == MAP_FAILED) error = errno;
    }
    if (error == 0 && (::fsync(fd.get()) != 0 || !fsyncDirectory(dir_))) error = errno;
    if (error != 0) {
        LXFB_LOG(kLogError, kErrDiskWrite, "cannot prepare spool segment %s: %s", path.c_str(), std::strerror(error));
        // The file has to go as well: a failed attempt does not advance lastNumber_, so the next
        // one uses the same name, and O_EXCL would refuse it if the file were still there.
        if (base != MAP_FAILED) ::munmap(base, capacity);
        ::unlink(path.c_str());
        return kErrDiskWrite;
    }
    auto segment = std::shared_ptr<SpoolSegment>(new SpoolSegment());
    segment->number_ = number;
    segment->fd_ = std::move(fd);
    segment->base_ = static_cast<char*>(base);
    segment->capacity_ = capacity;
    makeWritable(*segment, 0, std::min(capacity, kWritableAhead));
    *out = std::move(segment);
    return kOk;
}

// Takes what it needs under the locks and does the slow file work with neither held, so appends go
// on meanwhile. The number is not reserved, which works because one thread at a time prepares: the
// opening thread, then the committer.
void Spool::prepareIfNeeded() {
    size_t wanted;
    uint64_t number;
    {
        std::lock_guard<std::mutex> lock(mu_);
        wanted = roomWanted_;
        number = lastNumber_ + 1;
    }
    bool enough;
    {
        std::lock_guard<SpinLock> lock(append_.lock);
        if (append_.closed) return;
        // One prepared segment that is large enough will do, wherever it stands in the queue,
        // since place() passes over smaller ones. With 4 MiB prepared and 6 MiB wanted, another
        // segment is made; with nothing wanted, any prepared one suffices.
        size_t largest = 0;
        for (const auto& segment : append_.prepared) largest = std::max(largest, segment->capacity_);
        enough = !append_.prepared.empty() && largest >= wanted;
    }
    if (enough) {
        // An appender may wait for this pass: there is room, it may look again.
        {
            std::lock_guard<std::mutex> lock(mu_);
            ++preparations_;
            prepareFailure_ = kOk;
            // A larger request may have come in since wanted was read. It is kept, and its
            // appender, woken by this pass, looks again and asks once more.
            if (roomWanted_ <= wanted) roomWanted_ = 0;
        }
        roomCv_.notify_all();
        return;
    }
    // A frame never spans two segments, so a 10 MiB frame gets a 10 MiB segment even when
    // segmentBytes is 4 MiB.
    const size_t capacity = std::max(limits_.segmentBytes, wanted);
    int rc = kOk;
    SpaceFigures space;
    // The new segment's own size counts too: to keep 64 MiB free, a 4 MiB segment needs at least
    // 68 MiB free now. If the free space cannot be read, the check is passed over and the
    // allocation decides.
    if (limits_.keepFreeBytes > 0 && fileSystemSpace(dir_, &space) &&
        space.freeBytes < capacity + limits_.keepFreeBytes) {
        rc = kErrSpoolFull;
    }
    std::shared_ptr<SpoolSegment> segment;
    if (rc == kOk) rc = makeSegment(number, capacity, &segment);
    bool reported;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Compared before the result is overwritten, so a file system that stays full is logged
        // once and not on every pass.
        reported = prepareFailure_ == rc;
        ++preparations_;
        prepareFailure_ = rc;
        if (rc == kOk) {
            lastNumber_ = number;
            // Enters chain_ before it enters prepared, so no frame is placed in a segment that the
            // reader and the sync pass cannot find. Both queues are filled in number order.
            chain_.push_back(segment);
            if (roomWanted_ <= capacity) roomWanted_ = 0;
        }
    }
    roomCv_.notify_all();
    if (rc == kErrSpoolFull && !reported)
        LXFB_LOG(kLogWarning, kErrSpoolFull,
                 "spool in %s takes no more records: %" PRIu64 " bytes free, %" PRIu64 " are kept free", dir_.c_str(),
                 space.freeBytes, limits_.keepFreeBytes);
    if (rc != kOk) return;
    {
        std::lock_guard<SpinLock> lock(append_.lock);
        // Looked at again because close() may have emptied prepared while the file was being made;
        // a segment pushed now would miss that cleanup.
        if (!append_.closed) {
            append_.prepared.push_back(std::move(segment));
            return;
        }
    }
    // Closed meanwhile: nothing will ever append to it.
    ::unlink(joinPath(dir_, segmentName(number)).c_str());
    std::lock_guard<std::mutex> lock(mu_);
    chain_.erase(std::remove(chain_.begin(), chain_.end(), segment), chain_.end());
}

// kOk means only that an attempt succeeded, not that this caller has room: another appender may
// take it first, so place() tries again from the top.
int Spool::waitForRoom(size_t frameBytes) {
    std::unique_lock<std::mutex> lock(mu_);
    if (closing_) return kErrNotStarted;
    roomWanted_ = std::max(roomWanted_, frameBytes);
    // Counting attempts keeps a wake-up from being lost between this point and the wait. A pass
    // already under way also counts; should its segment be too small, place() comes back and asks
    // again.
    const uint64_t attempt = preparations_;
    if (!rung_) windowStart_ = Clock::now();
    rung_ = true;
    urgent_ = true;
    commitCv_.notify_all();
    roomCv_.wait(lock, [&] { return closing_ || preparations_ > attempt; });
    if (closing_) return kErrNotStarted;
    return prepareFailure_;
}

// The caller must pass *frame as null, since a non-null value after the locked block is the sign
// that a frame was placed. The loop ends with a place or an error and waits for the committer in
// between.
int Spool::place(size_t payloadSize, char** frame, Unread* unread) {
    if (payloadSize > limits_.maxPayload) return kErrRecordTooLarge;
    const size_t frameBytes = kFrameHeaderSize + payloadSize;
    for (;;) {
        bool switched = false;
        bool firstDirty = false;
        {
            std::lock_guard<SpinLock> lock(append_.lock);
            AppendSide& a = append_;
            if (a.closed) return kErrNotStarted;
            // Written as a subtraction so that nothing overflows, and clamped because recovered
            // frames may already exceed the cap. With a cap of 100 and 90 pending, 10 more bytes
            // fit and 11 do not; with 120 pending nothing fits.
            if (frameBytes > limits_.capBytes - std::min(limits_.capBytes, a.pendingFrameBytes)) return kErrSpoolFull;
            // A frame that does not fit seals the active segment and leaves its rest unused: with
            // 1 MiB left of 4, a 2 MiB frame seals it at 3 MiB. Prepared segments that are too
            // small are sealed empty in the same way.
            while ((!a.active || a.active->capacity_ - a.active->used_ < frameBytes) && !a.prepared.empty()) {
                if (a.active) {
                    a.active->sealedEnd_.store(a.active->used_, std::memory_order_relaxed);
                    // The release store publishes sealedEnd_: whoever reads sealed_ as true with
                    // acquire order also sees the final end.
                    a.active->sealed_.store(true, std::memory_order_release);
                }
                a.active = std::move(a.prepared.front());
                a.prepared.pop_front();
                switched = true;
            }
            if (a.active && a.active->capacity_ - a.active->used_ >= frameBytes) {
                SpoolSegment& segment = *a.active;
                *frame = segment.base_ + segment.used_;
                // Before the next frame can be placed behind this one, so that
                // recovery can step over it should this thread die mid-copy.
                placeFrameLength(*frame, payloadSize);
                segment.used_ += frameBytes;
                a.pendingFrameBytes += frameBytes;
                ++a.pendingRecords;
                a.unreadPayloadBytes += payloadSize;
                if (unread != nullptr) {
                    // Taken before the counter goes up: with two records untaken, first is false
                    // and records is 3.
                    unread->first = a.unreadRecords == 0;
                    unread->records = a.unreadRecords + 1;
                    unread->payloadBytes = a.unreadPayloadBytes;
                }
                ++a.unreadRecords;
                // Only the first frame after a sync pass rings the committer, so the appends that
                // follow it in the same window do not touch mu_.
                firstDirty = !a.dirty;
                a.dirty = true;
            }
        }
        // The committer makes the next segment while appends go on in this one.
        if (switched) ring(true);
        if (*frame != nullptr) {
            // Done after the spin lock is released, because ring() takes a mutex and may enter the
            // kernel, which that lock must never be held across.
            if (firstDirty) ring(false);
            return kPlaced;
        }
        const int rc = waitForRoom(frameBytes);
        if (rc != kOk) return rc;
    }
}

// Until this runs, the reader and the sync pass both stop at this frame, even if frames placed
// behind it are complete.
void Spool::commit(char* frame, size_t payloadSize) { commitFrame(frame, payloadSize); }

int Spool::append(std::string_view payload, Unread* unread) {
    return append(
        payload.size(), [&](char* at) { std::memcpy(at, payload.data(), payload.size()); }, unread);
}

size_t Spool::pendingRecords() const {
    std::lock_guard<SpinLock> lock(append_.lock);
    return append_.pendingRecords;
}

size_t Spool::unreadRecords() const {
    std::lock_guard<SpinLock> lock(append_.lock);
    return append_.unreadRecords;
}

void Spool::ring(bool urgent) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Only the first ring after a pass sets the start, so a steady stream of appends cannot
        // keep pushing the deadline back.
        if (!rung_) windowStart_ = Clock::now();
        rung_ = true;
        urgent_ = urgent_ || urgent;
    }
    commitCv_.notify_one();
}

void Spool::wakeCommitter() { ring(true); }

// commitLoop() copies the task under mu_ before it runs it, so a pass in progress may still call
// the previous one after this returns.
void Spool::setHousekeeping(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mu_);
    housekeeping_ = std::move(task);
}

// Hands out views into the mapping and copies no payload. Its position is kept in readSegment_ and
// readOffset_ without a lock, so only one thread may call it.
size_t Spool::takeNew(std::deque<SpooledRecord>* into) {
    const Clock::time_point now = Clock::now();
    size_t taken = 0;
    size_t bytes = 0;
    for (;;) {
        if (!readSegment_) {
            std::lock_guard<std::mutex> lock(mu_);
            if (chain_.empty()) break;
            readSegment_ = chain_.front();
            readOffset_ = readSegment_->readFrom_;
        }
        SpoolSegment& segment = *readSegment_;
        // Read once, before the frames. If the segment is sealed just afterwards, this call stops
        // at the first uncommitted frame or the segment's end, and the next call sees the seal.
        const bool sealed = segment.sealed_.load(std::memory_order_acquire);
        const size_t end = sealed ? segment.sealedEnd_.load(std::memory_order_relaxed) : segment.capacity_;
        // Also ends the walk in a segment filled to its last bytes, where no room is left for a
        // header to look at.
        while (end - readOffset_ >= kFrameHeaderSize) {
            const char* frame = segment.base_ + readOffset_;
            // A live segment's frames are taken in order as they are committed;
            // a recovered one's uncommitted frames were left by a dead writer.
            const bool committed = frameCommitted(frame);
            if (!committed && !segment.recovered_) break;
            const size_t payloadSize = getLe32(frame + 4);
            readOffset_ += kFrameHeaderSize + payloadSize;
            if (!committed) continue;
            SpooledRecord record;
            record.segment = readSegment_;
            record.payloadSize = payloadSize;
            record.payload = frame + kFrameHeaderSize;
            record.frameBytes = kFrameHeaderSize + record.payloadSize;
            record.endOffset = readOffset_;
            record.recovered = segment.recovered_;
            record.acceptedAt = now;
            bytes += record.payloadSize;
            into->push_back(std::move(record));
            ++taken;
        }
        // Every frame of a sealed segment was placed before the seal: once
        // the reader is at its end, the next segment follows.
        if (!sealed || readOffset_ < end) break;
        std::lock_guard<std::mutex> lock(mu_);
        // Searched afresh because the committer removes segments from the front of chain_. Without
        // a successor the reader stays where it is, and the next call looks again.
        auto it = std::find(chain_.begin(), chain_.end(), readSegment_);
        if (it == chain_.end() || ++it == chain_.end()) break;
        readSegment_ = *it;
        readOffset_ = readSegment_->readFrom_;
    }
    if (taken > 0) {
        std::lock_guard<SpinLock> lock(append_.lock);
        // place() counts a record before commit() makes it visible, so the count already includes
        // everything taken here.
        append_.unreadRecords -= std::min(taken, append_.unreadRecords);
        append_.unreadPayloadBytes -= std::min(bytes, append_.unreadPayloadBytes);
    }
    return taken;
}

// Frees room under the cap at once, before the cursor is on disk. The position is simply
// overwritten, so calls must come in the order in which the records were taken.
void Spool::acknowledge(const SpooledRecord& last, size_t records, size_t frameBytes) {
    {
        std::lock_guard<SpinLock> lock(append_.lock);
        append_.pendingFrameBytes -= std::min(frameBytes, append_.pendingFrameBytes);
        append_.pendingRecords -= std::min(records, append_.pendingRecords);
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        ackSegment_ = last.segmentNumber();
        ackOffset_ = last.endOffset;
        if (!rung_) windowStart_ = Clock::now();
        rung_ = true;
    }
    commitCv_.notify_one();
}

void Spool::syncSegments() {
    {
        std::lock_guard<SpinLock> lock(append_.lock);
        // Cleared before the segments are looked at: a frame placed during the pass then finds it
        // false and rings again. Cleared afterwards, such a frame could wait unsynced until
        // something else rang.
        append_.dirty = false;
    }
    std::vector<std::shared_ptr<SpoolSegment>> segments;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (const auto& segment : chain_)
            if (!segment->recovered_) segments.push_back(segment);
    }
    bool behind = false;  // a frame was placed and not committed yet
    for (const auto& segment : segments) {
        const bool sealed = segment->sealed_.load(std::memory_order_acquire);
        const size_t limit = sealed ? segment->sealedEnd_.load(std::memory_order_relaxed) : segment->capacity_;
        size_t end = segment->committedTo_;
        // Moves on over committed frames without a gap. If A and C are committed and B is still
        // being written, the end stays behind A, and a later pass takes B and C together.
        while (limit - end >= kFrameHeaderSize && frameCommitted(segment->base_ + end))
            end += kFrameHeaderSize + getLe32(segment->base_ + end + 4);
        segment->committedTo_ = end;
        if (!sealed || end < limit) {
            std::lock_guard<SpinLock> lock(append_.lock);
            behind = behind || end < segment->used_;
        }
        if (end <= segment->syncedTo_) continue;
        // msync() needs an address on a page boundary: with 4096-byte pages and syncedTo_ at
        // 10000, the sync starts at 8192.
        const size_t from = segment->syncedTo_ / pageSize() * pageSize();
        if (::msync(segment->base_ + from, end - from, MS_SYNC) != 0) {
            LXFB_LOG(kLogError, kErrDiskWrite, "sync of spool segment %" PRIu64 " failed: %s", segment->number_,
                     std::strerror(errno));
            // syncedTo_ has not moved, so a later pass covers the same range again.
            continue;
        }
        segment->syncedTo_ = end;
        if (!sealed) {
            // The sync write-protected the page the next frames go to; and
            // the window ahead is extended before the appends reach its end.
            const size_t tail = end / pageSize() * pageSize();
            makeWritable(*segment, tail, std::min(segment->capacity_, tail + pageSize()));
            if (segment->writableTo_ < end + kWritableAhead / 2)
                makeWritable(*segment, std::max(segment->writableTo_, tail),
                             std::min(segment->capacity_, end + kWritableAhead));
        }
    }
    // The frames still being written are synced in the next window.
    if (behind) ring(false);
}

void Spool::writeCursorIfMoved() {
    uint64_t segment;
    uint64_t offset;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (ackSegment_ == cursorSegment_ && ackOffset_ == cursorOffset_) return;
        segment = ackSegment_;
        offset = ackOffset_;
    }
    // Should the cursor not reach the disk, the records are sent again after a
    // restart; the server keeps one copy of each (GUID, sequence).
    if (!replaceFileDurably(dir_, kCursorName, cursorBytes(segment, offset))) {
        LXFB_LOG(kLogError, kErrDiskWrite, "cannot persist spool cursor: %s", std::strerror(errno));
        return;
    }
    std::vector<uint64_t> gone;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Moves only after the file was replaced. When that fails, the positions still differ and
        // the next pass tries again.
        cursorSegment_ = segment;
        cursorOffset_ = offset;
        // Segments wholly before the cursor hold nothing pending; the reader is
        // at the cursor's segment or beyond, and records still held keep their
        // mapping alive.
        while (!chain_.empty() && chain_.front()->number_ < segment &&
               chain_.front()->sealed_.load(std::memory_order_acquire)) {
            gone.push_back(chain_.front()->number_);
            chain_.pop_front();
        }
    }
    // Unlinked with mu_ released, so appenders and the reader do not wait for the file system. A
    // file that is already gone is no error.
    for (uint64_t number : gone) {
        const std::string path = joinPath(dir_, segmentName(number));
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            LXFB_LOG(kLogWarning, 0, "cannot delete spool segment %s: %s", path.c_str(), std::strerror(errno));
    }
}

// Sleeps until rung, then waits out the rest of the window unless the ring was urgent. With the
// default 100 ms, a ring 30 ms after the first one is served 70 ms later by the same pass.
void Spool::commitLoop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        commitCv_.wait(lock, [&] { return rung_ || closing_; });
        // Let the appends and acknowledgements of one window share a pass.
        if (!closing_ && !urgent_)
            commitCv_.wait_until(lock, windowStart_ + limits_.commitWindow, [&] { return closing_ || urgent_; });
        // The pass acts on this copy. If closing_ is set while a pass runs, the loop goes round
        // once more, so the last sync and cursor write always start after the close was seen.
        const bool closing = closing_;
        // Cleared before the work, not after it, so that a ring during the pass leads to another
        // one.
        rung_ = false;
        urgent_ = false;
        const std::function<void()> housekeeping = housekeeping_;
        lock.unlock();
        if (!closing) prepareIfNeeded();
        syncSegments();
        writeCursorIfMoved();
        if (housekeeping) housekeeping();
        lock.lock();
        if (closing) break;
    }
}

// closed is set first, so no frame is placed from then on; the committer then makes its last pass
// and is joined before any file is removed or cut. A repeated call returns at once.
void Spool::close() {
    std::deque<std::shared_ptr<SpoolSegment>> unused;
    {
        std::lock_guard<SpinLock> lock(append_.lock);
        if (append_.closed && !committer_.joinable()) return;
        append_.closed = true;
        unused.swap(append_.prepared);
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        closing_ = true;
    }
    commitCv_.notify_all();
    roomCv_.notify_all();
    if (committer_.joinable()) committer_.join();
    // Segments made ahead and never used hold nothing; the others give back
    // the preallocated room past their frames (nothing is appended any more,
    // and nothing reads past a segment's frames).
    for (const auto& segment : unused) ::unlink(joinPath(dir_, segmentName(segment->number_)).c_str());
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Removed from chain_ before the trim list is built, so that list does not include files
        // just unlinked.
        for (const auto& segment : unused) chain_.erase(std::remove(chain_.begin(), chain_.end(), segment), chain_.end());
    }
    std::vector<std::pair<std::shared_ptr<SpoolSegment>, size_t>> trims;
    {
        std::lock_guard<std::mutex> lock(mu_);
        std::lock_guard<SpinLock> appendLock(append_.lock);
        // Cut to used_, not to the committed end, so a frame still being filled stays inside the
        // file; a store to a page past the end would raise SIGBUS. A segment with 1 MiB used of 4
        // shrinks to 1 MiB, and an empty one is removed by the next recovery.
        for (const auto& segment : chain_)
            if (!segment->recovered_ && segment->used_ < segment->capacity_) trims.emplace_back(segment, segment->used_);
    }
    for (const auto& [segment, used] : trims)
        if (::ftruncate(segment->fd_.get(), static_cast<off_t>(used)) != 0)
            LXFB_LOG(kLogWarning, kErrDiskWrite, "cannot trim spool segment %" PRIu64 ": %s", segment->number_,
                     std::strerror(errno));
}

}  // namespace lxfb
