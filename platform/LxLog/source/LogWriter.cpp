#include "LogWriter.h"

#include <pthread.h>
#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "LogFile.h"

namespace lx {
namespace LogWriter {
namespace {

// A line in the ring: this header, then its bytes, padded to kSlotAlign. Lines
// sit at increasing byte positions that never wrap around; a position's
// place in the buffer is the position modulo kRingBytes. A line that would
// run past the end of the buffer starts at the front instead, and the
// header left at its claimed position says so (kWrap).
//
// `state` is what the ring's synchronisation rests on: a caller fills the
// header and the bytes, then stores kLine (or kWrap) with release; the
// writer reads it with acquire, and sets the whole range it wrote back to
// zero (kFree) before it hands the room back through the tail.
struct LineHeader {
    LogFile* file;
    uint32_t length;
    uint32_t state;  // only through the __atomic builtins
};
constexpr uint32_t kFree = 0;
constexpr uint32_t kLine = 1;
constexpr uint32_t kWrap = 2;
static_assert(sizeof(LineHeader) == 16, "a header keeps its line's bytes aligned");
// Every slot starts on a cache line of its own, so callers filling
// neighbouring lines at once do not write the same cache line.
constexpr size_t kSlotAlign = 64;
size_t SlotBytes(size_t length) {
    return (sizeof(LineHeader) + length + kSlotAlign - 1) / kSlotAlign * kSlotAlign;
}

static_assert((kRingBytes & (kRingBytes - 1)) == 0, "positions are masked");
constexpr uint64_t kMask = kRingBytes - 1;
constexpr uint64_t kHalf = kRingBytes / 2;
// The head's lowest bit (positions are multiples of kSlotAlign): no caller may
// claim room, because no writer runs or one is being stopped.
constexpr uint64_t kClosed = 1;

// How long the writer lets lines gather before it writes them.
constexpr std::chrono::milliseconds kGatherTime(1);

// What the writer is doing, for a caller deciding whether to wake it.
enum Sleep : int { kAwake, kIdle, kGathering };

struct alignas(kSlotAlign) RingUnit {
    char bytes[kSlotAlign];
};

struct State {
    // Positions of the ring: [tail, head) holds lines claimed, being
    // filled, queued or being written. Callers claim at head with a
    // compare-and-swap and need no lock; only the writer moves the tail.
    // Each on a cache line of its own, as callers write the head all the
    // time and the writer the tail.
    alignas(64) std::atomic<uint64_t> head{kClosed};
    alignas(64) std::atomic<uint64_t> tail{0};
    alignas(64) std::atomic<int> sleeping{kAwake};  // a Sleep
    std::atomic<int> waiters{0};                    // callers waiting for room or for their line
    std::atomic<uint64_t> failedEnd{0};             // end of the latest batch that failed to write
    std::unique_ptr<RingUnit[]> ring{new RingUnit[kRingBytes / kSlotAlign]()};

    alignas(64) std::mutex mutex;
    std::condition_variable wake;      // the writer waits here for lines or a stop
    std::condition_variable progress;  // callers wait here for room, their line or a stop's end
    // Guarded by mutex:
    uint64_t generation = 0;      // of the latest writer started
    uint64_t stopGeneration = 0;  // writers up to this generation end
    std::thread* thread = nullptr;
    int handles = 0;
    bool stopping = false;  // a writer is being drained and joined
    bool shutDown = false;  // the library is being unloaded
    bool forked = false;    // a forked child: no writer thread
    // In a forked child, the parent's state as the fork left it: kept, not
    // freed (its mutex may be held), and reachable, so no leak is reported.
    State* beforeFork = nullptr;

    LineHeader* HeaderAt(uint64_t position) {
        return reinterpret_cast<LineHeader*>(ring[(position & kMask) / kSlotAlign].bytes);
    }
    uint64_t Used() const { return (head.load() & ~kClosed) - tail.load(); }
};

// Replaced only in a forked child, which has a single thread then.
std::atomic<State*> g_state{new State};

uint32_t LoadState(const LineHeader* header, int order) {
    return __atomic_load_n(&header->state, order);
}

// Where a line of `length` claimed at `start` goes, and where the next one
// starts.
struct Claim {
    uint64_t start;
    uint64_t line;
    uint64_t end;
};

Claim PlanAt(uint64_t start, size_t length) {
    const uint64_t slot = SlotBytes(length);
    const uint64_t untilEnd = kRingBytes - (start & kMask);
    const uint64_t line = slot <= untilEnd ? start : start + untilEnd;
    return {start, line, line + slot};
}

// A line alone always fits (lines are at most kMaxLineBytes, well under
// half the ring), so a full ring only ever means "wait for the writer".
bool FitsAt(const State* s, uint64_t head, size_t length) {
    return PlanAt(head, length).end - s->tail.load() <= kRingBytes;
}

enum class Claimed { kYes, kFull, kClosed };

Claimed TryClaim(State* s, size_t length, Claim& claim) {
    uint64_t head = s->head.load(std::memory_order_relaxed);
    for (;;) {
        if (head & kClosed) return Claimed::kClosed;
        claim = PlanAt(head, length);
        // Acquire: the writer cleared the room before it moved the tail.
        if (claim.end - s->tail.load(std::memory_order_acquire) > kRingBytes) return Claimed::kFull;
        if (s->head.compare_exchange_weak(head, claim.end, std::memory_order_relaxed))
            return Claimed::kYes;
            // Another caller got there first: let the head's cache line settle
            // before trying again.
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

void Fill(State* s, const Claim& claim, LogFile* file, const std::string& line) {
    LineHeader* header = s->HeaderAt(claim.line);
    header->file = file;
    header->length = static_cast<uint32_t>(line.size());
    memcpy(header + 1, line.data(), line.size());
    if (claim.line != claim.start)
        __atomic_store_n(&s->HeaderAt(claim.start)->state, kWrap, __ATOMIC_SEQ_CST);
    // Sequentially consistent, against the writer's going to sleep: either
    // it sees this line, or this caller sees it asleep.
    __atomic_store_n(&header->state, kLine, __ATOMIC_SEQ_CST);
}

// The writer sleeps until a line comes, and gathers lines until the ring is
// half full: only those two moments cost a caller a wake-up.
void WakeWriterIfDue(State* s, const Claim& claim) {
    const int sleeping = s->sleeping.load();
    if (sleeping == kAwake) return;
    const uint64_t tail = s->tail.load();
    const bool crossedHalf = claim.start - tail < kHalf && claim.end - tail >= kHalf;
    if (sleeping == kIdle || crossedHalf) {
        // Taking the mutex once makes sure the writer is inside its wait.
        { std::lock_guard<std::mutex> lock(s->mutex); }
        s->wake.notify_one();
    }
}

// Writes the queued lines from the tail on, one writev per run of lines of
// the same file, then gives their room back. Writer thread only.
void Drain(State* s, std::vector<struct iovec>& lines) {
    const uint64_t from = s->tail.load(std::memory_order_relaxed);
    uint64_t at = from;
    bool ok = true;
    LogFile* file = nullptr;
    lines.clear();
    while (at - from < kRingBytes) {
        LineHeader* header = s->HeaderAt(at);
        const uint32_t state = LoadState(header, __ATOMIC_ACQUIRE);
        if (state == kFree) break;  // not claimed, or still being filled
        if (state == kWrap) {
            at += kRingBytes - (at & kMask);
            continue;
        }
        if (header->file != file && !lines.empty()) {
            ok = file->Append(lines.data(), lines.size()) && ok;
            lines.clear();
        }
        file = header->file;
        lines.push_back({header + 1, header->length});
        at += SlotBytes(header->length);
    }
    if (at == from) return;
    if (!lines.empty()) ok = file->Append(lines.data(), lines.size()) && ok;
    // Any byte may be a header the next time round.
    const uint64_t first = from & kMask;
    const uint64_t count = at - from;
    char* base = s->ring[0].bytes;
    if (first + count <= kRingBytes) {
        memset(base + first, 0, count);
    } else {
        memset(base + first, 0, kRingBytes - first);
        memset(base, 0, first + count - kRingBytes);
    }
    if (!ok) s->failedEnd.store(at);
    // Sequentially consistent, against a caller's starting to wait: either
    // it sees the new tail, or the writer sees it waiting.
    s->tail.store(at);
    if (s->waiters.load() > 0) {
        { std::lock_guard<std::mutex> lock(s->mutex); }
        s->progress.notify_all();
    }
}

void WriterLoop(State* s, uint64_t generation) {
    std::vector<struct iovec> lines;
    const auto stopped = [&] { return s->stopGeneration >= generation; };
    const auto queued = [&] {
        return LoadState(s->HeaderAt(s->tail.load(std::memory_order_relaxed)), __ATOMIC_SEQ_CST) !=
               kFree;
    };
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(s->mutex);
            s->sleeping.store(kIdle);
            while (!queued() && !stopped()) s->wake.wait(lock);
            // Let a burst gather into one write for a moment, unless a caller
            // waits for the writer or the ring fills up. Callers do not wake
            // the writer meanwhile, so they make no system call at all.
            s->sleeping.store(kGathering);
            s->wake.wait_for(lock, kGatherTime, [&] {
                return s->waiters.load() > 0 || s->Used() >= kHalf || stopped();
            });
            s->sleeping.store(kAwake);
            if (stopped()) return;
        }
        Drain(s, lines);
    }
}

// Waits on `progress` until `done`, telling the writer not to linger.
template <typename Done>
void WaitForWriterLocked(State* s, std::unique_lock<std::mutex>& lock, Done done) {
    if (done()) return;
    s->waiters.fetch_add(1);
    s->wake.notify_one();
    s->progress.wait(lock, done);
    s->waiters.fetch_sub(1);
}

void WaitWrittenLocked(State* s, std::unique_lock<std::mutex>& lock, uint64_t end) {
    WaitForWriterLocked(s, lock, [&] { return s->tail.load() >= end || s->shutDown; });
}

// Opens the ring for claims, starting a writer. False when none can run:
// the caller then writes its line itself (the ring is empty then).
bool OpenLocked(State* s, std::unique_lock<std::mutex>& lock) {
    s->progress.wait(lock, [&] { return !s->stopping; });
    if (!(s->head.load() & kClosed)) return true;
    if (s->shutDown || s->forked) return false;
    try {
        s->thread = new std::thread(WriterLoop, s, s->generation + 1);
        ++s->generation;
    } catch (...) {
        return false;
    }
    s->head.fetch_and(~kClosed);
    return true;
}

long WriteDirectLocked(LogFile* file, const std::string& line) {
    struct iovec direct = {const_cast<char*>(line.data()), line.size()};
    return file->Append(&direct, 1) ? static_cast<long>(line.size()) : -1;
}

// Closes the ring, waits until what was claimed is written, then ends the
// current writer and joins it. A later line starts a writer of its own,
// unless this is for good.
void StopWriter(State* s, bool forGood) {
    std::unique_lock<std::mutex> lock(s->mutex);
    s->progress.wait(lock, [&] { return !s->stopping; });
    s->stopping = true;
    const uint64_t end = s->head.fetch_or(kClosed) & ~kClosed;
    if (s->thread != nullptr) WaitWrittenLocked(s, lock, end);
    std::thread* thread = s->thread;
    s->thread = nullptr;
    s->stopGeneration = s->generation;
    if (forGood) s->shutDown = true;
    s->wake.notify_all();
    lock.unlock();
    if (thread != nullptr) {
        thread->join();
        delete thread;
    }
    lock.lock();
    s->stopping = false;
    s->progress.notify_all();
}

void BeforeFork() { g_state.load()->mutex.lock(); }
void AfterForkInParent() { g_state.load()->mutex.unlock(); }
// The child has none of the parent's threads: the old state is left behind,
// and lines the parent queued stay the parent's. A child of a threaded
// process should not start threads of its own, so it writes its lines
// itself.
void AfterForkInChild() {
    State* old = g_state.load();
    // The child's one thread is the one that took the mutex before the fork;
    // it lets go of it, so nothing in the child seems to hold it for ever.
    old->mutex.unlock();
    State* fresh = new State;
    fresh->handles = old->handles;
    fresh->shutDown = old->shutDown;
    fresh->forked = true;
    fresh->beforeFork = old;
    g_state.store(fresh);
}

const int g_forkHandlers = pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);

}  // namespace

void Retain() {
    State* s = g_state.load();
    std::lock_guard<std::mutex> lock(s->mutex);
    ++s->handles;
}

void Release() {
    State* s = g_state.load();
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        if (--s->handles > 0) return;
    }
    StopWriter(s, false);
}

long Write(LogFile* file, const std::string& line, bool flush) {
    (void)g_forkHandlers;
    const size_t length = line.size();
    State* s = g_state.load();
    Claim claim;
    for (;;) {
        const Claimed claimed = TryClaim(s, length, claim);
        if (claimed == Claimed::kYes) break;
        std::unique_lock<std::mutex> lock(s->mutex);
        if (claimed == Claimed::kFull) {
            WaitForWriterLocked(s, lock, [&] {
                const uint64_t head = s->head.load();
                return (head & kClosed) || FitsAt(s, head, length);
            });
        } else if (!OpenLocked(s, lock)) {
            return WriteDirectLocked(file, line);
        }
    }
    Fill(s, claim, file, line);
    WakeWriterIfDue(s, claim);
    if (!flush) return static_cast<long>(length);
    std::unique_lock<std::mutex> lock(s->mutex);
    WaitWrittenLocked(s, lock, claim.end);
    return s->failedEnd.load() >= claim.end ? -1 : static_cast<long>(length);
}

void Flush() {
    State* s = g_state.load();
    const uint64_t end = s->head.load() & ~kClosed;
    std::unique_lock<std::mutex> lock(s->mutex);
    WaitWrittenLocked(s, lock, end);
}

void Shutdown() { StopWriter(g_state.load(), true); }

}  // namespace LogWriter
}  // namespace lx
