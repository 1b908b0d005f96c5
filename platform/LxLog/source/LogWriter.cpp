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

// A line in the ring: this header, then its bytes, padded to the header's
// alignment. A header with kWrapMark as its length says the rest of the
// buffer is unused and the next line starts at offset 0.
struct LineHeader {
    LogFile* file;
    uint32_t length;
};
constexpr uint32_t kWrapMark = 0xffffffffu;
// How long the writer lets lines gather before it writes them.
constexpr std::chrono::milliseconds kGatherTime(1);
constexpr size_t kAlign = alignof(LineHeader);

size_t Padded(size_t length) { return (length + kAlign - 1) / kAlign * kAlign; }
size_t SlotBytes(size_t length) { return sizeof(LineHeader) + Padded(length); }

struct State {
    std::mutex mutex;
    std::condition_variable wake;      // the writer waits here for lines or a stop
    std::condition_variable progress;  // callers wait here for room or their line
    // The ring: [tail, head) (wrapping) holds lines queued or being written.
    // Callers append at head under the mutex; the writer reads what lies
    // between tail and the head it saw, without the mutex, and gives the
    // room back afterwards. All fields below are guarded by mutex.
    std::unique_ptr<char[]> ring{new char[kRingCapacity]};
    size_t head = 0;
    size_t tail = 0;
    size_t used = 0;              // bytes between tail and head, wrap gaps included
    uint64_t nextSeq = 1;         // number of the next line queued
    uint64_t writtenSeq = 0;      // every line up to this number is written
    uint64_t failedSeq = 0;       // last line of the latest batch that failed to write
    bool writerWaiting = false;   // the writer sleeps on `wake` until a line comes
    int waiters = 0;              // callers waiting for room or for their line
    uint64_t generation = 0;      // of the latest writer started
    uint64_t stopGeneration = 0;  // writers up to this generation end
    std::thread* thread = nullptr;
    int handles = 0;
    bool shutDown = false;  // the library is being unloaded
    bool forked = false;    // a forked child: no writer thread
    // In a forked child, the parent's state as the fork left it: kept, not
    // freed (its mutex may be held), and reachable, so no leak is reported.
    State* beforeFork = nullptr;

    // Room for kRingBytes of slots and the wrap mark after the last one.
    static constexpr size_t kRingCapacity = kRingBytes + sizeof(LineHeader);
};

// Replaced only in a forked child, which has a single thread then.
std::atomic<State*> g_state{new State};

// Room for a line of `length` bytes at head, counting the end of the buffer
// it skips when it does not fit there. Zero when it cannot fit at all now.
size_t RoomNeeded(const State* s, size_t length) {
    const size_t slot = SlotBytes(length);
    const size_t untilEnd = State::kRingCapacity - s->head;
    return slot + sizeof(LineHeader) <= untilEnd ? slot : untilEnd + slot;
}

// What is queued, wrap gaps included, stays within kRingBytes; that bound
// also keeps a new slot clear of the lines still to be written. A line
// alone always fits (lines are at most kMaxLineBytes).
bool HasRoom(const State* s, size_t length) {
    return s->used == 0 || s->used + RoomNeeded(s, length) <= kRingBytes;
}

void AppendLocked(State* s, LogFile* file, const std::string& line) {
    if (s->used == 0) s->head = s->tail = 0;  // nothing live: start at the front
    const size_t slot = SlotBytes(line.size());
    if (s->head + slot + sizeof(LineHeader) > State::kRingCapacity) {
        LineHeader wrap = {nullptr, kWrapMark};
        memcpy(&s->ring[s->head], &wrap, sizeof wrap);
        s->used += State::kRingCapacity - s->head;
        s->head = 0;
    }
    LineHeader header = {file, static_cast<uint32_t>(line.size())};
    memcpy(&s->ring[s->head], &header, sizeof header);
    memcpy(&s->ring[s->head + sizeof header], line.data(), line.size());
    s->head += slot;
    s->used += slot;
}

// Appends the lines in [from, to) of the ring, one writev per run of lines
// of the same file. Called without the mutex: callers never touch that part.
bool WriteRange(const char* ring, size_t from, size_t to, std::vector<struct iovec>& lines) {
    bool ok = true;
    LogFile* file = nullptr;
    lines.clear();
    for (size_t at = from; at != to;) {
        LineHeader header;
        memcpy(&header, ring + at, sizeof header);
        if (header.length == kWrapMark) {
            at = 0;
            continue;
        }
        if (header.file != file && !lines.empty()) {
            ok = file->Append(lines.data(), lines.size()) && ok;
            lines.clear();
        }
        file = header.file;
        lines.push_back({const_cast<char*>(ring + at + sizeof header), header.length});
        at += SlotBytes(header.length);
    }
    if (!lines.empty()) ok = file->Append(lines.data(), lines.size()) && ok;
    return ok;
}

void WriterLoop(State* s, uint64_t generation) {
    std::vector<struct iovec> lines;
    std::unique_lock<std::mutex> lock(s->mutex);
    for (;;) {
        while (s->used == 0 && s->stopGeneration < generation) {
            s->writerWaiting = true;
            s->wake.wait(lock);
        }
        s->writerWaiting = false;
        // Let a burst gather into one write for a moment, unless a caller
        // waits for the writer or the ring fills up. Callers do not wake the
        // writer meanwhile, so they make no system call at all.
        s->wake.wait_for(lock, kGatherTime, [&] {
            return s->waiters > 0 || s->used >= kRingBytes / 2 || s->stopGeneration >= generation;
        });
        if (s->stopGeneration >= generation) return;
        const size_t from = s->tail;
        const size_t to = s->head;
        const size_t taken = s->used;
        const uint64_t last = s->nextSeq - 1;
        lock.unlock();
        const bool ok = WriteRange(s->ring.get(), from, to, lines);
        lock.lock();
        s->tail = to;
        s->used -= taken;
        s->writtenSeq = last;
        if (!ok) s->failedSeq = last;
        s->progress.notify_all();
    }
}

// False when no writer runs and none can be started: the caller then
// writes its line itself.
bool StartWriterLocked(State* s) {
    if (s->thread != nullptr) return true;
    if (s->shutDown || s->forked) return false;
    try {
        s->thread = new std::thread(WriterLoop, s, s->generation + 1);
        ++s->generation;
    } catch (...) {
        return false;
    }
    return true;
}

long WriteDirectLocked(LogFile* file, const std::string& line) {
    struct iovec direct = {const_cast<char*>(line.data()), line.size()};
    return file->Append(&direct, 1) ? static_cast<long>(line.size()) : -1;
}

// Waits on `progress` until `done`, telling the writer not to linger.
template <typename Done>
void WaitForWriterLocked(State* s, std::unique_lock<std::mutex>& lock, Done done) {
    if (done()) return;
    ++s->waiters;
    s->wake.notify_one();
    s->progress.wait(lock, done);
    --s->waiters;
}

void WaitWrittenLocked(State* s, std::unique_lock<std::mutex>& lock, uint64_t seq) {
    WaitForWriterLocked(s, lock, [&] { return s->writtenSeq >= seq || s->shutDown; });
}

// Writes what is queued, then ends the current writer and joins it. Lines
// queued meanwhile by a new handle get a writer of their own.
void StopWriter(State* s, bool forGood) {
    std::unique_lock<std::mutex> lock(s->mutex);
    if (s->thread != nullptr) WaitWrittenLocked(s, lock, s->nextSeq - 1);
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
    if (s->used != 0 && (s->shutDown || !StartWriterLocked(s))) {
        std::vector<struct iovec> lines;
        WriteRange(s->ring.get(), s->tail, s->head, lines);
        s->tail = s->head;
        s->used = 0;
        s->writtenSeq = s->nextSeq - 1;
    }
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

namespace {

// Callers hold the mutex for a copy of one line: one that finds it taken
// tries again for a moment before it sleeps in the kernel, so threads
// logging at once hand the mutex on without a wake-up each.
void LockBriefly(std::unique_lock<std::mutex>& lock) {
    constexpr int kTries = 100;
    for (int i = 0; i < kTries; ++i) {
        if (lock.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    lock.lock();
}

}  // namespace

long Write(LogFile* file, const std::string& line, bool flush) {
    (void)g_forkHandlers;
    const size_t length = line.size();
    State* s = g_state.load();
    std::unique_lock<std::mutex> lock(s->mutex, std::defer_lock);
    LockBriefly(lock);
    if (!StartWriterLocked(s)) return WriteDirectLocked(file, line);
    WaitForWriterLocked(s, lock, [&] { return HasRoom(s, length) || s->shutDown; });
    if (s->shutDown) return WriteDirectLocked(file, line);
    const uint64_t seq = s->nextSeq++;
    const bool belowHalf = s->used < kRingBytes / 2;
    AppendLocked(s, file, line);
    // The writer sleeps until a line comes, and gathers lines until the ring
    // is half full: only those two moments cost the caller a wake-up.
    const bool wakeWriter = s->writerWaiting || (belowHalf && s->used >= kRingBytes / 2);
    s->writerWaiting = false;
    if (!flush) {
        lock.unlock();
        if (wakeWriter) s->wake.notify_one();
        return static_cast<long>(length);
    }
    if (wakeWriter) s->wake.notify_one();
    WaitWrittenLocked(s, lock, seq);
    return s->failedSeq >= seq ? -1 : static_cast<long>(length);
}

void Flush() {
    State* s = g_state.load();
    std::unique_lock<std::mutex> lock(s->mutex);
    WaitWrittenLocked(s, lock, s->nextSeq - 1);
}

void Shutdown() { StopWriter(g_state.load(), true); }

}  // namespace LogWriter
}  // namespace lx
