#include "CommandTable.h"

#include "Boundary.h"
#include "FeedbackCommands.h"
#include "LxGeneral.h"

namespace lum {
namespace obrix {

namespace {
// Names for the log line of a handler that threw.
constexpr char kSetDebugLevel[] = "SetDebugLevel";
constexpr char kSetFbeServer[] = "setFbeServer";
constexpr char kGetFbeServer[] = "getFbeServer";
constexpr char kSetFbeProxy[] = "setFbeProxy";
constexpr char kGetFbeProxy[] = "getFbeProxy";
constexpr char kSendFeedBack[] = "sendFeedBack";
constexpr char kEnableFB[] = "enableFB";
constexpr char kDisableFB[] = "disableFB";
constexpr char kRefreshKeychain[] = "refreshKeychain";
constexpr char kClearProxyCache[] = "clearProxyCache";
constexpr char kGetGUID[] = "getGUID";
}  // namespace

// Every handler is reached through boundaryHandler, so no exception leaves
// a command. "get guid" stands last, after 0x20096 and 0x20097: the host
// knows the table in this order.
const LxPluginHandlerEntry handlerArr[kHandlerCount] = {
    {0x00000102, "set debug level", &boundaryHandler<&SetDebugLevel, kSetDebugLevel>},
    {0x00020000, "set FBE server info", &boundaryHandler<&setFbeServer, kSetFbeServer>},
    {0x00020001, "get FBE server info", &boundaryHandler<&getFbeServer, kGetFbeServer>},
    {0x00020002, "set FBE proxy info", &boundaryHandler<&setFbeProxy, kSetFbeProxy>},
    {0x00020003, "get FBE proxy info", &boundaryHandler<&getFbeProxy, kGetFbeProxy>},
    {0x00020004, "send feedback", &boundaryHandler<&sendFeedBack, kSendFeedBack>},
    {0x00020005, "send feedback", &boundaryHandler<&enableFB, kEnableFB>},
    {0x00020006, "send feedback", &boundaryHandler<&disableFB, kDisableFB>},
    {0x00020096, "refresh keychain", &boundaryHandler<&refreshKeychain, kRefreshKeychain>},
    {0x00020097, "clear proxy cache", &boundaryHandler<&clearProxyCache, kClearProxyCache>},
    {0x00020007, "get guid", &boundaryHandler<&getGUID, kGetGUID>},
};

int nullHandler(int, const void*, int, void**, int*) { return LXP_OK; }

int getHandlers(LxPluginHandlerEntry** table, int* count, LxPluginHandler* defaultHandler) {
    if (table == nullptr || count == nullptr || defaultHandler == nullptr) return LXP_BAD_PARAMETER;
    // The host's type is not const; it only reads the entries.
    *table = const_cast<LxPluginHandlerEntry*>(handlerArr);
    *count = kHandlerCount;
    *defaultHandler = &nullHandler;
    return LXP_OK;
}

}  // namespace obrix
}  // namespace lum
