// The layout of one debug log line, shared by libLxLog and the utility
// library's own stderr output:
//
//   2026-12-22T15:39:02.123Z [12345:12346] INFO LxFeedBack: message text
//
// UTC time with milliseconds, [process id:thread id], the level's name
// (EMERG ALERT CRIT ERROR WARN NOTICE INFO DEBUG for 0..7), the module name,
// then the formatted message and one newline.
#ifndef LX_LOG_LINE_H
#define LX_LOG_LINE_H

#include <stdarg.h>
#include <stddef.h>

#include <string>

namespace lx {

// A longer message is cut and ends with kTruncatedMark; the whole line stays
// within this size so one write(2) carries it.
constexpr size_t kMaxLogLineBytes = 64 * 1024;
constexpr const char kTruncatedMark[] = "...";

// The name written for a syslog level 0..7; "?" for any other number.
const char* LogLevelName(int level);

// Replaces `line` with a complete line, newline included.
void FormatLogLine(std::string& line, const char* module, int level, const char* format,
                   va_list args) __attribute__((format(printf, 4, 0)));

}  // namespace lx

#endif  // LX_LOG_LINE_H
