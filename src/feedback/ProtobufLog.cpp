#include "ProtobufLog.h"

#include <google/protobuf/stubs/logging.h>

#include <atomic>
#include <mutex>
#include <string>

#include "LxLogging.h"

namespace lum {
namespace obrix {
namespace {

using google::protobuf::LogHandler;
using google::protobuf::LogLevel;

// How many PluginCodeScopes this thread is in. Trivially destructible, so
// the thread-local needs no destructor that would outlive the library.
thread_local int t_pluginDepth = 0;

std::mutex g_handlerMutex;
bool g_installed = false;  // guarded by g_handlerMutex
// The handler found at install (null: protobuf's silent one). Atomic: the
// handler reads it on whichever thread logs.
std::atomic<LogHandler*> g_previous{nullptr};

int logLevelOf(LogLevel level) {
    switch (level) {
    case google::protobuf::LOGLEVEL_INFO:
        return LX_LOG_INFO;
    case google::protobuf::LOGLEVEL_WARNING:
        return LX_LOG_WARNING;
    default:
        return LX_LOG_ERROR;
    }
}

void pluginLogHandler(LogLevel level, const char* file, int line, const std::string& message) {
    if (t_pluginDepth > 0) {
        LXLOG(logLevelOf(level), "protobuf", "%s:%d %s", file != nullptr ? file : "?", line,
              message.c_str());
        return;
    }
    if (LogHandler* previous = g_previous.load()) previous(level, file, line, message);
}

// Unloading the library without a finalize (or after a failed start-up)
// must not leave protobuf pointing at unmapped code either.
struct RemoveAtUnload {
    ~RemoveAtUnload() { removeProtobufLogHandler(); }
} g_removeAtUnload;

}  // namespace

void installProtobufLogHandler() {
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    if (g_installed) return;
    g_previous.store(google::protobuf::SetLogHandler(&pluginLogHandler));
    g_installed = true;
}

void removeProtobufLogHandler() {
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    if (!g_installed) return;
    LogHandler* current = google::protobuf::SetLogHandler(g_previous.load());
    // A handler set after the plug-in's is the one its owner wants now.
    if (current != &pluginLogHandler) google::protobuf::SetLogHandler(current);
    g_installed = false;
}

PluginCodeScope::PluginCodeScope() { ++t_pluginDepth; }

PluginCodeScope::~PluginCodeScope() { --t_pluginDepth; }

HostCodeScope::HostCodeScope() : savedDepth_(t_pluginDepth) { t_pluginDepth = 0; }

HostCodeScope::~HostCodeScope() { t_pluginDepth = savedDepth_; }

}  // namespace obrix
}  // namespace lum
