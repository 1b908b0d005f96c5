#ifndef OBRIX_HOST_PLUGIN_SESSION_H
#define OBRIX_HOST_PLUGIN_SESSION_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "plugin_library.h"

namespace obrix_host {

struct CommandEntry {
    uint32_t id;
    std::string name;
};

struct DispatchResult {
    bool dispatched = false;  // false: no such id in the table, or finalized
    std::string problem;      // why it was not dispatched
    int code = 0;             // the handler's result
    std::string output;       // copy of *out, already released with LxPluginFree
};

// An initialized plug-in. Commands and finalization are serialized, so a
// signal watcher may finalize while the main thread dispatches.
class PluginSession {
public:
    // Sets `notify` as the callback, then initializes; `init_code` gets the
    // result of LxPluginInitialize. A failed initialize is finalized at once.
    PluginSession(const PluginLibrary& library, LxPluginNotifyFunc notify, int& init_code);
    ~PluginSession() { Finalize(); }
    PluginSession(const PluginSession&) = delete;
    PluginSession& operator=(const PluginSession&) = delete;

    // The table from LxPluginGetHandlers; `code` gets its result.
    std::vector<CommandEntry> Table(int& code) const;

    DispatchResult Dispatch(uint32_t id, const std::string& input);

    // Runs LxPluginFinalize once; later dispatches are refused.
    void Finalize();

private:
    const PluginExports& exports_;
    std::mutex mutex_;  // guards the fields below and serializes handler calls
    bool initialized_ = false;
    bool finalized_ = false;
    LxPluginHandlerEntry* table_ = nullptr;
    int count_ = 0;
};

}  // namespace obrix_host

#endif
