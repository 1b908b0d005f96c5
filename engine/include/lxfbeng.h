/* Feedback engine interface (liblxfbeng).
 *
 * Conventions: every function returns 0 for success and a negative code for
 * failure (see engine/ERRORS.md); every option, property and data value is
 * copied during the call, so the caller may reuse its buffers at once.
 * Functions may be called from many threads on different record handles.
 * The plug-in resolves these symbols by name at run time; the typedefs below
 * are the types of its function table.
 */
#ifndef LXFBENG_H
#define LXFBENG_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LXFB_EXPORT __attribute__((visibility("default")))

/* Log bridge: the engine's log goes through these, given to LX_FB_initLog. */
typedef int LX_FB_LOG_LEVEL; /* 0 most severe .. 4 debug */
typedef int LX_FB_ERRORCODE;
typedef int (*LX_FB_LOG_FUNC)(LX_FB_LOG_LEVEL level, const char* function, const char* file,
                              unsigned int line, const char* module, LX_FB_ERRORCODE error,
                              const char* message, unsigned int extra);
typedef bool (*LX_FB_LOG_CHECK_FUNC)(LX_FB_LOG_LEVEL level);

/* Context options (LX_FB_setCtxOpt). */
enum {
    LX_FB_CTX_OPT_FBS_INFO = 0,            /* LX_FB_FBS_INFO, 260 bytes */
    LX_FB_CTX_OPT_CLIENT_CERT = 1,         /* PEM: certificate and private key */
    LX_FB_CTX_OPT_GUID = 2,                /* GUID text, no terminator */
    LX_FB_CTX_OPT_PROXY_INFO = 3,          /* LX_FB_PROXY_INFO, 364 bytes */
    LX_FB_CTX_OPT_BATCH_TIME_INTERVAL = 7, /* int32 seconds */
    LX_FB_CTX_OPT_BATCH_ENTRY_NUM = 8,     /* int32 records */
    LX_FB_CTX_OPT_BATCH_POOL_SIZE = 9      /* int32 bytes */
};

/* Record handle properties (LX_FB_setHandleProp). */
enum {
    LX_FB_HANDLE_PROP_SCHEMA_ID = 0,
    LX_FB_HANDLE_PROP_PROD_ID = 1,
    LX_FB_HANDLE_PROP_PROD_VER = 2,
    LX_FB_HANDLE_PROP_PROD_LANG_CODE = 3,
    LX_FB_HANDLE_PROP_PROD_PLATFORM = 4,
    LX_FB_HANDLE_PROP_OS_NAME = 5,
    LX_FB_HANDLE_PROP_OS_VER = 6,
    LX_FB_HANDLE_PROP_MODULE_ID = 7,
    LX_FB_HANDLE_PROP_MODULE_VER = 8,
    LX_FB_HANDLE_PROP_COUNT = 9
};

/* Data kinds (LX_FB_addFbData). */
enum {
    LX_FB_DATA_BLOB_DONE = 1, /* bytes in memory */
    LX_FB_DATA_FPATH = 4      /* NUL-terminated path of a file to send */
};

/* Proxy types in LX_FB_PROXY_INFO.type. */
enum {
    LX_FB_PROXY_NONE = 0,
    LX_FB_PROXY_HTTP = 1, /* HTTP proxy; CONNECT for HTTPS */
    LX_FB_PROXY_SOCKS4 = 2,
    LX_FB_PROXY_SOCKS5 = 3
};

/* Both blocks are passed by value, native byte order, zeroed before filling. */
typedef struct LX_FB_FBS_INFO {
    char host[257]; /* NUL-terminated, at most 256 characters */
    char pad;
    uint16_t port;
} LX_FB_FBS_INFO;

typedef struct LX_FB_PROXY_INFO {
    int32_t type;
    char host[257];
    char pad1;
    uint16_t port;
    char user[33];
    char password[65];
    char pad2[2];
} LX_FB_PROXY_INFO;

#ifdef __cplusplus
static_assert(sizeof(LX_FB_FBS_INFO) == 260, "LX_FB_FBS_INFO layout");
static_assert(__builtin_offsetof(LX_FB_FBS_INFO, port) == 258, "LX_FB_FBS_INFO layout");
static_assert(sizeof(LX_FB_PROXY_INFO) == 364, "LX_FB_PROXY_INFO layout");
static_assert(__builtin_offsetof(LX_FB_PROXY_INFO, host) == 4, "LX_FB_PROXY_INFO layout");
static_assert(__builtin_offsetof(LX_FB_PROXY_INFO, port) == 262, "LX_FB_PROXY_INFO layout");
static_assert(__builtin_offsetof(LX_FB_PROXY_INFO, user) == 264, "LX_FB_PROXY_INFO layout");
static_assert(__builtin_offsetof(LX_FB_PROXY_INFO, password) == 297, "LX_FB_PROXY_INFO layout");
#endif

/* The fifteen functions, in the order of the plug-in's function table. */
typedef int (*LX_FB_initLog_t)(int flag, LX_FB_LOG_FUNC logFunc, LX_FB_LOG_CHECK_FUNC checkFunc);
typedef int (*LX_FB_initEng_t)(int a, int b);
typedef int (*LX_FB_uninitEng_t)(void);
typedef int (*LX_FB_allocCtx_t)(const char* workDir, void** ctx);
typedef int (*LX_FB_setCtxOpt_t)(void* ctx, int option, const void* value, int length);
typedef int (*LX_FB_freeCtx_t)(void** ctx);
typedef int (*LX_FB_startService_t)(void* ctx);
typedef int (*LX_FB_stopService_t)(void* ctx);
typedef int (*LX_FB_createHandle_t)(void* ctx, uint64_t* handle);
typedef int (*LX_FB_setHandleProp_t)(uint64_t handle, int property, const char* text, int length);
typedef int (*LX_FB_destroyHandle_t)(uint64_t* handle);
typedef int (*LX_FB_addFbData_t)(uint64_t handle, int kind, const void* data, int length);
typedef int (*LX_FB_sendFbData_t)(uint64_t handle, int flag);
typedef int (*LX_FB_genGuid_t)(char* buffer, unsigned int* length);
typedef int (*LX_FB_getEngineVersion_t)(int* major, int* minor, int* patch, int reserved1,
                                        int reserved2);

LXFB_EXPORT int LX_FB_initLog(int flag, LX_FB_LOG_FUNC logFunc, LX_FB_LOG_CHECK_FUNC checkFunc);
LXFB_EXPORT int LX_FB_initEng(int a, int b);
LXFB_EXPORT int LX_FB_uninitEng(void);
LXFB_EXPORT int LX_FB_allocCtx(const char* workDir, void** ctx);
LXFB_EXPORT int LX_FB_setCtxOpt(void* ctx, int option, const void* value, int length);
LXFB_EXPORT int LX_FB_freeCtx(void** ctx);
LXFB_EXPORT int LX_FB_startService(void* ctx);
LXFB_EXPORT int LX_FB_stopService(void* ctx);
LXFB_EXPORT int LX_FB_createHandle(void* ctx, uint64_t* handle);
LXFB_EXPORT int LX_FB_setHandleProp(uint64_t handle, int property, const char* text, int length);
LXFB_EXPORT int LX_FB_destroyHandle(uint64_t* handle);
LXFB_EXPORT int LX_FB_addFbData(uint64_t handle, int kind, const void* data, int length);
LXFB_EXPORT int LX_FB_sendFbData(uint64_t handle, int flag);
LXFB_EXPORT int LX_FB_genGuid(char* buffer, unsigned int* length);
LXFB_EXPORT int LX_FB_getEngineVersion(int* major, int* minor, int* patch, int reserved1,
                                       int reserved2);

#ifdef __cplusplus
}
#endif

#endif /* LXFBENG_H */
