#include "UtilDebug.h"

#include <stdarg.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "ExportedApi.h"
#include "LogLine.h"

namespace lx {

namespace {

std::atomic<int> g_utilDebugLevel{kDefaultUtilDebugLevel};

}  // namespace

void UtilLog(int level, const char* format, ...) {
    if (level < 0 || level > g_utilDebugLevel.load(std::memory_order_relaxed)) return;
    std::string line;
    va_list args;
    va_start(args, format);
    FormatLogLine(line, "LxUtil", level, format, args);
    va_end(args);
    // One write, like the log file, so lines of several threads stay whole.
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

}  // namespace lx

void LxSetUtilDebugLevel(int level) {
    if (level >= 0 && level <= 7) lx::g_utilDebugLevel.store(level, std::memory_order_relaxed);
}
