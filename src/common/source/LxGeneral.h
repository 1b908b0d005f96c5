// Pieces every plug-in of the service carries: the set-debug-level command
// and the notifier used until the host sets its own.
#ifndef LX_GENERAL_H
#define LX_GENERAL_H

namespace lum {
namespace obrix {

// Command 0x102. Input: a DebugOption; its debug_level (0 when absent) must
// be 0..7 and becomes the level of the plug-in's log and of the utility
// library. 0, or 20002 for a missing input or a level outside 0..7. No output.
int SetDebugLevel(int cmd, const void* in, int inLen, void** out, int* outLen);

// Notification callback that drops every notification.
void LxPluginNullNotify(int code, const void* data, int dataLen);

}  // namespace obrix
}  // namespace lum

#endif  // LX_GENERAL_H
