#include "HandlerOutput.h"

#include <climits>
#include <cstdlib>
#include <exception>

#include "LxLogging.h"
#include "LxPlugin.h"

namespace lum {
namespace obrix {

namespace {
const char kName[] = "writeHandlerOutput";
}

int writeHandlerOutput(const google::protobuf::MessageLite& message, void** out,
                       int* outLen) noexcept {
    if (out == nullptr || outLen == nullptr) return LXP_BAD_PARAMETER;
    try {
        const size_t size = message.ByteSizeLong();
        if (size > static_cast<size_t>(INT_MAX)) {
            LXLOG(LX_LOG_ERROR, kName, "%s too large: %zu bytes", message.GetTypeName().c_str(),
                  size);
            return LXP_FAILED;
        }
        *outLen = static_cast<int>(size);
        if (size == 0) {
            *out = nullptr;
            return LXP_OK;
        }
        *out = std::malloc(size);
        if (*out == nullptr) return LXP_NO_MEMORY;
        // This protobuf build throws when asked to serialize a message that
        // lacks required fields; such a message is a failed serialization.
        if (!message.IsInitialized() || !message.SerializeToArray(*out, static_cast<int>(size))) {
            LXLOG(LX_LOG_ERROR, kName, "cannot serialize %s", message.GetTypeName().c_str());
            return LXP_FAILED;
        }
        return LXP_OK;
    } catch (const std::exception& error) {
        LXLOG(LX_LOG_ERROR, kName, "failed: %s", error.what());
    } catch (...) {
        LXLOG(LX_LOG_ERROR, kName, "failed: unknown exception");
    }
    return LXP_FAILED;
}

}  // namespace obrix
}  // namespace lum
