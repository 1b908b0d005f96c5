#include "LoadedPlugin.h"

#include <dlfcn.h>

namespace lxfbtest {
namespace {

template <typename Function>
bool resolve(void* library, const char* name, Function& slot, std::string& error) {
    slot = reinterpret_cast<Function>(dlsym(library, name));
    if (slot == nullptr && error.empty()) error = std::string("missing export ") + name;
    return slot != nullptr;
}

}  // namespace

LoadedPlugin::LoadedPlugin(const std::string& path) : path_(path) {
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) {
        const char* text = dlerror();
        error_ = text != nullptr ? text : "dlopen failed";
        return;
    }
    LxPluginGetHandlers_t getHandlers = nullptr;
    resolve(library_, "LxPluginInitialize", initialize, error_);
    resolve(library_, "LxPluginFinalize", finalize, error_);
    resolve(library_, "LxPluginFree", pluginFree, error_);
    resolve(library_, "LxPluginSetNotificationCallback", setNotificationCallback, error_);
    if (!resolve(library_, "LxPluginGetHandlers", getHandlers, error_)) return;
    LxPluginHandler defaultHandler = nullptr;
    if (getHandlers(&table_, &count_, &defaultHandler) != LXP_OK) error_ = "no command table";
}

LoadedPlugin::~LoadedPlugin() {
    if (library_ != nullptr) dlclose(library_);
}

bool LoadedPlugin::close() {
    if (library_ == nullptr) return true;
    dlclose(library_);
    library_ = nullptr;
    void* still = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (still == nullptr) return true;
    dlclose(still);
    return false;
}

int LoadedPlugin::run(int id, const std::string& input, std::string* output) {
    for (int i = 0; i < count_; ++i) {
        if (static_cast<int>(table_[i].id) != id) continue;
        void* out = nullptr;
        int outLen = 0;
        const int result = table_[i].handler(id, input.empty() ? nullptr : input.data(),
                                             static_cast<int>(input.size()), &out, &outLen);
        if (output != nullptr) output->assign(static_cast<const char*>(out), out ? outLen : 0);
        pluginFree(out);
        return result;
    }
    return -1;
}

}  // namespace lxfbtest
