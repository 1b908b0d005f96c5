// The C interface of libLxLog over LogFile, the writer thread and the
// shared line layout.
#include <stdarg.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>

#include "LogFile.h"
#include "LogLine.h"
#include "LogWriter.h"

#pragma GCC visibility push(default)
#include "LxLog.h"
#include "LxLogTesting.h"
#pragma GCC visibility pop

namespace {

constexpr int kLowestLevel = 0;
constexpr int kHighestLevel = 7;
// Lines up to this level (errors and worse) are on disk before the caller
// goes on.
constexpr int kFlushedLevel = 3;

bool ValidLevel(int level) { return level >= kLowestLevel && level <= kHighestLevel; }

struct DebugLog {
    std::string module;
    std::atomic<int> level;  // read without a lock by every writer
    std::unique_ptr<lx::LogFile> file;
};

DebugLog* FromHandle(void* handle) { return static_cast<DebugLog*>(handle); }

// Nothing of the library may run once it is unloaded.
struct StopWriterAtUnload {
    ~StopWriterAtUnload() { lx::LogWriter::Shutdown(); }
} g_stopWriterAtUnload;

}  // namespace

void* LxccCreateDbgLog(const char* module, const char* path, int level) {
    if (!path || !*path) return nullptr;
    std::unique_ptr<lx::LogFile> file = lx::LogFile::Open(path);
    if (!file) return nullptr;
    DebugLog* log = new (std::nothrow) DebugLog;
    if (!log) return nullptr;
    log->module = module ? module : "";
    log->level = level < kLowestLevel    ? kLowestLevel
                 : level > kHighestLevel ? kHighestLevel
                                         : level;
    log->file = std::move(file);
    lx::LogWriter::Retain();
    return log;
}

int LxccIsEnableLog(void* handle, int level) {
    DebugLog* log = FromHandle(handle);
    return log && ValidLevel(level) && level <= log->level.load(std::memory_order_relaxed);
}

int LxccWriteDbgLog(void* handle, int level, const char* format, ...) {
    if (!LxccIsEnableLog(handle, level)) return 0;
    DebugLog* log = FromHandle(handle);
    // Formatted in a buffer of the thread's own, reused from line to line.
    thread_local std::string line;
    va_list args;
    va_start(args, format);
    lx::FormatLogLine(line, log->module.c_str(), level, format, args);
    va_end(args);
    const long written = lx::LogWriter::Write(log->file.get(), line, level <= kFlushedLevel);
    return written < 0 ? -1 : static_cast<int>(written);
}

int LxccSetDbgLogLevel(void* handle, int level) {
    DebugLog* log = FromHandle(handle);
    if (!log || !ValidLevel(level)) return -1;
    log->level.store(level, std::memory_order_relaxed);
    return 0;
}

void LxccFlushDbgLog(void*) { lx::LogWriter::Flush(); }

void LxccReleaseDbgLog(void* handle) {
    DebugLog* log = FromHandle(handle);
    if (!log) return;
    lx::LogWriter::Flush();
    delete log;
    lx::LogWriter::Release();
}

void LxccSetDbgLogRotationForTesting(void* handle, long maxBytes, int keptFiles) {
    if (DebugLog* log = FromHandle(handle)) log->file->SetRotation(maxBytes, keptFiles);
}

void LxccFlushDbgLogForTesting(void) { lx::LogWriter::Flush(); }
