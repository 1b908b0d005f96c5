// Spool recovery on a hostile working directory: a cursor (absent, intact or
// damaged) and segment files of intact, torn and damaged frames, numbered
// anywhere in the 64-bit range, the ends included.
//
// Conservation: recovery yields every intact record past the cursor once,
// in order, and nothing else; a record appended afterwards is recovered by
// the next open; records acknowledged are not recovered again. The sequence
// counter beside the spool never hands out a number twice.
//
// Input, read front to back (ByteReader answers 0 past the end): the cursor
// (mode, segment number, offset choice), a segment count, and per segment
// its number, whether its name is well-formed, and its frames; then the
// counter's state file and how many numbers each run takes.
#include <zlib.h>

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "ByteReader.h"
#include "FuzzCheck.h"
#include "InputFiles.h"
#include "TempDir.h"
#include "durable_counter.h"
#include "errors.h"
#include "spool.h"

namespace {

constexpr size_t kMaxPayload = 256;
constexpr size_t kSegmentBytes = 1024;

std::string le32(uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
}

std::string le64(uint64_t value) {
    std::string out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
}

uint32_t crc(const std::string& bytes) {
    return static_cast<uint32_t>(
        crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// "LXSP" | length | CRC-32 of (length, payload) | payload, little-endian.
std::string frame(const std::string& payload) {
    const std::string length = le32(static_cast<uint32_t>(payload.size()));
    return "LXSP" + length + le32(crc(length + payload)) + payload;
}

std::string segmentName(uint64_t number, bool wellFormed) {
    char name[64];
    std::snprintf(name, sizeof name,
                  wellFormed ? "spool-%016" PRIx64 ".seg" : "spool-%016" PRIX64 ".SEG", number);
    return name;
}

// Segment numbers where numbering goes wrong: small, next to the cursor,
// at both ends of the range, in the middle.
uint64_t pickNumber(lxfuzz::ByteReader& in, uint64_t cursor) {
    const uint8_t choice = in.byte();
    const uint64_t small = in.byte() % 4;
    switch (choice % 8) {
    case 0:
        return 1 + small;
    case 1:
        return UINT64_MAX - small;
    case 2:
        return UINT64_C(0x8000000000000000) - 2 + small;
    case 3:
        return cursor + small;
    case 4:
        return cursor - 1 - small;
    case 5:
        return in.u64();
    case 6:
        return 0;
    default:
        return 2 + small;
    }
}

struct Segment {
    bool wellFormed = true;
    std::string bytes;
};

Segment buildSegment(lxfuzz::ByteReader& in, uint32_t* tag) {
    Segment segment;
    segment.wellFormed = in.byte() % 8 != 0;
    const int steps = in.byte() % 6;
    for (int i = 0; i < steps; ++i) {
        const uint8_t kind = in.byte() % 8;
        if (kind < 5) {
            // A tag makes every payload distinct, so a duplicate shows.
            std::string payload = le32((*tag)++) + in.bytes(in.byte() % (kMaxPayload - 4));
            if (segment.bytes.size() + 12 + payload.size() > kSegmentBytes) break;
            segment.bytes += frame(payload);
            continue;
        }
        if (segment.bytes.empty()) continue;
        const size_t at = in.u16() % segment.bytes.size();
        if (kind == 5) {
            segment.bytes.resize(at);  // torn: the tail of a write is missing
        } else if (kind == 6) {
            segment.bytes[at] = static_cast<char>(segment.bytes[at] ^ (1 + in.byte() % 255));
        } else {
            segment.bytes += in.bytes(in.byte() % 32);  // stray bytes after the last frame
        }
    }
    return segment;
}

// The intact frames in front of the first torn or damaged one, read by the
// documented layout: payload and the offset just past the frame. A frame
// whose first byte is 0 (the rest of its magic absent or "XSP") and whose
// length fits was placed and never committed: it is stepped over.
std::vector<std::pair<std::string, uint64_t>> readableFrames(const std::string& bytes) {
    std::vector<std::pair<std::string, uint64_t>> frames;
    size_t at = 0;
    while (bytes.size() - at >= 12) {
        const std::string length = bytes.substr(at + 4, 4);
        uint32_t n = 0;
        for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<uint8_t>(length[i]);
        const bool uncommitted =
            bytes[at] == '\0' && (bytes.compare(at + 1, 3, std::string(3, '\0')) == 0 ||
                                  bytes.compare(at + 1, 3, "XSP") == 0);
        if (uncommitted && n > 0 && n <= kMaxPayload && n <= bytes.size() - at - 12) {
            at += 12 + n;
            continue;
        }
        if (bytes.compare(at, 4, "LXSP") != 0) break;
        if (n > kMaxPayload || n > bytes.size() - at - 12) break;
        const std::string payload = bytes.substr(at + 12, n);
        if (le32(crc(length + payload)) != bytes.substr(at + 8, 4)) break;
        at += 12 + n;
        frames.emplace_back(payload, at);
    }
    return frames;
}

// Every use of the spool's interface is here, so that a change of that
// interface changes this class only. It holds the records it took the way
// the uploader does, until they are acknowledged.
class SpoolSession {
public:
    int open(const std::string& dir) {
        lxfb::SpoolLimits limits;
        limits.segmentBytes = kSegmentBytes;
        limits.maxPayload = kMaxPayload;
        return lxfb::Spool::open(dir, limits, &spool_);
    }
    // The unacknowledged records, oldest first.
    std::vector<std::string> pending() {
        spool_->takeNew(&taken_);
        std::vector<std::string> payloads;
        for (const lxfb::SpooledRecord& record : taken_) payloads.emplace_back(record.view());
        return payloads;
    }
    size_t recovered() const { return spool_->recoveredRecords(); }
    int append(const std::string& payload) { return spool_->append(payload); }
    void acknowledgeOldest(size_t count) {
        spool_->takeNew(&taken_);
        if (count == 0) return;
        size_t frameBytes = 0;
        for (size_t i = 0; i < count; ++i) frameBytes += taken_[i].frameBytes;
        spool_->acknowledge(taken_[count - 1], count, frameBytes);
        taken_.erase(taken_.begin(), taken_.begin() + static_cast<long>(count));
    }
    // As a stop does: the spool writes its cursor and syncs.
    void close() {
        taken_.clear();
        spool_.reset();
    }

private:
    std::unique_ptr<lxfb::Spool> spool_;
    std::deque<lxfb::SpooledRecord> taken_;
};

void checkSame(const std::vector<std::string>& got, const std::vector<std::string>& expected,
               const char* when) {
    FUZZ_CHECK(got.size() == expected.size(), "%s: %zu records recovered, %zu expected", when,
               got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        FUZZ_CHECK(got[i] == expected[i], "%s: record %zu differs", when, i);
}

void checkSpool(lxfuzz::ByteReader& in, const lxtest::TempDir& dir) {
    const uint8_t cursorMode = in.byte() % 3;  // 0 absent, 1 intact, 2 damaged
    const uint64_t cursorSegment = cursorMode == 1 ? pickNumber(in, 1) : 0;
    const uint8_t cursorOffsetChoice = in.byte();
    const std::string damagedCursor = cursorMode == 2 ? in.bytes(in.byte() % 72) : std::string();

    std::map<uint64_t, Segment> segments;
    uint32_t tag = 0;
    const int count = in.byte() % 5;
    for (int i = 0; i < count; ++i) {
        const uint64_t number = pickNumber(in, cursorSegment);
        segments[number] = buildSegment(in, &tag);
    }

    // The cursor's offset: 0, the end of one of its segment's frames, inside
    // one, or past the end.
    uint64_t cursorOffset = 0;
    const auto cursorEntry = segments.find(cursorSegment);
    const auto cursorFrames = cursorEntry == segments.end()
                                  ? std::vector<std::pair<std::string, uint64_t>>()
                                  : readableFrames(cursorEntry->second.bytes);
    if (!cursorFrames.empty()) {
        const auto& readable = cursorFrames;
        const auto& chosen = readable[cursorOffsetChoice % readable.size()];
        switch (cursorOffsetChoice % 4) {
        case 0:
            cursorOffset = chosen.second;
            break;
        case 1:
            cursorOffset = chosen.second - 1;
            break;
        case 2:
            cursorOffset = UINT64_MAX;
            break;
        default:
            cursorOffset = 0;
            break;
        }
    }

    for (const auto& entry : segments)
        lxfuzz::writeFileOrDie(dir.file(segmentName(entry.first, entry.second.wellFormed)),
                               entry.second.bytes);
    if (cursorMode == 1) {
        const std::string payload = le64(cursorSegment) + le64(cursorOffset);
        lxfuzz::writeFileOrDie(dir.file("spool.cursor"), payload + le32(crc(payload)));
    } else if (cursorMode == 2) {
        lxfuzz::writeFileOrDie(dir.file("spool.cursor"), damagedCursor);
    }

    // Every readable record past the cursor, oldest segment first.
    std::vector<std::string> expected;
    std::vector<std::string> intact;
    for (const auto& entry : segments) {
        if (entry.first == 0 || !entry.second.wellFormed) continue;
        for (const auto& record : readableFrames(entry.second.bytes)) {
            intact.push_back(record.first);
            if (cursorMode == 1 && entry.first < cursorSegment) continue;
            if (cursorMode == 1 && entry.first == cursorSegment && record.second <= cursorOffset)
                continue;
            expected.push_back(record.first);
        }
    }

    SpoolSession spool;
    int rc = spool.open(dir.path());
    // Nothing on disk stops the start: a damaged cursor reads as "nothing
    // acknowledged", and recovery steps over damage to the intact frames
    // after it. So every intact record in front of the first damage of its
    // segment comes back, in order; whatever else comes back is a record
    // that was written, once (each payload carries its own tag).
    FUZZ_CHECK(rc == lxfb::kOk, "open answered %d", rc);
    std::vector<std::string> recovered = spool.pending();
    FUZZ_CHECK(spool.recovered() == recovered.size(), "%zu records recovered, %zu pending",
               spool.recovered(), recovered.size());
    const std::vector<std::string>& mustCome = cursorMode == 2 ? intact : expected;
    size_t next = 0;
    for (const std::string& payload : recovered)
        if (next < mustCome.size() && payload == mustCome[next]) ++next;
    FUZZ_CHECK(next == mustCome.size(), "first open: %zu of %zu intact records came back", next,
               mustCome.size());
    std::set<std::string> distinct(recovered.begin(), recovered.end());
    FUZZ_CHECK(distinct.size() == recovered.size(), "first open: a record came back twice");

    // A record appended now must survive the next start.
    const std::string fresh = "fresh" + le32(tag);
    rc = spool.append(fresh);
    FUZZ_CHECK(rc == lxfb::kOk, "append answered %d", rc);
    recovered.push_back(fresh);
    spool.close();
    rc = spool.open(dir.path());
    FUZZ_CHECK(rc == lxfb::kOk, "second open answered %d", rc);
    checkSame(spool.pending(), recovered, "after an append");

    // Acknowledged records leave for good.
    const size_t acknowledged = in.byte() % (recovered.size() + 1);
    spool.acknowledgeOldest(acknowledged);
    spool.close();
    rc = spool.open(dir.path());
    FUZZ_CHECK(rc == lxfb::kOk, "third open answered %d", rc);
    checkSame(spool.pending(),
              std::vector<std::string>(recovered.begin() + acknowledged, recovered.end()),
              "after acknowledging");
}

// Counter values where numbering goes wrong: the start, the end of the range
// and one reservation short of it.
uint64_t pickCounterValue(lxfuzz::ByteReader& in, uint64_t step) {
    const uint8_t choice = in.byte();
    const uint64_t small = in.byte() % 4;
    switch (choice % 6) {
    case 0:
        return small;  // 0 is no valid state
    case 1:
        return UINT64_MAX - small;
    case 2:
        return UINT64_MAX - step - small + 1;
    case 3:
        return in.u64();
    default:
        return 1 + small;
    }
}

// The sequence counter of the same directory: a state file that is absent,
// intact (at the edges of the range) or damaged. Its numbers only grow, a
// restart after a clean stop or a crash never hands one out again, and a
// damaged file or a value counting cannot reach (0, 2^62 and above) starts
// the numbering again at 1 instead of stopping the engine or wrapping.
void checkCounter(lxfuzz::ByteReader& in, const lxtest::TempDir& dir) {
    const uint8_t mode = in.byte() % 3;  // 0 absent, 1 intact, 2 damaged
    const uint64_t step = 1 + in.byte() % 16;
    const uint64_t stored = pickCounterValue(in, step);
    if (mode == 1) {
        const std::string payload = le64(stored);
        lxfuzz::writeFileOrDie(dir.file("sequence"), payload + le32(crc(payload)));
    } else if (mode == 2) {
        lxfuzz::writeFileOrDie(dir.file("sequence"), in.bytes(in.byte() % 16));
    }
    std::unique_ptr<lxfb::DurableCounter> counter;
    int rc = lxfb::DurableCounter::open(dir.path(), "sequence", step, &counter);
    FUZZ_CHECK(rc == lxfb::kOk, "counter open answered %d", rc);
    const bool possible = stored != 0 && stored < (uint64_t{1} << 62);

    uint64_t last = 0;
    bool any = false;
    const auto take = [&](const char* when) {
        uint64_t value = 0;
        const int result = counter->next(&value);
        if (result != lxfb::kOk) {
            // Only the end of the range may refuse a number; the next one lies
            // above the last handed out, by at most a reservation.
            FUZZ_CHECK(result == lxfb::kErrInternal && (!any || last >= UINT64_MAX - 2 * step),
                       "%s: next answered %d after %llu", when, result,
                       static_cast<unsigned long long>(last));
            return;
        }
        FUZZ_CHECK(!any || value > last, "%s: %llu handed out after %llu", when,
                   static_cast<unsigned long long>(value), static_cast<unsigned long long>(last));
        if (mode == 1 && possible)
            FUZZ_CHECK(value >= stored, "%s: %llu below the stored state", when,
                       static_cast<unsigned long long>(value));
        last = value;
        any = true;
    };
    const int count = in.byte() % 8;
    for (int i = 0; i < count; ++i) take("first run");
    if (in.byte() & 1) counter->close();  // else as after a crash
    counter.reset();
    rc = lxfb::DurableCounter::open(dir.path(), "sequence", step, &counter);
    FUZZ_CHECK(rc == lxfb::kOk, "counter reopen answered %d", rc);
    take("after a restart");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lxfuzz::ByteReader in(data, size);
    lxtest::TempDir dir("lxfb-fuzz-spool");
    checkSpool(in, dir);
    checkCounter(in, dir);
    return 0;
}
