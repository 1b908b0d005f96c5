#include "LxGeneral.h"

#include "LxLogging.h"
#include "LxPlugin.h"
#include "LxUtil.h"
#include "ObrixCommonMsg.pb.h"

namespace lum {
namespace obrix {

int SetDebugLevel(int cmd, const void* in, int inLen, void** /*out*/, int* /*outLen*/) {
    static const char kName[] = "SetDebugLevel";
    // A negative length counts as no input: the parser cannot take it.
    if (in == nullptr || inLen <= 0) {
        LXLOG(LX_LOG_ERROR, kName, "cmd is %d, in is %p, inLen is %d", cmd, in, inLen);
        return LXP_BAD_PARAMETER;
    }
    // The host may leave out the required `plugins`, which nobody reads; the
    // level is taken from whatever parsed.
    DebugOption option;
    option.ParsePartialFromArray(in, inLen);
    const int level = option.debug_level();
    if (static_cast<unsigned>(level) >= 8u) {
        LXLOG(LX_LOG_ERROR, kName, "invalid level %d", level);
        return LXP_BAD_PARAMETER;
    }
    LxccSetDbgLogLevel(g_debugLogContext, level);
    LxSetUtilDebugLevel(level);
    return LXP_OK;
}

void LxPluginNullNotify(int /*code*/, const void* /*data*/, int /*dataLen*/) {}

}  // namespace obrix
}  // namespace lum
