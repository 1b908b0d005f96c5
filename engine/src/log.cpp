/*
 * Passes formatted engine messages to the installed writer, after its filter has agreed to the
 * level.
 */
#include "log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace lxfb {
namespace {

// Written by LX_FB_initLog, read by every engine thread; atomics so a late
// initLog never tears a pointer.
std::atomic<LX_FB_LOG_FUNC> g_write{nullptr};
std::atomic<LX_FB_LOG_CHECK_FUNC> g_check{nullptr};

const char* baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

void setLogSink(LX_FB_LOG_FUNC write, LX_FB_LOG_CHECK_FUNC check) {
    // Stored before the writer, because logLine() loads them in the opposite order: a thread that
    // sees the new writer also sees this filter or a later one.
    g_check.store(check);
    g_write.store(write);
}

void logLine(int level, const char* function, const char* file, unsigned line, const char* module,
             int error, const char* format, ...) {
    LX_FB_LOG_FUNC write = g_write.load();
    if (!write) return;
    LX_FB_LOG_CHECK_FUNC check = g_check.load();
    // Without a filter, every level is written.
    if (check && !check(level)) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    write(level, function, baseName(file), line, module, error, text, 0);
}

}  // namespace lxfb
