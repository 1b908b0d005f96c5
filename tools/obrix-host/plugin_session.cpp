#include "plugin_session.h"

#include <cstring>

namespace obrix_host {
namespace {

constexpr int kMaxTableEntries = 4096;

// The name field is 36 bytes; never read past it even without a NUL.
std::string EntryName(const LxPluginHandlerEntry& entry) {
    return std::string(entry.name, strnlen(entry.name, sizeof entry.name));
}

}  // namespace

PluginSession::PluginSession(const PluginLibrary& library, LxPluginNotifyFunc notify,
                             int& init_code)
    : exports_(library.exports()) {
    exports_.set_notification_callback(notify);
    init_code = exports_.initialize();
    std::lock_guard<std::mutex> lock(mutex_);
    initialized_ = init_code == 0;
    if (!initialized_) {
        // Shut-down after a start-up that stopped half-way is the plug-in's to
        // handle: it stops what the start-up left running and writes out its log,
        // so the reasons of the failure can be read.
        exports_.finalize();
        finalized_ = true;
        return;
    }
    LxPluginHandler default_handler = nullptr;
    if (exports_.get_handlers(&table_, &count_, &default_handler) != 0 || table_ == nullptr ||
        count_ < 0 || count_ > kMaxTableEntries) {
        table_ = nullptr;
        count_ = 0;
    }
}

std::vector<CommandEntry> PluginSession::Table(int& code) const {
    LxPluginHandlerEntry* table = nullptr;
    int count = 0;
    LxPluginHandler default_handler = nullptr;
    code = exports_.get_handlers(&table, &count, &default_handler);
    std::vector<CommandEntry> entries;
    if (code != 0 || table == nullptr || count < 0 || count > kMaxTableEntries) return entries;
    for (int i = 0; i < count; ++i) entries.push_back({table[i].id, EntryName(table[i])});
    return entries;
}

DispatchResult PluginSession::Dispatch(uint32_t id, const std::string& input) {
    std::lock_guard<std::mutex> lock(mutex_);
    DispatchResult result;
    if (!initialized_ || finalized_) {
        result.problem = "the plug-in is not initialized";
        return result;
    }
    LxPluginHandler handler = nullptr;
    for (int i = 0; i < count_; ++i) {
        if (table_[i].id == id) handler = table_[i].handler;
    }
    if (handler == nullptr) {
        result.problem = "the plug-in's table has no handler for this command";
        return result;
    }
    void* out = nullptr;
    int out_length = 0;
    result.code = handler(static_cast<int>(id), input.empty() ? nullptr : input.data(),
                          static_cast<int>(input.size()), &out, &out_length);
    result.dispatched = true;
    if (out != nullptr) {
        if (out_length > 0)
            result.output.assign(static_cast<const char*>(out), static_cast<size_t>(out_length));
        exports_.free_buffer(out);
    }
    return result;
}

void PluginSession::Finalize() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialized_ || finalized_) return;
    finalized_ = true;
    exports_.finalize();
}

}  // namespace obrix_host
