// Writing to the plug-in's debug log.
//
// Every line names the function that writes it: LXLOG(3, "LxPluginInitialize",
// "config file is missing") writes "LxPluginInitialize config file is
// missing". The name is an argument, not __func__, because several log lines
// carry a name other than the C++ function's own. Arguments are evaluated
// only when the log takes lines of that level.
#ifndef LX_LOGGING_H
#define LX_LOGGING_H

#include <atomic>

#include "LxLog.h"

// Log handle of the plug-in; null before initialize and after finalize (the
// log library accepts a null handle). Written only by initialize/finalize.
extern void* g_debugLogContext;

// Levels as the log library takes them (the syslog severities).
enum LxLogLevel {
    LX_LOG_ERROR = 3,
    LX_LOG_WARNING = 4,
    LX_LOG_NOTICE = 5,
    LX_LOG_INFO = 6,
    LX_LOG_DEBUG = 7
};

// Set once the process exits without a finalize: from then on nothing is
// logged, since the exiting thread's thread-local buffers of the log are
// gone. Defined in LogContext.cpp.
extern std::atomic<bool> g_logSilenced;

#define LXLOG(level, name, fmt, ...)                                                       \
    do {                                                                                   \
        if (!g_logSilenced.load(std::memory_order_relaxed) &&                              \
            LxccIsEnableLog(g_debugLogContext, (level)))                                   \
            LxccWriteDbgLog(g_debugLogContext, (level), "%s " fmt, (name), ##__VA_ARGS__); \
    } while (0)

#endif  // LX_LOGGING_H
