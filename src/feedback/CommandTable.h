// The command table the host reads through LxPluginGetHandlers.
#ifndef LX_FEEDBACK_COMMAND_TABLE_H
#define LX_FEEDBACK_COMMAND_TABLE_H

#include "LxPlugin.h"

namespace lum {
namespace obrix {

constexpr int kPluginId = 0x200;
constexpr int kHandlerCount = 11;

// The entries in the order the host expects. Read-only: the host reads it as
// bytes through LxPluginGetHandlers and nothing ever changes it.
extern const LxPluginHandlerEntry handlerArr[kHandlerCount];

// The host's default handler: does nothing, touches neither out nor outLen.
int nullHandler(int cmd, const void* in, int inLen, void** out, int* outLen);

// LxPluginGetHandlers: 20002 when any pointer is null (nothing written),
// else the table, its length and nullHandler, and 0.
int getHandlers(LxPluginHandlerEntry** table, int* count, LxPluginHandler* defaultHandler);

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_COMMAND_TABLE_H
