#include "plugin_library.h"

#include <dlfcn.h>

#include "install_layout.h"

namespace obrix_host {
namespace {

template <typename Function>
bool Resolve(void* handle, const char* name, Function& slot, std::string& reason) {
    dlerror();
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        const char* error = dlerror();
        reason = std::string("missing export ") + name +
                 (error != nullptr ? std::string(": ") + error : "");
        return false;
    }
    slot = reinterpret_cast<Function>(symbol);
    return true;
}

bool ResolveAll(void* handle, PluginExports& e, std::string& reason) {
    return Resolve(handle, "LxPluginGetId", e.get_id, reason) &&
           Resolve(handle, "LxPluginGetHandlers", e.get_handlers, reason) &&
           Resolve(handle, "LxPluginInitialize", e.initialize, reason) &&
           Resolve(handle, "LxPluginFinalize", e.finalize, reason) &&
           Resolve(handle, "LxPluginFree", e.free_buffer, reason) &&
           Resolve(handle, "LxPluginSetNotificationCallback", e.set_notification_callback, reason);
}

}  // namespace

std::unique_ptr<PluginLibrary> PluginLibrary::Load(const std::string& path, std::string& reason) {
    lx::DlHandle handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!handle) {
        const char* error = dlerror();
        reason = "cannot load " + path + ": " + (error != nullptr ? error : "unknown error");
        return nullptr;
    }
    PluginExports exports;
    if (!ResolveAll(handle.get(), exports, reason)) {
        reason = path + ": " + reason;
        return nullptr;
    }
    const int id = exports.get_id();
    if (id != kFeedbackPluginId) {
        reason = path + ": LxPluginGetId returned " + std::to_string(id) + ", expected " +
                 std::to_string(kFeedbackPluginId);
        return nullptr;
    }
    return std::unique_ptr<PluginLibrary>(new PluginLibrary(std::move(handle), exports));
}

std::string DefaultPluginPath() {
    const std::string dir = lx_tools::ExecutableDir();
    if (dir.empty()) return "libfeedback.so";
    const std::string installed = lx_tools::InstalledProductRoot();
    if (!installed.empty()) {
        return installed + lx_tools::kProductCommonDir + "/lib/libfeedback.so";
    }
    return dir + "/../lib/libfeedback.so";
}

}  // namespace obrix_host
