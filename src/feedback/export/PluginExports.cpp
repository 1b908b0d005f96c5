// The six C exports of the plug-in. Each is a thin call into the core, run
// through callAtBoundary so that nothing thrown inside reaches the host.
#include <cstdlib>

#include "Boundary.h"
#include "CommandTable.h"
#include "Lifecycle.h"
#include "LxPlugin.h"
#include "Notify.h"

using namespace lum::obrix;

extern "C" {

int LxPluginGetId(void) { return kPluginId; }

int LxPluginGetHandlers(LxPluginHandlerEntry** table, int* count, LxPluginHandler* defaultHandler) {
    return callAtBoundary("LxPluginGetHandlers",
                          [&] { return getHandlers(table, count, defaultHandler); });
}

int LxPluginInitialize(void) {
    const int result = callAtBoundary("LxPluginInitialize", [] { return pluginInitialize(); });
    if (result != LXP_OK) flushLogAfterFailure();
    return result;
}

void LxPluginFinalize(void) {
    if (callAtBoundary("LxPluginFinalize", [] { pluginFinalize(); }) != LXP_OK)
        flushLogAfterFailure();
}

int LxPluginFree(void* buffer) {
    std::free(buffer);
    return LXP_OK;
}

void LxPluginSetNotificationCallback(LxPluginNotifyFunc callback) {
    setNotificationCallback(callback);
}

}  // extern "C"
