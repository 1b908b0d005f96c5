// libfeedback opened with dlopen the way a host opens it, with its exports
// and command table resolved.
#ifndef LXFB_TEST_LOADED_PLUGIN_H
#define LXFB_TEST_LOADED_PLUGIN_H

#include <string>

#include "LxPlugin.h"

namespace lxfbtest {

class LoadedPlugin {
public:
    // Opens `path`; ok() tells whether it and every export were found.
    explicit LoadedPlugin(const std::string& path);
    // Closes the library unless close() did already.
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // dlclose; true when the library is no longer mapped afterwards.
    bool close();

    LxPluginInitialize_t initialize = nullptr;
    LxPluginFinalize_t finalize = nullptr;
    LxPluginFree_t pluginFree = nullptr;
    LxPluginSetNotificationCallback_t setNotificationCallback = nullptr;

    // Runs command `id` with `input`; the result, and the output (freed
    // through LxPluginFree) in `output` when the command made one.
    int run(int id, const std::string& input, std::string* output = nullptr);

private:
    std::string path_;
    void* library_ = nullptr;
    LxPluginHandlerEntry* table_ = nullptr;
    int count_ = 0;
    std::string error_;
};

}  // namespace lxfbtest

#endif  // LXFB_TEST_LOADED_PLUGIN_H
