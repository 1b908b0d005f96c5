// The feedback engine library: where it lives, how it is found and loaded,
// its function table, and the bridge that takes its log lines.
#ifndef LX_FEEDBACK_FEEDBACK_WRAPPER_H
#define LX_FEEDBACK_FEEDBACK_WRAPPER_H

#include <string>

#include "lxfbeng.h"

namespace lum {
namespace obrix {

// Absolute product paths; every use resolves them with LxProductPath().
extern const char* LXCC_LXFBE_PATH;      // engine directory
extern const char* LXCC_LXFBE_WORK_DIR;  // engine working directory, handed to LX_FB_allocCtx
extern const char* GUID_FILE;            // the machine's GUID

// The file `name` in the engine working directory, resolved.
std::string engineWorkFile(const char* name);

// The engine's function table. Built once by loadFBELibrary on the host's
// thread before any service thread exists and deleted by finalize after
// they are joined, so it is read without a lock in between.
class LxfbeWrapper {
public:
    // Opens `path` through the signature-checked loader with the service's
    // protect_obrix_self and load_signature and resolves all fifteen
    // symbols. Throws a std::string with the reason and leaves nothing open.
    LxfbeWrapper(const char* path, int mode);
    ~LxfbeWrapper();
    LxfbeWrapper(const LxfbeWrapper&) = delete;
    LxfbeWrapper& operator=(const LxfbeWrapper&) = delete;

    // True while the library is open; logs an error line otherwise.
    bool isInited();
    // Closes the library; afterwards every call through the table is skipped.
    void finalize();

    void* handle;
    LX_FB_initLog_t LX_FB_initLog;
    LX_FB_initEng_t LX_FB_initEng;
    LX_FB_uninitEng_t LX_FB_uninitEng;
    LX_FB_allocCtx_t LX_FB_allocCtx;
    LX_FB_setCtxOpt_t LX_FB_setCtxOpt;
    LX_FB_freeCtx_t LX_FB_freeCtx;
    LX_FB_startService_t LX_FB_startService;
    LX_FB_stopService_t LX_FB_stopService;
    LX_FB_createHandle_t LX_FB_createHandle;
    LX_FB_setHandleProp_t LX_FB_setHandleProp;
    LX_FB_destroyHandle_t LX_FB_destroyHandle;
    LX_FB_addFbData_t LX_FB_addFbData;
    LX_FB_sendFbData_t LX_FB_sendFbData;
    LX_FB_genGuid_t LX_FB_genGuid;
    LX_FB_getEngineVersion_t LX_FB_getEngineVersion;

private:
    void open(const char* path, int mode);
    void close();
};

// The loaded engine, or null. Owned here; see LxfbeWrapper for its lock-free use.
extern LxfbeWrapper* g_fbe;

// Status of a call skipped because the library is not open.
constexpr int kEngineCallSkipped = -1;

// Calls the engine function `member` when the wrapper is open; a skipped
// call answers kEngineCallSkipped. Callers test g_fbe for null first.
template <typename Function, typename... Args>
int callEngine(Function LxfbeWrapper::*member, Args... args) {
    LxfbeWrapper* fbe = g_fbe;
    if (fbe == nullptr || !fbe->isInited()) return kEngineCallSkipped;
    return (fbe->*member)(args...);
}

// Finds the engine file: the plain name, else the highest numbered one.
// 0 plain name found, 1 numbered name found, 2 none (then `path` names
// number 0); `path` always holds the last name tried.
int getLxfbePath(std::string& path);

// Loads the engine once; true when g_fbe is set.
bool loadFBELibrary();

// The log bridge handed to LX_FB_initLog.
int Lxfde_obrix_write_log_func(LX_FB_LOG_LEVEL level, const char* function, const char* file,
                               unsigned int line, const char* module, LX_FB_ERRORCODE error,
                               const char* message, unsigned int extra);
bool Lxfde_obrix_log_check(LX_FB_LOG_LEVEL level);

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_FEEDBACK_WRAPPER_H
