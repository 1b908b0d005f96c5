#include "spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "errors.h"
#include "file_io.h"
#include "log.h"
#include "spool_frame.h"

#define LXFB_LOG_MODULE "spool"

namespace lxfb {
namespace {

constexpr char kCursorName[] = "spool.cursor";
constexpr size_t kCursorPayload = 16;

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

}  // namespace

Spool::Spool(std::string dir, SpoolLimits limits) : dir_(std::move(dir)), limits_(limits) {}

int Spool::open(const std::string& dir, const SpoolLimits& limits, std::unique_ptr<Spool>* out) {
    std::unique_ptr<Spool> spool(new Spool(dir, limits));
    int rc = spool->recover();
    if (rc != kOk) return rc;
    {
        std::lock_guard<std::mutex> lock(spool->mu_);
        rc = spool->openNewSegment();
        if (rc != kOk) return rc;
    }
    spool->committer_ = std::thread(&Spool::commitLoop, spool.get());
    *out = std::move(spool);
    return kOk;
}

Spool::~Spool() { close(); }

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

    std::lock_guard<std::mutex> lock(mu_);
    std::vector<uint64_t> live;
    for (uint64_t number : numbers) {
        if (number < cursorSegment) {
            ::unlink(joinPath(dir_, segmentName(number)).c_str());
            continue;
        }
        live.push_back(number);
    }
    // A new segment is numbered above the cursor and every live segment,
    // which the end of the range leaves no room for.
    if (std::max(cursorSegment, live.empty() ? 0 : live.back()) == UINT64_MAX) {
        const int rc = renumberSegments(&live, &cursorSegment, &cursorOffset);
        if (rc != kOk) return rc;
    }
    cursorSegment_ = cursorSegment;
    for (uint64_t number : live) {
        int rc = recoverSegment(number, number == cursorSegment ? cursorOffset : 0);
        if (rc != kOk) return rc;
        closedSegments_.push_back(number);
    }
    recoveredRecords_ = pending_.size();
    if (recoveredRecords_ > 0)
        LXFB_LOG(kLogInfo, 0, "spool in %s holds %zu unacknowledged records (%zu bytes)", dir_.c_str(),
                 recoveredRecords_, pendingPayloadBytes_);
    return kOk;
}

int Spool::renumberSegments(std::vector<uint64_t>* live, uint64_t* cursorSegment, uint64_t* cursorOffset) {
    LXFB_LOG(kLogWarning, 0, "spool numbering in %s is at the end of its range, numbering %zu segments afresh",
             dir_.c_str(), live->size());
    // The cursor moves first: a crash before the renames are done makes the
    // next recovery send some acknowledged records again (the server keeps
    // one copy of each), never skip one. Live segments all lie at or above
    // the cursor, so in ascending order each new number is free.
    const bool cursorLive = !live->empty() && live->front() == *cursorSegment;
    *cursorSegment = cursorLive ? 1 : 0;
    *cursorOffset = cursorLive ? *cursorOffset : 0;
    if (!writeCursor(*cursorSegment, *cursorOffset)) return kErrDiskWrite;
    for (size_t i = 0; i < live->size(); ++i) {
        const uint64_t number = i + 1;
        if ((*live)[i] == number) continue;
        if (::renameat2(AT_FDCWD, joinPath(dir_, segmentName((*live)[i])).c_str(), AT_FDCWD,
                        joinPath(dir_, segmentName(number)).c_str(), RENAME_NOREPLACE) != 0) {
            LXFB_LOG(kLogError, kErrDiskWrite, "cannot renumber spool segment %" PRIx64 ": %s", (*live)[i],
                     std::strerror(errno));
            return kErrDiskWrite;
        }
        (*live)[i] = number;
    }
    return fsyncDirectory(dir_) ? kOk : kErrDiskWrite;
}

int Spool::recoverSegment(uint64_t number, uint64_t skipBelow) {
    const std::string path = joinPath(dir_, segmentName(number));
    std::string data;
    const size_t limit = limits_.segmentBytes + limits_.maxPayload + kFrameHeaderSize;
    if (readFileLimited(path, limit, &data) != ReadStatus::kOk) {
        LXFB_LOG(kLogError, kErrSpoolCorrupt, "spool segment %s unreadable or oversized, skipped", path.c_str());
        return kOk;
    }
    const Clock::time_point now = Clock::now();
    size_t offset = 0;
    for (;;) {
        FrameView frame;
        FrameStatus status = decodeFrame(data.data() + offset, data.size() - offset, limits_.maxPayload, &frame);
        if (status == FrameStatus::kEnd) break;
        if (status != FrameStatus::kFrame) {
            // Only a write cut short by a crash leaves a torn tail; the records
            // before it are intact and everything written later went to a new segment.
            LXFB_LOG(kLogWarning, kErrSpoolCorrupt, "spool segment %s: %s frame at offset %zu, %zu bytes ignored",
                     path.c_str(), status == FrameStatus::kTruncated ? "torn" : "damaged", offset,
                     data.size() - offset);
            break;
        }
        offset += frame.frameSize;
        if (offset <= skipBelow) continue;
        SpooledRecord record;
        record.payload = std::make_shared<const std::string>(frame.payload, frame.payloadSize);
        record.segment = number;
        record.endOffset = offset;
        record.frameBytes = frame.frameSize;
        record.recovered = true;
        record.acceptedAt = now;
        pendingFrameBytes_ += record.frameBytes;
        pendingPayloadBytes_ += frame.payloadSize;
        pending_.push_back(std::move(record));
    }
    return kOk;
}

int Spool::openNewSegment() {
    // A new segment must lie beyond the cursor, or the next recovery would
    // take it for acknowledged.
    uint64_t number = cursorSegment_ + 1;
    if (active_) number = std::max(number, active_->number + 1);
    if (!closedSegments_.empty()) number = std::max(number, closedSegments_.back() + 1);
    auto segment = std::make_shared<Segment>();
    segment->number = number;
    const std::string path = joinPath(dir_, segmentName(number));
    segment->fd.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600));
    if (!segment->fd || !fsyncDirectory(dir_)) {
        LXFB_LOG(kLogError, kErrDiskWrite, "cannot create spool segment %s: %s", path.c_str(), std::strerror(errno));
        if (segment->fd) ::unlink(path.c_str());
        return kErrDiskWrite;
    }
    if (active_) {
        if (::fsync(active_->fd.get()) != 0)
            LXFB_LOG(kLogError, kErrDiskWrite, "fsync of spool segment %" PRIu64 " failed: %s", active_->number,
                     std::strerror(errno));
        closedSegments_.push_back(active_->number);
    }
    active_ = std::move(segment);
    rotateBeforeNextAppend_ = false;
    return kOk;
}

int Spool::append(std::string payload) {
    if (payload.size() > limits_.maxPayload) return kErrRecordTooLarge;
    const std::string frame = encodeFrame(payload);
    std::lock_guard<std::mutex> lock(mu_);
    if (closing_) return kErrNotStarted;
    if (frame.size() > limits_.capBytes - std::min(limits_.capBytes, pendingFrameBytes_)) return kErrSpoolFull;
    if (rotateBeforeNextAppend_ || active_->size >= limits_.segmentBytes) {
        if (openNewSegment() != kOk) return kErrDiskWrite;
    }
    Segment& segment = *active_;
    if (!writeAll(segment.fd.get(), frame.data(), frame.size())) {
        const int error = errno;
        // A partial frame must not stay in front of later ones.
        if (::ftruncate(segment.fd.get(), static_cast<off_t>(segment.size)) != 0) rotateBeforeNextAppend_ = true;
        LXFB_LOG(kLogError, kErrDiskWrite, "spool write failed: %s", std::strerror(error));
        return kErrDiskWrite;
    }
    segment.size += frame.size();
    SpooledRecord record;
    record.segment = segment.number;
    record.endOffset = segment.size;
    record.frameBytes = frame.size();
    record.acceptedAt = Clock::now();
    pendingFrameBytes_ += frame.size();
    pendingPayloadBytes_ += payload.size();
    record.payload = std::make_shared<const std::string>(std::move(payload));
    pending_.push_back(std::move(record));
    if (!dirty_) {
        dirty_ = true;
        dirtySince_ = Clock::now();
        commitCv_.notify_all();
    }
    return kOk;
}

SpoolSummary Spool::summary() const {
    std::lock_guard<std::mutex> lock(mu_);
    SpoolSummary summary;
    summary.records = pending_.size();
    summary.payloadBytes = pendingPayloadBytes_;
    if (!pending_.empty()) {
        summary.frontRecovered = pending_.front().recovered;
        summary.frontAcceptedAt = pending_.front().acceptedAt;
    }
    return summary;
}

std::vector<SpooledRecord> Spool::front(size_t maxRecords, size_t maxBytes) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<SpooledRecord> records;
    size_t bytes = 0;
    for (const SpooledRecord& record : pending_) {
        if (records.size() >= maxRecords || (!records.empty() && bytes >= maxBytes)) break;
        records.push_back(record);
        bytes += record.payload->size();
    }
    return records;
}

bool Spool::writeCursor(uint64_t segment, uint64_t offset) {
    std::string payload;
    putLe64(&payload, segment);
    putLe64(&payload, offset);
    return replaceFileDurably(dir_, kCursorName, sealState(payload));
}

void Spool::acknowledge(size_t count) {
    uint64_t segment;
    uint64_t offset;
    {
        std::lock_guard<std::mutex> lock(mu_);
        count = std::min(count, pending_.size());
        if (count == 0) return;
        segment = pending_[count - 1].segment;
        offset = pending_[count - 1].endOffset;
    }
    // Only the uploader removes records, so the front cannot change meanwhile.
    // Should the cursor not reach the disk, the records are sent again after a
    // restart; the server keeps one copy of each (GUID, sequence).
    if (!writeCursor(segment, offset))
        LXFB_LOG(kLogError, kErrDiskWrite, "cannot persist spool cursor: %s", std::strerror(errno));
    std::lock_guard<std::mutex> lock(mu_);
    for (size_t i = 0; i < count; ++i) {
        pendingFrameBytes_ -= pending_.front().frameBytes;
        pendingPayloadBytes_ -= pending_.front().payload->size();
        pending_.pop_front();
    }
    deleteSegmentsBefore(pending_.empty() ? active_->number : pending_.front().segment);
}

void Spool::deleteSegmentsBefore(uint64_t number) {
    auto end = std::lower_bound(closedSegments_.begin(), closedSegments_.end(), number);
    for (auto it = closedSegments_.begin(); it != end; ++it) {
        const std::string path = joinPath(dir_, segmentName(*it));
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            LXFB_LOG(kLogWarning, 0, "cannot delete spool segment %s: %s", path.c_str(), std::strerror(errno));
    }
    closedSegments_.erase(closedSegments_.begin(), end);
}

void Spool::commitLoop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        commitCv_.wait(lock, [&] { return dirty_ || closing_; });
        if (!dirty_) break;
        // Let the appends of one window share a single fsync.
        commitCv_.wait_until(lock, dirtySince_ + limits_.commitWindow, [&] { return closing_; });
        std::shared_ptr<Segment> segment = active_;
        dirty_ = false;
        lock.unlock();
        if (::fsync(segment->fd.get()) != 0)
            LXFB_LOG(kLogError, kErrDiskWrite, "fsync of spool segment %" PRIu64 " failed: %s", segment->number,
                     std::strerror(errno));
        lock.lock();
    }
}

void Spool::close() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (closing_ && !committer_.joinable()) return;
        closing_ = true;
        commitCv_.notify_all();
    }
    if (committer_.joinable()) committer_.join();
    std::lock_guard<std::mutex> lock(mu_);
    if (active_ && ::fsync(active_->fd.get()) != 0)
        LXFB_LOG(kLogError, kErrDiskWrite, "final fsync of the spool failed: %s", std::strerror(errno));
}

}  // namespace lxfb
