#include "LogLine.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace lx {

namespace {

// Process and thread ids, asked of the kernel once rather than per line. A
// forked child has a new process id, and its one thread a new thread id.
std::atomic<pid_t> g_processId{0};
thread_local pid_t t_threadId = 0;

void ForgetIdsInChild() {
    g_processId.store(0, std::memory_order_relaxed);
    t_threadId = 0;
}
const int g_forkHandlers = pthread_atfork(nullptr, nullptr, ForgetIdsInChild);

pid_t ProcessId() {
    pid_t id = g_processId.load(std::memory_order_relaxed);
    if (id == 0) {
        id = getpid();
        g_processId.store(id, std::memory_order_relaxed);
    }
    return id;
}

pid_t ThreadId() {
    (void)g_forkHandlers;
    if (t_threadId == 0) t_threadId = gettid();
    return t_threadId;
}

constexpr const char* kLevelNames[] = {"EMERG", "ALERT",  "CRIT", "ERROR",
                                       "WARN",  "NOTICE", "INFO", "DEBUG"};

void AppendHeader(std::string& line, const char* module, int level) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm utc;
    gmtime_r(&now.tv_sec, &utc);

    char header[160];
    int n = snprintf(header, sizeof header,
                     "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ [%ld:%ld] %s %s: ", utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                     now.tv_nsec / 1000000, static_cast<long>(ProcessId()),
                     static_cast<long>(ThreadId()), LogLevelName(level), module ? module : "");
    if (n < 0) return;
    line.append(header, static_cast<size_t>(n) < sizeof header ? n : sizeof header - 1);
}

// Room left for the message, keeping space for the newline.
size_t MessageRoom(const std::string& line) {
    return line.size() + 1 < kMaxLogLineBytes ? kMaxLogLineBytes - line.size() - 1 : 0;
}

}  // namespace

const char* LogLevelName(int level) {
    if (level < 0 || level > 7) return "?";
    return kLevelNames[level];
}

void FormatLogLine(std::string& line, const char* module, int level, const char* format,
                   va_list args) {
    line.clear();
    AppendHeader(line, module, level);
    if (!format) format = "";

    // Most messages are short: format on the stack, and only a long one a
    // second time straight into the line.
    char shortMessage[1024];
    va_list first;
    va_copy(first, args);
    const int wanted = vsnprintf(shortMessage, sizeof shortMessage, format, first);
    va_end(first);

    const size_t room = MessageRoom(line);
    const size_t start = line.size();
    size_t used = wanted > 0 ? static_cast<size_t>(wanted) : 0;
    if (used < sizeof shortMessage) {
        line.append(shortMessage, used < room ? used : room);
    } else {
        const size_t take = used < room ? used : room;
        line.resize(start + take + 1);  // vsnprintf writes a NUL, dropped below
        va_list second;
        va_copy(second, args);
        vsnprintf(&line[start], take + 1, format, second);
        va_end(second);
        line.resize(start + take);
    }
    if (used > room) {
        const size_t mark = sizeof kTruncatedMark - 1;
        if (room >= mark) line.replace(line.size() - mark, mark, kTruncatedMark);
    }
    // Callers sometimes end their format with a newline; one is enough.
    if (line.size() > start && line.back() == '\n') line.pop_back();
    line.push_back('\n');
}

}  // namespace lx
