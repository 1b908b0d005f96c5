#ifndef OBRIX_HOST_PLUGIN_LIBRARY_H
#define OBRIX_HOST_PLUGIN_LIBRARY_H

#include <memory>
#include <string>

#include "DlHandle.h"
#include "LxPlugin.h"

namespace obrix_host {

// The six exports of a plug-in, resolved all together or not at all.
struct PluginExports {
    LxPluginGetId_t get_id = nullptr;
    LxPluginGetHandlers_t get_handlers = nullptr;
    LxPluginInitialize_t initialize = nullptr;
    LxPluginFinalize_t finalize = nullptr;
    LxPluginFree_t free_buffer = nullptr;  // releases every handler output
    LxPluginSetNotificationCallback_t set_notification_callback = nullptr;
};

// The feedback plug-in's id, which LxPluginGetId must return.
constexpr int kFeedbackPluginId = 0x200;

class PluginLibrary {
public:
    // Loads `path` and resolves the exports; null with `reason` set on failure.
    static std::unique_ptr<PluginLibrary> Load(const std::string& path, std::string& reason);

    const PluginExports& exports() const { return exports_; }

private:
    PluginLibrary(lx::DlHandle handle, const PluginExports& exports)
        : handle_(std::move(handle)), exports_(exports) {}

    lx::DlHandle handle_;
    PluginExports exports_;
};

// The plug-in beside this program: in an installation the product's
// libfeedback.so, in the build tree <dir of program>/../lib/libfeedback.so.
std::string DefaultPluginPath();

}  // namespace obrix_host

#endif
