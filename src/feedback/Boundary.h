// The C boundary: nothing thrown inside the plug-in reaches the host. The
// lock classes throw std::string, protobuf and the standard library throw
// std::exception; each becomes a level-3 log line and LXP_FAILED. What
// protobuf logs meanwhile on this thread is the plug-in's.
#ifndef LX_FEEDBACK_BOUNDARY_H
#define LX_FEEDBACK_BOUNDARY_H

#include <exception>
#include <string>
#include <type_traits>

#include "LxLogging.h"
#include "LxPlugin.h"
#include "ProtobufLog.h"

namespace lum {
namespace obrix {

// Runs `body` (returning void or int) for the export or handler `name`.
// Answers body's result, or LXP_FAILED when it threw (0 for void bodies
// that returned).
template <typename Body>
int callAtBoundary(const char* name, Body&& body) noexcept {
    try {
        PluginCodeScope pluginCode;
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            return LXP_OK;
        } else {
            return body();
        }
    } catch (const std::string& reason) {
        LXLOG(LX_LOG_ERROR, name, "failed: %s", reason.c_str());
    } catch (const std::exception& error) {
        LXLOG(LX_LOG_ERROR, name, "failed: %s", error.what());
    } catch (...) {
        LXLOG(LX_LOG_ERROR, name, "failed: unknown exception");
    }
    return LXP_FAILED;
}

// A command handler that can be put in the command table: `Handler` run
// through callAtBoundary under the name `Name`.
template <LxPluginHandler Handler, const char* Name>
int boundaryHandler(int cmd, const void* in, int inLen, void** out, int* outLen) noexcept {
    return callAtBoundary(Name, [&] { return Handler(cmd, in, inLen, out, outLen); });
}

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_BOUNDARY_H
