#include "ProtobufLog.h"

#include <google/protobuf/stubs/logging.h>

#include <mutex>
#include <string>

#include "LxLogging.h"

namespace lum {
namespace obrix {
namespace {

int logLevelOf(google::protobuf::LogLevel level)
{
    switch (level) {
    case google::protobuf::LOGLEVEL_INFO:
        return LX_LOG_INFO;
    case google::protobuf::LOGLEVEL_WARNING:
        return LX_LOG_WARNING;
    default:
        return LX_LOG_ERROR;
    }
}

void writeToDebugLog(google::protobuf::LogLevel level, const char* file, int line,
                     const std::string& message)
{
    LXLOG(logLevelOf(level), "protobuf", "%s:%d %s", file != nullptr ? file : "?", line,
          message.c_str());
}

}  // namespace

void routeProtobufLog()
{
    static std::once_flag once;
    std::call_once(once, [] { google::protobuf::SetLogHandler(&writeToDebugLog); });
}

}  // namespace obrix
}  // namespace lum
