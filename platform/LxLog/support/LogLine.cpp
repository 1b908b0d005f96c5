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

// snprintf's cut of the header used to be at this size; kept so that long
// module names come out the same.
constexpr size_t kMaxHeaderBytes = 159;

// The parts of the header that change at most once a second, or never for
// a thread, formatted once per thread instead of once per line.
struct HeaderParts {
    time_t second = -1;
    char stamp[40];  // "2026-12-22T15:39:02."
    size_t stampLength = 0;
    pid_t processId = 0;
    pid_t threadId = 0;
    char ids[48];  // "Z [12345:12346] "
    size_t idsLength = 0;
};
thread_local HeaderParts t_header;

void AppendHeader(std::string& line, const char* module, int level) {
    HeaderParts& parts = t_header;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != parts.second) {
        struct tm utc;
        gmtime_r(&now.tv_sec, &utc);
        const int n = snprintf(parts.stamp, sizeof parts.stamp, "%04d-%02d-%02dT%02d:%02d:%02d.",
                               utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                               utc.tm_min, utc.tm_sec);
        parts.stampLength = n > 0 ? static_cast<size_t>(n) : 0;
        parts.second = now.tv_sec;
    }
    const pid_t processId = ProcessId();
    const pid_t threadId = ThreadId();
    if (processId != parts.processId || threadId != parts.threadId) {
        const int n = snprintf(parts.ids, sizeof parts.ids, "Z [%ld:%ld] ",
                               static_cast<long>(processId), static_cast<long>(threadId));
        parts.idsLength = n > 0 ? static_cast<size_t>(n) : 0;
        parts.processId = processId;
        parts.threadId = threadId;
    }
    const size_t start = line.size();
    line.append(parts.stamp, parts.stampLength);
    const long millis = now.tv_nsec / 1000000;
    const char digits[3] = {static_cast<char>('0' + millis / 100),
                            static_cast<char>('0' + millis / 10 % 10),
                            static_cast<char>('0' + millis % 10)};
    line.append(digits, 3);
    line.append(parts.ids, parts.idsLength);
    line.append(LogLevelName(level));
    line.push_back(' ');
    line.append(module ? module : "");
    line.append(": ");
    if (line.size() - start > kMaxHeaderBytes) line.resize(start + kMaxHeaderBytes);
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
