#include "FeedbackWrapper.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <new>

#include "DlHandle.h"
#include "LxLogging.h"
#include "LxSignatrue.h"
#include "LxUtil.h"
#include "PluginState.h"

namespace lum {
namespace obrix {

const char* LXCC_LXFBE_PATH = "/Library/Application Support/Lumorandix/common/lib/LXFBE";
const char* LXCC_LXFBE_WORK_DIR =
    "/Library/Application Support/Lumorandix/common/lib/LXFBE/workdir";
const char* GUID_FILE = "/Library/Application Support/Lumorandix/common/lib/LXFBE/guid";

LxfbeWrapper* g_fbe = nullptr;

std::string engineWorkFile(const char* name) {
    return LxProductPath(LXCC_LXFBE_WORK_DIR) + "/" + name;
}

namespace {

std::string dynamicLibraryError() {
    const char* text = dlerror();
    return text != nullptr ? text : "unknown error of dynamic library operation";
}

template <typename Function>
void resolve(void* library, const char* name, Function& slot) {
    dlerror();
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) throw dynamicLibraryError();
    slot = reinterpret_cast<Function>(symbol);
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

LxfbeWrapper::LxfbeWrapper(const char* path, int mode)
    : handle(nullptr),
      LX_FB_initLog(nullptr),
      LX_FB_initEng(nullptr),
      LX_FB_uninitEng(nullptr),
      LX_FB_allocCtx(nullptr),
      LX_FB_setCtxOpt(nullptr),
      LX_FB_freeCtx(nullptr),
      LX_FB_startService(nullptr),
      LX_FB_stopService(nullptr),
      LX_FB_createHandle(nullptr),
      LX_FB_setHandleProp(nullptr),
      LX_FB_destroyHandle(nullptr),
      LX_FB_addFbData(nullptr),
      LX_FB_sendFbData(nullptr),
      LX_FB_genGuid(nullptr),
      LX_FB_getEngineVersion(nullptr) {
    if (path == nullptr) throw std::string("bad parameter");
    open(path, mode);
    if (isInited()) LX_FB_initLog(1, Lxfde_obrix_write_log_func, Lxfde_obrix_log_check);
}

void LxfbeWrapper::open(const char* path, int mode) {
    // protect_obrix_self reads true when the service settings lack it, so
    // the signature check is on unless the service turned it off. A refused
    // signature leaves dlerror() empty, so clear what an earlier call left.
    dlerror();
    lx::DlHandle library(
        LxDlopen(path, mode, g_ObrixGenCfg.protect_obrix_self(), g_ObrixGenCfg.load_signature()));
    if (library.get() == nullptr) throw dynamicLibraryError();
    // Table order is the order of the engine interface.
    resolve(library.get(), "LX_FB_initLog", LX_FB_initLog);
    resolve(library.get(), "LX_FB_initEng", LX_FB_initEng);
    resolve(library.get(), "LX_FB_uninitEng", LX_FB_uninitEng);
    resolve(library.get(), "LX_FB_allocCtx", LX_FB_allocCtx);
    resolve(library.get(), "LX_FB_setCtxOpt", LX_FB_setCtxOpt);
    resolve(library.get(), "LX_FB_freeCtx", LX_FB_freeCtx);
    resolve(library.get(), "LX_FB_startService", LX_FB_startService);
    resolve(library.get(), "LX_FB_stopService", LX_FB_stopService);
    resolve(library.get(), "LX_FB_createHandle", LX_FB_createHandle);
    resolve(library.get(), "LX_FB_setHandleProp", LX_FB_setHandleProp);
    resolve(library.get(), "LX_FB_destroyHandle", LX_FB_destroyHandle);
    resolve(library.get(), "LX_FB_addFbData", LX_FB_addFbData);
    resolve(library.get(), "LX_FB_sendFbData", LX_FB_sendFbData);
    resolve(library.get(), "LX_FB_genGuid", LX_FB_genGuid);
    resolve(library.get(), "LX_FB_getEngineVersion", LX_FB_getEngineVersion);
    handle = library.release();
}

LxfbeWrapper::~LxfbeWrapper() { close(); }

void LxfbeWrapper::finalize() { close(); }

void LxfbeWrapper::close() {
    if (handle != nullptr) {
        dlclose(handle);
        handle = nullptr;
    }
}

bool LxfbeWrapper::isInited() {
    if (handle != nullptr) return true;
    LXLOG(LX_LOG_ERROR, "LxfbeWrapper::isInited", "LXUFE is not init yet!");
    return false;
}

int getLxfbePath(std::string& path) {
    const std::string dir = LxProductPath(LXCC_LXFBE_PATH);
    path = dir + "/liblxfbeng" LX_DYLIB_SUFFIX;
    if (exists(path)) return 0;
    for (int n = 9; n >= 0; --n) {
        char name[100] = {};
        snprintf(name, sizeof name, "/liblxfbeng%d" LX_DYLIB_SUFFIX, n);
        path = dir + name;
        if (exists(path)) return 1;
    }
    return 2;
}

bool loadFBELibrary() {
    if (g_fbe != nullptr) return true;
    LXLOG(LX_LOG_DEBUG, "loadFBELibrary", "Enter");

    std::string path;
    getLxfbePath(path);
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        LXLOG(LX_LOG_ERROR, "loadFBELibrary", "can not stat the fbe path :%s", path.c_str());
        return false;
    }
    const std::string workDir = LxProductPath(LXCC_LXFBE_WORK_DIR);
    if (stat(workDir.c_str(), &info) != 0) mkdir(workDir.c_str(), 0700);

    LxfbeWrapper* wrapper = nullptr;
    try {
        wrapper = new LxfbeWrapper(path.c_str(), RTLD_NOW);
    } catch (const std::string& reason) {
        LXLOG(LX_LOG_ERROR, "loadFBELibrary", "fail to load %s: %s", path.c_str(), reason.c_str());
        return false;
    }
    g_fbe = wrapper;

    int major = 0, minor = 0, patch = 0;
    callEngine(&LxfbeWrapper::LX_FB_getEngineVersion, &major, &minor, &patch, 0, 0);
    LXLOG(LX_LOG_DEBUG, "loadFBELibrary", "load LXFBE OK:%d.%d.%d", major, minor, patch);
    return true;
}

int Lxfde_obrix_write_log_func(LX_FB_LOG_LEVEL level, const char* function, const char* file,
                               unsigned int line, const char* module, LX_FB_ERRORCODE error,
                               const char* message, unsigned int /*extra*/) {
    if (function == nullptr || file == nullptr || module == nullptr || message == nullptr)
        return -1;
    // Engine levels 0..4 onto the syslog severities the log takes.
    static const int kPluginLevel[] = {LX_LOG_ERROR, LX_LOG_ERROR, LX_LOG_WARNING, LX_LOG_INFO,
                                       LX_LOG_DEBUG};
    if (level < 0 || level > 4) return 0;
    LXLOG(kPluginLevel[level],
          "LXFBE:", "file:%s, line:%d, module:%s,func:%s, error:%d, message:%s", file,
          static_cast<int>(line), module, function, error, message);
    return 0;
}

bool Lxfde_obrix_log_check(LX_FB_LOG_LEVEL /*level*/) { return true; }

}  // namespace obrix
}  // namespace lum
