/* The plug-in ABI between the Obrix service (the host) and a plug-in.
 *
 * Conventions:
 * - The host talks to a plug-in only through the six exports below and the
 *   command handlers of its table. Nothing throws across this boundary.
 * - Every handler: int handler(cmd, in, inLen, out, outLen). `in`/`inLen` is
 *   a serialized protobuf-lite message; a handler with output first refuses a
 *   null out/outLen (LXP_BAD_PARAMETER), then writes the serialized size to
 *   *outLen and a malloc'd buffer (null for size 0) to *out. The host frees
 *   every *out with LxPluginFree.
 * - Results are the LXP_* codes; handlers that apply a setting to the engine
 *   pass the engine's status through unchanged.
 * - Notifications carry a serialized, empty NullObject (dataLen 0).
 */
#ifndef LX_PLUGIN_H
#define LX_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    LXP_OK = 0,
    LXP_NO_GUID = 20000,         /* nothing to return */
    LXP_FAILED = 20001,          /* operation failed, engine not loaded, serialization failed */
    LXP_BAD_PARAMETER = 20002,   /* null pointer, empty input, refused value */
    LXP_NO_MEMORY = 20006,       /* output not allocated; unusable input */
    LXP_MISSING_REQUIRED = 20010 /* input lacks required fields */
};

enum {
    LXP_NOTIFY_FEEDBACK_FAILING = 1212,
    LXP_NOTIFY_FEEDBACK_WORKING = 1213,
    LXP_NOTIFY_PROXY_CHANGED = 1236
};

typedef int (*LxPluginHandler)(int cmd, const void* in, int inLen, void** out, int* outLen);
typedef void (*LxPluginNotifyFunc)(int code, const void* data, int dataLen);

/* One command table entry: 48 bytes, as the host reads them. */
typedef struct LxPluginHandlerEntry {
    uint32_t id;
    char name[36]; /* NUL-terminated ASCII, rest zero */
    LxPluginHandler handler;
} LxPluginHandlerEntry;

#ifdef __cplusplus
static_assert(sizeof(LxPluginHandlerEntry) == 48, "command table entry layout");
static_assert(__builtin_offsetof(LxPluginHandlerEntry, name) == 4, "command table entry layout");
static_assert(__builtin_offsetof(LxPluginHandlerEntry, handler) == 40,
              "command table entry layout");
#endif

typedef int (*LxPluginGetId_t)(void);
typedef int (*LxPluginGetHandlers_t)(LxPluginHandlerEntry** table, int* count,
                                     LxPluginHandler* defaultHandler);
typedef int (*LxPluginInitialize_t)(void);
typedef void (*LxPluginFinalize_t)(void);
typedef int (*LxPluginFree_t)(void* buffer);
typedef void (*LxPluginSetNotificationCallback_t)(LxPluginNotifyFunc callback);

#define LXP_EXPORT __attribute__((visibility("default")))

LXP_EXPORT int LxPluginGetId(void);
LXP_EXPORT int LxPluginGetHandlers(LxPluginHandlerEntry** table, int* count,
                                   LxPluginHandler* defaultHandler);
LXP_EXPORT int LxPluginInitialize(void);
LXP_EXPORT void LxPluginFinalize(void);
LXP_EXPORT int LxPluginFree(void* buffer);
LXP_EXPORT void LxPluginSetNotificationCallback(LxPluginNotifyFunc callback);

#ifdef __cplusplus
}
#endif

#endif /* LX_PLUGIN_H */
