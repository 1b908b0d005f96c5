// Notifications to the host.
#ifndef LX_FEEDBACK_NOTIFY_H
#define LX_FEEDBACK_NOTIFY_H

#include <atomic>

#include "LxPlugin.h"

namespace lum {
namespace obrix {

// The host's notification callback, never null (LxPluginNullNotify until the
// host sets one). Atomic: any thread that raises an event reads it.
extern std::atomic<LxPluginNotifyFunc> g_notify;

// Stores `callback`, or LxPluginNullNotify for null.
void setNotificationCallback(LxPluginNotifyFunc callback);

// Calls the host's callback on this thread with `code` (LXP_NOTIFY_*) and a
// serialized, empty NullObject.
void notifyHost(int code);

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_NOTIFY_H
