// The engine's log goes through the functions handed to LX_FB_initLog.
#pragma once

#include "lxfbeng.h"

namespace lxfb {

enum LogLevel : int {
    kLogFatal = 0,
    kLogError = 1,
    kLogWarning = 2,
    kLogInfo = 3,
    kLogDebug = 4,
};

void setLogSink(LX_FB_LOG_FUNC write, LX_FB_LOG_CHECK_FUNC check);

// printf-style; the text is cut at 1023 bytes. Never pass secrets.
void logLine(int level, const char* function, const char* file, unsigned line, const char* module,
             int error, const char* format, ...) __attribute__((format(printf, 7, 8)));

}  // namespace lxfb

#define LXFB_LOG(level, error, ...) \
    ::lxfb::logLine((level), __func__, __FILE__, __LINE__, LXFB_LOG_MODULE, (error), __VA_ARGS__)
