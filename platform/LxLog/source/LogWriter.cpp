#include "LogWriter.h"

#include <pthread.h>
#include <sys/uio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "LogFile.h"

namespace lx {
namespace LogWriter {
namespace {

struct Entry {
    LogFile* file;
    std::string line;
};

struct State {
    std::mutex mutex;
    std::condition_variable wake;      // the writer waits here for lines or a stop
    std::condition_variable progress;  // callers wait here for room or their line
    // All below guarded by mutex.
    std::vector<Entry> pending;  // queued, not yet taken by the writer
    size_t ringBytes = 0;        // bytes of pending lines and of the batch being written
    uint64_t nextSeq = 1;        // number of the next line queued
    uint64_t writtenSeq = 0;     // every line up to this number is written
    uint64_t failedSeq = 0;      // last line of the latest batch that failed to write
    bool writerWaiting = false;  // the writer sleeps on `wake`
    uint64_t generation = 0;     // of the latest writer started
    uint64_t stopGeneration = 0; // writers up to this generation end
    std::thread* thread = nullptr;
    int handles = 0;
    bool shutDown = false;
};

// Replaced only in a forked child, which has a single thread then.
std::atomic<State*> g_state{new State};

// Appends a batch, one writev per run of lines of the same file.
bool WriteBatch(const std::vector<Entry>& batch, std::vector<struct iovec>& lines) {
    bool ok = true;
    for (size_t start = 0; start < batch.size();) {
        LogFile* file = batch[start].file;
        lines.clear();
        size_t end = start;
        for (; end < batch.size() && batch[end].file == file; ++end)
            lines.push_back({const_cast<char*>(batch[end].line.data()), batch[end].line.size()});
        ok = file->Append(lines.data(), lines.size()) && ok;
        start = end;
    }
    return ok;
}

void WriterLoop(State* s, uint64_t generation) {
    std::vector<Entry> batch;
    std::vector<struct iovec> lines;
    std::unique_lock<std::mutex> lock(s->mutex);
    for (;;) {
        while (s->pending.empty() && s->stopGeneration < generation) {
            s->writerWaiting = true;
            s->wake.wait(lock);
        }
        s->writerWaiting = false;
        if (s->stopGeneration >= generation) return;
        batch.swap(s->pending);
        const uint64_t last = s->nextSeq - 1;
        lock.unlock();
        const bool ok = WriteBatch(batch, lines);
        size_t bytes = 0;
        for (const Entry& entry : batch) bytes += entry.line.size();
        batch.clear();
        lock.lock();
        s->ringBytes -= bytes;
        s->writtenSeq = last;
        if (!ok) s->failedSeq = last;
        s->progress.notify_all();
    }
}

// False when no writer runs and none can be started: the caller then
// writes its line itself.
bool StartWriterLocked(State* s) {
    if (s->thread != nullptr) return true;
    if (s->shutDown) return false;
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

void WaitWrittenLocked(State* s, std::unique_lock<std::mutex>& lock, uint64_t seq) {
    s->progress.wait(lock, [&] { return s->writtenSeq >= seq || s->shutDown; });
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
    if (!s->pending.empty()) {
        if (s->shutDown || !StartWriterLocked(s)) {
            for (const Entry& entry : s->pending) WriteDirectLocked(entry.file, entry.line);
            s->pending.clear();
            s->ringBytes = 0;
            s->writtenSeq = s->nextSeq - 1;
        }
    }
    s->progress.notify_all();
}

void BeforeFork() { g_state.load()->mutex.lock(); }
void AfterForkInParent() { g_state.load()->mutex.unlock(); }
// The child has none of the parent's threads: the old state (its mutex held
// by the fork) is left behind, and lines the parent queued stay the
// parent's.
void AfterForkInChild() {
    State* old = g_state.load();
    State* fresh = new State;
    fresh->handles = old->handles;
    fresh->shutDown = old->shutDown;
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

long Write(LogFile* file, std::string&& line, bool flush) {
    (void)g_forkHandlers;
    const size_t length = line.size();
    State* s = g_state.load();
    std::unique_lock<std::mutex> lock(s->mutex);
    if (!StartWriterLocked(s)) return WriteDirectLocked(file, line);
    // A line larger than the ring goes in alone.
    s->progress.wait(lock, [&] {
        return s->ringBytes == 0 || s->ringBytes + length <= kRingBytes || s->shutDown;
    });
    if (s->shutDown) {
        lock.unlock();
        return Write(file, std::move(line), flush);
    }
    const uint64_t seq = s->nextSeq++;
    s->pending.push_back(Entry{file, std::move(line)});
    s->ringBytes += length;
    const bool wakeWriter = s->writerWaiting;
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
